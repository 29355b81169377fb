#pragma once

#include <QProxyStyle>

// Menu style that draws a bullet beside the image of a checked radio item. The desktop style
// marks such an item only with a sunken frame behind its image, which users miss.
class RadioMarkStyle : public QProxyStyle
{
    Q_OBJECT
public:
    static constexpr int BulletRoom = 8; // on each side of the image, so it stays centred

    using QProxyStyle::QProxyStyle;

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
        const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget) const override;
};
