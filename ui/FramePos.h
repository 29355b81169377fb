#pragma once

#include "core/Error.h"

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

class QToolBar;
class QWidget;

class EFramePosError : public EError
{
public:
    using EError::EError;
};

// Keeps a window's placement and its tool bars' places in section "Pos" of the settings file:
// read once while the window is created, written once when it closes.
class TFramePos : public QObject
{
    Q_OBJECT
public:
    // The owner must be a window; anything else is refused as an invalid cast.
    explicit TFramePos(QObject* owner);

    QString KeyName;
    bool UseIni = false;
    // The one settings file; entries go into its section "Pos".
    QString SettingsFile;
    QString FormerSettingsFile; // read while SettingsFile does not exist

    void LoadFormPos();
    void SaveFormPos();
    void LoadToolBarPos(QToolBar* bar);
    void SaveToolBarPos(QToolBar* bar);

    // Throw EFramePosError "<path> に書き込めません" when the file refuses the write.
    void WritePosValue(const QString& name, const QByteArray& value);
    QByteArray ReadPosValue(const QString& name) const;
    QString RegKeyPath() const;

    // A frame rectangle no work area holds is moved (and shrunk if need be) onto the work area
    // of the screen nearest to it; one that fits is returned unchanged.
    static QRect onScreen(const QRect& frame, const QList<QRect>& workAreas);
    static QList<QRect> workAreas();

    // The sizes a bar takes floating and docked, as last recorded; the design size until then.
    static void setDesignSize(QToolBar* bar, QSize size);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect normalFrame() const;
    QSize frameExtra() const;
    void placeFrame(const QRect& frame);

    QWidget* m_form = nullptr;
    // The frame rectangle asked for before the window manager told its frame size.
    QRect m_pendingFrame;
    // The frame rectangle the window last had while in the normal state.
    QRect m_lastNormalFrame;
    // Floating bars' windows placed before their frame was known.
    struct PlacedTool
    {
        QPoint corner;
        int tries = 3;
    };
    QHash<QWidget*, PlacedTool> m_placedTools;
};
