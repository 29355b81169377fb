/*
 * Draws the application icon from one set of constants in two ways: as SVG text and as a painted
 * image of a given size. Both lay down the same layers in the same order, turf square, rail, shoe,
 * nail holes, and take the nail positions from onShoe(). A change to the layers in one must be
 * made in the other, or the two pictures differ.
 */
#include "ui/controls/AppIcon.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Shapes on a 256-unit square.
constexpr double Box = 256;
constexpr double TurfInset = 16, TurfRadius = 44;
const char* const Turf = "#1e7b45";
const char* const Rail = "#f4f4f0";
const char* const Shoe = "#f2c14e";
constexpr double ShoeX = 128, ShoeY = 112, ShoeRadius = 66, ShoeWidth = 30;
// The shoe's opening faces down: the arc leaves out 60 degrees around six o'clock.
constexpr double ShoeFrom = -60, ShoeSweep = 300;
// Degrees along the shoe, counted as in onShoe(); they lie within the arc's span of -60 to 240, so
// the holes fall on the shoe.
constexpr double Nails[] = { -25, 20, 62, 118, 160, 205 };
constexpr double NailRadius = 6;
constexpr double RailY = 210, RailFrom = 52, RailTo = 204, RailWidth = 10;

// Angles run counter-clockwise from three o'clock, as Qt's arcs do; y is subtracted because it
// grows downwards. 90 degrees gives (128, 112 - 66) = (128, 46).
QPointF onShoe(double degrees)
{
    const double a = degrees * M_PI / 180.0;
    return { ShoeX + ShoeRadius * std::cos(a), ShoeY - ShoeRadius * std::sin(a) };
}

QByteArray n(double v)
{
    return QByteArray::number(v, 'f', 2);
}

} // namespace

QByteArray AppIcon::svg()
{
    const QPointF from = onShoe(ShoeFrom), to = onShoe(ShoeFrom + ShoeSweep);
    QByteArray out
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n";
    out += "  <rect x=\"" + n(TurfInset) + "\" y=\"" + n(TurfInset) + "\" width=\"" + n(Box - 2 * TurfInset)
        + "\" height=\"" + n(Box - 2 * TurfInset) + "\" rx=\"" + n(TurfRadius) + "\" fill=\"" + Turf
        + "\"/>\n";
    out += "  <path d=\"M " + n(RailFrom) + ' ' + n(RailY) + " L " + n(RailTo) + ' ' + n(RailY)
        + "\" stroke=\"" + Rail + "\" stroke-width=\"" + n(RailWidth)
        + "\" stroke-linecap=\"round\" fill=\"none\"/>\n";
    // After the rotation 0, flag 1 picks the larger arc, as 300 degrees exceeds 180, and flag 0
    // draws it counter-clockwise.
    out += "  <path d=\"M " + n(from.x()) + ' ' + n(from.y()) + " A " + n(ShoeRadius) + ' ' + n(ShoeRadius)
        + " 0 1 0 " + n(to.x()) + ' ' + n(to.y()) + "\" stroke=\"" + Shoe + "\" stroke-width=\""
        + n(ShoeWidth) + "\" fill=\"none\"/>\n";
    for (const double a : Nails) {
        const QPointF p = onShoe(a);
        out += "  <circle cx=\"" + n(p.x()) + "\" cy=\"" + n(p.y()) + "\" r=\"" + n(NailRadius) + "\" fill=\""
            + Turf + "\"/>\n";
    }
    out += "</svg>\n";
    return out;
}

QImage AppIcon::image(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Painting stays in 256-unit coordinates: size 32 gives a factor of 0.125.
    p.scale(size / Box, size / Box);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(Turf));
    p.drawRoundedRect(
        QRectF(TurfInset, TurfInset, Box - 2 * TurfInset, Box - 2 * TurfInset), TurfRadius, TurfRadius);

    QPen rail(QColor(Rail), RailWidth, Qt::SolidLine, Qt::RoundCap);
    p.setPen(rail);
    p.drawLine(QPointF(RailFrom, RailY), QPointF(RailTo, RailY));

    QPainterPath arc;
    const QRectF circle(ShoeX - ShoeRadius, ShoeY - ShoeRadius, 2 * ShoeRadius, 2 * ShoeRadius);
    // Without this move arcTo() would first draw a line from the origin to the shoe.
    arc.arcMoveTo(circle, ShoeFrom);
    arc.arcTo(circle, ShoeFrom, ShoeSweep);
    // Flat caps match the SVG default; the pen's usual square cap would lengthen each end by half
    // the width, 15 units.
    p.setPen(QPen(QColor(Shoe), ShoeWidth, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arc);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(Turf));
    for (const double a : Nails)
        p.drawEllipse(onShoe(a), NailRadius, NailRadius);
    return image;
}

QIcon AppIcon::icon()
{
    // Title bars and task lists take the small sizes; drawing the large ones too would cost
    // start-up a millisecond, and the installed theme has them.
    QIcon icon;
    for (const int size : Sizes) {
        if (size <= 64)
            icon.addPixmap(QPixmap::fromImage(image(size)));
    }
    return icon;
}
