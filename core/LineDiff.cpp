#include "core/LineDiff.h"

#include "core/Error.h"
#include "core/PrevCopy.h"

#include <QFileInfo>
#include <QHash>

#include <iterator>

#include <dtl/dtl.hpp>

#include <algorithm>
#include <cstdlib>

namespace {

// Lines are compared by a 64-bit hash of their bytes; every pair the diff takes as common is
// checked byte for byte afterwards, so a collision can only cost minimality, never hide a change.
std::vector<size_t> hashLines(const CachedPage::Block& block, qsizetype from, qsizetype to)
{
    std::vector<size_t> out;
    out.reserve(size_t(std::max<qsizetype>(0, to - from)));
    for (qsizetype i = from; i < to; ++i)
        out.push_back(qHash(block.line(i), size_t(0x9e3779b97f4a7c15ull)));
    return out;
}

// A lower bound of the edit distance: lines that one side holds more often than the other,
// counted per bucket of hashes (merging lines into buckets can only lower the count).
double distanceBound(const std::vector<size_t>& a, const std::vector<size_t>& b)
{
    constexpr size_t buckets = 1 << 16;
    std::vector<qint32> balance(buckets, 0);
    for (size_t h : a)
        ++balance[h % buckets];
    for (size_t h : b)
        --balance[h % buckets];
    double d = 0;
    for (qint32 v : balance)
        d += std::abs(v);
    return d;
}

// Lines unique to both sides, in an order both sides share (the longest such run): a large
// middle is diffed piece by piece between them, as patience diff does, so that a block moved
// far away costs the lines it moved rather than the whole page times its length.
std::vector<std::pair<qsizetype, qsizetype>> uniqueAnchors(
    const std::vector<size_t>& a, const std::vector<size_t>& b)
{
    struct Seen
    {
        qsizetype inA = 0;
        qsizetype inB = 0;
        qsizetype posA = -1;
        qsizetype posB = -1;
    };
    QHash<size_t, Seen> seen;
    seen.reserve(qsizetype(a.size() + b.size()));
    for (qsizetype i = 0; i < qsizetype(a.size()); ++i) {
        Seen& s = seen[a[size_t(i)]];
        ++s.inA;
        s.posA = i;
    }
    for (qsizetype j = 0; j < qsizetype(b.size()); ++j) {
        Seen& s = seen[b[size_t(j)]];
        ++s.inB;
        s.posB = j;
    }
    std::vector<std::pair<qsizetype, qsizetype>> pairs; // in the order of a
    for (qsizetype i = 0; i < qsizetype(a.size()); ++i) {
        const Seen& s = seen[a[size_t(i)]];
        if (s.inA == 1 && s.inB == 1)
            pairs.emplace_back(i, s.posB);
    }
    // Longest run increasing in b as well (patience sorting).
    std::vector<qsizetype> tails; // index into pairs of the smallest tail of each length
    std::vector<qsizetype> before(pairs.size(), -1);
    for (qsizetype k = 0; k < qsizetype(pairs.size()); ++k) {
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

// Diffs a[aFrom, aTo) against b[bFrom, bTo); oldBase and newBase place index 0 in the blocks.
void diffRange(Walker& walk, const std::vector<size_t>& a, const std::vector<size_t>& b, qsizetype aFrom,
    qsizetype aTo, qsizetype bFrom, qsizetype bTo, qsizetype oldBase, qsizetype newBase)
{
    const std::vector<size_t> x(a.begin() + aFrom, a.begin() + aTo);
    const std::vector<size_t> y(b.begin() + bFrom, b.begin() + bTo);
    walk.setCur(newBase + bFrom);
    // The work grows with the sizes times the distance, which is at most the smaller size.
    const double sizes = double(x.size() + y.size());
    const double extra = std::abs(double(x.size()) - double(y.size()));
    const bool mayBeLarge = sizes * double(std::min(x.size(), y.size())) > LineDiff::MaxWork;
    const bool tooLarge
        = mayBeLarge && sizes * std::max(1.0, (distanceBound(x, y) - extra) / 2) > LineDiff::MaxWork;
    if (x.empty() || y.empty() || tooLarge) {
        for (qsizetype i = 0; i < qsizetype(x.size()); ++i)
            walk.removed();
        for (qsizetype j = 0; j < qsizetype(y.size()); ++j)
            walk.added(newBase + bFrom + j);
        return;
    }
    dtl::Diff<size_t, std::vector<size_t>> diff(x, y);
    diff.onHuge(); // the same result in less memory
    diff.compose();
    for (const auto& [hash, info] : diff.getSes().getSequence()) {
        Q_UNUSED(hash);
        switch (info.type) {
        case dtl::SES_ADD:
            walk.added(newBase + bFrom + info.afterIdx - 1);
            break;
        case dtl::SES_DELETE:
            walk.removed();
            break;
        default:
            walk.common(oldBase + aFrom + info.beforeIdx - 1, newBase + bFrom + info.afterIdx - 1);
            break;
        }
    }
}

} // namespace

LineChanges LineDiff::compare(const CachedPage::Block& previous, const CachedPage::Block& current)
{
    LineChanges out;
    out.hasPrevious = true;
    const qsizetype oldSize = previous.size();
    const qsizetype newSize = current.size();
    out.changed.assign(size_t(newSize), false);

    // Pages fetched again mostly differ in a few places: the common ends need no diff.
    qsizetype head = 0;
    while (head < oldSize && head < newSize && previous.line(head) == current.line(head))
        ++head;
    qsizetype tail = 0;
    while (tail < oldSize - head && tail < newSize - head
        && previous.line(oldSize - 1 - tail) == current.line(newSize - 1 - tail))
        ++tail;
    const std::vector<size_t> a = hashLines(previous, head, oldSize - tail);
    const std::vector<size_t> b = hashLines(current, head, newSize - tail);
    const qsizetype m = qsizetype(a.size());
    const qsizetype n = qsizetype(b.size());

    Walker walk(previous, current, out);
    if (m + n <= AnchorFrom) {
        diffRange(walk, a, b, 0, m, 0, n, head, head);
    } else {
        qsizetype i = 0;
        qsizetype j = 0;
        const auto anchors = uniqueAnchors(a, b);
        for (const auto& [ai, bj] : anchors) {
            diffRange(walk, a, b, i, ai, j, bj, head, head);
            walk.common(head + ai, head + bj);
            i = ai + 1;
            j = bj + 1;
        }
        diffRange(walk, a, b, i, m, j, n, head, head);
    }
    walk.setCur(head + n);
    walk.endHunk();
    if (out.changedCount == 0)
        out.changed.clear();
    return out;
}

LineChanges LineDiff::sincePrevious(const QString& cachePath, const CachedPage::Block& current)
{
    const QString prev = PrevCopy::pathFor(cachePath);
    if (!QFileInfo(prev).isFile())
        return {};
    try {
        return compare(CachedPage::loadBlock(prev), current);
    } catch (const EError&) {
        return {}; // the page itself is shown all the same
    }
}
