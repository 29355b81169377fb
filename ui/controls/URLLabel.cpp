/*
 * Draws a text label as a link and exposes it to assistive tools as one. Pointer events move the
 * text colour between a saved resting colour, HotColor and PushedColor, with m_savedColor carrying
 * the resting colour from enter to leave or release. A left mouse press and the accessible press
 * action both end in open(), and both are gated by Executable.
 */
#include "ui/controls/URLLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

namespace {

// Assistive tools see a link they can press, not static text.
class AccessibleURLLabel : public QAccessibleWidget
{
public:
    explicit AccessibleURLLabel(QWidget* w)
        : QAccessibleWidget(w, QAccessible::Link)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return label()->text();
        if (t == QAccessible::Description)
            return label()->toolTip();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return { pressAction() }; }
    void doAction(const QString& name) override
    {
        if (name == pressAction() && label()->Executable)
            label()->open();
    }

private:
    TURLLabel* label() const { return static_cast<TURLLabel*>(widget()); }
};

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object)
{
    // Returning null for other classes lets Qt go on to its other factories; the widget check
    // makes the cast below valid.
    if (className == QLatin1String("TURLLabel") && object && object->isWidgetType())
        return new AccessibleURLLabel(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

TURLLabel::TURLLabel(QWidget* parent)
    : QLabel(parent)
{
    // The static initialiser runs once per process, so further labels don't install the factory
    // again.
    static const bool registered = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(registered);
    setCursor(Qt::PointingHandCursor);
    // Gives right presses and releases a valid colour to restore even if no enter event came
    // first.
    m_savedColor = textColor();
}

QColor TURLLabel::textColor() const
{
    return palette().color(QPalette::WindowText);
}

void TURLLabel::setTextColor(const QColor& colour)
{
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, colour);
    setPalette(pal);
    update();
}

QString TURLLabel::linkTarget(const QString& text)
{
    // "user@host" becomes "mailto:user@host"; text without "@" passes through unchanged.
    if (text.contains(QLatin1Char('@')) && !text.contains(QLatin1String("mailto:"), Qt::CaseSensitive))
        return QStringLiteral("mailto:") + text;
    return text;
}

void TURLLabel::open() const
{
    // What the desktop makes of the address is its own affair; nothing is reported.
    QDesktopServices::openUrl(QUrl(linkTarget(text())));
}

void TURLLabel::enterEvent(QEnterEvent* event)
{
    if (HotTrack) {
        m_savedColor = textColor();
        setTextColor(HotColor);
    }
    QLabel::enterEvent(event);
}

void TURLLabel::leaveEvent(QEvent* event)
{
    if (HotTrack)
        setTextColor(m_savedColor);
    QLabel::leaveEvent(event);
}

void TURLLabel::mousePressEvent(QMouseEvent* event)
{
    // Directly connected slots run before the checks below, so changing HotTrack, Executable or
    // the text there affects this same press.
    emit mouseDown(event->button(), event->position().toPoint());
    if (HotTrack) {
        if (event->button() == Qt::RightButton) {
            setTextColor(m_savedColor);
        } else if (event->button() == Qt::LeftButton) {
            setTextColor(PushedColor);
            if (Executable)
                open();
        }
    } else if (event->button() == Qt::LeftButton && Executable) {
        open();
    }
    event->accept();
}

void TURLLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release here even when the pointer was dragged outside, hence the position
    // test.
    if (HotTrack && event->button() == Qt::LeftButton)
        setTextColor(rect().contains(event->position().toPoint()) ? HotColor : m_savedColor);
    event->accept();
}
