#include "ui/controls/ToolBarHost.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStyleOption>
#include <QStylePainter>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

#include <algorithm>
#include <map>
#include <vector>

namespace {

constexpr int GripWidth = 10;
// How far the pointer may stray from the dock area before a dragged bar floats.
constexpr int LeaveMargin = 12;

} // namespace

ToolBarHost::ToolBarHost(QMainWindow* window, QToolBar* bar)
    : QObject(window)
    , m_window(window)
    , m_bar(bar)
{
    m_bar->setMovable(true);
    m_bar->setFloatable(false); // Qt's own untitled floating window is what this class replaces
    m_bar->setAllowedAreas(Qt::TopToolBarArea);
    m_bar->setFixedHeight(RowHeight);

    m_tool = new QWidget(
        window, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_tool->setObjectName(bar->objectName() + QStringLiteral("Window"));
    m_tool->setAttribute(Qt::WA_WindowPropagation); // the main window's font and palette
    m_tool->setWindowTitle(bar->windowTitle());
    auto* layout = new QHBoxLayout(m_tool);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_placeCheck = new QTimer(this);
    m_placeCheck->setSingleShot(true);
    m_placeCheck->setInterval(PlaceCheckMs);
    connect(m_placeCheck, &QTimer::timeout, this, &ToolBarHost::placeFramed);
    m_grip = new QWidget(m_tool);
    m_grip->setFixedWidth(GripWidth);
    m_grip->setCursor(Qt::SizeAllCursor);
    layout->addWidget(m_grip);

    connect(bar, &QToolBar::windowTitleChanged, m_tool, &QWidget::setWindowTitle);
    m_bar->installEventFilter(this);
    m_tool->installEventFilter(this);
    m_grip->installEventFilter(this);
    m_window->installEventFilter(this);
}

ToolBarHost::~ToolBarHost() = default;

bool ToolBarHost::isShown() const
{
    return !m_bar->isHidden();
}

QRect ToolBarHost::floatingGeometry() const
{
    if (m_floating) {
        // The window's margins are asked afresh; the widget's can be those of a half-built frame.
        const QWindow* window = m_tool->windowHandle();
        return { window ? window->frameGeometry().topLeft() : m_tool->frameGeometry().topLeft(),
            m_bar->size() };
    }
    if (m_floatingGeometry.isValid())
        return m_floatingGeometry;
    return { m_bar->mapToGlobal(QPoint(0, 0)), m_bar->size() };
}

void ToolBarHost::setFloating(const QRect& geometry)
{
    const bool shown = isShown();
    const bool wasFloating = m_floating;
    if (!m_floating) {
        m_dockPosition = dockPosition();
        m_window->removeToolBar(m_bar);
        m_tool->layout()->addWidget(m_bar);
        m_floating = true;
    }
    if (geometry.width() > m_bar->sizeHint().width() || geometry.height() > m_bar->sizeHint().height())
        m_bar->setMinimumSize(geometry.size().expandedTo(m_bar->sizeHint()));
    m_floatingGeometry = geometry;
    m_tool->move(geometry.topLeft());
    m_placeTries = PlaceTries;
    m_placeWait.setRemainingTime(PlaceWaitMs);
    m_placeSeen.reset();
    m_placeMovedFrom.reset();
    m_bar->setVisible(shown);
    m_tool->setVisible(shown && m_window->isVisible());
    if (!wasFloating)
        emit floatingChanged(true);
}

int ToolBarHost::areaTop() const
{
    const QWidget* menu = m_window->menuWidget();
    return menu && !menu->isHidden() ? menu->geometry().bottom() + 1 : 0;
}

QPoint ToolBarHost::dockPosition() const
{
    if (m_floating)
        return m_dockPosition;
    return { m_bar->x(), m_bar->y() - areaTop() };
}

int ToolBarHost::dockRow() const
{
    return std::max(0, dockPosition().y()) / RowHeight;
}

QRect ToolBarHost::dockArea() const
{
    const int top = areaTop();
    int bottom = top;
    if (const QWidget* central = m_window->centralWidget())
        bottom = std::max(bottom, central->geometry().top());
    // One empty row below the bars takes a bar dropped there too: an empty area its first row.
    bottom += RowHeight;
    const QRect local(0, top, m_window->width(), bottom - top);
    return { m_window->mapToGlobal(local.topLeft()), local.size() };
}

void ToolBarHost::relayout(const QPoint& position)
{
    // Rows as the bars lie now, by their tops; this bar joins the row its position falls in.
    std::map<int, std::vector<std::pair<int, QToolBar*>>> rows;
    const int top = areaTop();
    for (QToolBar* other : m_window->findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (other == m_bar || m_window->toolBarArea(other) != Qt::TopToolBarArea)
            continue;
        rows[(other->y() - top) / RowHeight].push_back({ other->x(), other });
    }
    const int row = std::max(0, position.y()) / RowHeight;
    rows[row].push_back({ position.x(), m_bar });

    std::vector<std::pair<QToolBar*, bool>> order;
    for (auto& [index, bars] : rows) {
        std::stable_sort(
            bars.begin(), bars.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [x, bar] : bars)
            order.push_back({ bar, bar->isHidden() });
        order.push_back({ nullptr, false });
    }
    order.pop_back();
    for (const auto& [bar, hidden] : order) {
        if (bar && bar != m_bar)
            m_window->removeToolBar(bar);
    }
    for (const auto& [bar, hidden] : order) {
        if (!bar) {
            m_window->addToolBarBreak(Qt::TopToolBarArea);
            continue;
        }
        m_window->addToolBar(Qt::TopToolBarArea, bar);
        bar->setVisible(!hidden);
    }
}

void ToolBarHost::dock(const QPoint& position)
{
    const bool shown = isShown();
    const bool wasFloating = m_floating;
    if (m_floating) {
        m_floatingGeometry = floatingGeometry();
        m_tool->hide();
        m_tool->layout()->removeWidget(m_bar);
        m_bar->setMinimumSize(0, 0);
        m_floating = false;
    } else {
        m_window->removeToolBar(m_bar);
    }
    m_bar->setHidden(!shown);
    relayout(position);
    m_bar->setVisible(shown);
    m_dockPosition = position;
    if (wasFloating)
        emit floatingChanged(false);
}

void ToolBarHost::placeFramed()
{
    if (m_placeTries <= 0 || m_dragging || !m_tool->isVisible())
        return;
    // The widget keeps the frame margins it first heard of, which can be those of a frame the
    // window manager had not sized yet; the window's own are asked afresh.
    const QWindow* window = m_tool->windowHandle();
    const QRect frame = window ? window->frameGeometry() : m_tool->frameGeometry();
    const QRect client = window ? window->geometry() : m_tool->geometry();
    const auto lookAgain = [this](int ms) {
        if (!m_placeWait.hasExpired() && !m_placeCheck->isActive())
            m_placeCheck->start(ms);
    };
    // No frame yet, one still being built (a manager reparents the client at the frame's corner
    // before it makes room for the title), or the last move not answered yet: no event need
    // follow, so look again shortly.
    if (frame == client || !frame.contains(client) || frame.topLeft() == client.topLeft()
        || frame.topLeft() == m_placeMovedFrom) {
        m_placeSeen.reset();
        lookAgain(PlaceCheckMs);
        return;
    }
    const QPoint wanted = m_floatingGeometry.topLeft();
    if (frame.topLeft() == wanted) {
        // Only a place that holds for a moment is taken as the manager's last word.
        if (!m_placeSeen) {
            m_placeSeen = QDeadlineTimer(PlaceHoldMs);
        } else if (m_placeSeen->hasExpired()) {
            m_placeTries = 0;
            return;
        }
        lookAgain(int(m_placeSeen->remainingTime()));
        return;
    }
    m_placeSeen.reset();
    --m_placeTries;
    m_placeWait.setRemainingTime(PlaceWaitMs);
    m_placeMovedFrom = frame.topLeft();
    // Moved by the client's corner, so stale margins in the widget cannot skew it.
    const QPoint frameToClient = client.topLeft() - frame.topLeft();
    const QPoint widgetFrameToClient = m_tool->geometry().topLeft() - m_tool->frameGeometry().topLeft();
    m_tool->move(wanted + frameToClient - widgetFrameToClient);
}

void ToolBarHost::startGripDrag(const QPoint& globalPos)
{
    m_dragging = true;
    m_placeTries = 0;
    m_dragOffset = globalPos - m_tool->frameGeometry().topLeft();
}

void ToolBarHost::dragTo(const QPoint& globalPos)
{
    m_tool->move(globalPos - m_dragOffset);
}

void ToolBarHost::drop(const QPoint& globalPos)
{
    const bool dragged = m_dragging;
    endGripDrag();
    if (dragged && m_floating && dockArea().contains(globalPos))
        dock(m_window->mapFromGlobal(globalPos) - QPoint(0, areaTop()));
}

void ToolBarHost::endGripDrag()
{
    m_dragging = false;
    m_pressed = false;
    if (m_dragSource) {
        m_dragSource->removeEventFilter(this);
        m_dragSource = nullptr;
    }
}

bool ToolBarHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_bar)
        return barEvent(event);
    if (watched == m_grip)
        return gripEvent(event);
    if (watched == m_dragSource) {
        if (event->type() == QEvent::MouseMove) {
            dragTo(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            drop(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
            return true;
        }
        return false;
    }
    if (watched == m_tool) {
        // Hints of the floating bar's buttons go to the main window's status bar.
        if (event->type() == QEvent::StatusTip) {
            QCoreApplication::sendEvent(m_window, event);
            return true;
        }
        // The close button hides the bar; the menu shows it again.
        if (event->type() == QEvent::Close && m_floating && !m_bar->isHidden())
            m_bar->hide();
        // Before its first showing a window's place counts without the frame it will get.
        if (event->type() == QEvent::Show)
            m_placeWait.setRemainingTime(PlaceWaitMs);
        if (event->type() == QEvent::Move || event->type() == QEvent::Paint)
            placeFramed();
        return false;
    }
    if (watched == m_window && m_floating) {
        // The tool window comes and goes with the main window, keeping the bar's own state.
        if (event->type() == QEvent::Show && isShown())
            m_tool->show();
        else if (event->type() == QEvent::Hide)
            m_tool->hide();
    }
    return false;
}

bool ToolBarHost::barEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShowToParent:
        if (m_floating && m_window->isVisible())
            m_tool->show();
        break;
    case QEvent::HideToParent:
        if (m_floating)
            m_tool->hide();
        break;
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        m_pressed = !m_floating && mouse->button() == Qt::LeftButton;
        break;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint global = mouse->globalPosition().toPoint();
        if (!m_pressed || !(mouse->buttons() & Qt::LeftButton)
            || dockArea().adjusted(-LeaveMargin, -LeaveMargin, LeaveMargin, LeaveMargin).contains(global))
            break;
        // Out of the dock area: end Qt's own move inside the area, then float under the pointer.
        m_pressed = false;
        QMouseEvent release(QEvent::MouseButtonRelease, mouse->position(), mouse->scenePosition(),
            mouse->globalPosition(), Qt::LeftButton, Qt::NoButton, mouse->modifiers());
        QCoreApplication::sendEvent(m_bar, &release);
        const QPoint frame = m_tool->geometry().topLeft() - m_tool->frameGeometry().topLeft();
        setFloating({ global - QPoint(GripWidth / 2, m_bar->height() / 2) - frame, m_bar->sizeHint() });
        startGripDrag(global);
        if (QWindow* source = m_window->windowHandle()) {
            m_dragSource = source;
            source->installEventFilter(this);
        }
        return true;
    }
    case QEvent::MouseButtonRelease:
        m_pressed = false;
        if (m_dragging) {
            drop(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

bool ToolBarHost::gripEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Paint: {
        QStylePainter painter(m_grip);
        QStyleOption option;
        option.initFrom(m_grip);
        option.state |= QStyle::State_Horizontal;
        painter.drawPrimitive(QStyle::PE_IndicatorToolBarHandle, option);
        return true;
    }
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            startGripDrag(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        return true;
    case QEvent::MouseMove: {
        if (!m_dragging)
            return true;
        dragTo(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        return true;
    }
    case QEvent::MouseButtonRelease:
        drop(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        return true;
    case QEvent::MouseButtonDblClick:
        endGripDrag();
        dock();
        return true;
    default:
        return false;
    }
}
