#include "MemoOrvex.h"

#include "SjisGlyphs.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <array>
#include <climits>

namespace {

constexpr qsizetype maxDisplayLineBytes = 4096;
// Gap between the viewport's edge and the default text area, as a plain text edit keeps.
constexpr int defaultInset = 4;
// Advances are kept in 1/64 px so that wrapping, painting and hit tests add up exactly alike.
constexpr int subPixels = 64;
constexpr qsizetype wrapCacheLimit = 4096;

// Byte and pair advance table entries that are not advances.
constexpr int notMeasured = -1;
constexpr int leadByte = -2;
constexpr int tabByte = -3;
constexpr int splitPair = -2;

inline const uchar* bytesOf(QByteArrayView line)
{
    return reinterpret_cast<const uchar*>(line.data());
}

bool isBlank(char16_t u)
{
    return u == u' ' || u == u'\t';
}

} // namespace

void TMemoMargin::setTop(int v)
{
    if (v == m_top || v < 0)
        return;
    m_owner->m_formatRect.setTop(m_owner->m_formatRect.top() + v - m_top);
    m_top = v;
    m_owner->applyFormatRect();
}

void TMemoMargin::setLeft(int v)
{
    if (v == m_left || v < 0)
        return;
    m_owner->m_formatRect.setLeft(m_owner->m_formatRect.left() + v - m_left);
    m_left = v;
    m_owner->applyFormatRect();
}

void TMemoMargin::setBottom(int v)
{
    if (v == m_bottom || v < 0)
        return;
    m_owner->m_formatRect.setBottom(m_owner->m_formatRect.bottom() - (v - m_bottom));
    m_bottom = v;
    m_owner->applyFormatRect();
}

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
    m_formatRect.setCoords(0, 0, 0, 0);
    setFocusPolicy(Qt::ClickFocus);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::IBeamCursor);
    m_autoScrollTimer.setInterval(50);
    connect(&m_autoScrollTimer, &QTimer::timeout, this, &TMemoOrvex::autoScroll);
    fontChanged();
    m_displayStarts.assign(1, 0);
}

TMemoOrvex::~TMemoOrvex() = default;

void TMemoOrvex::setLines(const QList<QByteArray>& lines)
{
    m_lines = lines;
    m_anchor = m_caret = {};
    m_layoutValid = false;
    relayout(false);
    verticalScrollBar()->setValue(0);
}

QByteArray TMemoOrvex::wholeText() const
{
    qsizetype total = 0;
    for (const QByteArray& line : m_lines)
        total += line.size() + 2;
    QByteArray text;
    text.reserve(total);
    for (const QByteArray& line : m_lines) {
        text.append(line);
        text.append("\r\n", 2);
    }
    return text;
}

void TMemoOrvex::fontChanged()
{
    m_font = font();
    // Without kerning or shaping a string is drawn as wide as its characters' advances add up to.
    m_font.setKerning(false);
    m_font.setStyleStrategy(QFont::StyleStrategy(m_font.styleStrategy() | QFont::PreferNoShaping));
    m_metrics = QFontMetricsF(m_font);
    m_advances.assign(65536, notMeasured);
    const SjisGlyphs& t = SjisGlyphs::instance();
    for (int b = 0; b < 256; ++b)
        m_byteAdvances[b] = t.lead[b] ? leadByte : b == '\t' ? tabByte : notMeasured;
    m_pairAdvances.resize(65536);
    for (int code = 0; code < 65536; ++code)
        m_pairAdvances[code] = t.pair[code] ? notMeasured : splitPair;
    const QFontMetrics metrics(m_font);
    m_lineHeight = std::max(1, metrics.lineSpacing());
    m_ascent = metrics.ascent();
    m_tabWidth = std::max(subPixels, 8 * advance(u' '));
    m_layoutValid = false;
}

int TMemoOrvex::measure(char16_t unit) const
{
    const int a = std::max(0, qRound(m_metrics.horizontalAdvance(QChar(unit)) * subPixels));
    m_advances[unit] = a;
    return a;
}

inline int TMemoOrvex::advance(char16_t unit) const
{
    const int a = m_advances[unit];
    return a >= 0 ? a : measure(unit);
}

qint64 TMemoOrvex::wrapWidth() const
{
    return qint64(std::max(1, textRect().width())) * subPixels;
}

// Number of display lines of one held line; `starts` gets the byte offset of each.
// A line breaks after the last blank that fits, else before the character that does not fit.
int TMemoOrvex::wrap(QByteArrayView line, qint64 width, QList<qsizetype>* starts) const
{
    const SjisGlyphs& t = SjisGlyphs::instance();
    const uchar* b = bytesOf(line);
    const qsizetype n = line.size();
    const int space = advance(u' ');
    int count = 1;
    if (starts)
        starts->append(0);
    qsizetype start = 0;
    qsizetype afterBlank = -1;
    qint64 x = 0;
    for (qsizetype i = 0; i < n;) {
        const SjisGlyphs::Glyph g = t.at(b, i, n);
        if (isBlank(g.unit)) {
            // Blanks may hang past the edge, as in an edit control.
            x = g.unit == u' ' ? x + space : (x / m_tabWidth + 1) * m_tabWidth;
            afterBlank = ++i;
            continue;
        }
        const int a = advance(g.unit);
        if (x + a > width && i > start) {
            start = afterBlank > start ? afterBlank : i;
            ++count;
            if (starts)
                starts->append(start);
            i = start;
            x = 0;
            afterBlank = -1;
            continue;
        }
        x += a;
        i += g.size;
    }
    return count;
}

// Whether the line takes one display line: a quick pass on byte tables without break bookkeeping.
bool TMemoOrvex::fits(QByteArrayView line, qint64 width) const
{
    const uchar* b = bytesOf(line);
    const qsizetype n = line.size();
    int* byteAdvances = m_byteAdvances.data();
    int* pairAdvances = m_pairAdvances.data();
    qint64 x = 0;
    for (qsizetype i = 0; i < n;) {
        const uchar c = b[i];
        const int a = byteAdvances[c];
        if (a >= 0) {
            x += a;
            ++i;
            continue;
        }
        if (a == leadByte && i + 1 < n) {
            const int code = (c << 8) | b[i + 1];
            int p = pairAdvances[code];
            if (p == notMeasured)
                p = pairAdvances[code] = advance(SjisGlyphs::instance().pair[code]);
            if (p >= 0) {
                x += p;
                i += 2;
                continue;
            }
        }
        if (a == tabByte)
            x = (x / m_tabWidth + 1) * m_tabWidth;
        else if (a == notMeasured)
            x += byteAdvances[c] = advance(SjisGlyphs::instance().single[c]);
        else
            x += advance(SjisGlyphs::instance().single[c]);
        ++i;
    }
    return x <= width;
}

void TMemoOrvex::ensureLayout() const
{
    const qint64 width = wrapWidth();
    if (m_layoutValid && m_layoutWidth == width)
        return;
    m_wrapCache.clear();
    const qsizetype n = m_lines.size();
    // Counts first, turned into starts below.
    std::vector<int>& counts = m_displayStarts;
    counts.assign(n + 1, 0);
    const auto count = [&](qsizetype i) {
        const QByteArray& line = m_lines.at(i);
        return fits(line, width) ? 1 : wrap(line, width, nullptr);
    };
    for (qsizetype i = 0; i < n; ++i)
        counts[i] = count(i);
    qint64 total = 0;
    for (qsizetype i = 0; i <= n; ++i) {
        const int c = counts[i];
        counts[i] = int(std::min<qint64>(total, INT_MAX));
        total += c;
    }
    m_layoutWidth = width;
    m_layoutValid = true;
}

void TMemoOrvex::relayout(bool keepTop)
{
    qsizetype topLine = -1;
    // The held line at the top is looked up in the layout as it was, before the new one is built.
    const int oldCount = m_displayStarts.back();
    if (keepTop && m_layoutValid && oldCount > 0)
        topLine = segment(std::min(verticalScrollBar()->value() / m_lineHeight, oldCount - 1)).line;
    ensureLayout();
    updateScrollBar();
    if (topLine >= 0)
        verticalScrollBar()->setValue(
            int(std::min<qint64>(qint64(m_displayStarts[topLine]) * m_lineHeight, INT_MAX)));
    viewport()->update();
}

void TMemoOrvex::updateScrollBar()
{
    const qint64 height = qint64(m_displayStarts.back()) * m_lineHeight;
    const int page = std::max(1, textRect().height());
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, int(std::clamp<qint64>(height - page, 0, INT_MAX)));
    bar->setPageStep(page);
    bar->setSingleStep(m_lineHeight);
}

const QList<qsizetype>& TMemoOrvex::lineStarts(qsizetype line) const
{
    static const QList<qsizetype> unwrapped { 0 };
    if (m_displayStarts[line + 1] - m_displayStarts[line] <= 1)
        return unwrapped;
    auto it = m_wrapCache.find(line);
    if (it == m_wrapCache.end()) {
        if (m_wrapCache.size() >= wrapCacheLimit)
            m_wrapCache.clear();
        QList<qsizetype> starts;
        wrap(m_lines.at(line), m_layoutWidth, &starts);
        it = m_wrapCache.insert(line, starts);
    }
    return it.value();
}

TMemoOrvex::Segment TMemoOrvex::segment(qsizetype displayIndex) const
{
    const auto last = m_displayStarts.cend() - 1;
    const auto it = std::upper_bound(m_displayStarts.cbegin(), last, int(displayIndex)) - 1;
    Segment seg;
    seg.line = it - m_displayStarts.cbegin();
    const QList<qsizetype>& starts = lineStarts(seg.line);
    const qsizetype sub = std::min<qsizetype>(displayIndex - *it, starts.size() - 1);
    seg.begin = starts.at(sub);
    seg.end = sub + 1 < starts.size() ? starts.at(sub + 1) : m_lines.at(seg.line).size();
    return seg;
}

qsizetype TMemoOrvex::displayIndexOf(Position pos) const
{
    if (m_lines.isEmpty())
        return 0;
    const QList<qsizetype>& starts = lineStarts(pos.line);
    const qsizetype sub = std::upper_bound(starts.cbegin(), starts.cend(), pos.offset) - starts.cbegin() - 1;
    return m_displayStarts[pos.line] + std::max<qsizetype>(0, sub);
}

qint64 TMemoOrvex::xOf(const Segment& seg, qsizetype offset) const
{
    const SjisGlyphs& t = SjisGlyphs::instance();
    const QByteArray& line = m_lines.at(seg.line);
    const uchar* b = bytesOf(line);
    qint64 x = 0;
    for (qsizetype i = seg.begin; i < std::min(offset, seg.end);) {
        const SjisGlyphs::Glyph g = t.at(b, i, line.size());
        x = g.unit == u'\t' ? (x / m_tabWidth + 1) * m_tabWidth : x + advance(g.unit);
        i += g.size;
    }
    return x;
}

// The segment decoded; `xs` gets where each UTF-16 unit starts, plus where the last one ends.
QString TMemoOrvex::segmentText(const Segment& seg, std::vector<qint64>* xs) const
{
    const SjisGlyphs& t = SjisGlyphs::instance();
    const QByteArray& line = m_lines.at(seg.line);
    const uchar* b = bytesOf(line);
    QString text;
    text.reserve(seg.end - seg.begin);
    qint64 x = 0;
    for (qsizetype i = seg.begin; i < seg.end;) {
        const SjisGlyphs::Glyph g = t.at(b, i, line.size());
        if (xs)
            xs->push_back(x);
        text.append(QChar(g.unit));
        x = g.unit == u'\t' ? (x / m_tabWidth + 1) * m_tabWidth : x + advance(g.unit);
        i += g.size;
    }
    if (xs)
        xs->push_back(x);
    return text;
}

int TMemoOrvex::displayLineCount() const
{
    ensureLayout();
    return m_displayStarts.back();
}

QByteArray TMemoOrvex::displayLine(int index) const
{
    if (index < 0 || index >= displayLineCount())
        return {};
    const Segment seg = segment(index);
    return m_lines.at(seg.line).mid(seg.begin, std::min(seg.end - seg.begin, maxDisplayLineBytes));
}

QString TMemoOrvex::lineText(qsizetype index) const
{
    if (index < 0 || index >= m_lines.size())
        return {};
    const QByteArray& line = m_lines.at(index);
    return SjisGlyphs::decode(line, 0, line.size());
}

QString TMemoOrvex::selectedText() const
{
    const Position from = std::min(m_anchor, m_caret);
    const Position to = std::max(m_anchor, m_caret);
    QString text;
    for (qsizetype i = from.line; i <= to.line && i < m_lines.size(); ++i) {
        const QByteArray& line = m_lines.at(i);
        if (i > from.line)
            text.append(u'\n');
        text.append(
            SjisGlyphs::decode(line, i == from.line ? from.offset : 0, i == to.line ? to.offset : line.size()));
    }
    return text;
}

void TMemoOrvex::selectAll()
{
    if (m_lines.isEmpty())
        return;
    m_anchor = {};
    m_caret = { m_lines.size() - 1, m_lines.last().size() };
    viewport()->update();
}

void TMemoOrvex::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

QRect TMemoOrvex::defaultFormatRect() const
{
    // The default rectangle is the viewport inside the inset, with no gaps of ours.
    const QSize area = viewport()->size();
    const QRect r(QPoint(defaultInset, defaultInset),
        QPoint(area.width() - defaultInset, area.height() - defaultInset));
    QRect rect;
    rect.setCoords(r.left() + m_margin.Left(), r.top() + m_margin.Top(),
        r.right() - r.left() - m_margin.Right(), r.bottom() - r.top() - m_margin.Bottom());
    return rect;
}

QRect TMemoOrvex::textRect() const
{
    const QRect r = m_formatRectSet ? m_formatRect : defaultFormatRect();
    return QRect(QPoint(r.left(), r.top()), QPoint(r.right() - 1, r.bottom() - 1));
}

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

QRect TMemoOrvex::caretRect() const
{
    if (!hasFocus() || m_caretHidden || m_lines.isEmpty())
        return {};
    ensureLayout();
    const QRect tr = textRect();
    const qsizetype index = displayIndexOf(m_caret);
    const qint64 x = tr.left() + xOf(segment(index), m_caret.offset) / subPixels;
    const qint64 y = tr.top() + qint64(index) * m_lineHeight - verticalScrollBar()->value();
    if (y < -m_lineHeight || y > viewport()->height())
        return {};
    return QRect(int(x), int(y), 1, m_lineHeight);
}

void TMemoOrvex::paintEvent(QPaintEvent* event)
{
    ensureLayout();
    const QRect tr = textRect();
    const QRect clip = event->rect() & tr;
    if (clip.isEmpty() || m_lines.isEmpty())
        return;
    QPainter painter(viewport());
    painter.setClipRect(clip);
    painter.setFont(m_font);

    const qint64 value = verticalScrollBar()->value();
    const qint64 total = m_displayStarts.back();
    const qint64 first = std::max<qint64>(0, (value + clip.top() - tr.top()) / m_lineHeight);
    const qint64 last = std::min<qint64>(total - 1, (value + clip.bottom() - tr.top()) / m_lineHeight);
    const bool showSelection = hasFocus() && hasSelection();
    const Position selFrom = std::min(m_anchor, m_caret);
    const Position selTo = std::max(m_anchor, m_caret);
    const QPalette& pal = palette();
    const int space = advance(u' ');
    std::vector<qint64> xs;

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

    for (qint64 d = first; d <= last; ++d) {
        const Segment seg = segment(d);
        const int top = int(tr.top() + d * m_lineHeight - value);
        xs.clear();
        const QString text = segmentText(seg, &xs);
        painter.setPen(pal.color(QPalette::Text));
        drawRuns(text, top + m_ascent);
        if (!showSelection)
            continue;
        const Position segFrom { seg.line, seg.begin };
        const Position segTo { seg.line, seg.end };
        const Position a = std::max(selFrom, segFrom);
        const Position b = std::min(selTo, segTo);
        // The line end counts as selected where the selection runs on into the next held line.
        const bool lineEnd
            = seg.end == m_lines.at(seg.line).size() && selTo.line > seg.line && selFrom <= segTo;
        if (!(a < b) && !lineEnd)
            continue;
        const qint64 x0 = a < b ? xOf(seg, a.offset) : xs.back();
        const qint64 x1 = (a < b ? xOf(seg, b.offset) : xs.back()) + (lineEnd ? space : 0);
        const QRect band(
            int(tr.left() + x0 / subPixels), top, int((x1 - x0 + subPixels - 1) / subPixels), m_lineHeight);
        painter.fillRect(band, pal.color(QPalette::Highlight));
        painter.save();
        painter.setClipRect(band & clip);
        painter.setPen(pal.color(QPalette::HighlightedText));
        drawRuns(text, top + m_ascent);
        painter.restore();
    }
    if (const QRect caret = caretRect(); !caret.isEmpty())
        painter.fillRect(caret, pal.color(QPalette::Text));
}

void TMemoOrvex::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    recomputeFormatRect();
    relayout(true);
}

void TMemoOrvex::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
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
    viewport()->update();
}

void TMemoOrvex::keyPressEvent(QKeyEvent* event)
{
    QScrollBar* bar = verticalScrollBar();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->key() == Qt::Key_Up) {
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    } else if (event->key() == Qt::Key_Down) {
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    } else if (event->key() == Qt::Key_PageUp) {
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    } else if (event->key() == Qt::Key_PageDown) {
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    } else if (event->key() == Qt::Key_Home && (ctrl || event->modifiers() == Qt::NoModifier)) {
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
    } else if (event->key() == Qt::Key_End && (ctrl || event->modifiers() == Qt::NoModifier)) {
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TMemoOrvex::contextMenuEvent(QContextMenuEvent* event)
{
    // The read-only part of an edit control's menu: copying is all a viewer offers.
    QMenu menu(this);
    QAction* copyItem = menu.addAction(QStringLiteral("コピー(&C)"), this, &TMemoOrvex::copy);
    copyItem->setEnabled(hasSelection());
    menu.addSeparator();
    menu.addAction(QStringLiteral("すべて選択(&A)"), this, &TMemoOrvex::selectAll)->setEnabled(!m_lines.isEmpty());
    menu.exec(event->globalPos());
}

TMemoOrvex::Position TMemoOrvex::positionAt(QPoint point) const
{
    ensureLayout();
    if (m_lines.isEmpty())
        return {};
    const QRect tr = textRect();
    const qint64 y = verticalScrollBar()->value() + point.y() - tr.top();
    const qint64 total = m_displayStarts.back();
    if (y >= total * m_lineHeight)
        return { m_lines.size() - 1, m_lines.last().size() };
    const Segment seg = segment(y < 0 ? 0 : y / m_lineHeight);
    if (y < 0)
        return { seg.line, seg.begin };
    const SjisGlyphs& t = SjisGlyphs::instance();
    const QByteArray& line = m_lines.at(seg.line);
    const uchar* b = bytesOf(line);
    const qint64 target = qint64(point.x() - tr.left()) * subPixels;
    qint64 x = 0;
    for (qsizetype i = seg.begin; i < seg.end;) {
        const SjisGlyphs::Glyph g = t.at(b, i, line.size());
        const qint64 next = g.unit == u'\t' ? (x / m_tabWidth + 1) * m_tabWidth : x + advance(g.unit);
        if (target < (x + next) / 2)
            return { seg.line, i };
        x = next;
        i += g.size;
    }
    return { seg.line, seg.end };
}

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

void TMemoOrvex::moveCaret(Position pos, bool keepAnchor)
{
    const Position low = std::min({ m_anchor, m_caret, pos });
    const Position high = std::max({ m_anchor, m_caret, pos });
    const bool hadSelection = hasSelection();
    m_caret = pos;
    if (!keepAnchor)
        m_anchor = pos;
    if (m_lines.isEmpty())
        return;
    // Only the lines between the old and the new ends of the selection change.
    if (hadSelection || hasSelection() || !m_caretHidden)
        updateDisplayRange(displayIndexOf(low), displayIndexOf(high));
}

void TMemoOrvex::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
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
    if (event->button() != Qt::LeftButton || m_lines.isEmpty())
        return QAbstractScrollArea::mouseDoubleClickEvent(event);
    // The word is the run of non-blank characters around the click.
    const Position at = positionAt(event->position().toPoint());
    const SjisGlyphs& t = SjisGlyphs::instance();
    const QByteArray& line = m_lines.at(at.line);
    const uchar* b = bytesOf(line);
    qsizetype begin = 0;
    qsizetype end = line.size();
    for (qsizetype i = 0; i < line.size();) {
        const SjisGlyphs::Glyph g = t.at(b, i, line.size());
        if (isBlank(g.unit)) {
            if (i >= at.offset) {
                end = i;
                break;
            }
            begin = i + 1;
        }
        i += g.size;
    }
    moveCaret({ at.line, begin }, false);
    moveCaret({ at.line, end }, true);
    m_dragging = false;
}

void TMemoOrvex::autoScroll()
{
    const QRect tr = textRect();
    const int y = m_dragPoint.y();
    const int step = y < tr.top() ? y - tr.top() : y > tr.bottom() ? y - tr.bottom() : 0;
    if (step == 0) {
        m_autoScrollTimer.stop();
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + std::clamp(step, -3 * m_lineHeight, 3 * m_lineHeight));
    moveCaret(positionAt(m_dragPoint), true);
}

void TMemoOrvex::scrollContentsBy(int, int dy)
{
    // Only the text area moves; the gaps around it stay blank.
    viewport()->scroll(0, dy, textRect());
}
