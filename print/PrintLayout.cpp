#include "print/PrintLayout.h"

namespace {

// Products wrap as 32-bit two's complement does, without the undefined behaviour of signed overflow.
qint32 prod(qint32 a, qint32 b)
{
    return qint32(quint32(a) * quint32(b));
}

// Truncates toward zero; the one quotient that does not fit (INT_MIN / -1) wraps as well.
qint32 quot(qint32 a, qint32 b)
{
    return qint32(quint32(qint64(a) / b));
}

} // namespace

PrintLayout PrintLayout::compute(const Input& in)
{
    PrintLayout out;
    out.x = quot(qint32(quint32(in.pageWidth) - quint32(in.textWidth)), 2);
    // A valid scale of 0 is no scale at all: print at full size.
    const qint32 s = in.scale == 0 ? 100 : qint32(in.scale);
    // Without a resolution there is no length to convert: m = 0, and y below comes out 0.
    out.m = in.dpiY == 0 ? 0 : quot(quot(prod(prod(in.offsetY, 254), s), in.dpiY), 100);
    if (out.m < TopTenthsMm) {
        out.d = TopTenthsMm - out.m;
        out.y = quot(quot(prod(prod(in.dpiY, out.d), 100), s), 254);
    }
    return out;
}
