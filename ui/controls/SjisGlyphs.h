#pragma once

#include <QByteArrayView>
#include <QString>

#include <array>
#include <vector>

// What code page 932 bytes show as on screen: each byte alone and each lead/trail pair, read
// once from Qt's windows-31j decoder. The bytes themselves are never converted.
class SjisGlyphs
{
public:
    struct Glyph
    {
        char16_t unit;
        int size; // bytes taken: 1, or 2 for a pair
    };

    static const SjisGlyphs& instance();

    // The glyph at byte i of n; a pair cut by the end of the range shows its lead byte alone.
    Glyph at(const uchar* bytes, qsizetype i, qsizetype n) const
    {
        const uchar c = bytes[i];
        if (lead[c] && i + 1 < n) {
            if (const char16_t u = pair[(c << 8) | bytes[i + 1]])
                return { u, 2 };
        }
        return { single[c], 1 };
    }

    // The bytes [from, to) of a line decoded for display.
    static QString decode(QByteArrayView line, qsizetype from, qsizetype to);
    // A line shows one UTF-16 unit per character: the units bytes [from, to) decode to, and the
    // byte where unit `unit` starts (the line's end past its last one).
    static qsizetype unitCount(QByteArrayView line, qsizetype from, qsizetype to);
    static qsizetype byteOfUnit(QByteArrayView line, qsizetype unit);

    std::array<char16_t, 256> single {};
    std::array<bool, 256> lead {};
    // The one UTF-16 unit a pair decodes to; 0 where the decoder splits it at the trail byte.
    std::vector<char16_t> pair = std::vector<char16_t>(65536, 0);

private:
    SjisGlyphs();
};
