#pragma once

#include "core/ShiftJis.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// Code page 932 as the program shows and stores its texts: the screen, the accessible text, the
// printout, the settings dialog and the server's reason phrase all read bytes through here. Qt's
// windows-31j decoder stands behind it, read into tables when the program is built (core/gen), so
// that showing a page opens no decoder; the bytes themselves stay as they are everywhere else.
class SjisCodec
{
public:
    struct Glyph
    {
        char16_t unit;
        int size; // bytes taken: 1, or 2 for a pair
    };

    // The character at byte i of n; a pair cut by the end of the range reads its lead byte alone.
    static Glyph at(const uchar* bytes, qsizetype i, qsizetype n)
    {
        const uchar c = bytes[i];
        if (ShiftJis::isLeadByte(c) && i + 1 < n) {
            if (const char16_t u = pair[(c << 8) | bytes[i + 1]])
                return { u, 2 };
        }
        return { single[c], 1 };
    }

    // One UTF-16 unit per character: a byte that reads as nothing is U+FFFD, never dropped.
    static QString decode(QByteArrayView bytes) { return decode(bytes, 0, bytes.size()); }
    // The bytes [from, to) of a line.
    static QString decode(QByteArrayView line, qsizetype from, qsizetype to);
    // The units bytes [from, to) decode to, and the byte where unit `unit` starts (the line's end
    // past its last one).
    static qsizetype unitCount(QByteArrayView line, qsizetype from, qsizetype to);
    static qsizetype byteOfUnit(QByteArrayView line, qsizetype unit);

    // The bytes that read back as text; nothing when a character has no code in code page 932,
    // rather than a stand-in that would store another text.
    static std::optional<QByteArray> encode(QStringView text);

    static const std::array<char16_t, 256> single;
    // The one UTF-16 unit a pair decodes to; 0 where the decoder splits it at the trail byte.
    static const std::array<char16_t, 65536> pair;
};
