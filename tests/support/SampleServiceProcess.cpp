/*
 * Runs the sample service as a child process and learns its port from a file that the child
 * writes. start() passes port 0, polls for the file and fills m_port; stop() checks for an orderly
 * exit, while the destructor kills whatever still runs.
 */
#include "tests/support/SampleServiceProcess.h"

#include <QDeadlineTimer>
#include <QFile>

SampleServiceProcess::~SampleServiceProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool SampleServiceProcess::start(const QStringList& options)
{
    // The port comes through a file, so a quiet service says nothing at all.
    const QString portFile = m_dir.filePath(QStringLiteral("port"));
    m_process.start(QStringLiteral(NIBORA_SAMPLE_SERVICE),
        QStringList { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--port-file"), portFile }
            + options);
    if (!m_process.waitForStarted()) {
        m_error = m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(10000);
    while (!QFile::exists(portFile) && !deadline.hasExpired()) {
        // Serves as the pause between polls and also notices a service that ended early, whose
        // error output then becomes the reason.
        if (m_process.waitForFinished(10)) {
            m_error = QStringLiteral("ended before it listened: ")
                + QString::fromLocal8Bit(m_process.readAllStandardError());
            return false;
        }
    }
    QFile file(portFile);
    // A missing, empty or unreadable file gives 0, which no listening service has, so a timeout of
    // the loop above is reported here too.
    m_port = file.open(QIODevice::ReadOnly) ? quint16(file.readAll().trimmed().toUInt()) : 0;
    if (m_port == 0)
        m_error = QStringLiteral("no port in ") + portFile;
    return m_port != 0;
}

bool SampleServiceProcess::stop()
{
    m_process.terminate();
    return m_process.waitForFinished(5000) && m_process.exitStatus() == QProcess::NormalExit
        && m_process.exitCode() == 0;
}
