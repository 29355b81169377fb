#pragma once

#include <QString>

#include <exception>

// Every failure of the program is one of these; the top-level handler shows message().
class EError : public std::exception
{
public:
    explicit EError(QString message)
        : m_message(std::move(message))
        , m_what(m_message.toUtf8())
    {
    }

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};
