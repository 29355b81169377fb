#pragma once

#include "core/WatchSettings.h"

#include <QObject>
#include <QPointer>

class IniFile;
class QWidget;
class TFormWatch;

// The automatic fetch's settings between the file and the "自動取得" dialog: read when the
// window is created, edited by the command, written when it closes.
class WatchBinding : public QObject
{
    Q_OBJECT
public:
    WatchBinding(const IniFile& file, QWidget* window);

    void read() { m_settings.read(); }
    void write() const { m_settings.write(); }
    const WatchValues& values() const { return m_settings.values(); }

    // The command: the dialog filled with the values, which OK takes.
    void edit();

signals:
    void valuesChanged(const WatchValues& values);

private:
    WatchSettings m_settings;
    QWidget* m_window;
    QPointer<TFormWatch> m_form; // made at the first opening, kept
};
