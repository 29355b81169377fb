#include "CredentialStore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>

namespace {

const QString EntryKey = QStringLiteral("member-password");

// Runs a job to its end; the store answers over D-Bus, so this spins a local loop.
bool runJob(QKeychain::Job& job, QString& error)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(EntryKey);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    job.start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    error = job.error() == QKeychain::NoError ? QString() : job.errorString();
    return job.error() == QKeychain::NoError;
}

} // namespace

CredentialStore::CredentialStore(QString service)
    : m_service(std::move(service))
{
}

std::optional<QByteArray> CredentialStore::read()
{
    QKeychain::ReadPasswordJob job(m_service);
    if (!runJob(job, m_lastError))
        return std::nullopt;
    return job.binaryData();
}

bool CredentialStore::write(const QByteArray& password)
{
    if (password.isEmpty())
        return remove();
    QKeychain::WritePasswordJob job(m_service);
    job.setBinaryData(password);
    return runJob(job, m_lastError);
}

bool CredentialStore::remove()
{
    QKeychain::DeletePasswordJob job(m_service);
    if (runJob(job, m_lastError))
        return true;
    // No entry to delete is as good as deleted.
    return job.error() == QKeychain::EntryNotFound;
}
