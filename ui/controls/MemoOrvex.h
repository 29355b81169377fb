#pragma once

#include "core/CachedPage.h"
#include "core/LineDiff.h"
#include "ui/controls/MemoLayout.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QList>
#include <QPalette>
#include <QRect>
#include <QTimer>

#include <utility>

class QPainter;
class TMemoOrvex;

// The four inner gaps between the view's edge and its text; negative values are ignored.
class TMemoMargin
{
public:
    explicit TMemoMargin(TMemoOrvex* owner)
        : m_owner(owner)
    {
    }
    int Top() const { return m_top; }
    int Left() const { return m_left; }
    int Bottom() const { return m_bottom; }
    int Right() const { return m_right; }
    void setTop(int v);
    void setLeft(int v);
    void setBottom(int v);
    void setRight(int v);

private:
    TMemoOrvex* m_owner;
    int m_top = 0;
    int m_bottom = 0;
    int m_left = 0;
    int m_right = 0;
};

// Read-only view of Shift-JIS lines: holds the bytes, decodes and lays out only what it paints.
class TMemoOrvex : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TMemoOrvex(QWidget* parent = nullptr);
    ~TMemoOrvex() override;

    // Replaces all lines at once; each line is Shift-JIS bytes without its line end.
    void setLines(const QList<QByteArray>& lines);
    // The same from lines already held in one buffer, which the view takes over.
    void setBlock(CachedPage::Block block);
    QList<QByteArray> lines() const { return m_layout.text().toLines(); }

    // The held lines, each followed by CR LF, exactly as given.
    QByteArray wholeText() const;

    // Display lines as wrapped on screen, an empty last one not counted, each at most 4096 bytes.
    int displayLineCount() const;
    QByteArray displayLine(int index) const;

    // Held line `index` as shown: control bytes as themselves, unreadable bytes as U+FFFD.
    QString lineText(qsizetype index) const;

    TMemoMargin& Margin() { return m_margin; }
    bool HideCaret() const { return m_hideCaret; }
    void setHideCaret(bool hide) { m_hideCaret = hide; }

    // Edges as the formatting rectangle of a Windows edit control: left, top, right, bottom
    // (right and bottom exclusive), in pixels of the viewport before any margin.
    QRect FormatRect() const { return m_formatRect; }

    // Where the text is laid out and painted, in viewport pixels.
    QRect textRect() const;

    bool hasSelection() const { return m_anchor != m_caret; }
    // The selected lines decoded and joined by LF.
    QString selectedText() const;
    void selectAll();
    void copy() const;

    // One zoom step of the font, as the settings' even heights go; the size last set from
    // outside (the settings, the font chooser) is what resetZoom() goes back to.
    void zoom(bool larger);
    void resetZoom();

    // The caret as drawn, in viewport pixels; empty while none is shown.
    QRect caretRect() const;

    // Display only: the display lines of changed lines get a tint and a mark in the margin, and
    // a thin rule stands where lines were removed. The text, lines, save and print stay as they
    // are; a new text clears the marks.
    void setChangeMarks(LineChanges changes);
    const LineChanges& changeMarks() const { return m_changes; }
    // The soft yellow, mixed toward the background as far as the text on it needs to keep a
    // contrast of 4.5:1 (a dark palette's light text); the application's palette by default.
    static QColor changedLineColor(const QPalette& palette = QPalette());
    static QColor removedRuleColor() { return QColor(176, 0, 0); }

    const CachedPage::Block& block() const { return m_layout.text(); }
    // The selection's ends in text order.
    std::pair<MemoLayout::Position, MemoLayout::Position> selection() const
    {
        return std::minmax(m_anchor, m_caret);
    }
    // Selects bytes [from, to) of held line `line` and scrolls them into view.
    void selectInLine(qsizetype line, qsizetype from, qsizetype to);
    // While a find bar has the focus its match stays visible in the view.
    void setSelectionShownUnfocused(bool shown);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class TMemoMargin;
    friend class MemoOrvexAccessible;
    using Position = MemoLayout::Position;
    using Segment = MemoLayout::Segment;

    void applyFormatRect();
    void recomputeFormatRect();
    QRect defaultFormatRect() const;

    void fontChanged();
    qint64 layoutWidth() const;
    void relayout(bool keepTop);
    void completeLayout();
    void updateScrollBar();

    Position positionAt(QPoint point) const;
    // Character boundaries [begin, end) of the word around a place: a run of non-blanks.
    std::pair<qsizetype, qsizetype> wordAt(Position pos) const;
    void setSelection(Position anchor, Position caret);
    void moveCaret(Position pos, bool keepAnchor);
    // Moves the caret as the key of a standard text control does; false for a key that moves nothing.
    bool navigate(const QKeyEvent* event);
    // The display line the caret stands on: at the end of a wrapped one, or at the next one's start.
    qsizetype caretDisplayIndex() const;
    void ensureDisplayLineVisible(qsizetype index);
    void notifySelection(Position oldAnchor, Position oldCaret);
    void updateDisplayRange(qsizetype from, qsizetype to);
    // The rectangle of a place's character in viewport pixels, and scrolling it into view.
    QRect characterRect(Position pos) const;
    void ensureVisible(Position pos);
    void autoScroll();
    // The rows of the text area across the whole width: what scrolls, the change marks included.
    QRect scrolledBand() const;

    MemoLayout m_layout;
    TMemoMargin m_margin;
    bool m_hideCaret = true;
    bool m_caretHidden = true;
    QRect m_formatRect;
    bool m_formatRectSet = false;
    // Whether the scroll range counts every display line, and whether its completion is on the way.
    bool m_rangeComplete = true;
    bool m_completionPosted = false;

    QFont m_font;
    int m_unzoomedPixels = 0;
    bool m_zooming = false;
    int m_wheelZoom = 0; // the part of a wheel notch not yet turned into a step
    int m_lineHeight = 1;
    int m_ascent = 0;

    Position m_anchor;
    Position m_caret;
    // The caret stands after the last character of a wrapped display line (End, or Up and Down to
    // past a line's end), not at the start of the next one, which has the same offset.
    bool m_caretAtLineEnd = false;
    // Where Up, Down, PageUp and PageDown keep the caret across lines, in 1/64 px; -1 when not moving so.
    qint64 m_goalX = -1;
    bool m_dragging = false;
    QPoint m_dragPoint;
    QTimer m_autoScrollTimer;

    LineChanges m_changes;
    bool m_selectionShownUnfocused = false;
    void paintChangeMarks(QPainter& painter, const QRect& clip, qint64 first, qint64 last) const;
};
