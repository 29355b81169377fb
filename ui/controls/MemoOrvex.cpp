/*
 * Shows read-only Shift-JIS text in a scroll area, wrapped to the text rectangle, with selection,
 * copying, zoom and marks for changed lines. The text goes into m_layout, which wraps it only as
 * far as asked; updateScrollBar() turns its line count, or an estimate until completeLayout() has
 * run, into a scroll range in pixels. Heights are whole pixels, while widths inside the layout are
 * 1/64 px and are divided back when drawn. Key and mouse moves end in setSelection(), which
 * repaints the lines concerned and tells screen readers. A changed font, margin or size needs its
 * metrics or rectangle updated first and relayout() after that.
 */
#include "ui/controls/MemoOrvex.h"

#include "core/FontHeight.h"
#include "core/SjisCodec.h"
#include "ui/controls/MemoOrvexAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Caps only the copy that displayLine() hands out; wrapping and painting do not use it.
constexpr qsizetype maxDisplayLineBytes = 4096;
// Gap between the viewport's edge and the default text area, as a plain text edit keeps.
constexpr int defaultInset = 4;
// Advances are kept in 1/64 px so that wrapping, painting and hit tests add up exactly alike.
constexpr int subPixels = 64;

// The codec reads unsigned bytes, since a lead byte above 0x7F would be negative in a signed char.
// The pointer is borrowed and lasts only as long as the held text.
inline const uchar* bytesOf(QByteArrayView line)
{
    return reinterpret_cast<const uchar*>(line.data());
}

// QFont::pixelSize() is -1 for a font set in points; QFontInfo then gives the pixels it resolves
// to.
int pixelSizeOf(const QFont& font)
{
    return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
}

// Only the ASCII space and the tab end a word; the full-width space does not.
bool isBlank(char16_t u)
{
    return u == u' ' || u == u'\t';
}

// WCAG's relative luminance and contrast ratio, 1:1 to 21:1.
double luminance(const QColor& c)
{
    // Undoes the sRGB curve, because the weights below apply to linear light and not to the stored
    // channel values.
    const auto linear
        = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    // The order of the colours does not matter. Black and white give (1 + 0.05) / (0 + 0.05) = 21,
    // and the 0.05 also keeps the divisor above zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// None means that the key is not a caret key: event() then leaves it to shortcuts and navigate()
// returns false.
enum class CaretMove {
    None,
    Left,
    Right,
    Up,
    Down,
    PageUp,
    PageDown,
    LineStart,
    LineEnd,
    TextStart,
    TextEnd
};

// The keys of a standard multi-line text control, with or without Shift, on the main keys or the keypad's.
CaretMove caretMoveOf(const QKeyEvent* event)
{
    // Shift is masked out because it changes only whether the selection extends, which navigate()
    // reads by itself; so Ctrl+Shift+Home is still TextStart.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    if (mods == Qt::ControlModifier) {
        if (event->key() == Qt::Key_Home)
            return CaretMove::TextStart;
        if (event->key() == Qt::Key_End)
            return CaretMove::TextEnd;
        return CaretMove::None;
    }
    // Any other modifier, as in Alt+Left, leaves the key to shortcuts and the base class.
    if (mods != Qt::NoModifier)
        return CaretMove::None;
    switch (event->key()) {
    case Qt::Key_Left:
        return CaretMove::Left;
    case Qt::Key_Right:
        return CaretMove::Right;
    case Qt::Key_Up:
        return CaretMove::Up;
    case Qt::Key_Down:
        return CaretMove::Down;
    case Qt::Key_PageUp:
        return CaretMove::PageUp;
    case Qt::Key_PageDown:
        return CaretMove::PageDown;
    case Qt::Key_Home:
        return CaretMove::LineStart;
    case Qt::Key_End:
        return CaretMove::LineEnd;
    default:
        return CaretMove::None;
    }
}

} // namespace

// Moves the rectangle's edge by the change in the gap, so repeated calls do not add up: with the
// edge at 4, a gap of 10 puts it at 14, and a later gap of 3 puts it at 14 + 3 - 10 = 7. Negative
// gaps are ignored.
void TMemoMargin::setTop(int v)
{
    if (v == m_top || v < 0)
        return;
    // Needs the old m_top, so the field is overwritten only afterwards.
    m_owner->m_formatRect.setTop(m_owner->m_formatRect.top() + v - m_top);
    m_top = v;
    m_owner->applyFormatRect();
}

// Works as setTop() does, but changes the text width, so the lines wrap anew.
void TMemoMargin::setLeft(int v)
{
    if (v == m_left || v < 0)
        return;
    m_owner->m_formatRect.setLeft(m_owner->m_formatRect.left() + v - m_left);
    m_left = v;
    m_owner->applyFormatRect();
}

// A larger gap moves this edge up, hence the subtraction: an edge at 100 goes to 92 when the gap
// grows from 0 to 8.
void TMemoMargin::setBottom(int v)
{
    if (v == m_bottom || v < 0)
        return;
    m_owner->m_formatRect.setBottom(m_owner->m_formatRect.bottom() - (v - m_bottom));
    m_bottom = v;
    m_owner->applyFormatRect();
}

// The edge moves left as the gap grows, which narrows the text and wraps it anew.
void TMemoMargin::setRight(int v)
{
    if (v == m_right || v < 0)
        return;
    m_owner->m_formatRect.setRight(m_owner->m_formatRect.right() - (v - m_right));
    m_right = v;
    m_owner->applyFormatRect();
}

TMemoOrvex::TMemoOrvex(QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_margin(this)
{
    MemoOrvexAccessible::install();
    m_formatRect.setCoords(0, 0, 0, 0);
    setFocusPolicy(Qt::ClickFocus);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is there at all times keeps the viewport's width, and so the wrapping,
    // independent of how long the text is.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::IBeamCursor);
    m_autoScrollTimer.setInterval(50);
    connect(&m_autoScrollTimer, &QTimer::timeout, this, &TMemoOrvex::autoScroll);
    // The size resetZoom() goes back to; changeEvent() renews it when the font changes other than
    // by zoom().
    m_unzoomedPixels = pixelSizeOf(font());
    // A scroll, from a key or from the window, needs the whole page laid out first: the new range
    // would put back the position the action has just set, and the end moves.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (m_rangeComplete)
            return;
        QScrollBar* bar = verticalScrollBar();
        // At this signal the slider position is already the one asked for, but the bar's value has
        // not followed yet, so the position can still be corrected here.
        const int position = bar->sliderPosition();
        completeLayout();
        // A jump to the end was aimed at the short estimated range, so it is aimed again at the
        // new maximum; other actions keep the position they asked for.
        bar->setSliderPosition(action == QAbstractSlider::SliderToMaximum ? bar->maximum() : position);
    });
    // Sets the advances and the line height, which layout and scrolling need before the first text
    // or resize comes.
    fontChanged();
}

TMemoOrvex::~TMemoOrvex() = default;

void TMemoOrvex::setLines(const QList<QByteArray>& lines)
{
    setBlock(CachedPage::Block::fromLines(lines));
}

void TMemoOrvex::setBlock(CachedPage::Block block)
{
    // A screen reader hears the old text go and the new one come; decoded only while one listens.
    const bool told = QAccessible::isActive();
    // Has to be read before setText() replaces the old text.
    const QString removed = told ? MemoOrvexAccessible::toldText(m_layout) : QString();
    m_layout.setText(std::move(block));
    // The marks are indexes into the old text's held lines, so they cannot outlive it.
    m_changes = {};
    m_anchor = m_caret = {};
    // The first screen is painted before the rest of the page is laid out (completeLayout).
    m_layout.setWidth(layoutWidth());
    // The range comes from the estimate here if the layout is not complete; paintEvent() then
    // posts the rest of the work.
    updateScrollBar();
    verticalScrollBar()->setValue(0);
    viewport()->update();
    if (told) {
        QAccessibleTextUpdateEvent event(this, 0, removed, MemoOrvexAccessible::toldText(m_layout));
        QAccessible::updateAccessibility(&event);
    }
}

// Gives the held bytes undecoded, with CRLF after each line including the last, unlike
// selectedText(), which decodes and puts LF only between lines.
QByteArray TMemoOrvex::wholeText() const
{
    const CachedPage::Block& text = m_layout.text();
    QByteArray whole;
    // The two extra bytes a line are for its CRLF, so that the appends need not grow the buffer.
    whole.reserve(text.bytes.size() + 2 * text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        whole.append(text.line(i));
        whole.append("\r\n", 2);
    }
    return whole;
}

// Takes over the widget's font for drawing and measuring but does not wrap anything; changeEvent()
// calls relayout() right after it.
void TMemoOrvex::fontChanged()
{
    m_font = font();
    // Without kerning or shaping a string is drawn as wide as its characters' advances add up to.
    m_font.setKerning(false);
    // Adds the flag to the strategy already set, so the font's other preferences stay.
    m_font.setStyleStrategy(QFont::StyleStrategy(m_font.styleStrategy() | QFont::PreferNoShaping));
    const QFontMetricsF metrics(m_font);
    // The metrics are captured by value because the layout keeps the function after this method
    // returns. Each advance is rounded once, e.g. 7.3 px to 467 units, so later sums are exact
    // integers.
    m_layout.setAdvance(
        [metrics](char16_t unit) { return qRound(metrics.horizontalAdvance(QChar(unit)) * subPixels); });
    const QFontMetrics whole(m_font);
    // At least 1, since scroll positions are divided by it.
    m_lineHeight = std::max(1, whole.lineSpacing());
    m_ascent = whole.ascent();
}

void TMemoOrvex::relayout(bool keepTop)
{
    // Stays -1 when there is no line to go back to; the scroll position is then left to the new
    // range.
    qsizetype topLine = -1;
    // The held line at the top is looked up in the layout as it was, before the new one is built.
    if (keepTop && m_layout.isLaidOut() && m_layout.lineCount() > 0)
        topLine = m_layout.segment(verticalScrollBar()->value() / m_lineHeight).line;
    m_layout.setWidth(layoutWidth());
    // Called for its effect: counting lays out all lines, so that updateScrollBar() gets the final
    // range and the setValue() below is not cut short by an estimate.
    m_layout.displayLineCount();
    updateScrollBar();
    // The top held line goes back to the top by its first display line: if that is now number 14
    // at 16 px a line, the value is 224. The product is taken in 64 bits and capped, as the bar
    // holds an int.
    if (topLine >= 0)
        verticalScrollBar()->setValue(
            int(std::min<qint64>(qint64(m_layout.firstDisplayLine(topLine)) * m_lineHeight, INT_MAX)));
    viewport()->update();
}

// At least one pixel, even where the viewport is smaller than its insets; 300 px become 19200
// units.
qint64 TMemoOrvex::layoutWidth() const
{
    return qint64(std::max(1, textRect().width())) * subPixels;
}

void TMemoOrvex::completeLayout()
{
    // Cleared before the early return too, so that the next text can post its own completion even
    // if a key or a scroll has finished this one first.
    m_completionPosted = false;
    if (m_rangeComplete)
        return;
    m_layout.displayLineCount();
    updateScrollBar();
}

void TMemoOrvex::updateScrollBar()
{
    // Until the layout is complete the range is short rather than long, so no scroll lands past the end.
    m_rangeComplete = m_layout.isComplete();
    const int lines = m_rangeComplete ? m_layout.displayLineCount() : m_layout.displayLineEstimate();
    // The range is in pixels: 100 lines of 16 px with a page of 400 px scroll from 0 to 1200, and
    // a text shorter than the page gets 0 to 0.
    const qint64 height = qint64(lines) * m_lineHeight;
    const int page = std::max(1, textRect().height());
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, int(std::clamp<qint64>(height - page, 0, INT_MAX)));
    bar->setPageStep(page);
    bar->setSingleStep(m_lineHeight);
}

// Lays out the whole text if that has not been done yet, so it can be slow on a long new page.
int TMemoOrvex::displayLineCount() const
{
    return m_layout.displayLineCount();
}

// Returns undecoded bytes, and empty ones for an index outside the text, which looks the same as
// an empty line.
QByteArray TMemoOrvex::displayLine(int index) const
{
    if (!m_layout.hasDisplayLine(index))
        return {};
    const Segment seg = m_layout.segment(index);
    // The copy is the caller's own and stays valid when the text is replaced.
    return m_layout.line(seg.line)
        .sliced(seg.begin, std::min(seg.end - seg.begin, maxDisplayLineBytes))
        .toByteArray();
}

// An index out of range gives an empty string, as an empty line does.
QString TMemoOrvex::lineText(qsizetype index) const
{
    if (index < 0 || index >= m_layout.lineCount())
        return {};
    const QByteArrayView line = m_layout.line(index);
    return SjisCodec::decode(line, 0, line.size());
}

QString TMemoOrvex::selectedText() const
{
    // The anchor lies after the caret when the selection was made backwards; places compare by
    // line and then by offset.
    return m_layout.text(std::min(m_anchor, m_caret), std::max(m_anchor, m_caret));
}

void TMemoOrvex::selectAll()
{
    const qsizetype n = m_layout.lineCount();
    if (n == 0)
        return;
    // The anchor goes to the start and the caret after the last character, without scrolling to
    // it.
    setSelection({}, { n - 1, m_layout.line(n - 1).size() });
}

void TMemoOrvex::copy() const
{
    // Without a selection the clipboard keeps what it holds.
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

QRect TMemoOrvex::defaultFormatRect() const
{
    // The viewport inside the inset, then the gaps. Right and bottom are taken as right - left and
    // bottom - top on purpose, so they move in by the left and top insets as well: the text width
    // of the original control, which wraps the pages where their members are used to.
    const QSize area = viewport()->size();
    const QRect r(QPoint(defaultInset, defaultInset),
        QPoint(area.width() - defaultInset, area.height() - defaultInset));
    QRect rect;
    // In a viewport 400 px wide without gaps, r runs from 4 to 396, this rectangle from 4 to 392,
    // and textRect() makes 4 to 391 of it, 388 px of text.
    rect.setCoords(r.left() + m_margin.Left(), r.top() + m_margin.Top(),
        r.right() - r.left() - m_margin.Right(), r.bottom() - r.top() - m_margin.Bottom());
    return rect;
}

// The format rectangle's right and bottom lie just past the text, while QRect's own corners are
// inclusive, hence the - 1.
QRect TMemoOrvex::textRect() const
{
    const QRect r = m_formatRectSet ? m_formatRect : defaultFormatRect();
    return QRect(QPoint(r.left(), r.top()), QPoint(r.right() - 1, r.bottom() - 1));
}

// Builds the rectangle from the viewport and all four gaps, so gaps set before the first resize
// count from here on.
void TMemoOrvex::recomputeFormatRect()
{
    m_formatRect = defaultFormatRect();
    m_formatRectSet = true;
}

void TMemoOrvex::applyFormatRect()
{
    // Before the first resize there is no default rectangle to measure the gaps against.
    if (!m_formatRectSet)
        return;
    relayout(true);
}

// The character's cell in viewport coordinates, which may lie off screen. An empty text gives an
// empty rectangle.
QRect TMemoOrvex::characterRect(Position pos) const
{
    if (m_layout.lineCount() == 0)
        return {};
    const QRect tr = textRect();
    const qsizetype index = m_layout.displayIndexOf(pos);
    const Segment seg = m_layout.segment(index);
    const qint64 x0 = m_layout.xOf(seg, pos.offset);
    // At the end of a display line there is no character to measure, so a blank's width stands in.
    qint64 x1 = x0 + m_layout.advance(u' ');
    if (pos.offset < seg.end) {
        // The glyph tells how many bytes the character takes, so x1 is where the next one starts.
        const SjisCodec::Glyph g
            = SjisCodec::at(bytesOf(m_layout.line(seg.line)), pos.offset, m_layout.line(seg.line).size());
        x1 = m_layout.xOf(seg, pos.offset + g.size);
    }
    const qint64 y = tr.top() + qint64(index) * m_lineHeight - verticalScrollBar()->value();
    const int left = int(tr.left() + x0 / subPixels);
    // Halving the int range leaves room for adding the height without overflow. The width is
    // rounded up: from 100 to 200 units the left is 1 px and the width 163 / 64 = 2 px.
    return QRect(left, int(std::clamp<qint64>(y, INT_MIN / 2, INT_MAX / 2)),
        std::max(1, int((x1 - x0 + subPixels - 1) / subPixels)), m_lineHeight);
}

void TMemoOrvex::ensureVisible(Position pos)
{
    if (m_layout.lineCount() == 0)
        return;
    ensureDisplayLineVisible(m_layout.displayIndexOf(pos));
}

void TMemoOrvex::ensureDisplayLineVisible(qsizetype index)
{
    const QRect tr = textRect();
    const qint64 top = qint64(index) * m_lineHeight;
    QScrollBar* bar = verticalScrollBar();
    if (top < bar->value())
        bar->setValue(int(top));
    else if (top + m_lineHeight > bar->value() + tr.height())
        bar->setValue(int(std::min<qint64>(top + m_lineHeight - tr.height(), INT_MAX)));
}

// An empty rectangle means there is no caret to draw: no focus, hidden, no text, or scrolled out
// of view.
QRect TMemoOrvex::caretRect() const
{
    if (!hasFocus() || m_caretHidden || m_layout.lineCount() == 0)
        return {};
    QRect r;
    // Where a line wraps, one offset is both the end of a display line and the start of the next;
    // m_caretAtLineEnd picks the upper one, which characterRect() cannot know.
    if (!m_caretAtLineEnd) {
        r = characterRect(m_caret);
    } else {
        // After the last character of the display line above the one the offset starts.
        const qsizetype index = caretDisplayIndex();
        const Segment seg = m_layout.segment(index);
        const QRect tr = textRect();
        const qint64 y = tr.top() + qint64(index) * m_lineHeight - verticalScrollBar()->value();
        r = QRect(int(tr.left() + m_layout.xOf(seg, seg.end) / subPixels),
            int(std::clamp<qint64>(y, INT_MIN / 2, INT_MAX / 2)), 1, m_lineHeight);
    }
    if (r.top() < -m_lineHeight || r.top() > viewport()->height())
        return {};
    return QRect(r.left(), r.top(), 1, m_lineHeight);
}

void TMemoOrvex::paintEvent(QPaintEvent* event)
{
    // The rest of a new page is laid out once its first screen is on the way.
    if (!m_rangeComplete && !m_completionPosted) {
        m_completionPosted = true;
        QTimer::singleShot(0, this, &TMemoOrvex::completeLayout);
    }
    const QRect tr = textRect();
    const QRect clip = event->rect() & tr;
    if (clip.isEmpty() || m_layout.lineCount() == 0)
        return;
    QPainter painter(viewport());
    painter.setClipRect(clip);
    painter.setFont(m_font);

    const qint64 value = verticalScrollBar()->value();
    // Only lines that touch the clip are drawn. With value 40, 16 px lines and a clip starting at
    // the text's top, the first is 40 / 16 = 2, drawn 8 px above the edge and cut there.
    const qint64 first = std::max<qint64>(0, (value + clip.top() - tr.top()) / m_lineHeight);
    const qint64 last = (value + clip.bottom() - tr.top()) / m_lineHeight;
    const bool showSelection = (hasFocus() || m_selectionShownUnfocused) && hasSelection();
    const Position selFrom = std::min(m_anchor, m_caret);
    const Position selTo = std::max(m_anchor, m_caret);
    const QPalette& pal = palette();
    const int space = m_layout.advance(u' ');
    std::vector<qint64> xs;

    // Tabs are skipped, as their width is already in xs; each stretch between them is drawn as one
    // string at its own start. xs must belong to the text passed in.
    const auto drawRuns = [&](const QString& text, qreal y) {
        for (qsizetype from = 0; from < text.size();) {
            qsizetype to = text.indexOf(u'\t', from);
            if (to < 0)
                to = text.size();
            if (to > from)
                painter.drawText(
                    QPointF(tr.left() + qreal(xs[from]) / subPixels, y), text.mid(from, to - from));
            from = to + 1;
        }
    };

    const QColor changedColor = changedLineColor(pal); // mixed once a paint, not once a line
    // hasDisplayLine() ends the loop at the text's end and, on a new page, lays out only what this
    // screen needs.
    for (qint64 d = first; d <= last && m_layout.hasDisplayLine(d); ++d) {
        const Segment seg = m_layout.segment(d);
        const int top = int(tr.top() + d * m_lineHeight - value);
        xs.clear();
        const QString text = m_layout.segmentText(seg, &xs);
        // The tint goes under the text, so it has to be filled first.
        if (m_changes.isChanged(seg.line))
            painter.fillRect(QRect(tr.left(), top, tr.width(), m_lineHeight), changedColor);
        painter.setPen(pal.color(QPalette::Text));
        drawRuns(text, top + m_ascent);
        if (!showSelection)
            continue;
        const Position segFrom { seg.line, seg.begin };
        const Position segTo { seg.line, seg.end };
        // The part of the selection that falls on this display line; if a is not before b, none of
        // its characters are selected.
        const Position a = std::max(selFrom, segFrom);
        const Position b = std::min(selTo, segTo);
        // The line end counts as selected where the selection runs on into the next held line.
        const bool lineEnd
            = seg.end == m_layout.line(seg.line).size() && selTo.line > seg.line && selFrom <= segTo;
        if (!(a < b) && !lineEnd)
            continue;
        // xs.back() is where the last character ends, so an empty line inside the selection still
        // shows a band one blank wide.
        const qint64 x0 = a < b ? m_layout.xOf(seg, a.offset) : xs.back();
        const qint64 x1 = (a < b ? m_layout.xOf(seg, b.offset) : xs.back()) + (lineEnd ? space : 0);
        const QRect band(
            int(tr.left() + x0 / subPixels), top, int((x1 - x0 + subPixels - 1) / subPixels), m_lineHeight);
        painter.fillRect(band, pal.color(QPalette::Highlight));
        // The whole text is drawn a second time in the highlight colour, cut to the band. Since it
        // starts at the same places as before, a partly covered line does not shift; restore()
        // brings the wider clip back for the next line.
        painter.save();
        painter.setClipRect(band & clip);
        painter.setPen(pal.color(QPalette::HighlightedText));
        drawRuns(text, top + m_ascent);
        painter.restore();
    }
    if (const QRect caret = caretRect(); !caret.isEmpty()) {
        // At the end of a full display line the caret stands just right of the text area.
        painter.setClipRect(event->rect() & scrolledBand());
        painter.fillRect(caret, pal.color(QPalette::Text));
    }
    if (m_changes.hasMarks()) {
        const QRect marksClip = event->rect() & scrolledBand();
        painter.setClipRect(marksClip);
        paintChangeMarks(painter, marksClip, first, last);
    }
}

// Expects removedBefore sorted, as it is searched by halves. An entry n puts a rule above held
// line n, and one equal to the line count puts it below the last line.
void TMemoOrvex::paintChangeMarks(QPainter& painter, const QRect& clip, qint64 first, qint64 last) const
{
    const QRect tr = textRect();
    const qint64 value = verticalScrollBar()->value();
    // A solid bar left of the text, so a change shows also where the tint cannot.
    const int markWidth = 3;
    // Leaves 2 px between bar and text where there is room: a text at 20 puts the bar at 15, while
    // one at 4 puts it at the edge, 0.
    const int markLeft = std::max(0, tr.left() - markWidth - 2);
    const QColor mark = palette().color(QPalette::Text);
    const std::vector<qsizetype>& removed = m_changes.removedBefore;
    const qsizetype lines = m_layout.lineCount();
    for (qint64 d = first; d <= last && m_layout.hasDisplayLine(d); ++d) {
        const Segment seg = m_layout.segment(d);
        const int top = int(tr.top() + d * m_lineHeight - value);
        if (m_changes.isChanged(seg.line))
            painter.fillRect(QRect(markLeft, top, markWidth, m_lineHeight) & clip, mark);
        const bool lastDisplay = seg.line == lines - 1 && seg.end == m_layout.line(seg.line).size();
        // Only the first display line of a wrapped held line gets the rule, since the removal lies
        // before the whole of it.
        if (seg.begin == 0 && std::binary_search(removed.begin(), removed.end(), seg.line))
            painter.fillRect(QRect(markLeft, top, tr.right() + 1 - markLeft, 1), removedRuleColor());
        if (lastDisplay && std::binary_search(removed.begin(), removed.end(), lines))
            painter.fillRect(
                QRect(markLeft, top + m_lineHeight - 1, tr.right() + 1 - markLeft, 1), removedRuleColor());
    }
}

// Fades the tint towards the background in steps of 5 percent and takes the strongest mix on which
// the text still has a contrast of 4.5.
QColor TMemoOrvex::changedLineColor(const QPalette& palette)
{
    const QColor tint(255, 236, 160);
    const QColor text = palette.color(QPalette::Text);
    const QColor base = palette.color(QPalette::Base);
    const auto mixed = [&](int percent) {
        // Works in either direction, as the difference may be negative; from 30 to 255 at 50
        // percent it gives 30 + 112 = 142.
        const auto channel = [percent](int from, int to) { return from + (to - from) * percent / 100; };
        return QColor(channel(base.red(), tint.red()), channel(base.green(), tint.green()),
            channel(base.blue(), tint.blue()));
    };
    for (int percent = 100; percent > 0; percent -= 5) {
        if (contrastRatio(text, mixed(percent)) >= 4.5)
            return mixed(percent);
    }
    return base; // a palette whose text does not stand out of its own background
}

// The marks refer to the text now held and setBlock() drops them, so they have to be set after the
// text.
void TMemoOrvex::setChangeMarks(LineChanges changes)
{
    // Taken before the replacement, so that clearing the last marks is told as well.
    const bool had = m_changes.hasMarks();
    m_changes = std::move(changes);
    viewport()->update();
    // A screen reader asks again for the runs of changed lines.
    if ((had || m_changes.hasMarks()) && QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::TextAttributeChanged);
        QAccessible::updateAccessibility(&event);
    }
}

// Offsets are bytes in the held line and are clamped to it; a line outside the text changes
// nothing.
void TMemoOrvex::selectInLine(qsizetype line, qsizetype from, qsizetype to)
{
    if (line < 0 || line >= m_layout.lineCount())
        return;
    completeLayout(); // the match may lie past what the first screen laid out
    const qsizetype size = m_layout.line(line).size();
    setSelection(
        { line, std::clamp<qsizetype>(from, 0, size) }, { line, std::clamp<qsizetype>(to, 0, size) });
    // The caret's end comes second, so it is the one in view if the match is taller than the page.
    ensureVisible(m_anchor);
    ensureVisible(m_caret);
}

void TMemoOrvex::setSelectionShownUnfocused(bool shown)
{
    if (shown == m_selectionShownUnfocused)
        return;
    m_selectionShownUnfocused = shown;
    viewport()->update();
}

void TMemoOrvex::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Must come before relayout(), which takes its width from this rectangle.
    recomputeFormatRect();
    relayout(true);
}

void TMemoOrvex::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // A font set from outside becomes the new unzoomed size; one set by zoom() must not, or
        // resetZoom() would have nothing to go back to.
        if (!m_zooming)
            m_unzoomedPixels = pixelSizeOf(font());
        fontChanged();
        relayout(true);
    }
}

void TMemoOrvex::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    m_caretHidden = m_hideCaret;
    viewport()->update();
}

void TMemoOrvex::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // Takes away the caret and, unless it is to be shown without focus, the selection.
    viewport()->update();
}

bool TMemoOrvex::event(QEvent* event)
{
    // The keys that move the caret are the view's while it has the focus, before any shortcut.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (caretMoveOf(key) != CaretMove::None) {
            // Accepting the override makes Qt send the key as an ordinary key press instead of
            // triggering a shortcut.
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TMemoOrvex::keyPressEvent(QKeyEvent* event)
{
    // Keys may lead anywhere in the text and scroll there, which needs the final range.
    completeLayout();
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (!navigate(event)) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

// The display line the caret is drawn on. If a held line of 20 bytes wraps at 10, offset 10
// belongs to the second display line, but with m_caretAtLineEnd set the first is returned.
qsizetype TMemoOrvex::caretDisplayIndex() const
{
    const qsizetype index = m_layout.displayIndexOf(m_caret);
    if (m_caretAtLineEnd && index > 0 && m_layout.segment(index).begin == m_caret.offset
        && m_layout.segment(index - 1).line == m_caret.line)
        return index - 1;
    return index;
}

// Returns false only for keys that do not move the caret; on an empty text a caret key does
// nothing but still counts as handled.
bool TMemoOrvex::navigate(const QKeyEvent* event)
{
    const CaretMove move = caretMoveOf(event);
    if (move == CaretMove::None)
        return false;
    const qsizetype lines = m_layout.lineCount();
    if (lines == 0)
        return true;
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const qsizetype index = caretDisplayIndex();
    const Segment here = m_layout.segment(index);
    const bool vertical = move == CaretMove::Up || move == CaretMove::Down || move == CaretMove::PageUp
        || move == CaretMove::PageDown;
    // A run of vertical moves keeps the x it started from, so going through a short line and on to
    // a long one returns to the same column. Any other move forgets it; -1 means none.
    if (!vertical)
        m_goalX = -1;
    else if (m_goalX < 0)
        m_goalX = m_caretAtLineEnd ? m_layout.xOf(here, here.end) : m_layout.xOf(here, m_caret.offset);
    const auto [from, to] = selection();
    Position pos = m_caret;
    bool atLineEnd = false;
    // A display line's end that is not its held line's end is also where the next one starts.
    const auto onLine = [&](qsizetype target) {
        const Segment seg = m_layout.segment(target);
        pos = m_layout.hitTest(seg, m_goalX);
        atLineEnd = pos.offset == seg.end && seg.end < m_layout.line(seg.line).size();
    };
    // Whole lines only, and at least one, so that paging moves on even in a very low view.
    const qsizetype pageLines = std::max(1, textRect().height() / m_lineHeight);
    switch (move) {
    case CaretMove::Left:
        // Without Shift a selection is first dropped at its start, and the caret does not go a
        // character further.
        pos = hasSelection() && !extend ? from : m_layout.previousCharacter(m_caret);
        break;
    case CaretMove::Right:
        pos = hasSelection() && !extend ? to : m_layout.nextCharacter(m_caret);
        break;
    case CaretMove::Up:
    case CaretMove::Down: {
        // On the first or the last display line the caret stays where it is.
        const qsizetype target = move == CaretMove::Up ? index - 1 : index + 1;
        if (target >= 0 && m_layout.hasDisplayLine(target))
            onLine(target);
        else
            atLineEnd = m_caretAtLineEnd;
        break;
    }
    case CaretMove::PageUp:
    case CaretMove::PageDown: {
        // The caret moves by a page and the view with it, so the caret keeps its place on screen.
        const qsizetype last = m_layout.displayLineCount() - 1;
        // The bar and the caret are limited separately: near the top the view stops at 0 while the
        // caret still goes to the first line.
        const qsizetype step = move == CaretMove::PageUp ? -pageLines : pageLines;
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(int(std::clamp<qint64>(qint64(bar->value()) + step * m_lineHeight, 0, INT_MAX)));
        onLine(std::clamp<qsizetype>(index + step, 0, last));
        break;
    }
    case CaretMove::LineStart:
        pos = { here.line, here.begin };
        break;
    case CaretMove::LineEnd:
        pos = { here.line, here.end };
        atLineEnd = here.end < m_layout.line(here.line).size();
        break;
    case CaretMove::TextStart:
        pos = {};
        break;
    case CaretMove::TextEnd:
        pos = { lines - 1, m_layout.line(lines - 1).size() };
        break;
    case CaretMove::None:
        break;
    }
    // setSelection() resets the goal and the line-end flag when a place changes, so both are put
    // in place only after it.
    const qint64 goalX = m_goalX;
    setSelection(extend ? m_anchor : pos, pos);
    m_goalX = goalX;
    // After a move the flag is false here, and where nothing moved it is still the old one, as
    // when End is pressed at a wrap already reached; a repaint is needed only if it differs.
    if (atLineEnd != m_caretAtLineEnd) {
        m_caretAtLineEnd = atLineEnd;
        if (!m_caretHidden)
            updateDisplayRange(index - 1, index + 1);
    }
    // Goes by the line the caret is drawn on, not by its offset alone, or the view could scroll
    // one line too far at a wrap.
    ensureDisplayLineVisible(caretDisplayIndex());
    return true;
}

void TMemoOrvex::contextMenuEvent(QContextMenuEvent* event)
{
    // The read-only part of an edit control's menu: copying is all a viewer offers.
    QMenu menu(this);
    QAction* copyItem = menu.addAction(QStringLiteral("コピー(&C)"), this, &TMemoOrvex::copy);
    copyItem->setEnabled(hasSelection());
    menu.addSeparator();
    menu.addAction(QStringLiteral("すべて選択(&A)"), this, &TMemoOrvex::selectAll)
        ->setEnabled(m_layout.lineCount() > 0);
    // Runs until the menu closes, so the menu may live on the stack.
    menu.exec(event->globalPos());
}

// A point below the text gives its end and one above gives its start; beside a line, hitTest()
// settles it.
TMemoOrvex::Position TMemoOrvex::positionAt(QPoint point) const
{
    const qsizetype n = m_layout.lineCount();
    if (n == 0)
        return {};
    const QRect tr = textRect();
    const qint64 y = verticalScrollBar()->value() + point.y() - tr.top();
    // The sign is tested first because division rounds towards zero: -5 / 16 is 0 and would pass
    // for the first line.
    if (y >= 0 && !m_layout.hasDisplayLine(y / m_lineHeight))
        return { n - 1, m_layout.line(n - 1).size() };
    const Segment seg = m_layout.segment(y < 0 ? 0 : y / m_lineHeight);
    if (y < 0)
        return { seg.line, seg.begin };
    return m_layout.hitTest(seg, qint64(point.x() - tr.left()) * subPixels);
}

// Byte range of the word at a place. In "ab cd" offset 4 gives 3 to 5, while offset 2, on the
// blank, gives the word before it, 0 to 2.
std::pair<qsizetype, qsizetype> TMemoOrvex::wordAt(Position pos) const
{
    const QByteArrayView line = m_layout.line(pos.line);
    const uchar* b = bytesOf(line);
    qsizetype begin = 0;
    qsizetype end = line.size();
    // Walks from the line's start, since the second byte of a Shift-JIS character can look like a
    // character of its own when read from the middle.
    for (qsizetype i = 0; i < line.size();) {
        const SjisCodec::Glyph g = SjisCodec::at(b, i, line.size());
        if (isBlank(g.unit)) {
            if (i >= pos.offset)
                return { begin, i };
            begin = i + 1;
        }
        i += g.size;
    }
    return { begin, end };
}

// Both ends are included, and values outside the view are cut off, so navigate() may pass index -
// 1 on the first line. The full width is repainted to cover the marks and a caret beside the text.
void TMemoOrvex::updateDisplayRange(qsizetype from, qsizetype to)
{
    const QRect tr = textRect();
    const qint64 value = verticalScrollBar()->value();
    const qint64 top = std::max<qint64>(0, tr.top() + qint64(from) * m_lineHeight - value);
    const qint64 bottom
        = std::min<qint64>(viewport()->height(), tr.top() + qint64(to + 1) * m_lineHeight - value);
    if (bottom > top)
        viewport()->update(QRect(0, int(top), viewport()->width(), int(bottom - top)));
}

void TMemoOrvex::setSelection(Position anchor, Position caret)
{
    const Position oldAnchor = m_anchor;
    const Position oldCaret = m_caret;
    // An unchanged selection repaints and tells nothing, and also leaves the line-end flag and the
    // goal as they were.
    if (anchor == oldAnchor && caret == oldCaret)
        return;
    const Position low = std::min({ oldAnchor, oldCaret, anchor, caret });
    const Position high = std::max({ oldAnchor, oldCaret, anchor, caret });
    const bool hadSelection = hasSelection();
    m_anchor = anchor;
    m_caret = caret;
    m_caretAtLineEnd = false;
    m_goalX = -1;
    if (m_layout.lineCount() == 0)
        return;
    // Only the lines between the old and the new ends of the selection change.
    if (hadSelection || hasSelection() || !m_caretHidden)
        updateDisplayRange(m_layout.displayIndexOf(low), m_layout.displayIndexOf(high));
    notifySelection(oldAnchor, oldCaret);
}

// Without keepAnchor both ends go to pos, which drops the selection.
void TMemoOrvex::moveCaret(Position pos, bool keepAnchor)
{
    setSelection(keepAnchor ? m_anchor : pos, pos);
}

void TMemoOrvex::notifySelection(Position oldAnchor, Position oldCaret)
{
    if (!QAccessible::isActive())
        return;
    if (oldCaret != m_caret) {
        // Screen readers count UTF-16 units over the whole decoded text, not bytes in a line.
        QAccessibleTextCursorEvent event(this, int(m_layout.characterOffset(m_caret)));
        QAccessible::updateAccessibility(&event);
    }
    // A selection that has just been dropped is told too, as an empty range.
    if (hasSelection() || oldAnchor != oldCaret) {
        const qint64 a = m_layout.characterOffset(m_anchor);
        const qint64 c = m_layout.characterOffset(m_caret);
        QAccessibleTextSelectionEvent event(this, int(std::min(a, c)), int(std::max(a, c)));
        event.setCursorPosition(int(c));
        QAccessible::updateAccessibility(&event);
    }
}

void TMemoOrvex::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    // With Shift the anchor stays, so the click extends the selection.
    moveCaret(positionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    m_dragging = true;
    m_dragPoint = event->position().toPoint();
}

void TMemoOrvex::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return QAbstractScrollArea::mouseMoveEvent(event);
    m_dragPoint = event->position().toPoint();
    moveCaret(positionAt(m_dragPoint), true);
    const QRect tr = textRect();
    // A pointer resting above or below the text sends no more moves, so the timer goes on
    // scrolling in their place.
    if (m_dragPoint.y() < tr.top() || m_dragPoint.y() > tr.bottom())
        m_autoScrollTimer.start();
    else
        m_autoScrollTimer.stop();
}

void TMemoOrvex::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseReleaseEvent(event);
    m_dragging = false;
    m_autoScrollTimer.stop();
}

void TMemoOrvex::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_layout.lineCount() == 0)
        return QAbstractScrollArea::mouseDoubleClickEvent(event);
    // The word is the run of non-blank characters around the click.
    const Position at = positionAt(event->position().toPoint());
    const auto [begin, end] = wordAt(at);
    setSelection({ at.line, begin }, { at.line, end });
    // Otherwise a small move with the button still down would pull the caret away from the word's
    // end.
    m_dragging = false;
}

void TMemoOrvex::zoom(bool larger)
{
    const int pixels = pixelSizeOf(font());
    // The helper is given the size as a negative height, and the result is negated back to pixels.
    const int zoomed = -FontHeightZoomed(-pixels, larger, logicalDpiY());
    if (zoomed == pixels)
        return;
    QFont f = font();
    f.setPixelSize(zoomed);
    // setFont() delivers the font change before it returns, so changeEvent() sees the flag while
    // it is set.
    m_zooming = true;
    setFont(f);
    m_zooming = false;
}

void TMemoOrvex::resetZoom()
{
    if (m_unzoomedPixels <= 0 || pixelSizeOf(font()) == m_unzoomedPixels)
        return;
    QFont f = font();
    f.setPixelSize(m_unzoomedPixels);
    // Needs no m_zooming: changeEvent() then merely stores the same size again.
    setFont(f);
}

void TMemoOrvex::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        // A part of a notch left from an earlier Ctrl turn must not count towards the next one.
        m_wheelZoom = 0;
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // A notch is 120; finer wheels add up to one.
    m_wheelZoom += event->angleDelta().y();
    // Three steps of 50 make 150: one zoom, with 30 kept for the next event.
    for (; m_wheelZoom >= 120; m_wheelZoom -= 120)
        zoom(true);
    for (; m_wheelZoom <= -120; m_wheelZoom += 120)
        zoom(false);
    event->accept();
}

void TMemoOrvex::autoScroll()
{
    const QRect tr = textRect();
    const int y = m_dragPoint.y();
    // The further the pointer is outside, the faster it scrolls, up to three lines a tick: 100 px
    // below with 16 px lines moves 48 px.
    const int step = y < tr.top() ? y - tr.top() : y > tr.bottom() ? y - tr.bottom() : 0;
    if (step == 0) {
        m_autoScrollTimer.stop();
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + std::clamp(step, -3 * m_lineHeight, 3 * m_lineHeight));
    // The pointer has not moved but the text under it has, so the place is looked up again.
    moveCaret(positionAt(m_dragPoint), true);
}

// The text's height over the viewport's full width, so that the change marks on the left and a
// caret at the right edge are included.
QRect TMemoOrvex::scrolledBand() const
{
    const QRect tr = textRect();
    return QRect(0, tr.top(), viewport()->width(), tr.height());
}

// The horizontal part is ignored, since the text is wrapped to the width and the horizontal bar is
// off.
void TMemoOrvex::scrollContentsBy(int, int dy)
{
    // The text moves with the marks beside it; the gaps above and below stay blank.
    viewport()->scroll(0, dy, scrolledBand());
}

// Its meta-object code lives here, not in the library's shared one, so that a program using only
// the view links only the view.
#include "moc_MemoOrvex.cpp"
