#include "print/NkPrinter.h"

#include "print/NkPrinterError.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPrinter>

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
    auto painter = std::make_unique<QPainter>();
    if (!painter->begin(job.get())) {
        const QString target = job->outputFileName().isEmpty() ? job->printerName() : job->outputFileName();
        throw ENkPrinter(QStringLiteral("印刷を開始できません: %1").arg(target));
    }
    m_jobPrinter = std::move(job);
    m_painter = std::move(painter);
}

void TNkPrinter::EndDoc()
{
    if (!Printing())
        return;
    const bool ended = m_painter->end();
    const QString file = outputFile(*m_jobPrinter);
    const QString target = file.isEmpty() ? m_jobPrinter->printerName() : file;
    bool failed = !ended || m_jobPrinter->printerState() == QPrinter::Error;
    // Qt's PDF writer does not report failed writes: a full disk shows as a file without its end.
    if (!failed && !file.isEmpty() && !endsLikePdf(file)) {
        failed = true;
        removeIfRegular(file);
    }
    m_painter.reset();
    m_jobPrinter.reset();
    if (failed)
        throw ENkPrinter(QStringLiteral("印刷を終了できません: %1").arg(target));
}

void TNkPrinter::Abort()
{
    if (!Printing())
        return;
    // Qt's PDF and CUPS engines cannot withdraw a job: then the page is closed, and a file that
    // the job was writing is removed, so that no half-written file looks like a printout.
    const bool aborted = m_jobPrinter->abort();
    const QString file
        = m_jobPrinter->outputFormat() == QPrinter::PdfFormat ? m_jobPrinter->outputFileName() : QString();
    if (m_painter->isActive())
        m_painter->end();
    if (!aborted && !file.isEmpty())
        QFile::remove(file);
    m_painter.reset();
    m_jobPrinter.reset();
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
