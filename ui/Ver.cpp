/*
 * Builds the about dialog, fills it from an executable's version information and copies its link
 * text on request. The constructor lays out placeholder texts and ends with FormCreate, which
 * replaces them and widens the labels. Showing the dialog centres it and swaps out the current
 * hint handler; hiding it puts the handler back. A right click records the link's tag before the
 * menu opens, and the copy command reads that tag later.
 */
#include "ui/Ver.h"

#include "ui/Application.h"

#include "core/VerInf.h"
#include "ui/controls/AppIcon.h"
#include "ui/controls/URLLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

namespace {

// Two overlapping pages, the copy command's glyph.
QIcon copyGlyph()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QColor(0, 0, 0));
    p.setBrush(QColor(255, 255, 255));
    p.drawRect(1, 1, 8, 10);
    p.drawRect(6, 4, 8, 10);
    p.setPen(QColor(0, 0, 128));
    for (int y = 7; y <= 11; y += 2)
        p.drawLine(8, y, 12, y);
    return QIcon(pixmap);
}

// A label at its designed place that widens, centred, when its text needs more room.
QLabel* label(QWidget* parent, const QRect& design, const QString& text, int fontPixels, Qt::Alignment align)
{
    auto* l = new QLabel(text, parent);
    l->setFont(TApplication::windowFace(fontPixels));
    l->setAlignment(align | Qt::AlignVCenter);
    l->setGeometry(design);
    l->setProperty("designRect", design);
    return l;
}

// Widens around the centre of the designed place and never shrinks below it. With x 120 and width
// 79 the centre is 159, so a text needing 100 gives left 159 - 50 = 109. Starting from the stored
// rectangle, not the present geometry, keeps a repeated call from drifting.
void fitText(QLabel* l)
{
    const QRect design = l->property("designRect").toRect();
    const int need = l->fontMetrics().horizontalAdvance(l->text()) + 2;
    const int width = std::max(design.width(), need);
    l->setGeometry(design.center().x() - width / 2, design.top(), width,
        std::max(design.height(), l->fontMetrics().height()));
}

} // namespace

TFormVer::TFormVer(QWidget* parent, const QString& executable)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("FormVer"));
    setWindowTitle(QStringLiteral("バージョン情報"));
    setFont(TApplication::windowFace(12));
    setFixedSize(300, 224);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setGeometry(115, 176, 75, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TFormVer::Button1Click);

    Image1 = new QLabel(this);
    Image1->setGeometry(24, 16, 32, 32);
    Image1->setAlignment(Qt::AlignCenter);

    Label1 = label(this, QRect(120, 16, 79, 13), QStringLiteral("12345678.exe"), 13, Qt::AlignHCenter);
    Label2 = label(this, QRect(120, 40, 84, 13), QStringLiteral("Version 1.0.0.0"), 13, Qt::AlignHCenter);
    Label3 = label(this, QRect(73, 64, 200, 13), copyrightLine(), 13, Qt::AlignHCenter);
    Label4 = label(this, QRect(8, 104, 58, 12), QStringLiteral("サポートHP"), 12, Qt::AlignLeft);

    URLLabel1 = new TURLLabel(this);
    URLLabel1->setObjectName(QStringLiteral("URLLabel1"));
    URLLabel1->setGeometry(80, 104, 195, 12);
    // The index of this label in m_links; the mouse handler passes it on to the copy command.
    URLLabel1->Tag = 1;
    URLLabel1->setText(supportAddress());
    QFont link = TApplication::windowFace(12);
    link.setUnderline(true);
    URLLabel1->setFont(link);
    URLLabel1->setAutoFillBackground(true);
    QPalette linkPal = URLLabel1->palette();
    linkPal.setColor(QPalette::Window, pal.color(QPalette::Button));
    URLLabel1->setPalette(linkPal);
    URLLabel1->setTextColor(QColor(0x00, 0x00, 0xFF));
    URLLabel1->Executable = true;
    URLLabel1->HotColor = QColor(0xFF, 0x00, 0x00);
    URLLabel1->PushedColor = QColor(0xFF, 0x00, 0xFF);
    URLLabel1->setToolTip(QStringLiteral("作者のホームページです"));
    connect(URLLabel1, &TURLLabel::mouseDown, this, &TFormVer::URLLabelMouseDown);

    PopupMenu1 = new QMenu(this);
    MCopy = PopupMenu1->addAction(copyGlyph(), QStringLiteral("コピー"));
    connect(MCopy, &QAction::triggered, this, &TFormVer::MCopyClick);

    FormCreate(executable);
}

void TFormVer::FormCreate(const QString& executable)
{
    m_links[1] = URLLabel1;
    const QIcon appIcon = QApplication::windowIcon().isNull() ? AppIcon::icon() : QApplication::windowIcon();
    Image1->setPixmap(appIcon.pixmap(32, 32));

    const TVerInf info(executable);
    // Without valid version information the constructor's texts stay, and they are fitted all the
    // same.
    if (info.Valid) {
        Label1->setText(info.Values[TVerInf::ProductName]);
        Label2->setText(QStringLiteral("Version ") + info.Values[TVerInf::FileVersion]);
        Label3->setText(info.Values[TVerInf::LegalCopyright]);
    }
    for (QLabel* l : { Label1, Label2, Label3 })
        fitText(l);
}

void TFormVer::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TFormVer::FormShow()
{
    // Centred on the screen, not over the main window as dialogs usually are.
    if (const QScreen* s = (parentWidget() ? parentWidget()->screen() : screen())) {
        const QRect area = s->geometry();
        const QSize outer = frameGeometry().size();
        move(area.center() - QPoint(outer.width() / 2, outer.height() / 2));
    }
    // A second show with no hide between must not save again: it would store the empty handler set
    // here and lose the real one.
    if (!m_hintsTaken) {
        m_savedHintHandler = HintHandler::current();
        HintHandler::set({});
        m_hintsTaken = true;
    }
}

void TFormVer::hideEvent(QHideEvent* event)
{
    // However the dialog closes (OK, Esc, the window's close box), the hints go back.
    giveHintsBack();
    QDialog::hideEvent(event);
}

// Runs twice when OK is pressed, from the click and again from the hide that accept() causes; the
// flag makes the second call do nothing, so the emptied copy is not installed over the real
// handler.
void TFormVer::giveHintsBack()
{
    if (!m_hintsTaken)
        return;
    HintHandler::set(std::move(m_savedHintHandler));
    m_savedHintHandler = {};
    m_hintsTaken = false;
}

void TFormVer::Button1Click()
{
    giveHintsBack();
    accept();
}

void TFormVer::URLLabelMouseDown(Qt::MouseButton button)
{
    if (button != Qt::RightButton)
        return;
    // sender() is only meaningful while a signal is being delivered, and popup() returns before a
    // choice is made, so the source is kept in a field.
    if (auto* link = qobject_cast<TURLLabel*>(sender()))
        m_menuSource = link->Tag;
    PopupMenu1->popup(QCursor::pos());
}

void TFormVer::MCopyClick()
{
    // Slots 0 and 2 are null and m_menuSource starts at 0, so a copy triggered before any right
    // click leaves the clipboard alone.
    if (m_menuSource < 0 || m_menuSource >= int(m_links.size()) || !m_links[m_menuSource])
        return;
    QApplication::clipboard()->setText(m_links[m_menuSource]->text());
}
