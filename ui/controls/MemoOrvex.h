#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QList>
#include <QRect>
#include <QTimer>

#include <array>
#include <compare>
#include <vector>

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
    const QList<QByteArray>& lines() const { return m_lines; }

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

    // The caret as drawn, in viewport pixels; empty while none is shown.
    QRect caretRect() const;

protected:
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
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class TMemoMargin;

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

    void applyFormatRect();
    void recomputeFormatRect();
    QRect defaultFormatRect() const;

    void fontChanged();
    int advance(char16_t unit) const;
    int measure(char16_t unit) const;
    int wrap(QByteArrayView line, qint64 width, QList<qsizetype>* starts) const;
    bool fits(QByteArrayView line, qint64 width) const;
    qint64 wrapWidth() const;
    void ensureLayout() const;
    void relayout(bool keepTop);
    void updateScrollBar();
    const QList<qsizetype>& lineStarts(qsizetype line) const;
    Segment segment(qsizetype displayIndex) const;
    qsizetype displayIndexOf(Position pos) const;
    qint64 xOf(const Segment& seg, qsizetype offset) const;
    QString segmentText(const Segment& seg, std::vector<qint64>* xs) const;

    Position positionAt(QPoint point) const;
    void moveCaret(Position pos, bool keepAnchor);
    void updateDisplayRange(qsizetype from, qsizetype to);
    void autoScroll();

    QList<QByteArray> m_lines;
    TMemoMargin m_margin;
    bool m_hideCaret = true;
    bool m_caretHidden = true;
    QRect m_formatRect;
    bool m_formatRectSet = false;

    // Font metrics in 1/64 px; advances cached per UTF-16 unit, -1 while not yet measured.
    QFont m_font;
    QFontMetricsF m_metrics { QFont() };
    mutable std::vector<int> m_advances;
    // The same advances looked up by byte and by lead/trail pair, for the pass over all lines.
    mutable std::array<int, 256> m_byteAdvances {};
    mutable std::vector<int> m_pairAdvances;
    int m_lineHeight = 1;
    int m_ascent = 0;
    int m_tabWidth = 1;

    // First display line of each held line plus the total at the end, for m_layoutWidth.
    mutable std::vector<int> m_displayStarts;
    mutable qint64 m_layoutWidth = -1;
    mutable bool m_layoutValid = false;
    // Byte offsets where the display lines of a wrapped held line start, filled as they are painted.
    mutable QHash<qsizetype, QList<qsizetype>> m_wrapCache;

    Position m_anchor;
    Position m_caret;
    bool m_dragging = false;
    QPoint m_dragPoint;
    QTimer m_autoScrollTimer;
};
