#pragma once

#include "core/CachedPage.h"

#include <functional>
#include <vector>

// What changed between a page's previous block and its current one, line by line.
struct LineChanges
{
    // Per current line: new, or changed from the line that stood there. Empty: nothing to show.
    std::vector<bool> changed;
    // Current line indices before which removed lines stood, ascending; size() for after the last.
    std::vector<qsizetype> removedBefore;
    // Lines changed: a changed pair counts once, a line only added or only removed once each.
    int changedCount = 0;
    // There was a previous block to compare with.
    bool hasPrevious = false;
    // The comparison was called off before it ended; nothing else holds.
    bool cancelled = false;

    bool isChanged(qsizetype line) const
    {
        return line >= 0 && line < qsizetype(changed.size()) && changed[line];
    }
    bool hasMarks() const { return changedCount > 0; }
};

// A sequence diff of two blocks on their held bytes (the diff template library), so that a
// changed trail byte is a changed line although both might decode alike.
class LineDiff
{
public:
    // Asked now and then while comparing, from the comparing thread; once it answers true the
    // comparison stops at once and returns cancelled, and it is not asked again.
    using Cancel = std::function<bool()>;

    static LineChanges compare(
        const CachedPage::Block& previous, const CachedPage::Block& current, const Cancel& cancel = {});
    // Against the previous copy of a cache file, cut by the same rule; nothing to show when there
    // is none or it cannot be read.
    static LineChanges sincePrevious(
        const QString& cachePath, const CachedPage::Block& current, const Cancel& cancel = {});

    // Steps of work between two questions to the cancel function.
    static constexpr unsigned CancelEvery = 4096;

    // Past this many steps of work the middle of the two blocks is taken as changed as a whole,
    // so that two unrelated huge pages cannot stall the view.
    static constexpr double MaxWork = 2e9;
    // Middles of more lines than this are cut at the lines unique to both sides first.
    static constexpr qsizetype AnchorFrom = 20000;
};
