/*
 * Answers a screen reader's questions about the text view and lets it move the caret, selection
 * and scroll position. Offsets come in as ints, become line positions through the layout, and go
 * back out through characterOffset() and clampedInt(). The three calls that read by unit share
 * unitAt(), which finds a range, and rangeText(), which reports and reads it. No text or offset is
 * kept here: each call reads the memo's present layout, anchor and caret.
 */
#include "ui/controls/MemoOrvexAccessible.h"

#include "core/SjisCodec.h"
#include "ui/controls/MemoOrvex.h"

#include <QScrollBar>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <climits>

namespace {

// Qt tries the class names of an object from its own up through its base classes, so the name
// match is what makes the static_cast valid. Null leaves the object to other factories.
QAccessibleInterface* memoFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TMemoOrvex") && object && object->isWidgetType())
        return new MemoOrvexAccessible(static_cast<TMemoOrvex*>(object));
    return nullptr;
}

// The layout counts in 64 bits but the interface speaks int: 3000000000 becomes 2147483647 instead
// of wrapping to a negative offset.
int clampedInt(qint64 v)
{
    return int(std::clamp<qint64>(v, INT_MIN, INT_MAX));
}

} // namespace

MemoOrvexAccessible::MemoOrvexAccessible(TMemoOrvex* memo)
    : QAccessibleWidget(memo, QAccessible::EditableText)
{
}

void MemoOrvexAccessible::install()
{
    // The initialiser of a local static runs once, even with several threads, so repeated calls
    // add the factory a single time.
    static const bool installed = [] {
        QAccessible::installFactory(memoFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

QString MemoOrvexAccessible::wholeText(const MemoLayout& layout)
{
    const qsizetype n = layout.lineCount();
    // Without lines, n - 1 would be -1 and name no line.
    return n == 0 ? QString() : layout.text({}, { n - 1, layout.line(n - 1).size() });
}

QString MemoOrvexAccessible::toldText(const MemoLayout& layout)
{
    constexpr qint64 maxToldCharacters = 1 << 20;
    // Counted before any text is built, so a huge page costs no decoding; exactly 1048576
    // characters are still told.
    return layout.characterCount() > maxToldCharacters ? QString() : wholeText(layout);
}

TMemoOrvex* MemoOrvexAccessible::memo() const
{
    return static_cast<TMemoOrvex*>(widget());
}

const MemoLayout& MemoOrvexAccessible::layout() const
{
    return memo()->m_layout;
}

void* MemoOrvexAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The text interface is the second base class, so the cast shifts the pointer; a plain `this`
    // turned into void* would point at the wrong base.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State MemoOrvexAccessible::state() const
{
    // What a read-only text edit of the toolkit reports.
    QAccessible::State st = QAccessibleWidget::state();
    st.readOnly = true;
    st.editable = false;
    st.multiLine = true;
    st.selectableText = true;
    st.focusable = true;
    return st;
}

QString MemoOrvexAccessible::text(QAccessible::Text type) const
{
    // The value is the text in full, without the limit of toldText().
    if (type == QAccessible::Value)
        return wholeText(layout());
    return QAccessibleWidget::text(type);
}

void MemoOrvexAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !memo()->hasSelection())
        return;
    // The anchor lies after the caret when the selection was made backwards: anchor 9 and caret 4
    // are reported as 4 to 9.
    const qint64 a = layout().characterOffset(memo()->m_anchor);
    const qint64 c = layout().characterOffset(memo()->m_caret);
    *startOffset = clampedInt(std::min(a, c));
    *endOffset = clampedInt(std::max(a, c));
}

int MemoOrvexAccessible::selectionCount() const
{
    return memo()->hasSelection() ? 1 : 0;
}

void MemoOrvexAccessible::addSelection(int startOffset, int endOffset)
{
    // The view holds one selection, so adding one replaces it.
    setSelection(0, startOffset, endOffset);
}

void MemoOrvexAccessible::removeSelection(int selectionIndex)
{
    // Collapses the selection onto the caret, which stays where it is.
    if (selectionIndex == 0)
        memo()->setSelection(memo()->m_caret, memo()->m_caret);
}

void MemoOrvexAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    const MemoLayout::Position to = layout().positionOfCharacter(endOffset);
    memo()->setSelection(layout().positionOfCharacter(startOffset), to);
    memo()->ensureVisible(to);
}

int MemoOrvexAccessible::cursorPosition() const
{
    return clampedInt(layout().characterOffset(memo()->m_caret));
}

void MemoOrvexAccessible::setCursorPosition(int position)
{
    const MemoLayout::Position pos = layout().positionOfCharacter(position);
    memo()->setSelection(pos, pos);
    memo()->ensureVisible(pos);
}

QString MemoOrvexAccessible::text(int startOffset, int endOffset) const
{
    // -1 stands for the end of the text: in 20 characters, 5 to -1 reads 5 to 20.
    if (endOffset == -1)
        endOffset = characterCount();
    if (startOffset < 0 || endOffset <= startOffset)
        return {};
    return layout().text(layout().positionOfCharacter(startOffset), layout().positionOfCharacter(endOffset));
}

// Callers pass an offset from 0 to the character count. At the count itself a character request
// gives an empty range, while the other kinds give the last unit.
std::pair<qint64, qint64> MemoOrvexAccessible::unitAt(
    qint64 offset, QAccessible::TextBoundaryType boundaryType) const
{
    const MemoLayout& l = layout();
    const qint64 count = l.characterCount();
    if (boundaryType == QAccessible::NoBoundary || count == 0)
        return { 0, count };
    if (boundaryType == QAccessible::CharBoundary)
        return { offset, std::min(offset + 1, count) };
    // The offset just past the text names no character, so the last one stands in for it; count is
    // at least 1 here.
    const MemoLayout::Position pos = l.positionOfCharacter(std::min(offset, count - 1));
    const qsizetype lineSize = l.line(pos.line).size();
    const qint64 lineStart = l.characterOffset({ pos.line, 0 });
    const qint64 lineEnd = l.characterOffset({ pos.line, lineSize });
    // A held line's LF belongs to it; the last line has none.
    const qint64 withEnd = std::min(lineEnd + 1, count);

    switch (boundaryType) {
    case QAccessible::LineBoundary: {
        // Display lines, as the view wraps them.
        const MemoLayout::Segment seg = l.segment(l.displayIndexOf(pos));
        // Only the last display row of a held line takes in the LF; a wrapped row stops at its own
        // segment end.
        const qint64 end = seg.end == lineSize ? withEnd : l.characterOffset({ pos.line, seg.end });
        return { l.characterOffset({ pos.line, seg.begin }), end };
    }
    case QAccessible::WordBoundary: {
        // The position is on the LF, a unit of its own: offset 2 in "ab", LF, "cd" gives [2, 3).
        if (pos.offset == lineSize)
            return { lineEnd, withEnd };
        const QString text = SjisCodec::decode(l.line(pos.line), 0, lineSize);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
        // The finder counts UTF-16 units while pos.offset counts bytes, so the place is taken from
        // character offsets.
        const qsizetype at = l.characterOffset(pos) - lineStart;
        // Searching back from one past the character also finds a boundary right at it. In "ab cd"
        // at 3, back from 4 gives 3 and onward from 3 gives 5; going back from 3 would give 2.
        finder.setPosition(at + 1);
        const qsizetype begin = finder.toPreviousBoundary();
        finder.setPosition(at);
        const qsizetype end = finder.toNextBoundary();
        return { lineStart + std::max<qsizetype>(0, begin), lineStart + (end < 0 ? text.size() : end) };
    }
    default:
        // Sentences and paragraphs: the held line.
        return { lineStart, withEnd };
    }
}

QString MemoOrvexAccessible::rangeText(
    std::pair<qint64, qint64> range, int* startOffset, int* endOffset) const
{
    *startOffset = clampedInt(range.first);
    *endOffset = clampedInt(range.second);
    // Read from the clamped offsets, so the text matches the range reported.
    return text(*startOffset, *endOffset);
}

QString MemoOrvexAccessible::textAtOffset(
    int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = -1;
    const int count = characterCount();
    // -2 asks at the caret.
    if (offset == -2)
        offset = cursorPosition();
    if (offset < 0 || offset > count)
        return {};
    return rangeText(unitAt(offset, boundaryType), startOffset, endOffset);
}

QString MemoOrvexAccessible::textBeforeOffset(
    int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = -1;
    const int count = characterCount();
    if (offset == -2)
        offset = cursorPosition();
    if (offset < 0 || offset > count)
        return {};
    // The start of the unit at `offset`; the unit before it holds the character at begin - 1. By
    // words in "ab cd", offset 4 gives begin 3, and the answer is the space, [2, 3).
    const qint64 begin = offset == count && boundaryType == QAccessible::CharBoundary
        ? count
        : unitAt(offset, boundaryType).first;
    // Nothing comes before the first unit, and both offsets stay -1.
    if (begin <= 0)
        return {};
    return rangeText(unitAt(begin - 1, boundaryType), startOffset, endOffset);
}

QString MemoOrvexAccessible::textAfterOffset(
    int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = -1;
    const int count = characterCount();
    if (offset == -2)
        offset = cursorPosition();
    if (offset < 0 || offset >= count)
        return {};
    // The range's end is exclusive, so it is already the next unit's first character.
    const qint64 end = unitAt(offset, boundaryType).second;
    if (end >= count)
        return {};
    return rangeText(unitAt(end, boundaryType), startOffset, endOffset);
}

int MemoOrvexAccessible::characterCount() const
{
    return clampedInt(layout().characterCount());
}

QRect MemoOrvexAccessible::characterRect(int offset) const
{
    const QRect r = memo()->characterRect(layout().positionOfCharacter(offset));
    // A null rectangle goes back unmapped, or it would gain a screen position.
    if (r.isNull())
        return {};
    return QRect(memo()->viewport()->mapToGlobal(r.topLeft()), r.size());
}

int MemoOrvexAccessible::offsetAtPoint(const QPoint& point) const
{
    const QPoint local = memo()->viewport()->mapFromGlobal(point);
    // A point outside the viewport is on no visible character.
    if (!memo()->viewport()->rect().contains(local))
        return -1;
    return clampedInt(layout().characterOffset(memo()->positionAt(local)));
}

void MemoOrvexAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The end in sight as far as the page allows, the start always.
    if (endIndex > startIndex)
        memo()->ensureVisible(layout().positionOfCharacter(endIndex));
    memo()->ensureVisible(layout().positionOfCharacter(startIndex));
}

QString MemoOrvexAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    const LineChanges& changes = memo()->changeMarks();
    const qint64 count = layout().characterCount();
    if (!changes.hasMarks() || offset < 0 || offset >= count) {
        // One font and colour for the whole text: no runs to tell apart.
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }
    // With changes shown each held line is a run of its own, its line end included.
    const qsizetype line = layout().positionOfCharacter(offset).line;
    *startOffset = clampedInt(layout().characterOffset({ line, 0 }));
    *endOffset = clampedInt(
        std::min<qint64>(count, layout().characterOffset({ line, layout().line(line).size() }) + 1));
    // An unchanged line still reports its bounds, so a reader can step on to the next run.
    if (!changes.isChanged(line))
        return {};
    const QColor tint = TMemoOrvex::changedLineColor(memo()->palette());
    return QStringLiteral("background-color:rgb(%1,%2,%3);changed:true;")
        .arg(tint.red())
        .arg(tint.green())
        .arg(tint.blue());
}
