#pragma once

#include <QByteArray>
#include <QFont>
#include <QList>
#include <QPlainTextEdit>
#include <QRect>
#include <QTimer>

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

// Read-only view of Shift-JIS lines: holds the bytes, shows them decoded, reads bytes back.
class TMemoOrvex : public QPlainTextEdit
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

    TMemoMargin& Margin() { return m_margin; }
    bool HideCaret() const { return m_hideCaret; }
    void setHideCaret(bool hide) { m_hideCaret = hide; }

    // Edges as the formatting rectangle of a Windows edit control: left, top, right, bottom
    // (right and bottom exclusive), in pixels of the text area before any margin.
    QRect FormatRect() const { return m_formatRect; }

    // True while lines given to setLines() are still being added to the document in the background.
    bool isFilling() const { return m_filled < m_lines.size(); }
    // Adds every line still pending to the document at once.
    void ensureFilled();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class TMemoMargin;
    void applyFormatRect();
    void recomputeFormatRect();
    QSize defaultAreaSize() const;
    int documentMargin() const;
    void fillSome();
    void appendLines(qsizetype end);
    void updateDisplayStarts() const;

    QList<QByteArray> m_lines;
    TMemoMargin m_margin;
    bool m_hideCaret = true;
    QRect m_formatRect;
    bool m_formatRectSet = false;
    int m_caretWidth = 1;

    // Lines [0, m_filled) are in the document; the timer adds the rest in slices.
    qsizetype m_filled = 0;
    QTimer m_fillTimer;

    // First display line of each held line, valid for the layout width and font it was built at.
    mutable QList<int> m_displayStarts;
    mutable quint64 m_displayGeneration = 0;
    mutable qreal m_displayWidth = -1;
    mutable QFont m_displayFont;
    quint64 m_generation = 1;
};
