#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QObject;

// The member password in the per-user Secret Service, one entry of the program's own.
// Each call waits for the store's answer, but never longer than the timeout: a store that does
// not answer counts as unreachable, and an unreachable store is reported, never replaced by a file.
class CredentialStore
{
public:
    explicit CredentialStore(QString service);

    enum class Status {
        Found,
        NoEntry, // the store answered that it holds no entry
        Unreachable, // no answer, or an answer that is no entry and no password (locked, no service)
    };
    struct ReadResult
    {
        Status status = Status::Unreachable;
        QByteArray password;
        QString error;
    };

    ReadResult read();
    // The same read without waiting: done gets the result from the event loop (never before this
    // returns), unless context is gone by then. The timeout holds as for read().
    void readAsync(QObject* context, std::function<void(const ReadResult&)> done);
    // True once the password (or, for an empty one, the deletion) has reached the store.
    bool write(const QByteArray& password);
    bool remove();

    const QString& lastError() const { return m_lastError; }
    void setTimeout(int milliseconds) { m_timeout = milliseconds; }

    static constexpr int DefaultTimeout = 5000;

private:
    QString m_service;
    QString m_lastError;
    int m_timeout = DefaultTimeout;
};
