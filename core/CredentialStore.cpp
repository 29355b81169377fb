#include "core/CredentialStore.h"

#include <qt6keychain/keychain.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <memory>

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

// runJob without the wait: done comes from the event loop when the job ends or the timeout
// passes, whichever is first, and not at all once context is gone.
void startJob(QKeychain::Job* job, int timeout, QObject* context, std::function<void(const JobResult&)> done)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(EntryKey);
    struct Pending
    {
        bool answered = false;
        std::function<void(const JobResult&)> done;
    };
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    QObject::connect(job, &QKeychain::Job::finished, context, [pending, job] {
        if (std::exchange(pending->answered, true))
            return;
        JobResult result;
        result.finished = true;
        result.error = job->error();
        result.errorString = job->errorString();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job))
            result.data = read->binaryData();
        pending->done(result);
    });
    QTimer::singleShot(timeout, context, [pending, timeout] {
        if (std::exchange(pending->answered, true))
            return;
        JobResult result;
        result.errorString
            = QStringLiteral("The Secret Service did not answer within %1 s").arg(timeout / 1000.0);
        pending->done(result);
    });
    // Started from the event loop, so that done never runs inside the caller.
    QTimer::singleShot(0, job, [job] { job->start(); });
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
QDBusMessage lockedSearch(const QString& service)
{
    using Attributes = QMap<QString, QString>;
    qDBusRegisterMetaType<Attributes>();
    QDBusMessage search = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
        QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
        QStringLiteral("SearchItems"));
    search << QVariant::fromValue(
        Attributes { { QStringLiteral("server"), service }, { QStringLiteral("user"), EntryKey } });
    return search;
}

bool lockedIn(const QDBusMessage& reply)
{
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

bool entryLocked(const QString& service, int timeout)
{
    return lockedIn(QDBusConnection::sessionBus().call(lockedSearch(service), QDBus::Block, timeout));
}

} // namespace

CredentialStore::CredentialStore(QString service)
    : m_service(std::move(service))
{
}

namespace {

// What a read's job says, the lock aside.
CredentialStore::ReadResult readResultOf(const JobResult& job)
{
    CredentialStore::ReadResult result;
    if (job.finished && job.error == QKeychain::NoError) {
        result.status = CredentialStore::Status::Found;
        result.password = job.data;
    } else if (job.finished && job.error == QKeychain::EntryNotFound) {
        result.status = CredentialStore::Status::NoEntry;
    } else {
        result.error = job.errorString;
    }
    return result;
}

void markLocked(CredentialStore::ReadResult& result)
{
    result.status = CredentialStore::Status::Unreachable;
    result.error = QStringLiteral("The keyring that holds the password is locked");
}

} // namespace

void CredentialStore::readAsync(QObject* context, std::function<void(const ReadResult&)> done)
{
    const QString service = m_service;
    const int timeout = m_timeout;
    const QPointer<QObject> guard(context);
    // The store outlives no window, so the error is kept through the guard only.
    auto finish = [this, guard, done](const ReadResult& result) {
        if (!guard)
            return;
        m_lastError = result.error;
        done(result);
    };
    // An entry the store says it does not hold may sit in a locked collection.
    auto checkLock = [service, timeout, context, finish](const JobResult& job) {
        ReadResult result = readResultOf(job);
        if (result.status != Status::NoEntry) {
            finish(result);
            return;
        }
        auto* watcher = new QDBusPendingCallWatcher(
            QDBusConnection::sessionBus().asyncCall(lockedSearch(service), timeout), context);
        QObject::connect(
            watcher, &QDBusPendingCallWatcher::finished, context, [watcher, result, finish]() mutable {
                watcher->deleteLater();
                if (lockedIn(watcher->reply()))
                    markLocked(result);
                finish(result);
            });
    };
    // A failed answer may come from a session the daemon no longer knows: one more try.
    startJob(new QKeychain::ReadPasswordJob(service), timeout, context,
        [service, timeout, context, checkLock](const JobResult& first) {
            if (!failedAnswer(first)) {
                checkLock(first);
                return;
            }
            forgetSecretServiceSession();
            startJob(new QKeychain::ReadPasswordJob(service), timeout, context,
                [checkLock](const JobResult& second) {
                    if (failedAnswer(second))
                        forgetSecretServiceSession();
                    checkLock(second);
                });
        });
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
