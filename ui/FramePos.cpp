#include "ui/FramePos.h"

#include "core/IniFile.h"
#include "ui/FrameExtents.h"
#include "ui/FramePosValue.h"
#include "ui/controls/ToolBarHost.h"

#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLayout>
#include <QRegion>
#include <QScreen>
#include <QToolBar>

#include <algorithm>

namespace {

const QByteArray Section = QByteArrayLiteral("Pos");
const QByteArray SiteName = QByteArrayLiteral("ControlBar1");
// Stored places count from the dock site's corner as the design has it: the first row two
// pixels down, a bar's own left eleven pixels in (past its grab handle).
constexpr int RowTop = 2;
constexpr int RowLeft = 11;

const char* const UndockedSizeProperty = "niboraUndockedSize";
const char* const DockedSizeProperty = "niboraDockedSize";

// The recorded size; unrecorded, the undocked size is the bar's own and the docked ones follow it.
QSize sizeProperty(const QToolBar* bar, const char* name)
{
    const QVariant v = bar->property(name);
    if (v.isValid())
        return v.toSize();
    return name == DockedSizeProperty ? sizeProperty(bar, UndockedSizeProperty) : bar->size();
}

bool isNormal(const QWidget* w)
{
    return !(w->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

QString noRegistry()
{
    return QStringLiteral("TFramePos: このシステムにはレジストリがありません (UseIni を真にしてください)");
}

// The host that docks and floats bar, when the form has one for it.
ToolBarHost* hostOf(const QWidget* form, const QToolBar* bar)
{
    for (ToolBarHost* host : form->findChildren<ToolBarHost*>()) {
        if (host->bar() == bar)
            return host;
    }
    return nullptr;
}

} // namespace

TFramePos::TFramePos(QObject* owner)
    : QObject(owner)
{
    auto* form = qobject_cast<QWidget*>(owner);
    if (!form || !form->isWindow())
        throw EFramePosError(QStringLiteral("無効なクラス型キャスト"));
    m_form = form;
    m_form->installEventFilter(this);
}

QString TFramePos::RegKeyPath() const
{
    if (!KeyName.isEmpty())
        return QStringLiteral("Software\\") + KeyName;
    return QStringLiteral("Software\\Orvex\\")
        + QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void TFramePos::WritePosValue(const QString& name, const QByteArray& value)
{
    if (!UseIni)
        throw EFramePosError(noRegistry());
    IniFile(SettingsFile, FormerSettingsFile).writeString(Section, name.toLatin1(), value);
}

QByteArray TFramePos::ReadPosValue(const QString& name) const
{
    if (!UseIni)
        throw EFramePosError(noRegistry());
    return IniFile(SettingsFile, FormerSettingsFile).readString(Section, name.toLatin1(), QByteArray());
}

QList<QRect> TFramePos::workAreas()
{
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    return areas;
}

QRect TFramePos::onScreen(const QRect& frame, const QList<QRect>& areas)
{
    if (areas.isEmpty() || !frame.isValid())
        return frame;
    QRegion shown;
    for (const QRect& a : areas)
        shown += a;
    if (QRegion(frame).subtracted(shown).isEmpty())
        return frame;

    // The screen showing most of it, or else the one whose work area lies closest.
    const auto overlap = [&](const QRect& a) {
        const QRect i = a.intersected(frame);
        return qint64(i.width()) * i.height();
    };
    const auto distance = [&](const QRect& a) {
        const int dx = std::max({ a.left() - frame.right(), frame.left() - a.right(), 0 });
        const int dy = std::max({ a.top() - frame.bottom(), frame.top() - a.bottom(), 0 });
        return qint64(dx) * dx + qint64(dy) * dy;
    };
    QRect best = areas.front();
    for (const QRect& a : areas) {
        if (overlap(a) > overlap(best)
            || (overlap(best) == 0 && overlap(a) == 0 && distance(a) < distance(best)))
            best = a;
    }
    QRect r = frame;
    r.setWidth(std::min(r.width(), best.width()));
    r.setHeight(std::min(r.height(), best.height()));
    r.moveLeft(std::clamp(r.left(), best.left(), best.left() + best.width() - r.width()));
    r.moveTop(std::clamp(r.top(), best.top(), best.top() + best.height() - r.height()));
    return r;
}

QSize TFramePos::frameExtra() const
{
    if (m_extents)
        return { m_extents->left() + m_extents->right(), m_extents->top() + m_extents->bottom() };
    return m_form->frameGeometry().size() - m_form->geometry().size();
}

QRect TFramePos::currentFrame() const
{
    // The toolkit's own frame can keep the margins of a maximised or half-built frame.
    return m_extents ? m_form->geometry().marginsAdded(*m_extents) : m_form->frameGeometry();
}

QSize TFramePos::minimumSize() const
{
    if (QLayout* layout = m_form->layout())
        layout->activate();
    return m_form->minimumSize().expandedTo(m_form->minimumSizeHint());
}

QRect TFramePos::normalFrame() const
{
    if (isNormal(m_form) && m_form->isVisible())
        return currentFrame();
    if (m_lastNormalFrame.isValid())
        return m_lastNormalFrame;
    if (m_pendingFrame)
        return *m_pendingFrame;
    // Never shown normal: the rectangle it will take, with the frame known so far.
    const QRect normal = m_form->normalGeometry().isValid() ? m_form->normalGeometry() : m_form->geometry();
    const QPoint corner = m_form->isVisible() ? m_form->frameGeometry().topLeft() : m_form->pos();
    return QRect(corner, normal.size() + frameExtra());
}

void TFramePos::placeFrame(const QRect& frame)
{
    const QSize extra = frameExtra();
    // Grown first, so the frame that is moved onto the screen is the one the window will take.
    const QSize client = (frame.size() - extra).expandedTo(minimumSize());
    const QRect shown = onScreen(QRect(frame.topLeft(), client + extra), workAreas());
    if (m_extents) {
        // The client rectangle itself, which the manager frames where it stands.
        m_form->setGeometry(shown.marginsRemoved(*m_extents));
        m_pendingFrame.reset();
        // Its normal frame until it is shown normal, for a window started maximised or minimised.
        m_lastNormalFrame = shown;
        return;
    }
    // A window's position is its frame's corner; its size leaves the frame out.
    m_form->move(shown.topLeft());
    m_form->resize(shown.size() - extra);
    if (extra.isNull())
        m_pendingFrame = frame;
    else
        m_pendingFrame.reset();
}

bool TFramePos::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched != m_form) {
        auto* bar = qobject_cast<QToolBar*>(watched);
        ToolBarHost* host = bar ? hostOf(m_form, bar) : nullptr;
        if (host && host->isFloating() && bar->isVisible())
            bar->setProperty(UndockedSizeProperty, bar->size());
    }
    if (auto* tool = qobject_cast<QWidget*>(watched); tool && m_placedTools.contains(tool)
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Show)
        && tool->isVisible() && tool->frameGeometry() != tool->geometry()) {
        // Once framed, a restored tool window is checked with its frame: on a screen, and with
        // its frame's corner where it was stored. A few tries, so a user's drag is never fought.
        PlacedTool& placed = m_placedTools[tool];
        const QRect frame = tool->frameGeometry();
        const QRect want = onScreen(QRect(placed.corner, frame.size()), workAreas());
        if (frame.topLeft() == want.topLeft() || --placed.tries < 0) {
            m_placedTools.remove(tool);
        } else {
            for (ToolBarHost* host : m_form->findChildren<ToolBarHost*>()) {
                if (host->toolWindow() == tool && host->isFloating())
                    host->setFloating(QRect(want.topLeft(), host->bar()->size()));
            }
        }
    }
    if (watched == m_form) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::WindowStateChange:
            if (m_form->isVisible() && isNormal(m_form)) {
                // The frame's size is known only once the window manager has framed the window.
                if (m_pendingFrame && !frameExtra().isNull()) {
                    const QRect want = *m_pendingFrame;
                    m_pendingFrame.reset();
                    placeFrame(want);
                }
                m_lastNormalFrame = currentFrame();
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TFramePos::LoadFormPos()
{
    // Known before the window is mapped, the frame lets the client rectangle be given exactly,
    // so the manager restores a window started maximised to the stored rectangle itself.
    if (!m_form->isVisible() && !m_extents)
        m_extents = FrameExtents::ask(m_form, 3000);
    const QList<QByteArray> f = FramePosValue::split(ReadPosValue(m_form->objectName()));
    if (f.size() < FramePosValue::FieldCount) {
        // The design placement, kept unless it would leave the window partly off every screen.
        const QRect design = normalFrame();
        if (onScreen(design, workAreas()) != design)
            placeFrame(design);
        return;
    }
    const QRect current = normalFrame();
    // Any 32-bit numbers may stand here: the sums are taken in 64 bits and saturated far past
    // any screen, and an inverted rectangle has no size, before the window's own limits apply.
    const auto coordinate
        = [](qint64 v) { return int(std::clamp<qint64>(v, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)); };
    const int left = coordinate(FramePosValue::number(f, 0, current.left()));
    const int top = coordinate(FramePosValue::number(f, 1, current.top()));
    const int right
        = coordinate(FramePosValue::number(f, 2).value_or(qint64(current.left()) + current.width()));
    const int bottom
        = coordinate(FramePosValue::number(f, 3).value_or(qint64(current.top()) + current.height()));
    // Fields 4 to 7 are the minimised and maximised positions, which X11 window managers choose
    // themselves; they are read for their place in the entry only.
    placeFrame(QRect(left, top, std::max(0, right - left), std::max(0, bottom - top)));

    Qt::WindowStates state = m_form->windowState();
    if (const auto s = FramePosValue::number(f, 8)) {
        state &= ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
        if (*s == 1)
            state |= Qt::WindowMinimized;
        else if (*s == 2)
            state |= Qt::WindowMaximized;
    }
    m_form->setWindowState(state);
    if (m_form->isVisible())
        m_form->show();
}

void TFramePos::SaveFormPos()
{
    const Qt::WindowStates states = m_form->windowState();
    int state = 0;
    if (states & Qt::WindowMinimized)
        state = 1;
    else if (states & Qt::WindowMaximized)
        state = 2;
    const QRect r = normalFrame();
    FramePosValue::Form form;
    form.left = r.left();
    form.top = r.top();
    form.right = r.left() + r.width();
    form.bottom = r.top() + r.height();
    // X11 keeps no minimised or maximised position of its own: the normal corner stands for both.
    form.minX = form.maxX = r.left();
    form.minY = form.maxY = r.top();
    form.state = state;
    WritePosValue(m_form->objectName(), FramePosValue::format(form));
}

void TFramePos::setDesignSize(QToolBar* bar, QSize size)
{
    bar->setProperty(UndockedSizeProperty, size);
    bar->setProperty(DockedSizeProperty, size);
}

void TFramePos::LoadToolBarPos(QToolBar* bar)
{
    // The size a floating bar takes is recorded while it shows, for a close that finds it hidden.
    bar->installEventFilter(this);
    const QList<QByteArray> f
        = FramePosValue::split(ReadPosValue(m_form->objectName() + QLatin1Char('.') + bar->objectName()));
    if (f.size() < FramePosValue::FieldCount)
        return;
    ToolBarHost* host = hostOf(m_form, bar);
    // Places inside the dock area count once the window has laid its bars out, shown or not.
    if (QLayout* layout = m_form->layout())
        layout->activate();
    const QSize undocked = sizeProperty(bar, UndockedSizeProperty);
    const QSize docked = sizeProperty(bar, DockedSizeProperty);
    const bool isDocked = FramePosValue::flag(f, 1, true);
    const QPoint place = host
        ? (host->isFloating() ? host->floatingGeometry().topLeft() : host->dockPosition())
        : bar->pos();
    const int top = FramePosValue::number(f, 2, isDocked ? RowTop + place.y() : place.y());
    const int left = FramePosValue::number(f, 3, isDocked ? RowLeft + place.x() : place.x());
    const QSize floating(
        FramePosValue::number(f, 4, bar->width()), FramePosValue::number(f, 5, bar->height()));
    bar->setProperty(UndockedSizeProperty,
        QSize(FramePosValue::number(f, 4, undocked.width()), FramePosValue::number(f, 5, undocked.height())));
    if (host && isDocked && f.at(8).compare(SiteName, Qt::CaseInsensitive) == 0) {
        host->dock(QPoint(left - RowLeft, top - RowTop));
        const int width = FramePosValue::number(f, 6, docked.width());
        if (width > bar->width())
            bar->setMinimumWidth(width); // a bar is never made narrower than it is
        bar->setProperty(DockedSizeProperty, QSize(width, FramePosValue::number(f, 7, docked.height())));
    } else if (host && !isDocked) {
        host->setFloating(QRect(QPoint(left, top), floating));
        // A tool window no screen would show (its monitor gone) comes back on the nearest one.
        QWidget* tool = host->toolWindow();
        const QSize outer = tool->sizeHint() + tool->frameGeometry().size() - tool->geometry().size();
        const QRect shown = onScreen(QRect(QPoint(left, top), outer), workAreas());
        if (shown.topLeft() != QPoint(left, top))
            host->setFloating(QRect(shown.topLeft(), floating));
        m_placedTools.insert(tool, PlacedTool { QPoint(left, top) });
        tool->installEventFilter(this);
    }
    // A docked entry naming no site it can dock into leaves the bar in its design row.
    bar->setVisible(FramePosValue::flag(f, 0, true));
}

void TFramePos::SaveToolBarPos(QToolBar* bar)
{
    ToolBarHost* host = hostOf(m_form, bar);
    FramePosValue::ToolBar b;
    // A bar whose window is not shown still counts as shown for the next start.
    b.visible = !bar->isHidden();
    b.docked = !(host && host->isFloating());
    QSize undocked = sizeProperty(bar, UndockedSizeProperty);
    if (!b.docked) {
        const QRect floating = host->floatingGeometry();
        b.top = floating.top();
        b.left = floating.left();
        b.site = QByteArrayLiteral("nil");
        if (b.visible && host->toolWindow()->isVisible())
            undocked = floating.size();
    } else {
        const QPoint place = host ? host->dockPosition() : bar->pos();
        b.top = RowTop + place.y();
        b.left = RowLeft + place.x();
        b.site = SiteName;
    }
    const QSize docked = sizeProperty(bar, DockedSizeProperty);
    b.undockedWidth = undocked.width();
    b.undockedHeight = undocked.height();
    b.dockedWidth = docked.width();
    b.dockedHeight = docked.height();
    WritePosValue(m_form->objectName() + QLatin1Char('.') + bar->objectName(), FramePosValue::format(b));
}

// Its own meta-object code, so that a test can build this file alone with other options (the
// undefined-behaviour sanitizer).
#include "moc_FramePos.cpp"
