/*
 * Finds the typed text in the memo's decoded lines and selects the match there. Typing, the
 * buttons, Return and the public next and previous calls end in find(), which stores no search
 * position: it starts from the memo's selection, searches in UTF-16 units and turns the match back
 * into byte offsets. While the bar is shown the memo paints its selection without the focus;
 * open() and find() switch that on, hideEvent() switches it off.
 */
#include "ui/controls/FindBar.h"

#include "core/FindInLines.h"
#include "core/SjisCodec.h"
#include "ui/controls/MemoOrvex.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

TFindBar::TFindBar(TMemoOrvex* memo, QWidget* parent)
    : QWidget(parent)
    , m_memo(memo)
    , m_edit(new QLineEdit(this))
    , m_previous(new QToolButton(this))
    , m_next(new QToolButton(this))
    , m_close(new QToolButton(this))
{
    setObjectName(QStringLiteral("FindBar1"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(4);
    auto* label = new QLabel(QStringLiteral("検索:"), this);
    label->setBuddy(m_edit);
    row->addWidget(label);
    m_edit->setObjectName(QStringLiteral("FindText"));
    m_edit->setMinimumWidth(200);
    row->addWidget(m_edit);
    m_previous->setText(QStringLiteral("前へ"));
    m_next->setText(QStringLiteral("次へ"));
    m_close->setText(QStringLiteral("×"));
    for (QToolButton* b : { m_previous, m_next, m_close }) {
        b->setAutoRaise(true);
        // A click leaves the focus in the edit, so Return still goes on with the search.
        b->setFocusPolicy(Qt::NoFocus);
    }
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addStretch(1);
    row->addWidget(m_close);
    // textEdited reports typing but not setText(), so text set by the program starts no search.
    connect(m_edit, &QLineEdit::textEdited, this, [this] { find(false, true); });
    connect(m_previous, &QToolButton::clicked, this, &TFindBar::findPrevious);
    connect(m_next, &QToolButton::clicked, this, &TFindBar::findNext);
    connect(m_close, &QToolButton::clicked, this, &QWidget::hide);
    // Hidden explicitly, or showing the parent would show the bar with it.
    hide();
}

QString TFindBar::notFoundText(const QString& query)
{
    return QStringLiteral("「%1」は見つかりません").arg(query);
}

QString TFindBar::wrappedText(bool backward)
{
    return backward ? QStringLiteral("末尾から検索を続けました") : QStringLiteral("先頭から検索を続けました");
}

void TFindBar::open()
{
    show();
    m_memo->setSelectionShownUnfocused(true);
    m_edit->setFocus(Qt::ShortcutFocusReason);
    m_edit->selectAll();
}

void TFindBar::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        hide();
        event->accept();
        return;
    }
    // The edit passes Return on: the next match, with Shift the previous one, as F3 and Shift+F3.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) {
        find(mods == Qt::ShiftModifier, false);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFindBar::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_memo->setSelectionShownUnfocused(false);
    // The focus moves to the memo just when it was in the bar; a focus elsewhere is left alone.
    if (m_edit->hasFocus() || isAncestorOf(QApplication::focusWidget()))
        m_memo->setFocus(Qt::OtherFocusReason);
}

void TFindBar::find(bool backward, bool again)
{
    const QString query = m_edit->text();
    if (query.isEmpty()) {
        if (!again)
            open(); // next or previous with nothing to find asks for the text
        return;
    }
    if (!isVisible()) {
        // Next or previous after the bar was closed: back in sight, so is the match.
        show();
        m_memo->setSelectionShownUnfocused(true);
    }
    const CachedPage::Block& block = m_memo->block();
    // From the match shown (or the top): past its start going on, before it going back.
    qsizetype line = 0;
    qsizetype unit = 0;
    if (m_memo->hasSelection()) {
        const auto [from, to] = m_memo->selection();
        line = from.line;
        // With a match starting at unit 3, next searches from 4, while changed text and previous
        // take 3.
        unit = SjisCodec::unitCount(block.line(line), 0, from.offset) + (backward || again ? 0 : 1);
    } else if (backward) {
        line = std::max<qsizetype>(0, block.size() - 1);
        // One past the line's length, so that no match in the last line is left out.
        unit = m_memo->lineText(line).size() + 1;
    }
    const FindInLines::Match match = FindInLines::find(
        block.size(), [this](qsizetype i) { return m_memo->lineText(i); }, query, line, unit, backward);
    if (!match.found()) {
        emit message(notFoundText(query));
        return;
    }
    // The match counts UTF-16 units, the memo takes bytes: in "あab" unit 1 is byte 2, since あ
    // takes two bytes.
    const QByteArrayView bytes = block.line(match.line);
    m_memo->selectInLine(
        match.line, SjisCodec::byteOfUnit(bytes, match.from), SjisCodec::byteOfUnit(bytes, match.to));
    // A plain match sends an empty text, so that an earlier notice does not have to stay.
    emit message(match.wrapped ? wrappedText(backward) : QString());
}
