#pragma once

#include "ui/controls/MemoLayout.h"

#include <QAccessibleWidget>

class TMemoOrvex;

// What a screen reader reads of the text view: read-only text, the page decoded, its lines
// joined by LF; offsets count UTF-16 units, one for each Shift-JIS character.
class MemoOrvexAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit MemoOrvexAccessible(TMemoOrvex* memo);

    // Hands this interface to every TMemoOrvex; once is enough for the process.
    static void install();
    static QString wholeText(const MemoLayout& layout);
    // The whole text for a text-changed event; empty past a million characters, which no
    // reader speaks and which would swell every message on the bus.
    static QString toldText(const MemoLayout& layout);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text type) const override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
        int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
        int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
        int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    TMemoOrvex* memo() const;
    const MemoLayout& layout() const;
    // The unit of the given kind that holds the character at `offset`, as [first, second).
    std::pair<qint64, qint64> unitAt(qint64 offset, QAccessible::TextBoundaryType boundaryType) const;
    QString rangeText(std::pair<qint64, qint64> range, int* startOffset, int* endOffset) const;
};
