#include "ui/Cfg.h"

#include "core/Settings.h"
#include "core/SjisCodec.h"
#include "ui/Application.h"
#include "ui/ModalDialog.h"
#include "ui/controls/PasswordMarkStyle.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMoveEvent>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

namespace {

// What an edit holds as Shift-JIS; text left as it was filled in keeps its bytes, whatever
// they read as. Nothing for text with a character that has no code: OK refuses it.
std::optional<QByteArray> editedBytes(const QLineEdit* edit, const QByteArray& filledFrom)
{
    if (edit->text() == SjisCodec::decode(filledFrom))
        return filledFrom;
    return SjisCodec::encode(edit->text());
}

// The pixel height of a font as the settings keep it: negative, a character height.
int heightOf(const QFont& font, int pixelsPerInch)
{
    if (font.pixelSize() > 0)
        return -font.pixelSize();
    return FontHeightFromSize(qRound(font.pointSizeF()), pixelsPerInch);
}

// A face name the system only substitutes (the Windows names) is offered as the face that
// stands in for it, so the chooser opens on the face the user sees.
QString shownFamily(const QFont& font)
{
    return QFontDatabase::hasFamily(font.family()) ? font.family() : QFontInfo(font).family();
}

} // namespace

TFormCfg::TFormCfg(QWidget* parent)
    : QDialog(parent,
        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
            | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_dialogFont(TApplication::windowFace())
{
    setObjectName(QStringLiteral("FormCfg"));
    setWindowTitle(QStringLiteral("設定"));
    setFont(TApplication::windowFace());
    setFixedSize(305, 210);

    // Created in tab order, so the focus chain is Edit1, Edit2, OK, Cancel, Button3, the boxes.
    const auto place = [](QWidget* widget, const char* name, int left, int top, int width, int height) {
        widget->setObjectName(QString::fromLatin1(name));
        widget->setGeometry(left, top, width, height);
    };
    Edit1 = new QLineEdit(this);
    place(Edit1, "Edit1", 80, 8, 121, 20);
    Edit2 = new QLineEdit(this);
    place(Edit2, "Edit2", 80, 40, 121, 20);
    Edit2->setEchoMode(QLineEdit::Password);
    auto* passwordStyle = new PasswordMarkStyle;
    passwordStyle->setParent(Edit2);
    Edit2->setStyle(passwordStyle);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    place(Button1, "Button1", 128, 176, 75, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    place(Button2, "Button2", 216, 176, 75, 25);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject); // Esc rejects as well
    Button3 = new QPushButton(QStringLiteral("表示フォントの設定"), this);
    place(Button3, "Button3", 128, 104, 113, 25);
    connect(Button3, &QPushButton::clicked, this, &TFormCfg::Button3Click);

    GroupBox1 = new QGroupBox(QStringLiteral("取得する開催"), this);
    place(GroupBox1, "GroupBox1", 16, 80, 89, 73);
    CheckBox1 = new QCheckBox(QStringLiteral("関西"), GroupBox1);
    place(CheckBox1, "CheckBox1", 8, 16, 75, 17);
    CheckBox2 = new QCheckBox(QStringLiteral("関東"), GroupBox1);
    place(CheckBox2, "CheckBox2", 8, 32, 75, 17);
    CheckBox3 = new QCheckBox(QStringLiteral("ローカル"), GroupBox1);
    place(CheckBox3, "CheckBox3", 8, 48, 75, 17);

    // The labels are as tall as the face's lines need, so no descender is cut.
    const int labelHeight = qMax(12, QFontMetrics(font()).height());
    Label1 = new QLabel(QStringLiteral("ユーザー名"), this);
    place(Label1, "Label1", 8, 8, 60, labelHeight);
    Label2 = new QLabel(QStringLiteral("パスワード"), this);
    place(Label2, "Label2", 8, 40, 54, labelHeight);
    // Screen readers name each edit after its label.
    Label1->setBuddy(Edit1);
    Label2->setBuddy(Edit2);
}

QString TFormCfg::unusableCharacterMessage(const QLabel* label)
{
    return label->text() + QStringLiteral("に使用できない文字が含まれています。");
}

void TFormCfg::accept()
{
    const struct
    {
        QLineEdit* edit;
        const QByteArray& filled;
        const QLabel* label;
    } fields[] = { { Edit1, m_loaded.userName, Label1 }, { Edit2, m_loaded.password, Label2 } };
    for (const auto& field : fields) {
        if (editedBytes(field.edit, field.filled))
            continue;
        TApplication::messageBox(QMessageBox::Warning, windowTitle(), unusableCharacterMessage(field.label),
            QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok, this);
        field.edit->setFocus(Qt::OtherFocusReason);
        return;
    }
    QDialog::accept();
}

void TFormCfg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        centreOverMainWindow();
}

void TFormCfg::moveEvent(QMoveEvent* event)
{
    QDialog::moveEvent(event);
    // The window manager's frame, once it has drawn one, for the next showing's placement.
    if (isVisible() && windowHandle()) {
        const QMargins margins = windowHandle()->frameMargins();
        if (!margins.isNull())
            m_frame = margins;
    }
}

void TFormCfg::centreOverMainWindow()
{
    // Qt's own placement guesses the frames; the window manager's frames tell them.
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner || !owner->isVisible() || !owner->windowHandle())
        return;
    const QMargins ownerMargins = owner->windowHandle()->frameMargins();
    const QRect ownerFrame = owner->geometry().marginsAdded(ownerMargins);
    // Until it has been framed once, framed as the main window is.
    const QMargins margins = m_frame.isNull() ? ownerMargins : m_frame;
    QRect placed = QRect(QPoint(), size()).marginsAdded(margins);
    placed.moveCenter(ownerFrame.center());
    if (const QScreen* s = owner->screen()) {
        const QRect area = s->availableGeometry();
        placed.moveLeft(qMax(area.left(), qMin(placed.left(), area.right() + 1 - placed.width())));
        placed.moveTop(qMax(area.top(), qMin(placed.top(), area.bottom() + 1 - placed.height())));
    }
    // The client area's place: a move's point means the frame or the client area depending on
    // what Qt knows of the frame at that moment.
    setGeometry(placed.marginsRemoved(margins));
    setAttribute(Qt::WA_Moved, false); // placed again at the next showing
}

int TFormCfg::pixelsPerInch() const
{
    const QScreen* s = m_view ? m_view->screen() : screen();
    return s ? qRound(s->logicalDotsPerInchY()) : 96;
}

QFontDialog* TFormCfg::fontDialog()
{
    if (FontDialog1)
        return FontDialog1;
    FontDialog1 = new QFontDialog(this);
    FontDialog1->setObjectName(QStringLiteral("FontDialog1"));
    // Our own dialog, so that its effects section can go: only face and size are taken.
    FontDialog1->setOption(QFontDialog::DontUseNativeDialog);
    const QList<QGroupBox*> groups = FontDialog1->findChildren<QGroupBox*>();
    for (QGroupBox* effects : groups) {
        if (!effects->findChild<QCheckBox*>())
            continue;
        // The sample beside it keeps the room the effects had, so its text is not squeezed.
        for (QGroupBox* other : groups) {
            if (other != effects)
                other->setMinimumHeight(effects->sizeHint().height());
        }
        effects->hide();
    }
    return FontDialog1;
}

void TFormCfg::Button3Click()
{
    if (!m_view)
        return;
    const int ppi = pixelsPerInch();
    QFont font = m_view->font();
    const QString shown = shownFamily(font);
    m_dialogFont.setFamily(shown);
    m_dialogFont.setPointSize(qMax(1, FontSizeFromHeight(heightOf(font, ppi), ppi)));

    QFontDialog* dialog = fontDialog();
    dialog->setCurrentFont(m_dialogFont);
    if (ModalDialog::exec(*dialog) != QDialog::Accepted)
        return;
    const QFont chosen = dialog->currentFont();
    m_dialogFont = chosen;

    const int size = chosen.pointSizeF() > 0 ? qRound(chosen.pointSizeF())
                                             : FontSizeFromHeight(-chosen.pixelSize(), ppi);
    const int height = FontHeightOfSize(size, ppi);
    // The stand-in face kept as chosen keeps the name the view had.
    if (chosen.family() != shown)
        font.setFamily(chosen.family());
    font.setPixelSize(FontPixelSize(height));
    m_view->setFont(font);
}

void TFormCfg::load(const CfgValues& values)
{
    m_loaded = values;
    Edit1->setText(SjisCodec::decode(values.userName));
    Edit2->setText(SjisCodec::decode(values.password));
    CheckBox1->setChecked(values.west);
    CheckBox2->setChecked(values.east);
    CheckBox3->setChecked(values.local);
}

CfgValues TFormCfg::values() const
{
    return { editedBytes(Edit1, m_loaded.userName).value_or(m_loaded.userName),
        editedBytes(Edit2, m_loaded.password).value_or(m_loaded.password), CheckBox1->isChecked(),
        CheckBox2->isChecked(), CheckBox3->isChecked() };
}
