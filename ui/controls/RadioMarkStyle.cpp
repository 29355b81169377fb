/*
 * Widens the image column of menu items and paints a dot in the room gained. Measuring and drawing
 * must add the same amount, or items would be drawn for another width than they were given. Both
 * change a copy, since the caller's option is const.
 */
#include "ui/controls/RadioMarkStyle.h"

#include <QPainter>
#include <QStyleOptionMenuItem>

QSize RadioMarkStyle::sizeFromContents(
    ContentsType type, const QStyleOption* option, const QSize& size, const QWidget* widget) const
{
    if (type == CT_MenuItem) {
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
            QStyleOptionMenuItem wider(*item);
            wider.maxIconWidth += 2 * BulletRoom;
            // The row grows by 2 * 8 = 16 pixels, as much as the image column.
            return QProxyStyle::sizeFromContents(type, &wider, size, widget) + QSize(2 * BulletRoom, 0);
        }
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

void RadioMarkStyle::drawControl(
    ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element != CE_MenuItem || !item) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // A wider image column leaves room left of the image for the bullet.
    QStyleOptionMenuItem wider(*item);
    wider.maxIconWidth += 2 * BulletRoom;
    QProxyStyle::drawControl(element, &wider, painter, widget);
    // Without an image the base style's own mark stands alone.
    if (item->checkType != QStyleOptionMenuItem::Exclusive || !item->checked || item->icon.isNull())
        return;

    const bool selected = item->state & State_Selected;
    const bool enabled = item->state & State_Enabled;
    // A disabled item keeps the text colour even when selected, taken from the disabled group
    // below.
    const QPalette::ColorRole role = !enabled ? QPalette::Text
        : selected                            ? QPalette::HighlightedText
                                              : QPalette::Text;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(item->palette.brush(enabled ? QPalette::Active : QPalette::Disabled, role));
    // With the item's left edge at 0 the centre is at 4 + 4 + 1 = 9, so the dot spans 6.5 to 11.5.
    const QPointF centre(item->rect.left() + 4 + BulletRoom / 2.0 + 1, item->rect.center().y() + 0.5);
    painter->drawEllipse(centre, 2.5, 2.5);
    painter->restore();
}
