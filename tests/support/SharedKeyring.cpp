/*
 * Finds out whether the session's Secret Service really keeps secrets by writing, reading and
 * removing one entry, and turns a failure into a one-line reason for skipping.
 */
#include "tests/support/SharedKeyring.h"

#include "core/CredentialStore.h"

#include <QCoreApplication>

#include <optional>

namespace {

QString probe()
{
    const QString hint = QStringLiteral("; run the suite through scripts/with-keyring");
    // The process id keeps test programs that run at the same time off each other's entry.
    CredentialStore store(QStringLiteral("nibora-test-probe-%1").arg(QCoreApplication::applicationPid()));
    store.setTimeout(3000);
    if (!store.write("probe"))
        return QStringLiteral("No working Secret Service on this session bus (%1)").arg(store.lastError())
            + hint;
    const CredentialStore::ReadResult read = store.read();
    // Removed before the result is judged, so a failed comparison leaves no entry behind.
    store.remove();
    if (read.status != CredentialStore::Status::Found || read.password != "probe")
        return QStringLiteral("The Secret Service on this session bus does not keep an entry") + hint;
    return {};
}

} // namespace

QString SharedKeyring::unavailableReason()
{
    // A later change in the service does not alter this stored answer.
    static const QString reason = probe();
    return reason;
}
