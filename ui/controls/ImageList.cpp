/*
 * Paints the toolbar-sized images with QPainter and keeps them for later calls. icon() looks into
 * a static array and calls draw() for a slot still empty; draw() starts from a transparent pixmap
 * and picks the shapes by index, with helpers for the shared frame and the lettering. Pixmaps need
 * a running QGuiApplication and its thread, so icon() has to be called there.
 */
#include "ui/controls/ImageList.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

#include <array>

namespace {

// The outline adds a pixel to the size, so 13 from 1 covers pixels 1 to 14 and leaves a margin of
// one. The grey pen and brush stay set: callers choose their own before drawing the sign.
void framedKey(QPainter& p)
{
    p.setPen(QColor(64, 64, 64));
    p.setBrush(QColor(224, 224, 224));
    p.drawRect(1, 1, 13, 13);
}

// The window's own face and size, drawn twice a pixel apart for weight: a bold or larger face
// would load a font of its own at start-up just for three characters.
QFont imageFont()
{
    QFont f(QStringLiteral("ＭＳ Ｐゴシック"));
    f.setPixelSize(12);
    return f;
}

// Uses the painter's present font and pen, so both must be set before the call.
void heavyText(QPainter& p, const QRect& box, const QString& text)
{
    p.drawText(box, Qt::AlignCenter, text);
    p.drawText(box.translated(1, 0), Qt::AlignCenter, text);
}

void letterOnYellow(QPainter& p, const QString& letter)
{
    p.setPen(QColor(128, 96, 0));
    p.setBrush(QColor(255, 224, 0));
    p.drawRect(0, 0, 15, 15);
    p.setFont(imageFont());
    p.setPen(Qt::black);
    // The box is 15 wide because the second copy stands a pixel further right; together they fill
    // 16.
    heavyText(p, QRect(0, 0, 15, 16), letter);
}

QPixmap draw(int index)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    // Without smoothing, one-pixel lines stay sharp; the round image below switches it on again
    // for its circle.
    p.setRenderHint(QPainter::Antialiasing, false);
    // An index without a case gives a fully transparent image.
    switch (index) {
    case TImageList::OpenFolder:
    case TImageList::ClosedFolder:
        p.setPen(QColor(128, 96, 0));
        p.setBrush(QColor(255, 208, 64));
        p.drawRect(1, 4, 13, 9);
        p.drawRect(1, 2, 5, 2);
        // Both folders share the body and the tab; the open one gets a slanted front painted over
        // them.
        if (index == TImageList::OpenFolder) {
            p.setBrush(QColor(255, 232, 128));
            p.drawPolygon(QPolygon({ { 3, 7 }, { 15, 7 }, { 13, 13 }, { 1, 13 } }));
        }
        break;
    case TImageList::HelpBook:
        p.setPen(Qt::black);
        p.setBrush(QColor(0, 64, 160));
        p.drawRect(3, 1, 10, 13);
        p.setPen(Qt::white);
        p.drawLine(5, 4, 11, 4);
        p.drawLine(5, 6, 11, 6);
        break;
    case TImageList::Question: {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor(0, 0, 128));
        p.setBrush(QColor(255, 255, 192));
        p.drawEllipse(1, 1, 13, 13);
        p.setFont(imageFont());
        heavyText(p, QRect(0, 0, 15, 16), QStringLiteral("?"));
        break;
    }
    case TImageList::Door:
        p.setPen(Qt::black);
        p.setBrush(QColor(160, 96, 32));
        p.drawRect(4, 1, 8, 14);
        p.setBrush(QColor(255, 224, 0));
        p.drawRect(10, 8, 1, 1);
        p.setPen(QColor(0, 128, 0));
        p.drawLine(0, 8, 3, 8);
        p.drawLine(1, 7, 1, 9);
        break;
    case TImageList::Floppy:
        p.setPen(Qt::black);
        p.setBrush(QColor(32, 32, 128));
        p.drawRect(1, 1, 13, 13);
        p.setBrush(Qt::white);
        p.drawRect(4, 2, 7, 4);
        p.setBrush(QColor(192, 192, 192));
        p.drawRect(4, 9, 7, 5);
        break;
    case TImageList::Start:
        framedKey(p);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 160, 0));
        p.drawPolygon(QPolygon({ { 5, 4 }, { 11, 8 }, { 5, 12 } }));
        break;
    case TImageList::Tools:
        p.setPen(QPen(QColor(96, 96, 96), 2));
        p.drawLine(3, 13, 12, 4);
        p.setPen(QPen(QColor(128, 64, 0), 2));
        p.drawLine(3, 3, 12, 12);
        p.setPen(Qt::black);
        p.setBrush(QColor(96, 96, 96));
        p.drawRect(1, 1, 5, 3);
        break;
    case TImageList::Choku:
        letterOnYellow(p, QStringLiteral("直"));
        break;
    case TImageList::Pa:
        letterOnYellow(p, QStringLiteral("パ"));
        break;
    case TImageList::Printer:
        // Later shapes cover earlier ones: the body overlaps the upper sheet's lower edge, and the
        // lower sheet lies over the body.
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawRect(4, 1, 8, 5);
        p.setBrush(QColor(160, 160, 160));
        p.drawRect(1, 6, 14, 6);
        p.setBrush(Qt::white);
        p.drawRect(4, 10, 8, 5);
        break;
    case TImageList::Stop:
        framedKey(p);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 0, 0));
        p.drawRect(5, 5, 6, 6);
        break;
    }
    return pm;
}

} // namespace

// The index must be from 0 to below Count, as the array access does not check it.
QIcon TImageList::icon(int index)
{
    static std::array<QIcon, Count> icons;
    // A default QIcon is null, which marks a slot not drawn yet.
    if (icons[index].isNull())
        icons[index] = QIcon(draw(index));
    return icons[index];
}
