#include "MemoOrvex.h"

#include <QAbstractTextDocumentLayout>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <array>
#include <bitset>
#include <cstring>

namespace {

constexpr qsizetype firstSliceLines = 1000;
constexpr qsizetype firstSliceBytes = 64 * 1024;
constexpr qsizetype sliceLines = 3000;
constexpr qsizetype sliceBytes = 192 * 1024;
constexpr qsizetype maxDisplayLineBytes = 4096;

constexpr char16_t replacementChar = 0xFFFD;
constexpr char16_t icuSubstitute = 0x1A;

bool isLeadByte(uchar b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

QStringDecoder cp932Decoder()
{
    return QStringDecoder("windows-31j", QStringDecoder::Flag::Stateless);
}

// Which lead/trail byte pairs the decoder turns into one character; the others it splits into
// a substitute for the lead byte and a fresh start at the trail byte.
const std::bitset<65536>& pairIsOneChar()
{
    static const std::bitset<65536> table = [] {
        QByteArray probe;
        for (int lead = 0x81; lead <= 0xFC; ++lead) {
            if (!isLeadByte(uchar(lead)))
                continue;
            for (int trail = 0; trail < 256; ++trail) {
                probe.append(char(lead));
                probe.append(char(trail));
                probe.append('\n');
            }
        }
        // LF is never a trail byte, so every probe ends where its LF stands.
        QStringDecoder decoder = cp932Decoder();
        const QString decoded = decoder.decode(probe);
        std::bitset<65536> bits;
        qsizetype at = 0;
        for (qsizetype i = 0; i < probe.size(); i += 3) {
            const qsizetype lf = decoded.indexOf(u'\n', at);
            if (lf < 0)
                break;
            if (lf - at == 1)
                bits.set((uchar(probe.at(i)) << 8) | uchar(probe.at(i + 1)));
            at = lf + 1;
        }
        return bits;
    }();
    return table;
}

// Byte offset where each decoded UTF-16 unit of the line starts, plus the line's size at the end.
QList<qsizetype> unitOffsets(QByteArrayView line)
{
    const std::bitset<65536>& oneChar = pairIsOneChar();
    const auto* bytes = reinterpret_cast<const uchar*>(line.data());
    const qsizetype n = line.size();
    QList<qsizetype> offsets;
    offsets.reserve(n + 1);
    for (qsizetype i = 0; i < n;) {
        offsets.append(i);
        i += (isLeadByte(bytes[i]) && i + 1 < n && oneChar.test((bytes[i] << 8) | bytes[i + 1])) ? 2 : 1;
    }
    offsets.append(n);
    return offsets;
}

// The decoder follows IBM's habit of swapping the controls 0x1A, 0x1C and 0x7F and gives 0x1A for
// bytes it cannot read; show those bytes as themselves and the unreadable ones as U+FFFD.
void fixControls(QChar* text, qsizetype length, QByteArrayView line)
{
    const QList<qsizetype> offsets = unitOffsets(line);
    const qsizetype units = std::min(length, offsets.size() - 1);
    for (qsizetype k = 0; k < units; ++k) {
        const uchar first = uchar(line.at(offsets.at(k)));
        const bool single = offsets.at(k + 1) - offsets.at(k) == 1;
        if (single && (first == 0x1A || first == 0x1C || first == 0x7F))
            text[k] = QChar(first);
        else if (text[k].unicode() == icuSubstitute)
            text[k] = QChar(replacementChar);
    }
}

bool hasSwappedControls(QStringView text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0x1A || u == 0x1C || u == 0x7F)
            return true;
    }
    return false;
}

bool holdsLineEnd(const QByteArray& line)
{
    return line.contains('\n') || line.contains('\r');
}

// Lines [from, to) decoded for display, joined by LF; one decoder call for the whole slice.
QString displayText(const QList<QByteArray>& lines, qsizetype from, qsizetype to)
{
    qsizetype total = 0;
    bool lineEnds = false;
    for (qsizetype i = from; i < to; ++i) {
        total += lines.at(i).size() + 1;
        lineEnds = lineEnds || holdsLineEnd(lines.at(i));
    }
    QByteArray joined;
    joined.reserve(total);
    for (qsizetype i = from; i < to; ++i) {
        joined.append(lines.at(i));
        // A trailing LF also keeps a lone lead byte at the very end from being swallowed.
        joined.append('\n');
    }
    QStringDecoder decoder = cp932Decoder();
    QString text = decoder.decode(joined);
    if (!text.isEmpty())
        text.chop(1);
    if (!lineEnds && !hasSwappedControls(text))
        return text;

    // Slow path: line by line, so a CR or LF inside a held line cannot split its block.
    QString fixed;
    fixed.reserve(text.size());
    for (qsizetype i = from; i < to; ++i) {
        QString one = decoder.decode(lines.at(i) + '\n');
        one.chop(1);
        fixControls(one.data(), one.size(), lines.at(i));
        one.replace(u'\n', QChar(replacementChar)).replace(u'\r', QChar(replacementChar));
        if (i > from)
            fixed.append(u'\n');
        fixed.append(one);
    }
    return fixed;
}

qsizetype sliceEnd(const QList<QByteArray>& lines, qsizetype from, qsizetype maxLines, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype i = from;
    while (i < lines.size() && i - from < maxLines && bytes < maxBytes)
        bytes += lines.at(i++).size() + 1;
    return i;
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
    : QPlainTextEdit(parent)
    , m_margin(this)
{
    m_formatRect.setCoords(0, 0, 0, 0);
    setReadOnly(true);
    // Keyboard selection gives the read-only view a caret, as the standard edit control has.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::ClickFocus);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setUndoRedoEnabled(false);
    m_caretWidth = cursorWidth();

    // The selection disappears while the view has no focus.
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Inactive, QPalette::Base));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Inactive, QPalette::Text));
    setPalette(p);

    m_fillTimer.setInterval(0);
    connect(&m_fillTimer, &QTimer::timeout, this, &TMemoOrvex::fillSome);
}

TMemoOrvex::~TMemoOrvex() = default;

void TMemoOrvex::setLines(const QList<QByteArray>& lines)
{
    m_fillTimer.stop();
    m_lines = lines;
    ++m_generation;
    // Only the first screens go in now; a document of many thousand blocks is built in slices.
    m_filled = sliceEnd(m_lines, 0, firstSliceLines, firstSliceBytes);
    setPlainText(displayText(m_lines, 0, m_filled));
    if (isFilling())
        m_fillTimer.start();
}

void TMemoOrvex::fillSome()
{
    appendLines(sliceEnd(m_lines, m_filled, sliceLines, sliceBytes));
    if (!isFilling())
        m_fillTimer.stop();
}

void TMemoOrvex::ensureFilled()
{
    if (isFilling())
        appendLines(m_lines.size());
    m_fillTimer.stop();
}

void TMemoOrvex::appendLines(qsizetype end)
{
    if (end <= m_filled)
        return;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(u'\n' + displayText(m_lines, m_filled, end));
    m_filled = end;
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

void TMemoOrvex::updateDisplayStarts() const
{
    // The document wraps at the viewport's width, so that width keys the cache.
    const qreal width = viewport()->width();
    if (m_displayGeneration == m_generation && m_displayWidth == width && m_displayFont == font())
        return;
    m_displayStarts.clear();
    m_displayStarts.reserve(m_lines.size() + 1);
    int count = 0;
    QTextBlock block = document()->firstBlock();
    for (qsizetype i = 0; i < m_lines.size() && block.isValid(); ++i, block = block.next()) {
        m_displayStarts.append(count);
        // Asking for the bounding rectangle lays out a block that was never on screen.
        document()->documentLayout()->blockBoundingRect(block);
        count += std::max(1, block.layout()->lineCount());
    }
    m_displayStarts.append(count);
    m_displayGeneration = m_generation;
    m_displayWidth = width;
    m_displayFont = font();
}

int TMemoOrvex::displayLineCount() const
{
    const_cast<TMemoOrvex*>(this)->ensureFilled();
    updateDisplayStarts();
    return m_displayStarts.isEmpty() ? 0 : m_displayStarts.last();
}

QByteArray TMemoOrvex::displayLine(int index) const
{
    if (index < 0 || index >= displayLineCount())
        return {};
    const auto it = std::upper_bound(m_displayStarts.cbegin(), m_displayStarts.cend(), index) - 1;
    const qsizetype lineIndex = it - m_displayStarts.cbegin();
    const QByteArray& line = m_lines.at(lineIndex);
    const QTextBlock block = document()->findBlockByNumber(int(lineIndex));
    const QTextLine textLine = block.layout()->lineAt(index - *it);
    if (!textLine.isValid())
        return line.left(maxDisplayLineBytes);

    const QList<qsizetype> offsets = unitOffsets(line);
    const qsizetype units = offsets.size() - 1;
    const qsizetype from = std::clamp<qsizetype>(textLine.textStart(), 0, units);
    const qsizetype to = std::clamp<qsizetype>(textLine.textStart() + textLine.textLength(), from, units);
    const qsizetype begin = offsets.at(from);
    return line.mid(begin, std::min(offsets.at(to) - begin, maxDisplayLineBytes));
}

int TMemoOrvex::documentMargin() const
{
    return qRound(document()->documentMargin());
}

QSize TMemoOrvex::defaultAreaSize() const
{
    const QMargins m = viewportMargins();
    return viewport()->size().grownBy(QMargins(m.left(), m.top(), m.right(), m.bottom()));
}

void TMemoOrvex::recomputeFormatRect()
{
    // The default rectangle is the text area inside the document margin, with no gaps of ours.
    const int dm = documentMargin();
    const QSize area = defaultAreaSize();
    const QRect r(QPoint(dm, dm), QPoint(area.width() - dm, area.height() - dm));
    m_formatRect.setCoords(r.left() + m_margin.Left(), r.top() + m_margin.Top(),
        r.right() - r.left() - m_margin.Right(), r.bottom() - r.top() - m_margin.Bottom());
    m_formatRectSet = true;
}

void TMemoOrvex::applyFormatRect()
{
    // Before the first resize there is no default rectangle to measure the gaps against.
    if (!m_formatRectSet)
        return;
    const int dm = documentMargin();
    const QSize area = defaultAreaSize();
    const QMargins wanted(std::max(0, m_formatRect.left() - dm), std::max(0, m_formatRect.top() - dm),
        std::max(0, area.width() - dm - m_formatRect.right()),
        std::max(0, area.height() - dm - m_formatRect.bottom()));
    if (wanted != viewportMargins())
        setViewportMargins(wanted);
}

void TMemoOrvex::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    recomputeFormatRect();
    applyFormatRect();
}

void TMemoOrvex::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    setCursorWidth(m_hideCaret ? 0 : m_caretWidth);
}

void TMemoOrvex::keyPressEvent(QKeyEvent* event)
{
    // Commands that reach the end of the text need all of it in the document first.
    if (event->matches(QKeySequence::SelectAll) || event->matches(QKeySequence::MoveToEndOfDocument)
        || event->matches(QKeySequence::SelectEndOfDocument))
        ensureFilled();
    QPlainTextEdit::keyPressEvent(event);
}
