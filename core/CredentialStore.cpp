#include "core/CredentialStore.h"

#include <qt6keychain/keychain.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QEventLoop>
#include <QTimer>

#include <dlfcn.h>

namespace {

// libsecret, which QtKeychain loads, keeps its session with the Secret Service for the life of
// the process: once the daemon has stopped or restarted, every later call fails ("The session
// does not exist"). Dropping it after a failure lets the next call connect afresh.
void forgetSecretServiceSession()
{
    void* library = ::dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return;
    using Disconnect = void (*)();
    if (auto disconnect = reinterpret_cast<Disconnect>(::dlsym(library, "secret_service_disconnect")))
        disconnect();
    ::dlclose(library);
}

const QString EntryKey = QStringLiteral("member-password");

struct JobResult
{
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QByteArray data;
};

// Runs a job until it ends or the timeout passes. The store answers over D-Bus, so this spins a
// local loop. A job that does not end in time is left to end (and delete itself) on its own:
// deleting it while the store may still answer would leave that answer nowhere to go.
JobResult runJob(QKeychain::Job* job, int timeout)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(EntryKey);
    JobResult result;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&result, &loop, job] {
        result.finished = true;
        result.error = job->error();
        result.errorString = job->errorString();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job))
            result.data = read->binaryData();
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->start();
    if (!result.finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!result.finished) {
        QObject::disconnect(job, nullptr, &loop, nullptr);
        result.errorString
            = QStringLiteral("The Secret Service did not answer within %1 s").arg(timeout / 1000.0);
    }
    return result;
}

bool failedAnswer(const JobResult& result)
{
    return result.finished && result.error != QKeychain::NoError && result.error != QKeychain::EntryNotFound;
}

// A failed answer may come from a session the daemon no longer knows (it restarted since):
// one more try on a fresh session. A store that did not answer in time is not asked again.
template <typename MakeJob> JobResult runJobOnFreshSession(MakeJob makeJob, int timeout)
{
    JobResult result = runJob(makeJob(), timeout);
    if (failedAnswer(result)) {
        forgetSecretServiceSession();
        result = runJob(makeJob(), timeout);
        if (failedAnswer(result))
            forgetSecretServiceSession();
    }
    return result;
}

// Without a prompt to unlock it with, libsecret answers "no entry" for an entry in a locked
// collection. The Secret Service's own search tells the two apart without unlocking anything;
// the attributes are the ones QtKeychain files its entries under.
bool entryLocked(const QString& service, int timeout)
{
    using Attributes = QMap<QString, QString>;
    qDBusRegisterMetaType<Attributes>();
    QDBusMessage search = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
        QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
        QStringLiteral("SearchItems"));
    search << QVariant::fromValue(
        Attributes { { QStringLiteral("server"), service }, { QStringLiteral("user"), EntryKey } });
    const QDBusMessage reply = QDBusConnection::sessionBus().call(search, QDBus::Block, timeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return false;
    QList<QDBusObjectPath> locked;
    const QVariant second = reply.arguments().at(1);
    if (second.canConvert<QDBusArgument>())
        second.value<QDBusArgument>() >> locked;
    else
        locked = qdbus_cast<QList<QDBusObjectPath>>(second);
    return !locked.isEmpty();
}

} // namespace

CredentialStore::CredentialStore(QString service)
    : m_service(std::move(service))
{
}

CredentialStore::ReadResult CredentialStore::read()
{
    const JobResult job
        = runJobOnFreshSession([this] { return new QKeychain::ReadPasswordJob(m_service); }, m_timeout);
    ReadResult result;
    if (job.finished && job.error == QKeychain::NoError) {
        result.status = Status::Found;
        result.password = job.data;
    } else if (job.finished && job.error == QKeychain::EntryNotFound) {
        if (entryLocked(m_service, m_timeout))
            result.error = QStringLiteral("The keyring that holds the password is locked");
        else
            result.status = Status::NoEntry;
    } else {
        result.error = job.errorString;
    }
    m_lastError = result.error;
    return result;
}

bool CredentialStore::write(const QByteArray& password)
{
    if (password.isEmpty())
        return remove();
    const JobResult result = runJobOnFreshSession(
        [this, &password] {
            auto* job = new QKeychain::WritePasswordJob(m_service);
            job->setBinaryData(password);
            return job;
        },
        m_timeout);
    const bool ok = result.finished && result.error == QKeychain::NoError;
    m_lastError = ok ? QString() : result.errorString;
    return ok;
}

bool CredentialStore::remove()
{
    const JobResult result
        = runJobOnFreshSession([this] { return new QKeychain::DeletePasswordJob(m_service); }, m_timeout);
    // No entry to delete is as good as deleted.
    const bool ok
        = result.finished && (result.error == QKeychain::NoError || result.error == QKeychain::EntryNotFound);
    m_lastError = ok ? QString() : result.errorString;
    return ok;
}
