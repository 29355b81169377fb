#include "print/PrintJob.h"

#include "core/SjisCodec.h"
#include "print/NkPrinter.h"
#include "print/PrintLayout.h"

#include <QFontMetrics>
#include <QPainter>

void TPrintJob::print(TNkPrinter& printer, const Source& source)
{
    // A job that did not start is not ours to abort: it may be another command's.
    printer.BeginDoc(title());
    try {
        QPainter& canvas = printer.Canvas();
        // Points at the job's resolution: the painter resolves the size against its device.
        QFont font = source.font;
        font.setPointSize(11);
        canvas.setFont(font);
        // Paper is white whatever the desktop's colours: a dark theme's light text would not show.
        canvas.setPen(Qt::black);
        const QFontMetrics metrics = canvas.fontMetrics();

        PrintLayout::Input in;
        in.textWidth = metrics.horizontalAdvance(measuringString());
        in.pageWidth = printer.GetPageSize().width();
        in.offsetY = printer.GetPhysicalOffset().y();
        in.scale = printer.GetScale();
        in.dpiY = printer.GetPixelsPerInch().height();
        const PrintLayout layout = PrintLayout::compute(in);
        const int pitch = metrics.height();
        const int ascent = metrics.ascent();
        const qint64 bottom = printer.GetPageSize().height();

        const int n = source.lineCount;
        qint64 y = layout.y;
        // Lines wholly below the printable area would be invisible text of any length: not drawn.
        for (int i = 0; i < n && y < bottom; ++i, y += pitch) {
            canvas.drawText(QPointF(layout.x, qreal(y + ascent)), SjisCodec::decode(source.line(i)));
        }
        printer.EndDoc();
    } catch (...) {
        printer.Abort();
        throw;
    }
}
