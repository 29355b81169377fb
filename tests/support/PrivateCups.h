#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A CUPS daemon of the test's own on a private socket, with one cups-pdf queue; the process's
// CUPS clients are pointed at it through CUPS_SERVER. Needs root, cupsd and printer-driver-cups-pdf.
class PrivateCups
{
public:
    PrivateCups() = default;
    ~PrivateCups();

    // False with reason() set when this machine cannot run it.
    bool start(const QString& queue);
    const QString& reason() const { return m_reason; }
    bool running() const { return m_daemon.state() == QProcess::Running; }

    // Waits until the queue holds no job that is not completed; false on timeout.
    bool waitUntilIdle(const QString& queue, int timeoutMs) const;

    // Where this daemon's cups-pdf queue puts its jobs: a folder of its own, so no other run's
    // job with the same title can overwrite or be taken for this one's.
    QString outputDir() const;

private:
    bool fail(const QString& reason);

    QTemporaryDir m_dir { QStringLiteral("/tmp/nibora-cups-XXXXXX") };
    QProcess m_daemon;
    QString m_reason;
    // The queue's own cups-pdf configuration; cups-pdf reads it from its fixed folder.
    QString m_pdfConfig;
};
