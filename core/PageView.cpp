#include "PageView.h"

#include "Error.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace {

// One line of a page as a span of the page's bytes, so that only the kept lines get copied.
struct LineSpan
{
    qsizetype begin;
    qsizetype length;
};

bool isAsciiLetter(uchar b)
{
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

uchar foldAscii(uchar b)
{
    return (b >= 'a' && b <= 'z') ? uchar(b - ('a' - 'A')) : b;
}

QList<LineSpan> cutSpans(QByteArrayView bytes)
{
    const char* data = bytes.data();
    qsizetype size = bytes.size();
    if (const void* nul = size ? std::memchr(data, 0, size_t(size)) : nullptr)
        size = static_cast<const char*>(nul) - data;

    QList<LineSpan> spans;
    qsizetype begin = 0;
    qsizetype lfAt = -1;
    while (begin < size) {
        // memchr beats a byte loop; the next LF is kept so that a file of lone CRs stays linear.
        if (lfAt < begin) {
            const void* lf = std::memchr(data + begin, '\n', size_t(size - begin));
            lfAt = lf ? static_cast<const char*>(lf) - data : size;
        }
        const void* cr = std::memchr(data + begin, '\r', size_t(lfAt - begin));
        if (!cr && lfAt == size)
            break;
        const qsizetype end = cr ? static_cast<const char*>(cr) - data : lfAt;
        spans.append({ begin, end - begin });
        begin = (cr && end + 1 < size && data[end + 1] == '\n') ? end + 2 : end + 1;
    }
    if (begin < size)
        spans.append({ begin, size - begin });
    return spans;
}

// The kept range [first, last) by the start and end marker rule, over any list of lines.
template <typename LineAt> std::pair<qsizetype, qsizetype> blockRange(qsizetype count, LineAt lineAt)
{
    static constexpr QByteArrayView startMarker("<PRE>");
    static constexpr QByteArrayView endMarker("</PRE>");
    qsizetype start = -1;
    for (qsizetype i = 0; i < count && start < 0; ++i) {
        if (PageView::containsMarker(lineAt(i), startMarker))
            start = i;
    }
    if (start < 0)
        return { 0, count };
    for (qsizetype i = start; i < count; ++i) {
        // Both markers on one line leave nothing between them.
        if (PageView::containsMarker(lineAt(i), endMarker))
            return { start + 1, std::max(i, start + 1) };
    }
    return { 0, count };
}

} // namespace

QList<QByteArray> PageView::cutLines(QByteArrayView bytes)
{
    const QList<LineSpan> spans = cutSpans(bytes);
    QList<QByteArray> lines;
    lines.reserve(spans.size());
    for (const LineSpan& span : spans)
        lines.append(QByteArray(bytes.data() + span.begin, span.length));
    return lines;
}

bool PageView::containsMarker(QByteArrayView line, QByteArrayView marker)
{
    const qsizetype n = line.size();
    const qsizetype m = marker.size();
    if (m == 0)
        return true;
    if (n < m)
        return false;
    const auto* bytes = reinterpret_cast<const uchar*>(line.data());
    const auto* want = reinterpret_cast<const uchar*>(marker.data());
    // Most lines hold no "<" at all; memchr rules them out at memory speed.
    if (!isAsciiLetter(want[0]) && !std::memchr(bytes, want[0], size_t(n)))
        return false;

    for (qsizetype i = 0; i + m <= n; i += isLeadByte(bytes[i]) ? 2 : 1) {
        qsizetype k = 0;
        while (k < m) {
            if (isLeadByte(want[k])) {
                // A two-byte character matches only byte for byte, never folded.
                if (k + 1 >= m || bytes[i + k] != want[k] || bytes[i + k + 1] != want[k + 1])
                    break;
                k += 2;
            } else {
                if (foldAscii(bytes[i + k]) != foldAscii(want[k]))
                    break;
                ++k;
            }
        }
        if (k == m)
            return true;
    }
    return false;
}

QList<QByteArray> PageView::preBlock(QList<QByteArray> lines)
{
    const auto [first, last]
        = blockRange(lines.size(), [&](qsizetype i) { return QByteArrayView(lines.at(i)); });
    if (first == 0 && last == lines.size())
        return lines;
    // Cut from the end first so the start index stays valid.
    lines.remove(last, lines.size() - last);
    lines.remove(0, first);
    return lines;
}

QList<QByteArray> PageView::readBlock(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EError(QStringLiteral("ファイル %1 は開けません").arg(path));
    // Mapping spares a copy of the whole page; only the kept lines are copied out.
    QByteArray readBytes;
    QByteArrayView bytes;
    if (const uchar* mapped = file.size() > 0 ? file.map(0, file.size()) : nullptr) {
        bytes = QByteArrayView(reinterpret_cast<const char*>(mapped), file.size());
    } else {
        readBytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw EError(QStringLiteral("ファイル %1 は開けません").arg(path));
        bytes = readBytes;
    }

    const QList<LineSpan> spans = cutSpans(bytes);
    const auto [first, last] = blockRange(spans.size(),
        [&](qsizetype i) { return QByteArrayView(bytes.data() + spans.at(i).begin, spans.at(i).length); });
    QList<QByteArray> lines;
    lines.reserve(last - first);
    for (qsizetype i = first; i < last; ++i)
        lines.append(QByteArray(bytes.data() + spans.at(i).begin, spans.at(i).length));
    return lines;
}

namespace {

// The hour and AM/PM parts of the locale's long time format; minutes and seconds are always ":mm:ss".
QString hourMinuteSecondFormat(const QString& longFormat)
{
    QString hour = QStringLiteral("H");
    qsizetype hourAt = -1;
    QString marker;
    qsizetype markerAt = -1;
    qsizetype markerEnd = -1;
    for (qsizetype i = 0; i < longFormat.size(); ++i) {
        const QChar c = longFormat.at(i);
        if (c == u'\'') {
            const qsizetype close = longFormat.indexOf(u'\'', i + 1);
            i = close < 0 ? longFormat.size() : close;
        } else if ((c == u'h' || c == u'H') && hourAt < 0) {
            qsizetype run = 1;
            while (i + run < longFormat.size() && longFormat.at(i + run) == c)
                ++run;
            hour = QString(run >= 2 ? 2 : 1, c);
            hourAt = i;
            i += run - 1;
        } else if ((c == u'A' || c == u'a') && markerAt < 0) {
            const bool pair = i + 1 < longFormat.size() && longFormat.at(i + 1).toLower() == u'p';
            marker = longFormat.mid(i, pair ? 2 : 1);
            markerAt = i;
            markerEnd = i + marker.size();
            i = markerEnd - 1;
        }
    }
    if (markerAt < 0)
        return hour + QStringLiteral(":mm:ss");
    if (hourAt >= 0 && markerAt < hourAt) {
        qsizetype gap = markerEnd;
        while (gap < hourAt && longFormat.at(gap).isSpace())
            ++gap;
        return marker + longFormat.mid(markerEnd, gap - markerEnd) + hour + QStringLiteral(":mm:ss");
    }
    qsizetype gap = markerAt;
    while (gap > 0 && longFormat.at(gap - 1).isSpace())
        --gap;
    return hour + QStringLiteral(":mm:ss") + longFormat.mid(gap, markerAt - gap) + marker;
}

} // namespace

QString PageView::fetchTimeText(const QDateTime& lastWrite, const QLocale& locale)
{
    if (!lastWrite.isValid())
        throw EError(QStringLiteral("取得日時が分かりません"));
    const QDateTime local = lastWrite.toLocalTime();
    const QDate date = local.date();
    // The fetch time is kept to the MS-DOS date format's range and two-second steps.
    if (date.year() < 1980 || date.year() > 2107)
        throw EError(QStringLiteral("取得日時 %1 は 1980 年から 2107 年の範囲にありません")
                         .arg(local.toString(Qt::ISODate)));
    const QTime exact = local.time();
    const QTime time(exact.hour(), exact.minute(), exact.second() & ~1);

    QString text = locale.toString(date, QLocale::ShortFormat);
    if (time != QTime(0, 0, 0))
        text += u' ' + locale.toString(time, hourMinuteSecondFormat(locale.timeFormat(QLocale::LongFormat)));
    return text;
}

QString PageView::fileFetchTimeText(const QString& path, const QLocale& locale)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw EError(QStringLiteral("ファイル %1 の取得日時が分かりません").arg(path));
    return fetchTimeText(info.lastModified(), locale);
}
