#include "core/CachedPage.h"

#include "core/CacheFile.h"
#include "core/Error.h"
#include "core/ShiftJis.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// One line of a page as a span of the page's bytes, so that only the kept lines get copied.
struct LineSpan
{
    qsizetype begin;
    qsizetype length;
};

// Walks the lines of a text: CR, LF and CR LF end a line; no empty line after a final line end.
// The line ends are found 64 bytes at a time, as a mask, rather than a search for each line.
class LineCutter
{
public:
    LineCutter(const char* data, qsizetype size)
        : m_data(data)
        , m_size(size)
        , m_ends(size > 0 ? endsAt(0) : 0)
    {
    }

    bool next(LineSpan& span)
    {
        if (m_begin >= m_size)
            return false;
        while (m_ends == 0) {
            m_blockAt += 64;
            if (m_blockAt >= m_size) {
                span = { m_begin, m_size - m_begin };
                m_begin = m_size;
                return true;
            }
            // A CR LF whose LF opens this block has ended its line already.
            const qsizetype done = m_begin - m_blockAt;
            m_ends = endsAt(m_blockAt) & (done > 0 ? ~((quint64(1) << done) - 1) : ~quint64(0));
        }
        const qsizetype end = m_blockAt + std::countr_zero(m_ends);
        m_ends &= m_ends - 1;
        span = { m_begin, end - m_begin };
        m_begin = end + 1;
        if (m_data[end] == '\r' && end + 1 < m_size && m_data[end + 1] == '\n') {
            ++m_begin;
            if (end + 1 < m_blockAt + 64)
                m_ends &= m_ends - 1;
        }
        return true;
    }

    // Where the next line begins.
    qsizetype position() const { return m_begin; }

private:
    // Bit i set where byte at + i is a CR or an LF, for the bytes of the text from `at` on.
    quint64 endsAt(qsizetype at) const
    {
        const char* p = m_data + at;
        quint64 mask = 0;
#ifdef __SSE2__
        if (m_size - at >= 64) {
            const __m128i cr = _mm_set1_epi8('\r');
            const __m128i lf = _mm_set1_epi8('\n');
            for (int k = 0; k < 4; ++k) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
                const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
                mask |= quint64(quint16(_mm_movemask_epi8(ends))) << (16 * k);
            }
            return mask;
        }
#endif
        const int n = int(std::min<qsizetype>(64, m_size - at));
        for (int i = 0; i < n; ++i)
            mask |= quint64(p[i] == '\r' || p[i] == '\n') << i;
        return mask;
    }

    const char* m_data;
    qsizetype m_size;
    qsizetype m_begin = 0;
    qsizetype m_blockAt = 0;
    quint64 m_ends;
};

// The text up to its first NUL.
qsizetype textSize(QByteArrayView bytes)
{
    const void* nul = bytes.size() ? std::memchr(bytes.data(), 0, size_t(bytes.size())) : nullptr;
    return nul ? static_cast<const char*>(nul) - bytes.data() : bytes.size();
}

QList<LineSpan> cutSpans(QByteArrayView bytes)
{
    QList<LineSpan> spans;
    LineCutter cutter(bytes.data(), textSize(bytes));
    for (LineSpan span; cutter.next(span);)
        spans.append(span);
    return spans;
}

// The kept range [first, last) by the start and end marker rule, over any list of lines.
template <typename LineAt> std::pair<qsizetype, qsizetype> blockRange(qsizetype count, LineAt lineAt)
{
    static constexpr QByteArrayView startMarker("<PRE>");
    static constexpr QByteArrayView endMarker("</PRE>");
    qsizetype start = -1;
    for (qsizetype i = 0; i < count && start < 0; ++i) {
        if (CachedPage::containsMarker(lineAt(i), startMarker))
            start = i;
    }
    if (start < 0)
        return { 0, count };
    for (qsizetype i = start; i < count; ++i) {
        // Both markers on one line leave nothing between them.
        if (CachedPage::containsMarker(lineAt(i), endMarker))
            return { start + 1, std::max(i, start + 1) };
    }
    return { 0, count };
}

} // namespace

QList<QByteArray> CachedPage::cutLines(QByteArrayView bytes)
{
    const QList<LineSpan> spans = cutSpans(bytes);
    QList<QByteArray> lines;
    lines.reserve(spans.size());
    for (const LineSpan& span : spans)
        lines.append(QByteArray(bytes.data() + span.begin, span.length));
    return lines;
}

bool CachedPage::containsMarker(QByteArrayView line, QByteArrayView marker)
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
    if (!ShiftJis::isAsciiLetter(want[0]) && !std::memchr(bytes, want[0], size_t(n)))
        return false;

    for (qsizetype i = 0; i + m <= n; i += ShiftJis::isLeadByte(bytes[i]) ? 2 : 1) {
        qsizetype k = 0;
        while (k < m) {
            if (ShiftJis::isLeadByte(want[k])) {
                // A two-byte character matches only byte for byte, never folded.
                if (k + 1 >= m || bytes[i + k] != want[k] || bytes[i + k + 1] != want[k + 1])
                    break;
                k += 2;
            } else {
                if (ShiftJis::foldAscii(bytes[i + k]) != ShiftJis::foldAscii(want[k]))
                    break;
                ++k;
            }
        }
        if (k == m)
            return true;
    }
    return false;
}

QList<QByteArray> CachedPage::preBlock(QList<QByteArray> lines)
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

CachedPage::Block CachedPage::Block::fromLines(const QList<QByteArray>& lines)
{
    Block block;
    qsizetype total = 0;
    for (const QByteArray& line : lines)
        total += line.size();
    block.bytes.reserve(total);
    block.starts.reserve(lines.size() + 1);
    for (const QByteArray& line : lines) {
        block.bytes.append(line);
        block.endLine(block.bytes.size());
    }
    return block;
}

void CachedPage::Block::endLineAbove4GiB(qsizetype end)
{
    while ((end >> 32) > qsizetype(wraps.size()))
        wraps.push_back(qsizetype(starts.size()));
    starts.push_back(quint32(end));
}

QList<QByteArray> CachedPage::Block::toLines() const
{
    QList<QByteArray> lines;
    lines.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        lines.append(line(i).toByteArray());
    return lines;
}

namespace {

// Where the line holding byte `at` begins: after the last CR or LF before it, which is a line end
// of its own (a CR there has no LF after it, or that LF would come first). No earlier than `floor`.
qsizetype lineBeginAt(const char* data, qsizetype at, qsizetype floor)
{
    while (at > floor && data[at - 1] != '\n' && data[at - 1] != '\r')
        --at;
    return at;
}

// The first line from `from` on that holds the marker, found by jumping from one "<" to the next so
// that lines without one are never cut; the marker begins with "<", which is no trail byte.
std::optional<std::pair<LineSpan, qsizetype>> findMarkerLine(
    const char* data, qsizetype size, qsizetype from, QByteArrayView marker)
{
    for (qsizetype pos = from; pos < size;) {
        const void* lt = std::memchr(data + pos, '<', size_t(size - pos));
        if (!lt)
            return std::nullopt;
        const qsizetype begin = lineBeginAt(data, static_cast<const char*>(lt) - data, pos);
        LineCutter cutter(data + begin, size - begin);
        LineSpan span {};
        cutter.next(span);
        const qsizetype next = begin + cutter.position();
        if (CachedPage::containsMarker(QByteArrayView(data + begin, span.length), marker))
            return std::pair { LineSpan { begin, span.length }, next };
        pos = next;
    }
    return std::nullopt;
}

} // namespace

CachedPage::Block CachedPage::cutBlock(QByteArray bytes)
{
    char* data = bytes.data();
    const qsizetype size = textSize(bytes);

    // The byte range of the block by the marker rule; the whole text when either marker is missing.
    static constexpr QByteArrayView startMarker("<PRE>");
    static constexpr QByteArrayView endMarker("</PRE>");
    qsizetype from = 0;
    qsizetype to = size;
    if (const auto start = findMarkerLine(data, size, 0, startMarker)) {
        // Both markers on one line leave nothing between them.
        const auto end
            = containsMarker(QByteArrayView(data + start->first.begin, start->first.length), endMarker)
            ? start
            : findMarkerLine(data, size, start->second, endMarker);
        if (end) {
            from = std::min(start->second, end->first.begin);
            to = end->first.begin;
        }
    }

    // The kept lines moved to the front of the same buffer, their line ends dropped. The line starts
    // are reserved from the first lines' length, so that a big page's list is not regrown.
    Block block;
    LineCutter sample(data + from, std::min<qsizetype>(to - from, 65536));
    qsizetype sampleLines = 0;
    for (LineSpan span; sample.next(span);)
        ++sampleLines;
    block.starts.reserve(size_t(sampleLines == 0
            ? 1
            : (to - from) * sampleLines / std::max<qsizetype>(1, sample.position()) * 17 / 16 + 2));
    qsizetype written = 0;
    LineCutter cutter(data + from, to - from);
    for (LineSpan span; cutter.next(span);) {
        std::memmove(data + written, data + from + span.begin, size_t(span.length));
        written += span.length;
        block.endLine(written);
    }
    if (block.starts.capacity() > block.starts.size() + block.starts.size() / 4 + 16)
        block.starts.shrink_to_fit();
    bytes.truncate(written);
    bytes.squeeze();
    block.bytes = std::move(bytes);
    return block;
}

namespace {

// Faulting in a fresh buffer a small page at a time costs more than the read itself: a big page's
// buffer is made ready in one go, in large pages where the system has them. Advice only.
void prepareBuffer(char* data, qsizetype size)
{
    static constexpr qsizetype largePage = qsizetype(2) << 20;
    if (size < 2 * largePage)
        return;
    const uintptr_t pageSize = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (uintptr_t(data) + pageSize - 1) & ~(pageSize - 1);
    const uintptr_t end = (uintptr_t(data) + uintptr_t(size)) & ~(pageSize - 1);
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

} // namespace

CachedPage::Block CachedPage::loadBlock(const QString& path)
{
    QFile file;
    if (!CacheFile::openPlain(file, AT_FDCWD, QFile::encodeName(path)))
        throw EError(QStringLiteral("ファイル %1 は開けません").arg(path));
    // One buffer for the whole page, cut in place: the page is never held twice.
    QByteArray bytes;
    const qint64 expected = file.size();
    if (expected > 0 && expected <= qint64(1) << 30) {
        bytes.resize(qsizetype(expected));
        prepareBuffer(bytes.data(), bytes.size());
        const qint64 got = file.read(bytes.data(), expected);
        if (got < 0)
            throw EError(QStringLiteral("ファイル %1 は開けません").arg(path));
        bytes.truncate(qsizetype(got));
    }
    // A file that grew while it was read is read to its end.
    bytes.append(file.readAll());
    if (file.error() != QFileDevice::NoError)
        throw EError(QStringLiteral("ファイル %1 は開けません").arg(path));
    file.close();
    return cutBlock(std::move(bytes));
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

QString CachedPage::fetchTimeText(const QDateTime& lastWrite, const QLocale& locale)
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

QString CachedPage::fileFetchTimeText(const QString& path, const QLocale& locale)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw EError(QStringLiteral("ファイル %1 の取得日時が分かりません").arg(path));
    return fetchTimeText(info.lastModified(), locale);
}
