#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// The bundled sample member service as a subprocess on 127.0.0.1, port chosen by the system.
class SampleServiceProcess
{
public:
    ~SampleServiceProcess();

    // Starts it with the given options (besides the port) and waits until it listens.
    bool start(const QStringList& options);
    // SIGTERM, then waits; true when it ended by itself with exit code 0.
    bool stop();

    quint16 port() const { return m_port; }
    const QString& error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};
