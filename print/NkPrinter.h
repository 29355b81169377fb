#pragma once

#include "print/NkAllPrintersInfo.h"

#include <QPoint>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QPainter;
class QPrinter;

// The program's one way to the printing service: the printer list, the current printer's
// measurements at its real resolution, and the one print job.
class TNkPrinter
{
public:
    // The device settings the layout reads: the field mask and the scale, as a driver reports them.
    struct DeviceSettings
    {
        static constexpr quint32 ScaleValid = 0x10;
        quint32 fields = 0;
        quint16 scale = 0;
    };
    using SnapshotSource = std::function<TNkAllPrintersInfo()>;
    using DeviceSettingsSource = std::function<DeviceSettings(const QPrinter& printer)>;

    // Takes the first snapshot; a failing one is thrown to the caller.
    explicit TNkPrinter(SnapshotSource snapshots = &TNkAllPrintersInfo::fromSystem,
        DeviceSettingsSource deviceSettings = &TNkPrinter::systemDeviceSettings);
    ~TNkPrinter();
    TNkPrinter(const TNkPrinter&) = delete;
    TNkPrinter& operator=(const TNkPrinter&) = delete;

    // Qt's printers carry no scale; CUPS options are not reachable through QPrinter.
    static DeviceSettings systemDeviceSettings(const QPrinter& printer);

    // The current platform printer, built on first use at the device's own resolution.
    QPrinter& printer();

    // The job's drawing surface; only between BeginDoc and EndDoc.
    QPainter& Canvas();
    void BeginDoc(const QString& title);
    void EndDoc();
    // Ends the open job without finishing it; the printer leaves its printing state in every case.
    void Abort();
    bool Printing() const { return m_painter != nullptr; }

    QSize GetPageSize();
    QSize GetPixelsPerInch();
    QPoint GetPhysicalOffset();
    quint16 GetScale();
    void CheckNoPrinter();
    void Refresh();

    // Compares the printer list with the snapshot; on a change forgets the cached printer data,
    // and with discardPrinter also the printer object, so its next use starts from the new list.
    bool checkPrinterList(bool discardPrinter);

    const TNkAllPrintersInfo& snapshot() const { return m_snapshot; }
    // The printer whose data was last read; none after a change, a failed check or Refresh's start.
    const std::optional<QString>& cachedPrinter() const { return m_cachedPrinter; }

private:
    QPrinter& device();
    const DeviceSettings& deviceSettings();

    SnapshotSource m_snapshots;
    DeviceSettingsSource m_readDeviceSettings;
    TNkAllPrintersInfo m_snapshot;
    std::optional<QString> m_cachedPrinter;
    std::optional<DeviceSettings> m_deviceSettings;
    std::shared_ptr<QPrinter> m_printer;
    // The job keeps its printer, so a list change during the job cannot pull it away.
    std::shared_ptr<QPrinter> m_jobPrinter;
    std::unique_ptr<QPainter> m_painter;
    // A job printing to a file writes `written` and renames it over `replaces` as it ends; `chosen`
    // is the name as the dialog gave it, which the printer gets back.
    struct JobFile
    {
        QString written;
        QString replaces;
        QString chosen;
    } m_jobFile;
};

// The shared instance: created before the first window, freed after the last.
extern TNkPrinter* NkPrinter;
