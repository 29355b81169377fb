#include "ui/controls/MemoLayout.h"

#include "core/ShiftJis.h"
#include "core/SjisCodec.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <memory>
#include <thread>

namespace {

constexpr qsizetype wrapCacheLimit = 4096;
// Held lines laid out at once when a display line further down is asked for.
constexpr qsizetype layoutStep = 4096;
// Lines measured in one pass before their display lines are counted.
constexpr qsizetype runLength = 1024;
// Lines laid out in one go from which measuring them in parts on other threads pays: each part at
// least this long, and no more parts than this.
constexpr qsizetype partFrom = 16384;
constexpr qsizetype maxParts = 4;

// Byte and pair advance table entries that are not advances.
constexpr int notMeasured = -1;
// The marks are negative, so one test for a >= 0 in fits() tells a ready advance from the special
// cases.
constexpr int leadByte = -2;
constexpr int tabByte = -3;
// The same value as leadByte, but used in the pair table alone: two bytes that form no character
// together.
constexpr int splitPair = -2;

// As plain char, bytes from 0x80 up could be negative and would index the tables wrongly.
inline const uchar* bytesOf(QByteArrayView line)
{
    return reinterpret_cast<const uchar*>(line.data());
}

bool isBlank(char16_t u)
{
    return u == u' ' || u == u'\t';
}

} // namespace

MemoLayout::MemoLayout()
{
    // Every unit is one wide until a real advance is set, so a new object can be queried at once;
    // a tab is then 8.
    setAdvance([](char16_t) { return 1; });
}

// The advances and the width do not depend on the text and stay. The wrap cache is emptied by
// layOutLines() when it finds the layout out of date.
void MemoLayout::setText(CachedPage::Block text)
{
    m_text = std::move(text);
    m_layoutValid = false;
    m_characterStarts.clear();
}

// The function must be callable right away, as the blank is measured here. Character offsets stay
// valid, for they depend on the text alone.
void MemoLayout::setAdvance(Advance measureUnit)
{
    m_advance = std::move(measureUnit);
    m_advances.clear();
    // Lead bytes by rule alone: the glyph tables are read only when a line is first laid out.
    for (int b = 0; b < 256; ++b)
        m_byteAdvances[b] = ShiftJis::isLeadByte(uchar(b)) ? leadByte : b == '\t' ? tabByte : notMeasured;
    m_pairAdvances.clear();
    // tabStop() divides by this, so it is at least 1 even where a blank has no width.
    m_tabWidth = std::max<qint64>(1, 8 * qint64(std::max(0, m_advance(u' '))));
    m_layoutValid = false;
}

void MemoLayout::setWidth(qint64 width)
{
    width = std::max<qint64>(1, width);
    // The same width again keeps the layout and saves a pass over the text.
    if (width != m_width)
        m_layoutValid = false;
    m_width = width;
}

int MemoLayout::measure(char16_t unit) const
{
    // A negative advance counts as 0, since negative table entries mean something else.
    const int a = std::max(0, m_advance(unit));
    if (m_advances.empty())
        m_advances.assign(65536, notMeasured);
    m_advances[unit] = a;
    return a;
}

// Number of display lines of one held line; `starts` gets the byte offset of each.
// A line breaks after the last blank that fits, else before the character that does not fit.
int MemoLayout::wrap(QByteArrayView line, QList<qsizetype>* starts) const
{
    const uchar* b = bytesOf(line);
    const qsizetype n = line.size();
    const int space = advance(u' ');
    int count = 1;
    if (starts)
        starts->append(0);
    qsizetype start = 0;
    qsizetype afterBlank = -1;
    qint64 x = 0;
    for (qsizetype i = 0; i < n;) {
        const SjisCodec::Glyph g = SjisCodec::at(b, i, n);
        if (isBlank(g.unit)) {
            // Blanks may hang past the edge, as in an edit control.
            x = g.unit == u' ' ? x + space : tabStop(x);
            afterBlank = ++i;
            continue;
        }
        const int a = advance(g.unit);
        if (x + a > m_width && i > start) {
            start = afterBlank > start ? afterBlank : i;
            ++count;
            if (starts)
                starts->append(start);
            i = start;
            x = 0;
            afterBlank = -1;
            continue;
        }
        x += a;
        i += g.size;
    }
    return count;
}

void MemoLayout::allocateTables() const
{
    if (m_pairAdvances.empty())
        m_pairAdvances.assign(65536, notMeasured);
}

// Whether the line takes one display line: a quick pass on byte tables without break bookkeeping.
bool MemoLayout::fits(QByteArrayView line) const
{
    const uchar* b = bytesOf(line);
    const qsizetype n = line.size();
    allocateTables();
    int* byteAdvances = m_byteAdvances.data();
    int* pairAdvances = m_pairAdvances.data();
    qint64 x = 0;
    for (qsizetype i = 0; i < n;) {
        const uchar c = b[i];
        const int a = byteAdvances[c];
        if (a >= 0) {
            x += a;
            ++i;
            continue;
        }
        if (a == leadByte && i + 1 < n) {
            const int code = (c << 8) | b[i + 1];
            int p = pairAdvances[code];
            if (p == notMeasured) {
                const char16_t unit = SjisCodec::pair[code];
                p = pairAdvances[code] = unit ? advance(unit) : splitPair;
            }
            if (p >= 0) {
                x += p;
                i += 2;
                continue;
            }
        }
        if (a == tabByte)
            x = tabStop(x);
        else if (a == notMeasured)
            x += byteAdvances[c] = pairAdvances[c] = advance(SjisCodec::single[c]);
        else
            x += advance(SjisCodec::single[c]);
        ++i;
    }
    return x <= m_width;
}

// Whether each of lines [from, to) fits the width (1) or wraps (0), without the byte-after-byte
// walk a lead byte would make of it: 64 bytes at a time, which of them are trails is worked out
// from the lead-range bytes at once, and the advance of each character that starts there is
// looked up by itself. -1 for a line that fits() must measure: a tab, a glyph not measured yet, a
// lead byte without its trail; a byte read wrong would look up an entry never measured, so an
// error here costs time, never a wrong wrap.
void MemoLayout::measureRun(qsizetype from, qsizetype to, qint8* verdicts, const int* advances) const
{
    // Summed as unsigned: an entry still to be measured is negative, so it lifts the sum past
    // 2^31 (as a line 2^31 sub-pixels wide would, which fits() then measures in full).
    constexpr quint64 unmeasured = quint64(1) << 31;
    const uchar* textEnd = bytesOf(m_text.bytes) + m_text.bytes.size();
    for (qsizetype line = from; line < to; ++line) {
        const QByteArrayView l = this->line(line);
        const uchar* b = bytesOf(l);
        const qsizetype n = l.size();
        quint64 x = 0;
        quint64 carry = 0;
        for (qsizetype at = 0; at < n; at += 64) {
            const uchar* chunk = b + at;
            const int len = int(std::min<qsizetype>(64, n - at));
            const quint64 leads = ShiftJis::leadRange(chunk, len, textEnd - chunk >= 64);
            const quint64 trails = ShiftJis::trailBytes(leads, carry != 0);
            quint64 pairs = leads & ~trails;
            quint64 starts = ~trails & (len == 64 ? ~quint64(0) : (quint64(1) << len) - 1);
            if (at + len == n && (pairs >> (len - 1)) & 1) {
                // The last byte a lead without its trail.
                x += unmeasured;
                pairs &= ~(quint64(1) << (len - 1));
                starts &= ~(quint64(1) << (len - 1));
            }
            carry = pairs >> 63;
            while (starts) {
                const int i = std::countr_zero(starts);
                starts &= starts - 1;
                const unsigned c = chunk[i];
                const unsigned code = (pairs >> i) & 1 ? (c << 8) | chunk[i + 1] : c;
                x += quint32(advances[code]);
            }
        }
        verdicts[line - from] = x >= unmeasured ? -1 : x <= quint64(m_width) ? 1 : 0;
    }
}

void MemoLayout::layOutLines(qsizetype lines) const
{
    if (!m_layoutValid) {
        m_wrapCache.clear();
        m_displayStarts.clear();
        m_displayStarts.reserve(m_text.size() + 1);
        m_displayStarts.push_back(0);
        m_layoutValid = true;
    }
    const qsizetype target = std::min(lines, m_text.size());
    qint64 total = m_displayStarts.back();
    qsizetype i = laidOut();
    if (i >= target)
        return;
    allocateTables();
    // A long stretch is measured in parts at once, the far ones on threads of their own by one
    // copy of the advances known now (a line with a glyph measured meanwhile goes to fits()).
    const qsizetype first = i;
    qsizetype parts = std::max<qsizetype>(1,
        std::min({ qsizetype(std::thread::hardware_concurrency()), maxParts, (target - first) / partFrom }));
    std::unique_ptr<qint8[]> far;
    std::vector<int> farAdvances;
    if (parts > 1) {
        try {
            far.reset(new qint8[size_t(target - (first + (target - first) / parts))]);
            farAdvances = m_pairAdvances;
        } catch (const std::bad_alloc&) {
            parts = 1; // the whole stretch here
        }
    }
    const auto bound = [&](qsizetype k) { return first + (target - first) * k / parts; };
    const qsizetype mid = bound(1);
    const auto measureFar = [&](qsizetype k) {
        measureRun(bound(k), bound(k + 1), far.get() + (bound(k) - mid), farAdvances.data());
    };
    std::vector<qsizetype> leftOver; // far parts that no thread could be had for
    std::vector<std::jthread> farThreads; // joined on the way out, should a measurement here throw
    for (qsizetype k = 1; k < parts; ++k) {
        try {
            farThreads.emplace_back([&measureFar, k] { measureFar(k); });
        } catch (const std::exception&) {
            leftOver.push_back(k);
        }
    }
    std::array<qint8, runLength> verdicts;
    const auto count = [&](qsizetype line, qint8 verdict) {
        const QByteArrayView l = this->line(line);
        total += (verdict > 0 || (verdict < 0 && fits(l))) ? 1 : wrap(l, nullptr);
        m_displayStarts.push_back(int(std::min<qint64>(total, INT_MAX)));
    };
    // In runs measured in one pass; a line the pass leaves to fits() is measured there, and the
    // glyphs it measures serve the next run.
    while (i < mid) {
        const qsizetype from = i;
        const qsizetype end = std::min(mid, from + runLength);
        measureRun(from, end, verdicts.data(), m_pairAdvances.data());
        for (; i < end; ++i)
            count(i, verdicts[i - from]);
    }
    if (parts > 1) {
        for (const qsizetype k : leftOver)
            measureFar(k);
        farThreads.clear();
        for (; i < target; ++i)
            count(i, far[i - mid]);
    }
}

bool MemoLayout::isComplete() const
{
    return m_layoutValid && laidOut() == m_text.size();
}

int MemoLayout::displayLineCount() const
{
    layOutLines(m_text.size());
    return m_displayStarts.back();
}

int MemoLayout::displayLineEstimate() const
{
    // Laying out no lines still puts the first 0 in place, without which back() would have nothing
    // to read.
    layOutLines(0);
    return int(std::min<qint64>(qint64(m_displayStarts.back()) + (m_text.size() - laidOut()), INT_MAX));
}

bool MemoLayout::hasDisplayLine(qsizetype displayIndex) const
{
    // Only as far as the display line asked for, a step at a time.
    layOutLines(0);
    // A negative index ends the loop at once, as the last total is at least 0.
    while (m_displayStarts.back() <= displayIndex && laidOut() < m_text.size())
        layOutLines(laidOut() + layoutStep);
    return displayIndex >= 0 && displayIndex < m_displayStarts.back();
}

int MemoLayout::firstDisplayLine(qsizetype line) const
{
    // The line count itself is allowed and gives the number of all display lines.
    line = std::clamp<qsizetype>(line, 0, m_text.size());
    layOutLines(line);
    return m_displayStarts[line];
}

// The line must be laid out already, since its entry and the next are read. The reference holds
// until the next call, which may empty or grow the cache.
const QList<qsizetype>& MemoLayout::lineStarts(qsizetype line) const
{
    static const QList<qsizetype> unwrapped { 0 };
    if (m_displayStarts[line + 1] - m_displayStarts[line] <= 1)
        return unwrapped;
    auto it = m_wrapCache.find(line);
    if (it == m_wrapCache.end()) {
        if (m_wrapCache.size() >= wrapCacheLimit)
            m_wrapCache.clear();
        QList<qsizetype> starts;
        wrap(this->line(line), &starts);
        it = m_wrapCache.insert(line, starts);
    }
    return it.value();
}

// An index out of range is moved to the first or last display line; an empty text gives line -1.
MemoLayout::Segment MemoLayout::segment(qsizetype displayIndex) const
{
    if (!hasDisplayLine(0))
        return {};
    hasDisplayLine(displayIndex);
    const auto last = m_displayStarts.cend() - 1;
    const int index = int(std::clamp<qsizetype>(displayIndex, 0, *last - 1));
    const auto it = std::upper_bound(m_displayStarts.cbegin(), last, index) - 1;
    Segment seg;
    seg.line = it - m_displayStarts.cbegin();
    const QList<qsizetype>& starts = lineStarts(seg.line);
    const qsizetype sub = std::min<qsizetype>(index - *it, starts.size() - 1);
    seg.begin = starts.at(sub);
    seg.end = sub + 1 < starts.size() ? starts.at(sub + 1) : line(seg.line).size();
    return seg;
}

qsizetype MemoLayout::displayIndexOf(Position pos) const
{
    if (m_text.isEmpty())
        return 0;
    layOutLines(pos.line + 1);
    const QList<qsizetype>& starts = lineStarts(pos.line);
    // An offset where a display line starts belongs to that line, not to the end of the one
    // before: with starts 0 and 3, offset 3 gives 1.
    const qsizetype sub = std::upper_bound(starts.cbegin(), starts.cend(), pos.offset) - starts.cbegin() - 1;
    return m_displayStarts[pos.line] + std::max<qsizetype>(0, sub);
}

qint64 MemoLayout::xOf(const Segment& seg, qsizetype offset) const
{
    const QByteArrayView l = line(seg.line);
    const uchar* b = bytesOf(l);
    qint64 x = 0;
    for (qsizetype i = seg.begin; i < std::min(offset, seg.end);) {
        const SjisCodec::Glyph g = SjisCodec::at(b, i, l.size());
        x = g.unit == u'\t' ? tabStop(x) : x + advance(g.unit);
        i += g.size;
    }
    return x;
}

MemoLayout::Position MemoLayout::nextCharacter(Position pos) const
{
    if (m_text.isEmpty())
        return {};
    const QByteArrayView l = line(pos.line);
    if (pos.offset >= l.size())
        return pos.line + 1 < lineCount() ? Position { pos.line + 1, 0 } : Position { pos.line, l.size() };
    return { pos.line, pos.offset + SjisCodec::at(bytesOf(l), pos.offset, l.size()).size };
}

MemoLayout::Position MemoLayout::previousCharacter(Position pos) const
{
    if (m_text.isEmpty())
        return {};
    if (pos.offset == 0)
        return pos.line > 0 ? Position { pos.line - 1, line(pos.line - 1).size() } : pos;
    // A trail byte can look like a lead byte: the characters are counted from a display line's start.
    const QByteArrayView l = line(pos.line);
    const uchar* b = bytesOf(l);
    qsizetype i = segment(displayIndexOf({ pos.line, pos.offset - 1 })).begin;
    for (qsizetype next = i; next < pos.offset; next += SjisCodec::at(b, next, l.size()).size)
        i = next;
    return { pos.line, i };
}

MemoLayout::Position MemoLayout::hitTest(const Segment& seg, qint64 x) const
{
    const QByteArrayView l = line(seg.line);
    const uchar* b = bytesOf(l);
    qint64 at = 0;
    for (qsizetype i = seg.begin; i < seg.end;) {
        const SjisCodec::Glyph g = SjisCodec::at(b, i, l.size());
        const qint64 next = g.unit == u'\t' ? tabStop(at) : at + advance(g.unit);
        if (x < (at + next) / 2)
            return { seg.line, i };
        at = next;
        i += g.size;
    }
    return { seg.line, seg.end };
}

QString MemoLayout::segmentText(const Segment& seg, std::vector<qint64>* xs) const
{
    const QByteArrayView l = line(seg.line);
    const uchar* b = bytesOf(l);
    QString text;
    text.reserve(seg.end - seg.begin);
    qint64 x = 0;
    for (qsizetype i = seg.begin; i < seg.end;) {
        const SjisCodec::Glyph g = SjisCodec::at(b, i, l.size());
        if (xs)
            xs->push_back(x);
        text.append(QChar(g.unit));
        x = g.unit == u'\t' ? tabStop(x) : x + advance(g.unit);
        i += g.size;
    }
    if (xs)
        xs->push_back(x);
    return text;
}

qint64 MemoLayout::characterCount() const
{
    if (m_text.isEmpty())
        return 0;
    // Called to build the table, its result is not needed. Lines "ab" and "c" give 0, 3, 5; the
    // last line has no LF after it, hence 4.
    characterOffset({});
    return m_characterStarts.back() - 1;
}

qint64 MemoLayout::characterOffset(Position pos) const
{
    const qsizetype n = m_text.size();
    if (m_characterStarts.empty()) {
        m_characterStarts.reserve(n + 1);
        qint64 at = 0;
        for (qsizetype i = 0; i < n; ++i) {
            m_characterStarts.push_back(at);
            at += SjisCodec::unitCount(line(i), 0, line(i).size()) + 1;
        }
        // This entry also marks the table as built when the text has no lines.
        m_characterStarts.push_back(at);
    }
    if (n == 0)
        return 0;
    const qsizetype l = std::clamp<qsizetype>(pos.line, 0, n - 1);
    const QByteArrayView text = line(l);
    return m_characterStarts[l]
        + SjisCodec::unitCount(text, 0, std::clamp<qsizetype>(pos.offset, 0, text.size()));
}

MemoLayout::Position MemoLayout::positionOfCharacter(qint64 offset) const
{
    const qint64 total = characterCount();
    if (m_text.isEmpty())
        return {};
    offset = std::clamp<qint64>(offset, 0, total);
    const qsizetype l = std::upper_bound(m_characterStarts.cbegin(), m_characterStarts.cend() - 1, offset)
        - m_characterStarts.cbegin() - 1;
    return { l, SjisCodec::byteOfUnit(line(l), offset - m_characterStarts[l]) };
}

// `from` must not come after `to`. LF stands between held lines; a wrap adds nothing.
QString MemoLayout::text(Position from, Position to) const
{
    QString text;
    for (qsizetype i = from.line; i <= to.line && i < lineCount(); ++i) {
        const QByteArrayView bytes = line(i);
        if (i > from.line)
            text.append(u'\n');
        text.append(SjisCodec::decode(
            bytes, i == from.line ? from.offset : 0, i == to.line ? to.offset : bytes.size()));
    }
    return text;
}
