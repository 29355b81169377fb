#pragma once

#include <QtGlobal>

// Where the printed block goes: 32-bit signed steps, every division truncating toward zero.
struct PrintLayout
{
    struct Input
    {
        qint32 pageWidth = 0; // W: printable width, device pixels
        qint32 textWidth = 0; // T: width of the 80-digit measuring string
        qint32 offsetY = 0; // offY: printable top below the sheet's top edge, device pixels
        qint32 dpiY = 0; // vertical resolution
        quint16 scale = 100; // S, percent
    };

    qint32 x = 0; // left edge of every line from the printable left edge
    qint32 m = 0; // offY as tenths of a millimetre, scaled
    qint32 d = 0; // what m falls short of 15.0 mm; 0 when it does not
    qint32 y = 0; // top of the first line from the printable top edge

    // Top rule: the first line 15.0 mm below the sheet's edge when the printer's margin is smaller.
    static constexpr qint32 TopTenthsMm = 150;

    static PrintLayout compute(const Input& in);
    bool operator==(const PrintLayout&) const = default;
};
