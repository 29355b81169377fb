#pragma once

#include "core/Error.h"

#include <QHash>
#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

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
    // The window's frame rectangle now, from its client rectangle where the frame is known.
    QRect currentFrame() const;
    QSize frameExtra() const;
    QSize minimumSize() const;
    // Puts the window at a frame rectangle, grown to the window's minimum size and then moved
    // (and if need be shrunk) onto the nearest screen.
    void placeFrame(const QRect& frame);

    QWidget* m_form = nullptr;
    // The normal frame as the window manager said it would be before the window was mapped.
    std::optional<QMargins> m_extents;
    // The frame rectangle asked for before the window manager told its frame size (which may
    // have no size at all: it is mended once the frame is known).
    std::optional<QRect> m_pendingFrame;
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
