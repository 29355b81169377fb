#pragma once

#include "core/CachedPage.h"

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <compare>
#include <functional>
#include <vector>

// Where the text view's lines wrap and where each character stands, in the units of an advance
// function; no widget and no font, so that it can be checked as a table.
class MemoLayout
{
public:
    // A place in the text: held line and byte offset in it.
    struct Position
    {
        qsizetype line = 0;
        qsizetype offset = 0;
        auto operator<=>(const Position&) const = default;
    };
    // One display line: held line and its byte range.
    struct Segment
    {
        qsizetype line = -1;
        qsizetype begin = 0;
        qsizetype end = 0;
    };
    // How wide one UTF-16 unit is drawn; asked once for each unit.
    using Advance = std::function<int(char16_t)>;

    MemoLayout();

    void setText(CachedPage::Block text);
    const CachedPage::Block& text() const { return m_text; }
    qsizetype lineCount() const { return m_text.size(); }
    QByteArrayView line(qsizetype i) const { return m_text.line(i); }

    void setAdvance(Advance measureUnit);
    // The width a display line may take; at least one character always goes on a line.
    void setWidth(qint64 width);
    qint64 width() const { return m_width; }

    int advance(char16_t unit) const
    {
        const int a = m_advances.empty() ? -1 : m_advances[unit];
        return a >= 0 ? a : measure(unit);
    }
    // Tabs stand every eight blanks.
    qint64 tabStop(qint64 x) const { return (x / m_tabWidth + 1) * m_tabWidth; }

    // Display lines: an empty held line still takes one, an empty text none. Lines are laid out
    // only as far as a question needs; the count needs them all.
    int displayLineCount() const;
    bool isComplete() const;
    // The count as far as laid out, one display line for each held line after: never too many.
    int displayLineEstimate() const;
    // Whether there is such a display line, laying out no further than needed to tell.
    bool hasDisplayLine(qsizetype displayIndex) const;
    int firstDisplayLine(qsizetype line) const;
    Segment segment(qsizetype displayIndex) const;
    qsizetype displayIndexOf(Position pos) const;

    // Whether any display lines are counted for the current text, advances and width.
    bool isLaidOut() const { return m_layoutValid; }

    // The text decoded, its lines joined by LF: how many UTF-16 units, and where a place stands.
    qint64 characterCount() const;
    qint64 characterOffset(Position pos) const;
    Position positionOfCharacter(qint64 offset) const;
    // The held lines from one place to another, decoded and joined by LF.
    QString text(Position from, Position to) const;

    // The places one character on and one back, over line ends; the text's ends stay where they are.
    Position nextCharacter(Position pos) const;
    Position previousCharacter(Position pos) const;

    // Where the character at byte `offset` of the segment starts.
    qint64 xOf(const Segment& seg, qsizetype offset) const;
    // The character boundary nearest to x within the segment.
    Position hitTest(const Segment& seg, qint64 x) const;
    // The segment decoded; `xs` gets where each UTF-16 unit starts, plus where the last one ends.
    QString segmentText(const Segment& seg, std::vector<qint64>* xs) const;

private:
    int measure(char16_t unit) const;
    int wrap(QByteArrayView line, QList<qsizetype>* starts) const;
    bool fits(QByteArrayView line) const;
    // Counts the display lines of held lines until `lines` of them are counted.
    void layOutLines(qsizetype lines) const;
    qsizetype laidOut() const { return qsizetype(m_displayStarts.size()) - 1; }
    const QList<qsizetype>& lineStarts(qsizetype line) const;
    void allocateTables() const;
    void measureRun(qsizetype from, qsizetype to, qint8* verdicts, const int* advances) const;

    CachedPage::Block m_text;
    Advance m_advance;
    qint64 m_width = 1;
    qint64 m_tabWidth = 1;

    // Advances cached per UTF-16 unit, -1 while not yet measured; the same looked up by byte
    // and by lead/trail pair for the pass over all lines (whose first 256 entries repeat the
    // measured single bytes, so that one lookup serves both). The two big tables are allocated at
    // their first use, so that a view without text holds none.
    mutable std::vector<int> m_advances;
    mutable std::array<int, 256> m_byteAdvances {};
    mutable std::vector<int> m_pairAdvances;

    // First display line of each held line laid out, and of the one after them.
    mutable std::vector<int> m_displayStarts;
    mutable bool m_layoutValid = false;
    // Where each held line starts in the decoded text, plus one past the end; built when asked for.
    mutable std::vector<qint64> m_characterStarts;
    // Byte offsets where the display lines of a wrapped held line start, filled as they are asked for.
    mutable QHash<qsizetype, QList<qsizetype>> m_wrapCache;
};
