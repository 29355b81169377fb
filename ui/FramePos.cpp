#include "FramePos.h"

#include "FramePosValue.h"
#include "IniFile.h"

#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QRegion>
#include <QScreen>
#include <QToolBar>

#include <algorithm>

namespace {

const QByteArray Section = QByteArrayLiteral("Pos");
const QByteArray SiteName = QByteArrayLiteral("ControlBar1");
// The dock site lays its bars out in rows of this height, the first two pixels down, each
// bar's own left eleven pixels in (its grab handle).
constexpr int RowHeight = 26;
constexpr int RowTop = 2;
constexpr int RowLeft = 11;

const char* const UndockedSizeProperty = "niboraUndockedSize";
const char* const DockedSizeProperty = "niboraDockedSize";

QSize sizeProperty(const QToolBar* bar, const char* name)
{
    const QVariant v = bar->property(name);
    return v.isValid() ? v.toSize() : bar->size();
}

bool isNormal(const QWidget* w)
{
    return !(w->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

QString noRegistry()
{
    return QStringLiteral("TFramePos: このシステムにはレジストリがありません (UseIni を真にしてください)");
}

// The bars of the top dock area by rows, each row left to right, from where the layout put them.
QList<QList<QToolBar*>> topRows(QMainWindow* window)
{
    if (QLayout* layout = window->layout())
        layout->activate();
    QList<QToolBar*> bars;
    for (QToolBar* bar : window->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly)) {
        if (window->toolBarArea(bar) == Qt::TopToolBarArea && !bar->isFloating())
            bars.append(bar);
    }
    std::sort(bars.begin(), bars.end(),
        [](QToolBar* a, QToolBar* b) { return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x(); });
    QList<QList<QToolBar*>> rows;
    int rowY = 0;
    for (QToolBar* bar : bars) {
        if (rows.isEmpty() || bar->y() != rowY) {
            rows.append(QList<QToolBar*>());
            rowY = bar->y();
        }
        rows.back().append(bar);
    }
    return rows;
}

void rebuildTopArea(QMainWindow* window, const QList<QList<QToolBar*>>& rows)
{
    QList<QPair<QToolBar*, bool>> shown;
    for (const auto& row : rows) {
        for (QToolBar* bar : row) {
            shown.append({ bar, !bar->isHidden() });
            window->removeToolBar(bar);
        }
    }
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (r > 0)
            window->addToolBarBreak(Qt::TopToolBarArea);
        for (QToolBar* bar : rows.at(r))
            window->addToolBar(Qt::TopToolBarArea, bar);
    }
    for (const auto& [bar, visible] : shown)
        bar->setVisible(visible);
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
    IniFile(SettingsFile).writeString(Section, name.toLatin1(), value);
}

QByteArray TFramePos::ReadPosValue(const QString& name) const
{
    if (!UseIni)
        throw EFramePosError(noRegistry());
    return IniFile(SettingsFile).readString(Section, name.toLatin1(), QByteArray());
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
    return m_form->frameGeometry().size() - m_form->geometry().size();
}

QRect TFramePos::normalFrame() const
{
    if (isNormal(m_form) && m_form->isVisible())
        return m_form->frameGeometry();
    if (m_lastNormalFrame.isValid())
        return m_lastNormalFrame;
    if (m_pendingFrame.isValid())
        return m_pendingFrame;
    // Never shown normal: the rectangle it will take, with the frame known so far.
    const QRect normal = m_form->normalGeometry().isValid() ? m_form->normalGeometry() : m_form->geometry();
    const QPoint corner = m_form->isVisible() ? m_form->frameGeometry().topLeft() : m_form->pos();
    return QRect(corner, normal.size() + frameExtra());
}

void TFramePos::placeFrame(const QRect& frame)
{
    // A window's position is its frame's corner; its size leaves the frame out.
    m_form->move(frame.topLeft());
    const QSize extra = frameExtra();
    m_form->resize(frame.width() - extra.width(), frame.height() - extra.height());
    m_pendingFrame = extra.isNull() ? frame : QRect();
}

bool TFramePos::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_form) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::WindowStateChange:
            if (m_form->isVisible() && isNormal(m_form)) {
                // The frame's size is known only once the window manager has framed the window.
                if (m_pendingFrame.isValid() && !frameExtra().isNull()) {
                    const QRect want = m_pendingFrame;
                    m_pendingFrame = QRect();
                    placeFrame(want);
                }
                m_lastNormalFrame = m_form->frameGeometry();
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
    const QList<QByteArray> f = FramePosValue::split(ReadPosValue(m_form->objectName()));
    if (f.size() < FramePosValue::FieldCount) {
        // The design placement, kept unless it would leave the window partly off every screen.
        const QRect design = normalFrame();
        const QRect shown = onScreen(design, workAreas());
        if (shown != design)
            placeFrame(shown);
        return;
    }
    const QRect current = normalFrame();
    const int left = FramePosValue::number(f, 0, current.left());
    const int top = FramePosValue::number(f, 1, current.top());
    const int right = FramePosValue::number(f, 2, current.left() + current.width());
    const int bottom = FramePosValue::number(f, 3, current.top() + current.height());
    // Fields 4 to 7 are the minimised and maximised positions, which X11 window managers choose
    // themselves; they are read for their place in the entry only.
    placeFrame(onScreen(QRect(left, top, right - left, bottom - top), workAreas()));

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

QMainWindow* TFramePos::mainWindow() const
{
    return qobject_cast<QMainWindow*>(m_form);
}

void TFramePos::setDesignSize(QToolBar* bar, QSize size)
{
    bar->setProperty(UndockedSizeProperty, size);
    bar->setProperty(DockedSizeProperty, size);
}

void TFramePos::LoadToolBarPos(QToolBar* bar)
{
    const QList<QByteArray> f
        = FramePosValue::split(ReadPosValue(m_form->objectName() + QLatin1Char('.') + bar->objectName()));
    if (f.size() < FramePosValue::FieldCount)
        return;
    const QSize undocked = sizeProperty(bar, UndockedSizeProperty);
    const QSize docked = sizeProperty(bar, DockedSizeProperty);
    bar->setProperty(UndockedSizeProperty,
        QSize(FramePosValue::number(f, 4, undocked.width()), FramePosValue::number(f, 5, undocked.height())));
    const bool isDocked = FramePosValue::flag(f, 1, true);
    QMainWindow* window = mainWindow();
    if (isDocked && window && f.at(8).compare(SiteName, Qt::CaseInsensitive) == 0) {
        QList<QList<QToolBar*>> rows = topRows(window);
        int rowIndex = -1, x = 0;
        for (qsizetype r = 0; r < rows.size(); ++r) {
            if (rows[r].removeOne(bar)) {
                rowIndex = int(r);
                x = bar->x();
            }
        }
        const int top = FramePosValue::number(f, 2, RowTop + RowHeight * std::max(rowIndex, 0));
        const int left = FramePosValue::number(f, 3, RowLeft + x);
        rows.removeIf([](const QList<QToolBar*>& row) { return row.isEmpty(); });
        const qsizetype want = std::max(0, (top - RowTop + RowHeight / 2) / RowHeight);
        if (want >= rows.size()) {
            rows.append(QList<QToolBar*> { bar });
        } else {
            QList<QToolBar*>& row = rows[want];
            qsizetype at = 0;
            while (at < row.size() && RowLeft + row.at(at)->x() <= left)
                ++at;
            row.insert(at, bar);
        }
        rebuildTopArea(window, rows);
        const int width = FramePosValue::number(f, 6, docked.width());
        if (width > bar->width())
            bar->setMinimumWidth(width); // never narrower than its buttons need
        bar->setProperty(DockedSizeProperty, QSize(width, FramePosValue::number(f, 7, docked.height())));
    }
    // A bar whose entry names no site it can dock into stays in its design row.
    bar->setVisible(FramePosValue::flag(f, 0, true));
}

void TFramePos::SaveToolBarPos(QToolBar* bar)
{
    FramePosValue::ToolBar b;
    // A bar hidden with its window is still "shown" as far as the next start is concerned.
    b.visible = !bar->isHidden();
    b.docked = !bar->isFloating();
    if (b.docked) {
        int row = 0;
        if (QMainWindow* window = mainWindow()) {
            const auto rows = topRows(window);
            for (qsizetype r = 0; r < rows.size(); ++r) {
                if (rows[r].contains(bar))
                    row = int(r);
            }
        }
        b.top = RowTop + RowHeight * row;
        b.left = RowLeft + bar->x();
        b.site = SiteName;
    } else {
        const QRect frame = bar->window()->frameGeometry();
        b.top = frame.top();
        b.left = frame.left();
        b.site = QByteArrayLiteral("nil");
    }
    const QSize undocked = sizeProperty(bar, UndockedSizeProperty);
    const QSize docked = sizeProperty(bar, DockedSizeProperty);
    b.undockedWidth = undocked.width();
    b.undockedHeight = undocked.height();
    b.dockedWidth = docked.width();
    b.dockedHeight = docked.height();
    WritePosValue(m_form->objectName() + QLatin1Char('.') + bar->objectName(), FramePosValue::format(b));
}
