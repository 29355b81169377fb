#include "LineDiff.h"

#include "Error.h"
#include "PrevCopy.h"

#include <QFileInfo>
#include <QHash>

#include <iterator>

#include <dtl/dtl.hpp>

#include <algorithm>
#include <cstdlib>

namespace {

// Lines are compared by a 64-bit hash of their bytes; every pair the diff takes as common is
// checked byte for byte afterwards, so a collision can only cost minimality, never hide a change.
std::vector<size_t> hashLines(const PageView::Block& block, qsizetype from, qsizetype to)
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

} // namespace

LineChanges LineDiff::compare(const PageView::Block& previous, const PageView::Block& current)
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

    qsizetype adds = 0;
    qsizetype deletes = 0;
    qsizetype cur = head; // the current line the next step stands before
    const auto endHunk = [&] {
        out.changedCount += int(std::max(adds, deletes));
        if (deletes > adds)
            out.removedBefore.push_back(cur);
        adds = deletes = 0;
    };

    const double sizes = double(a.size() + b.size());
    const double extra = std::abs(double(a.size()) - double(b.size()));
    const double work = sizes * std::max(1.0, (distanceBound(a, b) - extra) / 2);
    if (a.empty() || b.empty() || work > MaxWork) {
        for (qsizetype i = 0; i < qsizetype(b.size()); ++i)
            out.changed[size_t(head + i)] = true;
        adds = qsizetype(b.size());
        deletes = qsizetype(a.size());
        cur = head + adds;
        if (adds || deletes)
            endHunk();
    } else {
        dtl::Diff<size_t, std::vector<size_t>> diff(a, b);
        diff.onHuge(); // the same result in less memory
        diff.compose();
        for (const auto& [id, info] : diff.getSes().getSequence()) {
            Q_UNUSED(id);
            switch (info.type) {
            case dtl::SES_ADD:
                out.changed[size_t(head + info.afterIdx - 1)] = true;
                ++adds;
                ++cur;
                break;
            case dtl::SES_DELETE:
                ++deletes;
                break;
            default:
                if (previous.line(head + info.beforeIdx - 1) != current.line(head + info.afterIdx - 1)) {
                    out.changed[size_t(head + info.afterIdx - 1)] = true; // equal hashes, other bytes
                    ++adds;
                    ++deletes;
                    ++cur;
                    break;
                }
                if (adds || deletes)
                    endHunk();
                ++cur;
                break;
            }
        }
        if (adds || deletes)
            endHunk();
    }
    if (out.changedCount == 0)
        out.changed.clear();
    return out;
}

LineChanges LineDiff::sincePrevious(const QString& cachePath, const PageView::Block& current)
{
    const QString prev = PrevCopy::pathFor(cachePath);
    if (!QFileInfo(prev).isFile())
        return {};
    try {
        return compare(PageView::loadBlock(prev), current);
    } catch (const EError&) {
        return {}; // the page itself is shown all the same
    }
}
