#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>

class QPainter;

// The program's icon, a horseshoe on turf green, drawn from one set of shapes both as SVG text
// and into images of any size.
class AppIcon
{
public:
    static QByteArray svg();
    static QImage image(int size);
    // The icon for windows, up to 64 pixels.
    static QIcon icon();

    static constexpr int Sizes[] = { 16, 22, 24, 32, 48, 64, 128, 256 };
};
