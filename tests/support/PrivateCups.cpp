/*
 * Runs a CUPS scheduler of its own from a temporary folder, with one cups-pdf queue whose output
 * goes to outputDir(). start() checks what it needs, writes the configuration, starts the daemon,
 * waits until it answers and only then adds the queue; each failure on the way stores its reason
 * through fail(). The command line tools find this daemon through CUPS_SERVER, which is set for
 * the whole process. The destructor stops the daemon and removes the one file written outside the
 * folder.
 */
#include "tests/support/PrivateCups.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace {

const char* const Ppd = "/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd";
const char* const Backend = "/usr/lib/cups/backend/cups-pdf";

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Flushing makes an error in QFile's buffered bytes show here and not be lost at close.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// Gives the program's exit code, or -1 if it did not start, crashed or took over 20 seconds. Its
// error output goes to the test's own, so output holds standard output alone.
int run(const QString& program, const QStringList& args, QByteArray* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, args);
    if (!process.waitForFinished(20000))
        return -1;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// lpstat -r answers 0 either way; only its words tell.
bool schedulerRunning()
{
    QByteArray out;
    return run(QStringLiteral("lpstat"), { QStringLiteral("-r") }, &out) == 0 && !out.contains("not running");
}

} // namespace

PrivateCups::~PrivateCups()
{
    // This file lies in /etc/cups, so removing the temporary folder would not take it along. The
    // name is empty when start() ended before choosing it.
    if (!m_pdfConfig.isEmpty())
        QFile::remove(m_pdfConfig);
    if (m_daemon.state() != QProcess::NotRunning) {
        // The daemon is asked to end first and killed only after 5 seconds.
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(2000);
        }
    }
}

bool PrivateCups::fail(const QString& reason)
{
    // The result is false each time, so a caller can store the reason and leave in one statement.
    m_reason = reason;
    return false;
}

bool PrivateCups::start(const QString& queue)
{
    if (geteuid() != 0)
        return fail(QStringLiteral("cupsd and its cups-pdf backend need root"));
    const QString cupsd = QStandardPaths::findExecutable(
        QStringLiteral("cupsd"), { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") });
    const QString lpadmin = QStandardPaths::findExecutable(
        QStringLiteral("lpadmin"), { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") });
    if (cupsd.isEmpty() || lpadmin.isEmpty())
        return fail(QStringLiteral("cupsd or lpadmin not installed (package cups)"));
    if (!QFile::exists(QString::fromLatin1(Backend)) || !QFile::exists(QString::fromLatin1(Ppd)))
        return fail(QStringLiteral("cups-pdf not installed (package printer-driver-cups-pdf)"));
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary directory"));

    const QString root = m_dir.path();
    // The filters run as lp and must reach the spool.
    QFile::setPermissions(root,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::ExeOther);
    for (const char* sub : { "conf", "spool", "cache", "state", "log" })
        QDir(root).mkdir(QString::fromLatin1(sub));
    const QByteArray r = root.toLocal8Bit();
    const QByteArray socket = r + "/state/cups.sock";
    // Every folder named lies under root and the only listener is a socket there, so a system
    // scheduler's files and port are left alone.
    const bool written
        = writeFile(root + QStringLiteral("/conf/cupsd.conf"),
              "Listen " + socket
                  + "\nBrowsing No\nLogLevel warn\nWebInterface No\n"
                    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
        && writeFile(root + QStringLiteral("/conf/cups-files.conf"),
            "ServerRoot " + r + "/conf\nRequestRoot " + r + "/spool\nCacheDir " + r + "/cache\nStateDir " + r
                + "/state\nTempDir " + r + "/spool\nErrorLog " + r + "/log/error_log\nAccessLog " + r
                + "/log/access_log\nPageLog " + r + "/log/page_log\nUser lp\nGroup lp\nSystemGroup root\n");
    if (!written)
        return fail(QStringLiteral("cannot write the daemon's configuration"));

    // This must be set before the first lpstat call, since lpstat and lpadmin inherit it and would
    // otherwise ask the system's scheduler.
    qputenv("CUPS_SERVER", socket);
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // -f: stays in the foreground, so this object owns the process and ends it.
    m_daemon.start(cupsd,
        { QStringLiteral("-f"), QStringLiteral("-c"), root + QStringLiteral("/conf/cupsd.conf"),
            QStringLiteral("-s"), root + QStringLiteral("/conf/cups-files.conf") });
    if (!m_daemon.waitForStarted(5000))
        return fail(QStringLiteral("cupsd did not start: ") + m_daemon.errorString());
    // A started process may not listen yet, so it is polled: 100 pauses of 50 ms, about 5 seconds
    // plus the time lpstat takes, before giving up.
    for (int i = 0; !schedulerRunning(); ++i) {
        if (i == 100)
            return fail(QStringLiteral("cupsd did not answer; see %1/log/error_log").arg(root));
        // A daemon that has already ended will not answer, so this stops the wait early.
        if (m_daemon.state() != QProcess::Running)
            return fail(QStringLiteral("cupsd ended at start; see %1/log/error_log").arg(root));
        QThread::msleep(50);
    }
    // cups-pdf:/NAME reads cups-pdf-NAME.conf beside the system's cups-pdf.conf: the system's
    // settings, with the output and spool folders moved into this daemon's own.
    const QString name = QStringLiteral("nibora-") + QFileInfo(root).fileName().section(QLatin1Char('-'), -1);
    QByteArray pdfConf;
    QFile systemConf(QStringLiteral("/etc/cups/cups-pdf.conf"));
    // If the system's file cannot be read, the configuration consists of just the three lines
    // added below.
    if (systemConf.open(QIODevice::ReadOnly)) {
        for (const QByteArray& raw : systemConf.readAll().split('\n')) {
            const QByteArray line = raw.trimmed();
            // Trimming finds indented settings too, and the space after each key keeps longer keys
            // with the same beginning. The kept lines are copied untrimmed.
            if (!line.startsWith("Out ") && !line.startsWith("AnonDirName ") && !line.startsWith("Spool "))
                pdfConf += raw + '\n';
        }
    }
    pdfConf += "Out " + r + "/pdf\nAnonDirName " + r + "/pdf\nSpool " + r + "/pdf-spool\n";
    // The name takes what follows the last dash of the folder's name: a folder ending in "-Ab12"
    // gives cups-pdf-nibora-Ab12.conf. It is stored before writing, so the destructor also removes
    // a half-written file.
    m_pdfConfig = QStringLiteral("/etc/cups/cups-pdf-%1.conf").arg(name);
    if (!writeFile(m_pdfConfig, pdfConf))
        return fail(QStringLiteral("cannot write %1").arg(m_pdfConfig));
    // The queue's address names the configuration file just written. After -p, the option -E
    // enables the queue and lets it accept jobs; ahead of -p it would ask for encryption.
    if (run(lpadmin,
            { QStringLiteral("-p"), queue, QStringLiteral("-E"), QStringLiteral("-v"),
                QStringLiteral("cups-pdf:/") + name, QStringLiteral("-P"), QString::fromLatin1(Ppd) })
        != 0)
        return fail(QStringLiteral("lpadmin could not add the cups-pdf queue"));
    return true;
}

bool PrivateCups::waitUntilIdle(const QString& queue, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    // Idle means that lpstat succeeds and lists no job, so a failed call counts as busy. Call this
    // after the job is submitted, as an unused queue is idle at once. A slow lpstat can carry the
    // wait past timeoutMs.
    while (timer.elapsed() < timeoutMs) {
        QByteArray out;
        if (run(QStringLiteral("lpstat"), { QStringLiteral("-o"), queue }, &out) == 0
            && out.trimmed().isEmpty())
            return true;
        QThread::msleep(100);
    }
    return false;
}

QString PrivateCups::outputDir() const
{
    // This folder is not among those start() makes, so it may be absent before a job is printed.
    return m_dir.filePath(QStringLiteral("pdf"));
}
