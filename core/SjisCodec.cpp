#include "core/SjisCodec.h"

#include "core/ShiftJis.h"

#include <QStringDecoder>
#include <QStringEncoder>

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

} // namespace

const SjisCodec& SjisCodec::instance()
{
    static const SjisCodec codec;
    return codec;
}

SjisCodec::SjisCodec()
{
    QStringDecoder decoder("windows-31j", QStringDecoder::Flag::Stateless);
    for (int b = 0; b < 256; ++b) {
        // The LF after it keeps a lone lead byte from being swallowed as an incomplete pair.
        const QString one = decoder.decode(QByteArray(1, char(b)) + '\n');
        single[b] = fixedUnit(one.size() == 2 ? one.at(0).unicode() : replacementChar, b);
        lead[b] = ShiftJis::isLeadByte(uchar(b));
    }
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
}

qsizetype SjisCodec::unitCount(QByteArrayView line, qsizetype from, qsizetype to)
{
    const SjisCodec& t = instance();
    const auto* b = reinterpret_cast<const uchar*>(line.data());
    qsizetype count = 0;
    for (qsizetype i = from; i < to && i < line.size(); i += t.at(b, i, line.size()).size)
        ++count;
    return count;
}

qsizetype SjisCodec::byteOfUnit(QByteArrayView line, qsizetype unit)
{
    const SjisCodec& t = instance();
    const auto* b = reinterpret_cast<const uchar*>(line.data());
    qsizetype i = 0;
    for (qsizetype u = 0; u < unit && i < line.size(); ++u)
        i += t.at(b, i, line.size()).size;
    return i;
}

QString SjisCodec::decode(QByteArrayView line, qsizetype from, qsizetype to)
{
    const SjisCodec& t = instance();
    const auto* b = reinterpret_cast<const uchar*>(line.data());
    QString text;
    text.reserve(to - from);
    for (qsizetype i = from; i < to;) {
        const Glyph g = t.at(b, i, to);
        text.append(QChar(g.unit));
        i += g.size;
    }
    return text;
}

std::optional<QByteArray> SjisCodec::encode(QStringView text)
{
    QStringEncoder encoder("windows-31j", QStringEncoder::Flag::Stateless);
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size();) {
        // ASCII is its own code, the three controls the decoder swaps included.
        if (text[i].unicode() < 0x80) {
            bytes.append(char(text[i].unicode()));
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && text[end].unicode() >= 0x80)
            ++end;
        bytes.append(encoder.encode(text.sliced(i, end - i)));
        i = end;
    }
    // A character without a code comes out as a stand-in; one that only maps one way, or a line
    // end a one-line text cannot hold, does not read back as itself.
    if (encoder.hasError() || decode(bytes) != text)
        return std::nullopt;
    return bytes;
}
