/*
 * Lays out the automatic fetch's dialog by hand in fixed pixels and carries a WatchValues in and
 * out of its controls. The constructor builds the controls and loads default values, load()
 * overwrites them, and values() reads them back into a new object. Nothing is stored or applied
 * here: OK and Cancel only close the dialog with a result, and the caller decides whether to read
 * values().
 */
#include "ui/Watch.h"

#include "ui/Application.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>

TFormWatch::TFormWatch(QWidget* parent)
    : QDialog(parent,
        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
            | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("FormWatch"));
    setWindowTitle(QStringLiteral("自動取得"));
    setFont(TApplication::windowFace());
    setFixedSize(281, 210);

    // Created in tab order: top to bottom, then OK and Cancel.
    const auto place = [](QWidget* widget, const char* name, int left, int top, int width, int height) {
        widget->setObjectName(QString::fromLatin1(name));
        widget->setGeometry(left, top, width, height);
    };
    // At least the designed 12 pixels, more when the font is taller, so label text is not cut off.
    const int labelHeight = qMax(12, QFontMetrics(font()).height());
    CheckBox1 = new QCheckBox(QStringLiteral("自動取得する"), this);
    place(CheckBox1, "CheckBox1", 16, 10, 180, 17);

    Label1 = new QLabel(QStringLiteral("間隔"), this);
    place(Label1, "Label1", 16, 40, 48, labelHeight);
    SpinEdit1 = new QSpinBox(this);
    place(SpinEdit1, "SpinEdit1", 72, 36, 57, 21);
    // Set before load() runs, as the spin box clamps to its range: an interval outside these
    // limits is shown, and read back, as the nearest limit.
    SpinEdit1->setRange(WatchValues::MinInterval, WatchValues::MaxInterval);
    Label2 = new QLabel(QStringLiteral("分"), this);
    place(Label2, "Label2", 135, 40, 20, labelHeight);
    Label1->setBuddy(SpinEdit1);

    Label3 = new QLabel(QStringLiteral("時間帯"), this);
    place(Label3, "Label3", 16, 70, 48, labelHeight);
    TimeEdit1 = new QTimeEdit(this);
    place(TimeEdit1, "TimeEdit1", 72, 66, 65, 21);
    Label4 = new QLabel(QStringLiteral("～"), this);
    place(Label4, "Label4", 142, 70, 14, labelHeight);
    TimeEdit2 = new QTimeEdit(this);
    place(TimeEdit2, "TimeEdit2", 160, 66, 65, 21);
    for (QTimeEdit* edit : { TimeEdit1, TimeEdit2 })
        edit->setDisplayFormat(QStringLiteral("HH:mm"));
    Label3->setBuddy(TimeEdit1);
    // Only the start field has the caption as its buddy, so the end field needs a name of its own
    // for screen readers.
    TimeEdit2->setAccessibleName(QStringLiteral("時間帯の終わり"));

    GroupBox1 = new QGroupBox(QStringLiteral("曜日"), this);
    place(GroupBox1, "GroupBox1", 8, 96, 265, 41);
    const QString names = QStringLiteral("日月火水木金土");
    for (int i = 0; i < 7; ++i) {
        auto* box = new QCheckBox(names.mid(i, 1), GroupBox1);
        box->setObjectName(QStringLiteral("DayBox%1").arg(i));
        // Boxes stand 36 pixels apart: the first at 8, the last at 8 + 36 * 6 = 224, ending at 258
        // inside the group's 265.
        box->setGeometry(8 + 36 * i, 17, 34, 17);
        // Index 0 is 日 and 6 is 土, and load() and values() use the same index into Days.
        DayBoxes[std::size_t(i)] = box;
    }

    CheckBox2 = new QCheckBox(QStringLiteral("変更があれば通知する"), this);
    place(CheckBox2, "CheckBox2", 16, 146, 200, 17);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    place(Button1, "Button1", 110, 176, 75, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    place(Button2, "Button2", 198, 176, 75, 25);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject); // Esc rejects as well

    load(WatchValues());
}

// Sets each input, so a form that is kept and shown again drops whatever a cancelled visit left in
// it.
void TFormWatch::load(const WatchValues& values)
{
    CheckBox1->setChecked(values.Enabled);
    SpinEdit1->setValue(values.IntervalMinutes);
    TimeEdit1->setTime(values.From);
    TimeEdit2->setTime(values.To);
    for (int i = 0; i < 7; ++i)
        DayBoxes[std::size_t(i)]->setChecked(values.Days[std::size_t(i)]);
    CheckBox2->setChecked(values.Notify);
}

WatchValues TFormWatch::values() const
{
    WatchValues v;
    v.Enabled = CheckBox1->isChecked();
    v.IntervalMinutes = SpinEdit1->value();
    // Minutes only: seconds typed nowhere would make the hours end where none can see.
    v.From = QTime(TimeEdit1->time().hour(), TimeEdit1->time().minute());
    v.To = QTime(TimeEdit2->time().hour(), TimeEdit2->time().minute());
    for (int i = 0; i < 7; ++i)
        v.Days[std::size_t(i)] = DayBoxes[std::size_t(i)]->isChecked();
    v.Notify = CheckBox2->isChecked();
    return v;
}
