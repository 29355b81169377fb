#include "core/SjisCodec.h"

#include <QStringEncoder>

qsizetype SjisCodec::unitCount(QByteArrayView line, qsizetype from, qsizetype to)
{
    const auto* b = reinterpret_cast<const uchar*>(line.data());
    qsizetype count = 0;
    for (qsizetype i = from; i < to && i < line.size(); i += at(b, i, line.size()).size)
        ++count;
    return count;
}

qsizetype SjisCodec::byteOfUnit(QByteArrayView line, qsizetype unit)
{
    const auto* b = reinterpret_cast<const uchar*>(line.data());
    qsizetype i = 0;
    for (qsizetype u = 0; u < unit && i < line.size(); ++u)
        i += at(b, i, line.size()).size;
    return i;
}

QString SjisCodec::decode(QByteArrayView line, qsizetype from, qsizetype to)
{
    const auto* b = reinterpret_cast<const uchar*>(line.data());
    QString text;
    text.reserve(to - from);
    for (qsizetype i = from; i < to;) {
        const Glyph g = at(b, i, to);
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
