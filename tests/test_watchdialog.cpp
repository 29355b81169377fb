/*
 * Drives the dialog that edits a WatchValues, both alone and opened from the main window. The
 * standalone tests build a TFormWatch and check its parts and that values() gives back what load()
 * put in. The others queue a callback with ModalDialog::setNextAnswer and then trigger the menu
 * action; the callback works the form in the user's place and returns the dialog's result. That
 * queue is shared, so it is emptied after every test, lest an unused answer reach a later dialog.
 */
#include "tests/support/MainWindowFixture.h"
#include "ui/Main.h"
#include "ui/ModalDialog.h"
#include "ui/Watch.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>

// Lets loadAndValues carry a WatchValues as a column of its data table.
Q_DECLARE_METATYPE(WatchValues)

namespace {

// Has no [Watch] section, so the dialog starts from the defaults and closing() can tell whether
// one was written.
const QByteArray Settings = "[URL]\r\nHP=http://127.0.0.1:9/\r\n[User]\r\nName=member\r\n";

// The hours run across midnight and 120 is the interval box's maximum. The day flags reach the
// settings file in this order, as 0110010.
WatchValues changed()
{
    WatchValues v;
    v.Enabled = true;
    v.IntervalMinutes = 120;
    v.From = QTime(22, 30);
    v.To = QTime(2, 0);
    v.Days = { false, true, true, false, false, true, false };
    v.Notify = false;
    return v;
}

// Keyboard focus belongs to the active window, so QApplication::focusWidget() could stay null
// without these waits. Gives false when either times out.
bool showForReal(QDialog& dialog)
{
    dialog.show();
    dialog.activateWindow();
    return QTest::qWaitForWindowExposed(&dialog) && QTest::qWaitForWindowActive(&dialog);
}

struct Fixture : MainWindowFixture
{
    Fixture()
        : MainWindowFixture(AsGiven { Settings })
    {
        create();
    }
    ~Fixture() { ModalDialog::clearAnswers(); }

    // The answer must be queued before the trigger. Callers read the locals their callback
    // captured as soon as this returns, so act has to have run by then.
    void openWatch(std::function<int(TFormWatch&)> act)
    {
        ModalDialog::setNextAnswer<TFormWatch>(std::move(act));
        window->ActionWatch->trigger();
    }
    // What the dialog shows at its next opening; closed with Cancel.
    WatchValues look()
    {
        WatchValues shown;
        openWatch([&](TFormWatch& form) {
            shown = form.values();
            return int(QDialog::Rejected);
        });
        return shown;
    }
};

} // namespace

class TestWatchDialog : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { ModalDialog::clearAnswers(); }
    void dialogParts();
    void loadAndValues_data();
    void loadAndValues();
    void menuItem();
    void closing_data();
    void closing();
    void tabOrder();
};

void TestWatchDialog::dialogParts()
{
    TFormWatch form;
    QCOMPARE(form.windowTitle(), QStringLiteral("自動取得"));
    // Equal limits mean the user can't resize the dialog.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QCOMPARE(form.CheckBox1->text(), QStringLiteral("自動取得する"));
    QCOMPARE(form.Label1->text(), QStringLiteral("間隔"));
    QCOMPARE(form.Label3->text(), QStringLiteral("時間帯"));
    QCOMPARE(form.CheckBox2->text(), QStringLiteral("変更があれば通知する"));
    QCOMPARE(form.Button1->text(), QStringLiteral("OK"));
    QCOMPARE(form.Button2->text(), QStringLiteral("Cancel"));
    // Joining the captions checks their number and their order, Sunday first, in one comparison.
    QString days;
    for (const QCheckBox* box : form.DayBoxes)
        days += box->text();
    QCOMPARE(days, QStringLiteral("日月火水木金土"));
    QCOMPARE(form.SpinEdit1->minimum(), 5);
    QCOMPARE(form.SpinEdit1->maximum(), 120);
    QCOMPARE(form.TimeEdit1->displayFormat(), QStringLiteral("HH:mm"));
    // Opened fresh it shows the defaults.
    QCOMPARE(form.values(), WatchValues());
    // Every control inside the dialog, none cut off.
    for (const QWidget* child : form.findChildren<QWidget*>()) {
        // The form is never shown here, so isVisibleTo() asks whether the child would appear with
        // it. Only direct children are measured, because geometry() is relative to the parent.
        if (child->isVisibleTo(&form) && child->parentWidget() == &form)
            QVERIFY2(form.rect().contains(child->geometry()), qPrintable(child->objectName()));
    }
}

void TestWatchDialog::loadAndValues_data()
{
    QTest::addColumn<WatchValues>("values");
    QTest::newRow("defaults") << WatchValues();
    QTest::newRow("everything changed, hours across midnight") << changed();
    WatchValues none;
    none.Days = {};
    QTest::newRow("no day") << none;
}

void TestWatchDialog::loadAndValues()
{
    QFETCH(WatchValues, values);
    TFormWatch form;
    // Fills the form with other values first, so that a field load() forgets shows up below. In
    // the defaults row a load() that did nothing would otherwise pass, since a fresh form already
    // shows them.
    form.load(changed());
    form.load(values);
    QCOMPARE(form.values(), values);
}

void TestWatchDialog::menuItem()
{
    Fixture f;
    QMenu* option = f.window->findChild<QMenu*>(QStringLiteral("MOption"));
    QVERIFY(option);
    QList<QAction*> items;
    for (QAction* item : option->actions()) {
        // Separators are left out, so the positions below count only real items.
        if (!item->isSeparator())
            items << item;
    }
    QVERIFY(items.size() >= 2);
    QCOMPARE(items.at(0)->text(), QStringLiteral("環境設定(&C)"));
    QCOMPARE(items.at(1)->text(), QStringLiteral("自動取得(&A)..."));
    bool opened = false;
    ModalDialog::setNextAnswer<TFormWatch>([&](TFormWatch& form) {
        // Stays false if the callback never runs, so the check below covers both the opening and
        // the parent.
        opened = form.parentWidget() == f.window.get();
        return int(QDialog::Rejected);
    });
    items.at(1)->trigger();
    QVERIFY(opened);
}

void TestWatchDialog::closing_data()
{
    QTest::addColumn<QString>("closeBy");
    QTest::addColumn<bool>("taken");
    QTest::newRow("OK takes the values") << "ok" << true;
    QTest::newRow("Enter in the interval is OK") << "enterInInterval" << true;
    QTest::newRow("Enter in a time is OK") << "enterInTime" << true;
    QTest::newRow("Enter on a day is OK") << "enterOnDay" << true;
    QTest::newRow("Cancel takes nothing") << "cancel" << false;
    QTest::newRow("Esc takes nothing") << "escape" << false;
    QTest::newRow("close box takes nothing") << "close" << false;
    QTest::newRow("Enter on the focused Cancel button is Cancel") << "enterOnCancel" << false;
}

void TestWatchDialog::closing()
{
    QFETCH(QString, closeBy);
    QFETCH(bool, taken);
    Fixture f;
    f.window->show();
    f.openWatch([&](TFormWatch& form) {
        // Every row edits the form the same way, so only the way of closing decides what the
        // window takes over.
        form.load(changed());
        form.show();
        if (closeBy == "ok")
            form.Button1->click();
        else if (closeBy == "enterInInterval")
            QTest::keyClick(form.SpinEdit1, Qt::Key_Return);
        else if (closeBy == "enterInTime")
            QTest::keyClick(form.TimeEdit2, Qt::Key_Enter);
        else if (closeBy == "enterOnDay")
            QTest::keyClick(form.DayBoxes[3], Qt::Key_Return);
        else if (closeBy == "cancel")
            form.Button2->click();
        else if (closeBy == "escape")
            QTest::keyClick(form.SpinEdit1, Qt::Key_Escape);
        else if (closeBy == "close")
            form.close();
        else if (closeBy == "enterOnCancel")
            QTest::keyClick(form.Button2, Qt::Key_Return);
        // Hands on what the click or key made of the dialog. A form that nothing closed still has
        // the result Rejected, so a dead Enter key fails its row.
        return form.result();
    });
    // Opens the dialog a second time to see what the window kept from the first.
    QCOMPARE(f.look(), taken ? changed() : WatchValues());

    // The settings file is read only after the window has closed.
    QVERIFY(f.window->close());
    const QByteArray file = f.settings.read();
    if (taken) {
        QVERIFY2(
            file.contains("[Watch]\r\nEnabled=1\r\nInterval=120\r\nFrom=22:30\r\nTo=02:00\r\nDays=0110010\r\n"
                          "Notify=0\r\n"),
            file.constData());
    } else {
        // A file that never used the automatic fetch gets no section from a dialog left with Cancel.
        QVERIFY2(!file.contains("[Watch]"), file.constData());
    }
}

void TestWatchDialog::tabOrder()
{
    Fixture f;
    f.window->show();
    QStringList order;
    bool shown = false;
    f.openWatch([&](TFormWatch& form) {
        // Only noted here and checked after the dialog: QVERIFY returns without a value, which a
        // callback returning int can't do.
        shown = showForReal(form);
        form.CheckBox1->setFocus(Qt::OtherFocusReason);
        // Sixteen stops and one more to see the round close: three single controls before and
        // after the days would not do, as each time edit counts twice, for hours and minutes. If
        // the focus is lost the loop ends early and the short list fails the comparison.
        for (int i = 0; i < 17 && QApplication::focusWidget(); ++i) {
            QWidget* focus = QApplication::focusWidget();
            // A spin box's focus sits in its line edit.
            order << (focus->objectName().isEmpty() && focus->parentWidget()
                    ? focus->parentWidget()->objectName()
                    : focus->objectName());
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        form.reject();
        return form.result();
    });
    QVERIFY(shown);
    // Tab goes from a time's hours to its minutes before it leaves it, so "09", Tab, "30" types it.
    QCOMPARE(order,
        QStringList({ "CheckBox1", "SpinEdit1", "TimeEdit1", "TimeEdit1", "TimeEdit2", "TimeEdit2", "DayBox0",
            "DayBox1", "DayBox2", "DayBox3", "DayBox4", "DayBox5", "DayBox6", "CheckBox2", "Button1",
            "Button2", "CheckBox1" }));
}

// Widgets need the full QApplication that this macro creates.
QTEST_MAIN(TestWatchDialog)
#include "test_watchdialog.moc"
