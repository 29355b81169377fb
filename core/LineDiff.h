#pragma once

#include "core/CachedPage.h"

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
    static LineChanges compare(const CachedPage::Block& previous, const CachedPage::Block& current);
    // Against the previous copy of a cache file, cut by the same rule; nothing to show when there
    // is none or it cannot be read.
    static LineChanges sincePrevious(const QString& cachePath, const CachedPage::Block& current);

    // Past this many steps of work the middle of the two blocks is taken as changed as a whole,
    // so that two unrelated huge pages cannot stall the view.
    static constexpr double MaxWork = 2e9;
    // Middles of more lines than this are cut at the lines unique to both sides first.
    static constexpr qsizetype AnchorFrom = 20000;
};
