#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The member password in the per-user Secret Service, one entry of the program's own.
// Calls wait for the store; an unreachable store is reported, never replaced by a file.
class CredentialStore
{
public:
    explicit CredentialStore(QString service);

    // The stored password, or nullopt when there is no entry or the store cannot be reached.
    std::optional<QByteArray> read();
    // True once the password (or, for an empty one, the deletion) has reached the store.
    bool write(const QByteArray& password);
    bool remove();

    const QString& lastError() const { return m_lastError; }

private:
    QString m_service;
    QString m_lastError;
};
