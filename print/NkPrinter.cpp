#include "print/NkPrinter.h"

#include "print/NkPrinterError.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPrinter>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TNkPrinter* NkPrinter = nullptr;

namespace {

// The file a job writes when the user prints to a PDF file; empty for a printer queue.
QString outputFile(const QPrinter& printer)
{
    return printer.outputFormat() == QPrinter::PdfFormat ? printer.outputFileName() : QString();
}

bool endsLikePdf(const QString& path)
{
    if (QFileInfo(path).exists() && !QFileInfo(path).isFile())
        return true; // a pipe or a device: nothing to read back
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 5)
        return false;
    file.seek(qMax<qint64>(0, file.size() - 32));
    return file.readAll().contains("%%EOF");
}

// Only a file of the job's own: never a device or a pipe the user named.
void removeIfRegular(const QString& path)
{
    if (QFileInfo(path).isFile())
        QFile::remove(path);
}

// The file a chosen name stands for: a link is followed, as the save command's file follows it.
QString finalFile(const QString& chosen)
{
    QFileInfo info(chosen);
    for (int depth = 0; info.isSymLink() && depth < 40; ++depth)
        info.setFile(info.symLinkTarget());
    return info.filePath();
}

// A new empty file beside `path`, created with the umask's mode as a new printout would be, or
// the mode of the file it is to replace; empty when the folder takes no new file.
QString createBeside(const QString& path)
{
    struct stat old = {};
    const bool replaces = ::stat(QFile::encodeName(path).constData(), &old) == 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = path
            + QStringLiteral(".%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const int fd
            = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return {};
        }
        const bool moded = !replaces || ::fchmod(fd, old.st_mode & 07777) == 0;
        ::close(fd);
        if (!moded) {
            QFile::remove(name);
            return {};
        }
        return name;
    }
    return {};
}

// The job's file on disk, then under the chosen name in one step; false when either fails.
bool syncAndRename(const QString& from, const QString& to)
{
    const int fd = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced && ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

TNkPrinter::TNkPrinter(SnapshotSource snapshots, DeviceSettingsSource deviceSettings)
    : m_snapshots(std::move(snapshots))
    , m_readDeviceSettings(std::move(deviceSettings))
    , m_snapshot(m_snapshots())
{
}

TNkPrinter::~TNkPrinter()
{
    if (Printing())
        Abort();
    if (NkPrinter == this)
        NkPrinter = nullptr;
}

TNkPrinter::DeviceSettings TNkPrinter::systemDeviceSettings(const QPrinter&)
{
    return {};
}

QPrinter& TNkPrinter::printer()
{
    if (!m_printer) {
        // HighResolution: the device's own dots; the default mode reports 96 dpi on a CUPS queue.
        m_printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
        m_printer->setCollateCopies(false);
    }
    return *m_printer;
}

QPrinter& TNkPrinter::device()
{
    return m_jobPrinter ? *m_jobPrinter : printer();
}

QPainter& TNkPrinter::Canvas()
{
    if (!m_painter)
        throw ENkPrinter(QStringLiteral("印刷中ではありません"));
    return *m_painter;
}

void TNkPrinter::BeginDoc(const QString& title)
{
    if (Printing())
        throw ENkPrinter(QStringLiteral("現在印刷中です"));
    checkPrinterList(false);
    printer();
    std::shared_ptr<QPrinter> job = m_printer;
    job->setDocName(title);
    const QString chosen = outputFile(*job);
    const QString target = job->outputFileName().isEmpty() ? job->printerName() : job->outputFileName();
    // A file is printed beside the chosen one and takes its name only once it is whole, so a full
    // disk keeps the old file. A device or a pipe is written as it is.
    QString jobFile;
    QString finalName;
    if (!chosen.isEmpty()) {
        finalName = finalFile(chosen);
        const QFileInfo info(finalName);
        if (!info.exists() || info.isFile()) {
            jobFile = info.exists() && !info.isWritable() ? QString() : createBeside(finalName);
            if (jobFile.isEmpty())
                throw ENkPrinter(QStringLiteral("印刷を開始できません: %1").arg(target));
            job->setOutputFileName(jobFile);
        }
    }
    auto painter = std::make_unique<QPainter>();
    if (!painter->begin(job.get())) {
        if (!jobFile.isEmpty()) {
            QFile::remove(jobFile);
            job->setOutputFileName(chosen);
        }
        throw ENkPrinter(QStringLiteral("印刷を開始できません: %1").arg(target));
    }
    m_jobPrinter = std::move(job);
    m_painter = std::move(painter);
    m_jobFile = { jobFile, finalName, chosen };
}

void TNkPrinter::EndDoc()
{
    if (!Printing())
        return;
    const bool ended = m_painter->end();
    const QString file = outputFile(*m_jobPrinter);
    const QString target = file.isEmpty() ? m_jobPrinter->printerName() : m_jobFile.chosen;
    bool failed = !ended || m_jobPrinter->printerState() == QPrinter::Error;
    // Qt's PDF writer does not report failed writes: a full disk shows as a file without its end.
    if (!failed && !file.isEmpty() && !endsLikePdf(file))
        failed = true;
    if (!m_jobFile.written.isEmpty()) {
        if (failed || !syncAndRename(m_jobFile.written, m_jobFile.replaces)) {
            failed = true;
            QFile::remove(m_jobFile.written);
        }
        m_jobPrinter->setOutputFileName(m_jobFile.chosen);
    } else if (failed && !file.isEmpty()) {
        removeIfRegular(file);
    }
    m_painter.reset();
    m_jobPrinter.reset();
    m_jobFile = {};
    if (failed)
        throw ENkPrinter(QStringLiteral("印刷を終了できません: %1").arg(target));
}

void TNkPrinter::Abort()
{
    if (!Printing())
        return;
    // Qt's PDF and CUPS engines cannot withdraw a job: then the page is closed, and the file the
    // job was writing is removed, so that no half-written file looks like a printout.
    const bool aborted = m_jobPrinter->abort();
    if (m_painter->isActive())
        m_painter->end();
    if (!m_jobFile.written.isEmpty()) {
        QFile::remove(m_jobFile.written);
        m_jobPrinter->setOutputFileName(m_jobFile.chosen);
    } else if (!aborted) {
        removeIfRegular(outputFile(*m_jobPrinter));
    }
    m_painter.reset();
    m_jobPrinter.reset();
    m_jobFile = {};
}

bool TNkPrinter::checkPrinterList(bool discardPrinter)
{
    TNkAllPrintersInfo now = m_snapshots();
    if (now == m_snapshot)
        return false;
    m_snapshot = std::move(now);
    m_cachedPrinter.reset();
    m_deviceSettings.reset();
    if (discardPrinter)
        m_printer.reset();
    return true;
}

void TNkPrinter::CheckNoPrinter()
{
    for (const TNkAllPrintersInfo::Entry& entry : m_snapshot.entries()) {
        if (!(entry.attributes & TNkAllPrintersInfo::Hidden))
            return;
    }
    m_cachedPrinter.reset();
    throw ENkPrinterNoPrinter(QStringLiteral("TNkPrinter.CheckNoPrinter: No Printer"));
}

const TNkPrinter::DeviceSettings& TNkPrinter::deviceSettings()
{
    if (!m_deviceSettings) {
        QPrinter& current = device();
        m_deviceSettings = m_readDeviceSettings(current);
        m_cachedPrinter = current.printerName();
    }
    return *m_deviceSettings;
}

void TNkPrinter::Refresh()
{
    m_deviceSettings.reset();
    m_cachedPrinter.reset();
    CheckNoPrinter();
    deviceSettings();
}

QSize TNkPrinter::GetPageSize()
{
    CheckNoPrinter();
    QPrinter& p = device();
    // The painter's origin is the printable area's corner, so its size is the device's.
    return { p.width(), p.height() };
}

QSize TNkPrinter::GetPixelsPerInch()
{
    CheckNoPrinter();
    QPrinter& p = device();
    return { p.logicalDpiX(), p.logicalDpiY() };
}

QPoint TNkPrinter::GetPhysicalOffset()
{
    CheckNoPrinter();
    QPrinter& p = device();
    return p.pageLayout().paintRectPixels(p.resolution()).topLeft();
}

quint16 TNkPrinter::GetScale()
{
    CheckNoPrinter();
    const DeviceSettings& settings = deviceSettings();
    return (settings.fields & DeviceSettings::ScaleValid) ? settings.scale : quint16(100);
}
