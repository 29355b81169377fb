// Writes the Shift-JIS codec's tables as C++ source, read once from Qt's windows-31j decoder when
// the program is built, so that a running program has them without opening the decoder.
// Usage: nibora-sjis-tables OUTPUT.cpp
#include "core/ShiftJis.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>
#include <QStringDecoder>

#include <cstdio>
#include <vector>

namespace {

constexpr char16_t replacementChar = 0xFFFD;
constexpr char16_t icuSubstitute = 0x1A;

// The decoder follows IBM's habit of swapping the controls 0x1A, 0x1C and 0x7F and gives 0x1A for
// bytes it cannot read; read those bytes as themselves and the unreadable ones as U+FFFD.
char16_t fixedUnit(char16_t decoded, int singleByte)
{
    if (singleByte == 0x1A || singleByte == 0x1C || singleByte == 0x7F)
        return char16_t(singleByte);
    // A line end inside a held line would break the line apart on screen.
    if (singleByte == '\r' || singleByte == '\n' || decoded == icuSubstitute)
        return replacementChar;
    return decoded;
}

QByteArray table(const char* name, const std::vector<unsigned>& values)
{
    QByteArray out
        = "const std::array<char16_t, " + QByteArray::number(values.size()) + "> SjisCodec::" + name + " {\n";
    for (size_t i = 0; i < values.size(); ++i) {
        out += (i % 16 == 0 ? "    0x" : " 0x") + QByteArray::number(values[i], 16) + ",";
        if (i % 16 == 15 || i + 1 == values.size())
            out += '\n';
    }
    return out + "};\n\n";
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: nibora-sjis-tables OUTPUT.cpp\n");
        return 2;
    }
    QStringDecoder decoder("windows-31j", QStringDecoder::Flag::Stateless);
    if (!decoder.isValid()) {
        std::fprintf(stderr, "nibora-sjis-tables: Qt has no windows-31j decoder\n");
        return 1;
    }
    std::vector<unsigned> single(256);
    for (int b = 0; b < 256; ++b) {
        // The LF after it keeps a lone lead byte from being swallowed as an incomplete pair.
        const QString one = decoder.decode(QByteArray(1, char(b)) + '\n');
        single[b] = fixedUnit(one.size() == 2 ? one.at(0).unicode() : replacementChar, b);
    }
    // The one UTF-16 unit a pair decodes to; 0 where the decoder splits it at the trail byte.
    std::vector<unsigned> pair(65536, 0);
    QByteArray probe;
    for (int leadByte = 0x81; leadByte <= 0xFC; ++leadByte) {
        for (int trail = 0; ShiftJis::isLeadByte(uchar(leadByte)) && trail < 256; ++trail) {
            if (trail != '\r' && trail != '\n')
                probe.append(char(leadByte)).append(char(trail)).append('\n');
        }
    }
    // LF is never a trail byte, so every probe ends where its LF stands.
    const QString decoded = decoder.decode(probe);
    qsizetype at = 0;
    for (qsizetype i = 0; i < probe.size(); i += 3) {
        const qsizetype lf = decoded.indexOf(u'\n', at);
        if (lf < 0)
            break;
        if (lf - at == 1)
            pair[(uchar(probe.at(i)) << 8) | uchar(probe.at(i + 1))]
                = fixedUnit(decoded.at(at).unicode(), -1);
        at = lf + 1;
    }

    const QByteArray source
        = "// Made by nibora-sjis-tables from Qt's windows-31j decoder; not to be edited.\n"
          "#include \"core/SjisCodec.h\"\n\n"
        + table("single", single) + table("pair", pair);
    // Whole or not at all: a build stopped halfway leaves no half table to compile.
    QSaveFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly) || out.write(source) != source.size() || !out.commit()) {
        std::fprintf(stderr, "nibora-sjis-tables: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
