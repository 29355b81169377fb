#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QPoint>
#include <QRect>

#include <optional>

class QMainWindow;
class QTimer;
class QToolBar;
class QWidget;

// Lets one tool bar of a main window float in a small tool window of its own, titled with the
// bar's caption, whose close button hides the bar. Qt's own floating tool bar has neither title
// nor close button under most window managers. The bar docks only in the window's top area,
// in rows; dragging it out of that area floats it, dropping the tool window's grip back on a row
// docks it there.
class ToolBarHost : public QObject
{
    Q_OBJECT
public:
    static constexpr int RowHeight = 26;

    ToolBarHost(QMainWindow* window, QToolBar* bar);
    ~ToolBarHost() override;

    QToolBar* bar() const { return m_bar; }
    QWidget* toolWindow() const { return m_tool; }

    bool isFloating() const { return m_floating; }
    // The bar is meant to be seen, docked or floating: false once hidden by a command or the
    // tool window's close button; true for a shown bar even before the main window shows.
    bool isShown() const;

    // While floating: the tool window's outer top-left on the screen and the bar's size; when
    // docked, where it last floated (or the bar's own place and size if it never did).
    QRect floatingGeometry() const;
    // Floats the bar at that place; the size is the bar's, so only a larger one is kept.
    void setFloating(const QRect& geometry);

    // Place inside the top dock area: y picks the row (RowHeight each, from 0), x orders the
    // bars within the row. While floating, the place it will dock back to.
    QPoint dockPosition() const;
    int dockRow() const;
    void dock(const QPoint& position);
    void dock() { dock(dockPosition()); }

    // The top dock area on the screen, its rows and one empty row below them: where a dragged
    // bar docks when let go, and what a docked bar must leave to float.
    QRect dockArea() const;

signals:
    // The bar went from docked to floating or back, by a drag or a call.
    void floatingChanged(bool floating);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool barEvent(QEvent* event);
    bool gripEvent(QEvent* event);
    // Puts the floating window's frame corner where it was asked for, once the frame is known.
    void placeFramed();
    void startGripDrag(const QPoint& globalPos);
    // The tool window follows the pointer until the button is let go.
    void dragTo(const QPoint& globalPos);
    // Let go over a row of the dock area, the dragged bar docks there; elsewhere it stays put.
    void drop(const QPoint& globalPos);
    void endGripDrag();
    int areaTop() const;
    // Re-adds the window's top tool bars ordered by row and place, this one at position.
    void relayout(const QPoint& position);

    QMainWindow* m_window;
    QToolBar* m_bar;
    QWidget* m_tool;
    QWidget* m_grip;
    bool m_floating = false;
    QPoint m_dockPosition;
    QRect m_floatingGeometry;
    bool m_pressed = false; // on the docked bar itself, not on one of its buttons
    bool m_dragging = false; // the tool window follows the pointer
    int m_placeTries = 0; // the outer place is put right once the window manager has framed it
    // One look at a time for a frame that came without an event, until the manager has had its
    // time since the window showed or was last moved; a busy desktop can take seconds.
    QTimer* m_placeCheck;
    QDeadlineTimer m_placeWait;
    std::optional<QPoint> m_placeMovedFrom; // where the frame was when last moved into place
    std::optional<QDeadlineTimer> m_placeSeen; // in place since; taken once it has held a while
    static constexpr int PlaceTries = 3;
    static constexpr int PlaceWaitMs = 10000;
    static constexpr int PlaceCheckMs = 50;
    static constexpr int PlaceHoldMs = 250;
    QPoint m_dragOffset;
    // A bar dragged out keeps the pointer in the main window's window until the button is let go.
    QObject* m_dragSource = nullptr;
};
