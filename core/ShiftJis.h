#pragma once

#include <QByteArrayView>

// Byte rules for the program's texts, which stay code page 932 bytes and are compared as bytes.
namespace ShiftJis {

// A byte that starts a two-byte character together with the byte after it.
constexpr bool isLeadByte(uchar b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

constexpr bool isAsciiLetter(uchar b)
{
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// ASCII letters to capitals; every other byte stays as it is.
constexpr uchar foldAscii(uchar b)
{
    return (b >= 'a' && b <= 'z') ? uchar(b - ('a' - 'A')) : b;
}

// Equal byte for byte once ASCII letters are folded.
constexpr bool equalsNoCase(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (foldAscii(uchar(a[i])) != foldAscii(uchar(b[i])))
            return false;
    }
    return true;
}

} // namespace ShiftJis
