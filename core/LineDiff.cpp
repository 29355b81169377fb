#include "core/LineDiff.h"

#include "core/Error.h"
#include "core/PrevCopy.h"

#include <QFileInfo>
#include <QHash>

// dtl includes <iostream> only to name std::cout in printers this program never calls. With it,
// every start would build the standard streams and the classic locale, mapping much of libstdc++,
// for nothing; libstdc++'s header is kept out and the one name dtl needs is declared as it does.
#include <ostream>
#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
namespace std {
extern ostream cout;
}
#endif
#include <dtl/dtl.hpp>

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace {

// Counts steps and asks the cancel function every CancelEvery of them; once it has said yes,
// every step says stop without asking again.
class Stopper
{
public:
    explicit Stopper(const LineDiff::Cancel& cancel)
        : m_cancel(cancel)
    {
    }
    bool step()
    {
        if (m_stopped)
            return true;
        if (++m_steps < LineDiff::CancelEvery)
            return false;
        m_steps = 0;
        return ask();
    }
    bool ask()
    {
        if (!m_stopped && m_cancel && m_cancel())
            m_stopped = true;
        return m_stopped;
    }
    bool stopped() const { return m_stopped; }

private:
    const LineDiff::Cancel& m_cancel;
    unsigned m_steps = 0;
    bool m_stopped = false;
};

// Lines are compared by a 64-bit hash of their bytes; every pair the diff takes as common is
// checked byte for byte afterwards, so a collision can only cost minimality, never hide a change.
std::vector<size_t> hashLines(const CachedPage::Block& block, qsizetype from, qsizetype to, Stopper& stop)
{
    std::vector<size_t> out;
    out.reserve(size_t(std::max<qsizetype>(0, to - from)));
    for (qsizetype i = from; i < to && !stop.step(); ++i)
        out.push_back(qHash(block.line(i), size_t(0x9e3779b97f4a7c15ull)));
    return out;
}

// A lower bound of the edit distance: lines that one side holds more often than the other,
// counted per bucket of hashes (merging lines into buckets can only lower the count).
double distanceBound(const std::vector<size_t>& a, const std::vector<size_t>& b, Stopper& stop)
{
    constexpr size_t buckets = 1 << 16;
    std::vector<qint32> balance(buckets, 0);
    for (size_t h : a) {
        if (stop.step())
            return 0;
        ++balance[h % buckets];
    }
    for (size_t h : b) {
        if (stop.step())
            return 0;
        --balance[h % buckets];
    }
    double d = 0;
    for (qint32 v : balance)
        d += std::abs(v);
    return d;
}

// Spreads a hash's bits, so that its top bits choose a part and its low bits a slot evenly.
constexpr size_t mix(size_t h)
{
    return size_t((quint64(h) ^ (quint64(h) >> 31)) * 0x9e3779b97f4a7c15ull);
}

// Per line of a: the line of b holding the same hash when that hash stands exactly once in a and
// once in b, else -1. The lines are first spread into parts by hash, a part small enough for its
// table to stay in the processor's cache, so the work per line does not grow with the page.
std::vector<qsizetype> uniqueInBoth(const std::vector<size_t>& a, const std::vector<size_t>& b, Stopper& stop)
{
    std::vector<qsizetype> pairOf(a.size(), -1);
    const size_t total = a.size() + b.size();
    constexpr size_t perPart = 4096;
    const int bits = std::min(12, int(std::bit_width(total / perPart)));
    const size_t parts = size_t(1) << bits;
    const auto partOf = [bits](size_t h) { return bits == 0 ? size_t(0) : mix(h) >> (64 - bits); };

    // Each part holds its lines of a, then its lines of b, each in their order.
    struct Entry
    {
        size_t hash;
        qsizetype pos;
    };
    std::vector<size_t> countA(parts, 0);
    std::vector<size_t> countB(parts, 0);
    for (size_t h : a)
        ++countA[partOf(h)];
    for (size_t h : b)
        ++countB[partOf(h)];
    std::vector<size_t> start(parts + 1, 0);
    for (size_t p = 0; p < parts; ++p)
        start[p + 1] = start[p] + countA[p] + countB[p];
    std::vector<Entry> entries(total);
    {
        std::vector<size_t> nextA(start.begin(), start.end() - 1);
        std::vector<size_t> nextB(parts);
        for (size_t p = 0; p < parts; ++p)
            nextB[p] = start[p] + countA[p];
        for (size_t i = 0; i < a.size(); ++i) {
            if (stop.step())
                return {};
            entries[nextA[partOf(a[i])]++] = { a[i], qsizetype(i) };
        }
        for (size_t j = 0; j < b.size(); ++j) {
            if (stop.step())
                return {};
            entries[nextB[partOf(b[j])]++] = { b[j], qsizetype(j) };
        }
    }

    struct Slot
    {
        size_t hash = 0;
        qsizetype posB = -1;
        quint32 inA = 0; // counted up to 2: once or more than once is all that matters
        quint32 inB = 0;
    };
    std::vector<Slot> table;
    for (size_t p = 0; p < parts; ++p) {
        const size_t n = start[p + 1] - start[p];
        const size_t size = std::bit_ceil(std::max<size_t>(16, 2 * n));
        table.assign(size, Slot {});
        const size_t mask = size - 1;
        const auto find = [&table, mask](size_t h) -> Slot& {
            for (size_t s = h & mask;; s = (s + 1) & mask) {
                Slot& slot = table[s];
                if ((slot.inA == 0 && slot.inB == 0) || slot.hash == h)
                    return slot;
            }
        };
        const Entry* first = entries.data() + start[p];
        const Entry* firstB = first + countA[p];
        const Entry* last = entries.data() + start[p + 1];
        for (const Entry* e = first; e != last; ++e) {
            if (stop.step())
                return {};
            Slot& slot = find(e->hash);
            slot.hash = e->hash;
            if (e < firstB) {
                slot.inA = std::min(slot.inA + 1, 2u);
            } else {
                slot.inB = std::min(slot.inB + 1, 2u);
                slot.posB = e->pos;
            }
        }
        for (const Entry* e = first; e != firstB; ++e) {
            const Slot& slot = find(e->hash);
            if (slot.inA == 1 && slot.inB == 1)
                pairOf[size_t(e->pos)] = slot.posB;
        }
    }
    return pairOf;
}

// Lines unique to both sides, in an order both sides share (the longest such run): a large
// middle is diffed piece by piece between them, as patience diff does, so that a block moved
// far away costs the lines it moved rather than the whole page times its length.
std::vector<std::pair<qsizetype, qsizetype>> uniqueAnchors(
    const std::vector<size_t>& a, const std::vector<size_t>& b, Stopper& stop)
{
    std::vector<std::pair<qsizetype, qsizetype>> pairs; // in the order of a
    {
        const std::vector<qsizetype> pairOf = uniqueInBoth(a, b, stop);
        if (stop.stopped())
            return {};
        for (qsizetype i = 0; i < qsizetype(pairOf.size()); ++i) {
            if (pairOf[size_t(i)] >= 0)
                pairs.emplace_back(i, pairOf[size_t(i)]);
        }
    }
    // Longest run increasing in b as well (patience sorting).
    std::vector<qsizetype> tails; // index into pairs of the smallest tail of each length
    std::vector<qsizetype> before(pairs.size(), -1);
    for (qsizetype k = 0; k < qsizetype(pairs.size()); ++k) {
        if (stop.step())
            return {};
        const auto at = std::lower_bound(tails.begin(), tails.end(), pairs[size_t(k)].second,
            [&pairs](qsizetype t, qsizetype v) { return pairs[size_t(t)].second < v; });
        if (at != tails.begin())
            before[size_t(k)] = *(at - 1);
        if (at == tails.end())
            tails.push_back(k);
        else
            *at = k;
    }
    std::vector<std::pair<qsizetype, qsizetype>> run;
    for (qsizetype k = tails.empty() ? -1 : tails.back(); k >= 0; k = before[size_t(k)])
        run.push_back(pairs[size_t(k)]);
    std::reverse(run.begin(), run.end());
    return run;
}

// Pieces of this many lines reserve the edit search's whole path (48 MB) at the start; a small
// piece costs far less than that reservation, and there are as many pieces as lines repeated.
constexpr size_t HugeFrom = 1 << 16;

// Equal hashes, unless the comparison is called off: then every pair is taken as equal, which
// sends the edit search straight along the lines left to its end; that result is thrown away.
class HashEqual : public dtl::Compare<size_t>
{
public:
    explicit HashEqual(Stopper* stop)
        : m_stop(stop)
    {
    }
    bool impl(const size_t& e1, const size_t& e2) const override { return m_stop->step() || e1 == e2; }

private:
    Stopper* m_stop;
};

// Walks the edit script in current-line order and gathers the marks, hunk by hunk.
class Walker
{
public:
    Walker(const CachedPage::Block& previous, const CachedPage::Block& current, LineChanges& out)
        : m_previous(previous)
        , m_current(current)
        , m_out(out)
    {
    }
    void added(qsizetype newLine)
    {
        m_out.changed[size_t(newLine)] = true;
        ++m_adds;
        m_cur = newLine + 1;
    }
    void removed() { ++m_deletes; }
    void common(qsizetype oldLine, qsizetype newLine)
    {
        if (m_previous.line(oldLine) != m_current.line(newLine)) {
            removed(); // equal hashes, other bytes
            added(newLine);
            return;
        }
        endHunk();
        m_cur = newLine + 1;
    }
    void endHunk()
    {
        if (m_adds == 0 && m_deletes == 0)
            return;
        m_out.changedCount += int(std::max(m_adds, m_deletes));
        if (m_deletes > m_adds)
            m_out.removedBefore.push_back(m_cur);
        m_adds = m_deletes = 0;
    }
    void setCur(qsizetype cur) { m_cur = cur; }

private:
    const CachedPage::Block& m_previous;
    const CachedPage::Block& m_current;
    LineChanges& m_out;
    qsizetype m_adds = 0;
    qsizetype m_deletes = 0;
    qsizetype m_cur = 0; // the current line the next step stands before
};

// Where the steps of one piece's edit script go: indices in the script count from 1.
struct WalkTo
{
    Walker* walk;
    Stopper* stop;
    qsizetype oldFrom;
    qsizetype newFrom;
};

template <typename SesElem, typename To> class WalkStep : public dtl::Storage<SesElem, To>
{
public:
    explicit WalkStep(To& to)
        : dtl::Storage<SesElem, To>(to)
    {
    }
    void operator()(const SesElem& step) const override
    {
        const WalkTo& to = this->storedData_;
        if (to.stop->step())
            return;
        switch (step.second.type) {
        case dtl::SES_ADD:
            to.walk->added(to.newFrom + step.second.afterIdx - 1);
            break;
        case dtl::SES_DELETE:
            to.walk->removed();
            break;
        default:
            to.walk->common(to.oldFrom + step.second.beforeIdx - 1, to.newFrom + step.second.afterIdx - 1);
            break;
        }
    }
};

// Diffs a[aFrom, aTo) against b[bFrom, bTo); oldBase and newBase place index 0 in the blocks.
void diffRange(Walker& walk, const std::vector<size_t>& a, const std::vector<size_t>& b, qsizetype aFrom,
    qsizetype aTo, qsizetype bFrom, qsizetype bTo, qsizetype oldBase, qsizetype newBase, Stopper& stop)
{
    walk.setCur(newBase + bFrom);
    const size_t xSize = size_t(aTo - aFrom);
    const size_t ySize = size_t(bTo - bFrom);
    // The work grows with the sizes times the distance, which is at most the smaller size.
    const double sizes = double(xSize + ySize);
    const double extra = std::abs(double(xSize) - double(ySize));
    const bool mayBeLarge = sizes * double(std::min(xSize, ySize)) > LineDiff::MaxWork;
    if (xSize == 0 || ySize == 0 || mayBeLarge) {
        bool tooLarge = xSize == 0 || ySize == 0;
        if (!tooLarge) {
            const std::vector<size_t> x(a.begin() + aFrom, a.begin() + aTo);
            const std::vector<size_t> y(b.begin() + bFrom, b.begin() + bTo);
            tooLarge = sizes * std::max(1.0, (distanceBound(x, y, stop) - extra) / 2) > LineDiff::MaxWork;
        }
        if (stop.stopped())
            return;
        if (tooLarge) {
            for (size_t i = 0; i < xSize; ++i)
                walk.removed();
            for (qsizetype j = 0; j < qsizetype(ySize) && !stop.step(); ++j)
                walk.added(newBase + bFrom + j);
            return;
        }
    }
    const std::vector<size_t> x(a.begin() + aFrom, a.begin() + aTo);
    const std::vector<size_t> y(b.begin() + bFrom, b.begin() + bTo);
    dtl::Diff<size_t, std::vector<size_t>, HashEqual> diff(x, y, HashEqual(&stop));
    if (x.size() + y.size() >= HugeFrom)
        diff.onHuge(); // room for the longest path at once: the same result without regrowing
    diff.compose();
    if (stop.stopped())
        return;
    const WalkTo to { &walk, &stop, oldBase + aFrom, newBase + bFrom };
    diff.storeSES<const WalkTo, WalkStep>(to); // one copy of the script, where getSes() makes two
}

LineChanges cancelled()
{
    LineChanges out;
    out.cancelled = true;
    return out;
}

} // namespace

LineChanges LineDiff::compare(
    const CachedPage::Block& previous, const CachedPage::Block& current, const Cancel& cancel)
{
    Stopper stop(cancel);
    if (stop.ask())
        return cancelled();
    LineChanges out;
    out.hasPrevious = true;
    const qsizetype oldSize = previous.size();
    const qsizetype newSize = current.size();
    out.changed.assign(size_t(newSize), false);

    // Pages fetched again mostly differ in a few places: the common ends need no diff.
    qsizetype head = 0;
    while (head < oldSize && head < newSize && previous.line(head) == current.line(head) && !stop.step())
        ++head;
    qsizetype tail = 0;
    while (tail < oldSize - head && tail < newSize - head
        && previous.line(oldSize - 1 - tail) == current.line(newSize - 1 - tail) && !stop.step())
        ++tail;
    const std::vector<size_t> a = hashLines(previous, head, oldSize - tail, stop);
    const std::vector<size_t> b = hashLines(current, head, newSize - tail, stop);
    if (stop.stopped())
        return cancelled();
    const qsizetype m = qsizetype(a.size());
    const qsizetype n = qsizetype(b.size());

    Walker walk(previous, current, out);
    if (m + n <= AnchorFrom) {
        diffRange(walk, a, b, 0, m, 0, n, head, head, stop);
    } else {
        qsizetype i = 0;
        qsizetype j = 0;
        const auto anchors = uniqueAnchors(a, b, stop);
        for (const auto& [ai, bj] : anchors) {
            if (stop.stopped())
                break;
            diffRange(walk, a, b, i, ai, j, bj, head, head, stop);
            walk.common(head + ai, head + bj);
            i = ai + 1;
            j = bj + 1;
        }
        if (!stop.stopped())
            diffRange(walk, a, b, i, m, j, n, head, head, stop);
    }
    // Asked once more, so that a cancel before the end is never taken for a finished result.
    if (stop.stopped() || stop.ask())
        return cancelled();
    walk.setCur(head + n);
    walk.endHunk();
    if (out.changedCount == 0)
        out.changed.clear();
    return out;
}

LineChanges LineDiff::sincePrevious(
    const QString& cachePath, const CachedPage::Block& current, const Cancel& cancel)
{
    const QString prev = PrevCopy::pathFor(cachePath);
    if (!QFileInfo(prev).isFile())
        return {};
    try {
        CachedPage::Block previous = CachedPage::loadBlock(prev);
        if (cancel && cancel())
            return cancelled();
        return compare(previous, current, cancel);
    } catch (const EError&) {
        return {}; // the page itself is shown all the same
    }
}
