#include "ui/controls/MemoLayout.h"

#include "core/ShiftJis.h"
#include "core/SjisCodec.h"

#include <algorithm>
#include <climits>
#include <thread>

namespace {

constexpr qsizetype wrapCacheLimit = 4096;
// Held lines laid out at once when a display line further down is asked for.
constexpr qsizetype layoutStep = 4096;
// Lines measured in one pass before their display lines are counted.
constexpr qsizetype runLength = 1024;
// Lines laid out in one go from which measuring half of them on a second thread pays.
constexpr qsizetype parallelFrom = 32768;

// Byte and pair advance table entries that are not advances.
constexpr int notMeasured = -1;
constexpr int leadByte = -2;
constexpr int tabByte = -3;
constexpr int splitPair = -2;

// 1 for a lead byte: looked up, since the rule's comparisons would branch in the walk.
constexpr std::array<uchar, 256> leadBytes = [] {
    std::array<uchar, 256> leads {};
    for (int b = 0; b < 256; ++b)
        leads[b] = ShiftJis::isLeadByte(uchar(b)) ? 1 : 0;
    return leads;
}();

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
    setAdvance([](char16_t) { return 1; });
}

void MemoLayout::setText(CachedPage::Block text)
{
    m_text = std::move(text);
    m_layoutValid = false;
    m_characterStarts.clear();
}

void MemoLayout::setAdvance(Advance measureUnit)
{
    m_advance = std::move(measureUnit);
    m_advances.clear();
    // Lead bytes by rule alone: the glyph tables are read only when a line is first laid out.
    for (int b = 0; b < 256; ++b)
        m_byteAdvances[b] = ShiftJis::isLeadByte(uchar(b)) ? leadByte : b == '\t' ? tabByte : notMeasured;
    m_pairAdvances.clear();
    m_tabWidth = std::max<qint64>(1, 8 * qint64(std::max(0, m_advance(u' '))));
    m_layoutValid = false;
}

void MemoLayout::setWidth(qint64 width)
{
    width = std::max<qint64>(1, width);
    if (width != m_width)
        m_layoutValid = false;
    m_width = width;
}

int MemoLayout::measure(char16_t unit) const
{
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
    const SjisCodec& t = SjisCodec::instance();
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
        const SjisCodec::Glyph g = t.at(b, i, n);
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
                const char16_t unit = SjisCodec::instance().pair[code];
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
            x += byteAdvances[c] = pairAdvances[c] = advance(SjisCodec::instance().single[c]);
        else
            x += advance(SjisCodec::instance().single[c]);
        ++i;
    }
    return x <= m_width;
}

// Widths of lines [from, to) in one pass without a branch per character (mixed kana and digits
// would mispredict it): four lines are walked side by side, each lane taking the next line when
// its own ends, so that each step's wait on the one before overlaps the other lanes'. -1 for a
// line that fits() must measure: a tab, a glyph not measured yet, a lead byte without its trail.
void MemoLayout::measureRun(qsizetype from, qsizetype to, qint64* widths, const int* advances) const
{
    const uchar* leads = leadBytes.data();
    // Summed as unsigned: an entry still to be measured is negative, so it lifts the sum past
    // 2^31 (as a line 2^31 sub-pixels wide would, which fits() then measures in full).
    constexpr quint64 unmeasured = quint64(1) << 31;
    qsizetype next = from;
    const auto take = [&](const uchar*& p, const uchar*& end, quint64& x, qsizetype& line) {
        const QByteArrayView l = this->line(next);
        p = bytesOf(l);
        end = p + l.size();
        x = 0;
        line = next++;
    };
    const auto step = [&](const uchar*& p, quint64& x) {
        const unsigned c = p[0];
        const unsigned lead = leads[c];
        const unsigned pair = (c << 8) | p[1];
        x += quint32(advances[c ^ ((pair ^ c) & -lead)]);
        p += 1 + lead;
    };
    const auto finish = [&](const uchar* p, const uchar* end, quint64 x, qsizetype line) {
        // The last byte alone: a single, or a lead byte cut from its trail.
        if (p < end)
            x += leads[*p] ? unmeasured : quint32(advances[*p]);
        widths[line - from] = x >= unmeasured ? -1 : qint64(x);
    };
    // One step of a lane, or its line's end and the next line; false once no line is left.
    const auto walk = [&](const uchar*& p, const uchar*& end, quint64& x, qsizetype& line) {
        if (p + 1 < end) {
            step(p, x);
            return true;
        }
        finish(p, end, x, line);
        if (next == to) {
            line = -1;
            return false;
        }
        take(p, end, x, line);
        return true;
    };

    const uchar *p0 = nullptr, *p1 = nullptr, *p2 = nullptr, *p3 = nullptr;
    const uchar *e0 = nullptr, *e1 = nullptr, *e2 = nullptr, *e3 = nullptr;
    quint64 x0 = 0, x1 = 0, x2 = 0, x3 = 0;
    qsizetype l0 = -1, l1 = -1, l2 = -1, l3 = -1;
    if (to - from >= 4) {
        take(p0, e0, x0, l0);
        take(p1, e1, x1, l1);
        take(p2, e2, x2, l2);
        take(p3, e3, x3, l3);
        for (;;) {
            const bool more0 = walk(p0, e0, x0, l0);
            const bool more1 = walk(p1, e1, x1, l1);
            const bool more2 = walk(p2, e2, x2, l2);
            const bool more3 = walk(p3, e3, x3, l3);
            if (!(more0 && more1 && more2 && more3))
                break;
        }
    }
    // The lanes still walking, then any lines left, one at a time.
    const auto drain = [&](const uchar*& p, const uchar*& end, quint64& x, qsizetype& line) {
        if (line < 0)
            return;
        while (p + 1 < end)
            step(p, x);
        finish(p, end, x, line);
    };
    drain(p0, e0, x0, l0);
    drain(p1, e1, x1, l1);
    drain(p2, e2, x2, l2);
    drain(p3, e3, x3, l3);
    while (next < to) {
        take(p0, e0, x0, l0);
        drain(p0, e0, x0, l0);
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
    // A long stretch is measured in two halves at once: the far half on a thread of its own, by
    // a copy of the advances known now (a line with a glyph measured meanwhile goes to fits()).
    std::vector<qint64> far;
    std::vector<int> farAdvances;
    std::jthread farThread; // joined on the way out, should a measurement here throw
    qsizetype mid = target;
    if (target - i >= parallelFrom && std::thread::hardware_concurrency() >= 2) {
        mid = i + (target - i) / 2;
        try {
            far.resize(size_t(target - mid));
            farAdvances = m_pairAdvances;
            farThread = std::jthread([&] { measureRun(mid, target, far.data(), farAdvances.data()); });
        } catch (const std::exception&) {
            mid = target; // no thread to be had: the whole stretch here
        }
    }
    std::array<qint64, runLength> widths;
    const auto count = [&](qsizetype line, qint64 width) {
        const QByteArrayView l = this->line(line);
        total += (width >= 0 ? width <= m_width : fits(l)) ? 1 : wrap(l, nullptr);
        m_displayStarts.push_back(int(std::min<qint64>(total, INT_MAX)));
    };
    // In runs measured in one pass; a line the pass leaves to fits() is measured there, and the
    // glyphs it measures serve the next run.
    while (i < mid) {
        const qsizetype from = i;
        const qsizetype end = std::min(mid, from + runLength);
        measureRun(from, end, widths.data(), m_pairAdvances.data());
        for (; i < end; ++i)
            count(i, widths[i - from]);
    }
    if (farThread.joinable()) {
        farThread.join();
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
    layOutLines(0);
    return int(std::min<qint64>(qint64(m_displayStarts.back()) + (m_text.size() - laidOut()), INT_MAX));
}

bool MemoLayout::hasDisplayLine(qsizetype displayIndex) const
{
    // Only as far as the display line asked for, a step at a time.
    layOutLines(0);
    while (m_displayStarts.back() <= displayIndex && laidOut() < m_text.size())
        layOutLines(laidOut() + layoutStep);
    return displayIndex >= 0 && displayIndex < m_displayStarts.back();
}

int MemoLayout::firstDisplayLine(qsizetype line) const
{
    line = std::clamp<qsizetype>(line, 0, m_text.size());
    layOutLines(line);
    return m_displayStarts[line];
}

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
    const qsizetype sub = std::upper_bound(starts.cbegin(), starts.cend(), pos.offset) - starts.cbegin() - 1;
    return m_displayStarts[pos.line] + std::max<qsizetype>(0, sub);
}

qint64 MemoLayout::xOf(const Segment& seg, qsizetype offset) const
{
    const SjisCodec& t = SjisCodec::instance();
    const QByteArrayView l = line(seg.line);
    const uchar* b = bytesOf(l);
    qint64 x = 0;
    for (qsizetype i = seg.begin; i < std::min(offset, seg.end);) {
        const SjisCodec::Glyph g = t.at(b, i, l.size());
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
    return { pos.line, pos.offset + SjisCodec::instance().at(bytesOf(l), pos.offset, l.size()).size };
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
    for (qsizetype next = i; next < pos.offset; next += SjisCodec::instance().at(b, next, l.size()).size)
        i = next;
    return { pos.line, i };
}

MemoLayout::Position MemoLayout::hitTest(const Segment& seg, qint64 x) const
{
    const SjisCodec& t = SjisCodec::instance();
    const QByteArrayView l = line(seg.line);
    const uchar* b = bytesOf(l);
    qint64 at = 0;
    for (qsizetype i = seg.begin; i < seg.end;) {
        const SjisCodec::Glyph g = t.at(b, i, l.size());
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
    const SjisCodec& t = SjisCodec::instance();
    const QByteArrayView l = line(seg.line);
    const uchar* b = bytesOf(l);
    QString text;
    text.reserve(seg.end - seg.begin);
    qint64 x = 0;
    for (qsizetype i = seg.begin; i < seg.end;) {
        const SjisCodec::Glyph g = t.at(b, i, l.size());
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

namespace {

} // namespace

qint64 MemoLayout::characterCount() const
{
    if (m_text.isEmpty())
        return 0;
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
