/*
 * Searches lines for a query, beginning at a given line and offset and going round once. find
 * walks the lines and fetches their text one at a time, indexIn looks for a start position within
 * one line, and matchesAt compares the characters there with ASCII case folded. Nothing is kept
 * between calls.
 */
#include "core/FindInLines.h"

#include <algorithm>

namespace {

char16_t fold(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

// The caller must keep at + query.size() within text, as nothing checks it here.
bool matchesAt(const QString& text, const QString& query, qsizetype at)
{
    for (qsizetype k = 0; k < query.size(); ++k) {
        if (fold(text[at + k].unicode()) != fold(query[k].unicode()))
            return false;
    }
    return true;
}

} // namespace

qsizetype FindInLines::indexIn(const QString& text, const QString& query, qsizetype from, bool backward)
{
    const qsizetype lastStart = text.size() - query.size();
    if (query.isEmpty() || lastStart < 0)
        return -1;
    if (backward) {
        for (qsizetype at = std::min(from - 1, lastStart); at >= 0; --at) {
            if (matchesAt(text, query, at))
                return at;
        }
        return -1;
    }
    for (qsizetype at = std::max<qsizetype>(from, 0); at <= lastStart; ++at) {
        if (matchesAt(text, query, at))
            return at;
    }
    return -1;
}

FindInLines::Match FindInLines::find(qsizetype lineCount, const LineText& lineText, const QString& query,
    qsizetype line, qsizetype offset, bool backward)
{
    if (query.isEmpty() || lineCount <= 0)
        return {};
    line = std::clamp<qsizetype>(line, 0, lineCount - 1);
    // Every line once from the starting one on, then the starting line again for its other side.
    for (qsizetype step = 0; step <= lineCount; ++step) {
        const qsizetype i
            = backward ? ((line - step) % lineCount + lineCount) % lineCount : (line + step) % lineCount;
        const QString text = lineText(i);
        qsizetype at;
        if (step == 0) {
            at = indexIn(text, query, offset, backward);
        } else {
            // Going backward, size + 1 lies past the last possible start, so the whole line is
            // searched.
            at = indexIn(text, query, backward ? text.size() + 1 : 0, backward);
            if (step == lineCount && at >= 0 && (backward ? at < offset : at >= offset))
                at = -1; // seen in the first step
        }
        if (at >= 0) {
            const bool wrapped = step > 0 && (backward ? i >= line : i <= line);
            return { i, at, at + query.size(), wrapped };
        }
    }
    return {};
}
