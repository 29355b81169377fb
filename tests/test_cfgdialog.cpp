#include "core/CredentialStore.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/SampleServiceProcess.h"
#include "tests/support/SharedKeyring.h"
#include "tests/support/TempSettings.h"
#include "tests/support/WindowManager.h"
#include "ui/Application.h"
#include "ui/Cfg.h"
#include "ui/Main.h"
#include "ui/ModalDialog.h"
#include "ui/controls/MemoOrvex.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFile>
#include <QFontDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStringEncoder>
#include <QStyle>
#include <QTest>

#include <QTimer>
#include <QToolButton>
#include <tuple>

#include <functional>
#include <optional>

namespace {

QByteArray sjis(const QString& text)
{
    QStringEncoder encoder("windows-31j");
    return encoder(text);
}

QByteArray page(int index)
{
    return "<HTML><BODY>\r\n<PRE>\r\npage " + QByteArray::number(index) + "\r\n</PRE>\r\n</BODY></HTML>\r\n";
}

// The main window with its settings dialog, on a settings file and keyring entry of its own.
struct Fixture : MainWindowFixture
{
    TFormCfg* form = nullptr;

    explicit Fixture(
        const QByteArray& settingsText = "[User]\r\nName=member\r\n", const QByteArray& password = "old pass")
        : MainWindowFixture(AsGiven { settingsText })
    {
        if (!password.isEmpty())
            CredentialStore(service).write(password);
        create();
        form = new TFormCfg(window.get()); // as the program makes it: after the window, its child
    }
    ~Fixture() { ModalDialog::clearAnswers(); }

    // What the settings dialog shows at its next opening; closed with Cancel.
    struct Shown
    {
        QString name, password;
        bool west = false, east = false, local = false;
    };
    Shown openAndLook()
    {
        Shown shown;
        ModalDialog::setNextAnswer<TFormCfg>([&shown](TFormCfg& cfg) {
            shown = { cfg.Edit1->text(), cfg.Edit2->text(), cfg.CheckBox1->isChecked(),
                cfg.CheckBox2->isChecked(), cfg.CheckBox3->isChecked() };
            return int(QDialog::Rejected);
        });
        window->ActionCfg->trigger();
        return shown;
    }

    // Runs the settings dialog with an answer that acts on it as a user would.
    void openCfg(std::function<int(TFormCfg&)> act)
    {
        ModalDialog::setNextAnswer<TFormCfg>(act);
        window->ActionCfg->trigger();
    }

    // The items of the 表示 menu bound to the five view commands.
    QList<QAction*> viewMenuItems() const
    {
        QList<QAction*> items;
        for (QAction* top : window->menuBar()->actions()) {
            if (top->text() != QStringLiteral("表示(&D)"))
                continue;
            // The page items, which form the menu's radio group; highlighting and find follow them.
            for (QAction* item : top->menu()->actions()) {
                if (!item->isSeparator() && item->actionGroup())
                    items << item;
            }
        }
        return items;
    }
};

// Queues a font chooser answer: remembers the font it opened on, then picks `pick` or cancels.
void answerFontDialog(std::optional<QFont> pick, QFont* openedOn = nullptr, bool* effectsShown = nullptr,
    QFont* picked = nullptr)
{
    ModalDialog::setNextAnswer<QFontDialog>([=](QFontDialog& fonts) {
        if (openedOn)
            *openedOn = fonts.currentFont();
        if (effectsShown) {
            *effectsShown = false;
            for (const QCheckBox* box : fonts.findChildren<QCheckBox*>())
                *effectsShown = *effectsShown || box->isVisibleTo(&fonts);
        }
        if (!pick)
            return int(QDialog::Rejected);
        fonts.setCurrentFont(*pick);
        if (picked)
            *picked = fonts.currentFont();
        return int(QDialog::Accepted);
    });
}

// Answers the dialogs of fetch runs: the settings dialog edited by `edit` and closed with OK,
// each error box noted and ignored; enough for two runs, so no box is left to a user.
void answerDuringRuns(std::function<void(TFormCfg&)> edit, QStringList* boxes)
{
    for (int i = 0; i < 2 * PageTable::size() + 1; ++i) {
        // Either kind may come next, so the answer tells them apart itself.
        ModalDialog::setNextAnswer<QDialog>([=](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
                *boxes << box->text();
                return int(QMessageBox::Ignore);
            }
            auto* cfg = qobject_cast<TFormCfg*>(&dialog);
            if (!cfg)
                qFatal(
                    "expected an error box or the settings dialog, met %s", dialog.metaObject()->className());
            edit(*cfg);
            cfg->Button1->click();
            return cfg->result();
        });
    }
}

// Shows a dialog for real and waits until it is on the screen and active.
bool showForReal(QDialog& dialog)
{
    dialog.show();
    dialog.activateWindow();
    return QTest::qWaitForWindowExposed(&dialog) && QTest::qWaitForWindowActive(&dialog);
}

// The settings that point the window at the sample service as its member "demo".
QByteArray sampleSettings(const SampleServiceProcess& sample)
{
    return "[URL]\r\nHP=http://127.0.0.1:" + QByteArray::number(sample.port())
        + "/\r\n[User]\r\nName=demo\r\n";
}

// A fetch during which the user opens the settings dialog and changes it as edit says; true when
// the dialog really came while the run was going on.
bool fetchChangingTheSettings(Fixture& f, std::function<void(TFormCfg&)> edit, QStringList* boxes)
{
    f.window->show();
    f.openAndLook(); // the password is read here, so the run starts without waiting for the store
    answerDuringRuns(std::move(edit), boxes);
    // The first wait for a page runs this: the user changes the dialog while the run goes on.
    bool duringTheRun = false;
    QTimer::singleShot(0, f.window.get(), [&] {
        duringTheRun = f.window->ActionCancel->isEnabled();
        f.window->ActionCfg->trigger();
    });
    return f.fetch() && duringTheRun;
}

} // namespace

class TestCfgDialog : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void dialogWindow();
    void closing_data();
    void closing();
    void untouchedNameKeepsItsBytes();
    void okRefusesWhatShiftJisCannotHold_data();
    void okRefusesWhatShiftJisCannotHold();
    void loadAndValues_data();
    void loadAndValues();
    void allGroupsOffDisablesTheViewCommands();
    void tabOrder();
    void fontHeights_data();
    void fontHeights();
    void standInFaceKeepsTheStoredName();
    void styleIsNotTaken_data();
    void styleIsNotTaken();
    void fontKeptAfterCancel_data();
    void fontKeptAfterCancel();
    void userNameChangedDuringARun();
    void groupSwitchedOffDuringARun();
};

void TestCfgDialog::init()
{
    // The dialog shows the member password, read from the keyring.
    NIBORA_REQUIRE_SHARED_KEYRING();
    ModalDialog::clearAnswers();
}

void TestCfgDialog::loadAndValues_data()
{
    QTest::addColumn<QString>("typed"); // into the user name; empty: left as loaded
    QTest::addColumn<QByteArray>("userName");
    // A lead byte with no trail byte decodes to a replacement character; untouched, it stays.
    QTest::newRow("left as loaded keeps bytes that do not decode") << QString() << QByteArray("mem\x82");
    QTest::newRow("typed text is stored as Shift-JIS")
        << QStringLiteral("ハルウララ") << QByteArray("\x83\x6e\x83\x8b\x83\x45\x83\x89\x83\x89");
}

void TestCfgDialog::loadAndValues()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, userName);
    TFormCfg cfg;
    cfg.load({ "mem\x82", "pw", true, false, true });
    QVERIFY(cfg.CheckBox1->isChecked());
    QVERIFY(!cfg.CheckBox2->isChecked());
    if (!typed.isEmpty())
        cfg.Edit1->setText(typed);
    cfg.CheckBox3->setChecked(false);
    const CfgValues values = cfg.values();
    QCOMPARE(values.userName, userName);
    QCOMPARE(values.password, QByteArray("pw"));
    QCOMPARE(std::tuple(values.west, values.east, values.local), std::tuple(true, false, false));
}

void TestCfgDialog::dialogWindow()
{
    Fixture f;
    f.window->move(260, 140);
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    // Centred at the first showing and again at the next, once the window manager has framed it.
    // Frames from the window system: the frame's extent arrives some time after the mapping.
    const auto frameOf
        = [](const QWidget* w) { return w->geometry().marginsAdded(w->windowHandle()->frameMargins()); };
    for (int showing = 1; showing <= 2; ++showing) {
        QPoint offCentre(1000, 1000);
        QSize minimum, maximum;
        QString title;
        f.openCfg([&](TFormCfg& cfg) {
            if (showForReal(cfg)) {
                const auto centred = [&] {
                    offCentre = frameOf(&cfg).center() - frameOf(f.window.get()).center();
                    return qAbs(offCentre.x()) <= 2 && qAbs(offCentre.y()) <= 2;
                };
                (void)QTest::qWaitFor(centred, 2000); // checked below, with the offset
                title = cfg.windowTitle();
                minimum = cfg.minimumSize();
                maximum = cfg.maximumSize();
            }
            cfg.reject();
            return cfg.result();
        });
        QCOMPARE(title, QStringLiteral("設定"));
        QCOMPARE(minimum, QSize(305, 210));
        QCOMPARE(maximum, QSize(305, 210));
        QVERIFY2(qAbs(offCentre.x()) <= 2 && qAbs(offCentre.y()) <= 2,
            qPrintable(QStringLiteral("showing %1 off centre by %2, %3")
                           .arg(showing)
                           .arg(offCentre.x())
                           .arg(offCentre.y())));
        f.window->move(f.window->pos() + QPoint(90, 60));
        QTest::qWait(50);
    }

    // The captions as the program has them, never the toolkit's translated buttons.
    TFormCfg& cfg = *f.form;
    const QStringList captions { cfg.Label1->text(), cfg.Label2->text(), cfg.Button1->text(),
        cfg.Button2->text(), cfg.Button3->text(), cfg.GroupBox1->title(), cfg.CheckBox1->text(),
        cfg.CheckBox2->text(), cfg.CheckBox3->text() };
    QCOMPARE(captions,
        QStringList({ QStringLiteral("ユーザー名"), QStringLiteral("パスワード"), QStringLiteral("OK"),
            QStringLiteral("Cancel"), QStringLiteral("表示フォントの設定"), QStringLiteral("取得する開催"),
            QStringLiteral("関西"), QStringLiteral("関東"), QStringLiteral("ローカル") }));
    QCOMPARE(cfg.Edit1->echoMode(), QLineEdit::Normal);
    QCOMPARE(cfg.Edit2->echoMode(), QLineEdit::Password);
    QCOMPARE(
        cfg.Edit2->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, cfg.Edit2), int('*'));
    // The edit itself draws that mark, not the desktop style's.
    const QString typed = cfg.Edit2->text();
    cfg.Edit2->setText(QStringLiteral("pw"));
    QCOMPARE(cfg.Edit2->displayText(), QStringLiteral("**"));
    cfg.Edit2->setText(typed);

    for (QLineEdit* edit : { cfg.Edit1, cfg.Edit2 })
        QCOMPARE(QAccessible::queryAccessibleInterface(edit)->text(QAccessible::Name),
            edit == cfg.Edit1 ? QStringLiteral("ユーザー名") : QStringLiteral("パスワード"));

    // No caption is cut by its control in the Japanese face.
    for (const QLabel* label : { cfg.Label1, cfg.Label2 }) {
        const QFontMetrics metrics(label->font());
        QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->width(), qPrintable(label->text()));
        QVERIFY2(metrics.height() <= label->height(), qPrintable(label->text()));
    }
    for (const QPushButton* button : { cfg.Button1, cfg.Button2, cfg.Button3 })
        QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) + 8 <= button->width(),
            qPrintable(button->text()));
    for (const QCheckBox* box : { cfg.CheckBox1, cfg.CheckBox2, cfg.CheckBox3 })
        QVERIFY2(box->sizeHint().width() <= box->width(), qPrintable(box->text()));
}

void TestCfgDialog::closing_data()
{
    QTest::addColumn<QString>("closeBy");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("west");
    QTest::addColumn<bool>("east");
    QTest::addColumn<bool>("local");
    QTest::addColumn<bool>("taken");

    // clang-format off
    QTest::newRow("OK takes name and password with their blanks")
        << "ok" << " new member " << " pass word " << false << true << false << true;
    QTest::newRow("OK takes an empty name and password")
        << "ok" << "" << "" << true << true << true << true;
    QTest::newRow("OK stores a Japanese name as Shift-JIS")
        << "ok" << "会員　太郎" << "ﾊﾟｽ" << true << false << true << true;
    QTest::newRow("Enter in the name edit is OK")
        << "enter" << "entered" << "p" << false << false << true << true;
    QTest::newRow("Cancel button takes nothing")
        << "cancel" << "typed" << "typed" << false << false << false << false;
    QTest::newRow("Esc takes nothing")
        << "escape" << "typed" << "typed" << false << true << false << false;
    QTest::newRow("close box takes nothing")
        << "close" << "typed" << "typed" << false << false << false << false;
    QTest::newRow("Enter on the focused Cancel button is Cancel")
        << "enterOnCancel" << "typed" << "typed" << true << false << false << false;
    // clang-format on
}

void TestCfgDialog::closing()
{
    NIBORA_REQUIRE_SHARED_KEYRING();
    QFETCH(QString, closeBy);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(bool, west);
    QFETCH(bool, east);
    QFETCH(bool, local);
    QFETCH(bool, taken);

    Fixture f("[User]\r\nName=member\r\n[GET]\r\nW=1\r\nE=0\r\nL=1\r\n");
    f.window->show();
    const Fixture::Shown before = f.openAndLook();
    QCOMPARE(before.name, QStringLiteral("member"));
    QCOMPARE(before.password, QStringLiteral("old pass"));
    QVERIFY(before.west && !before.east && before.local);
    const QByteArray fileBefore = f.settings.read();

    f.openCfg([&](TFormCfg& cfg) {
        cfg.Edit1->setText(name);
        cfg.Edit2->setText(password);
        cfg.CheckBox1->setChecked(west);
        cfg.CheckBox2->setChecked(east);
        cfg.CheckBox3->setChecked(local);
        cfg.show();
        if (closeBy == "ok")
            cfg.Button1->click();
        else if (closeBy == "enter")
            QTest::keyClick(cfg.Edit1, Qt::Key_Return);
        else if (closeBy == "cancel")
            cfg.Button2->click();
        else if (closeBy == "escape")
            QTest::keyClick(cfg.Edit2, Qt::Key_Escape);
        else if (closeBy == "close")
            cfg.close();
        else if (closeBy == "enterOnCancel")
            QTest::keyClick(cfg.Button2, Qt::Key_Return);
        return cfg.result();
    });
    QVERIFY(!f.form->isVisible());

    const Fixture::Shown after = f.openAndLook();
    const QString expectedName = taken ? name : QStringLiteral("member");
    const QString expectedPassword = taken ? password : QStringLiteral("old pass");
    QCOMPARE(after.name, expectedName);
    QCOMPARE(after.password, expectedPassword);
    const bool flags[] = { taken ? west : true, taken ? east : false, taken ? local : true };
    QCOMPARE(after.west, flags[0]);
    QCOMPARE(after.east, flags[1]);
    QCOMPARE(after.local, flags[2]);
    for (int i = 0; i < PageTable::size(); ++i)
        QCOMPARE(f.window->viewAction(i)->isEnabled(), flags[i / 2]);
    QCOMPARE(f.settings.read(), fileBefore); // kept in memory until the window closes

    QVERIFY(f.window->close());
    const QByteArray file = f.settings.read();
    QVERIFY2(file.contains("[User]\r\nName=" + sjis(expectedName) + "\r\n"), file.constData());
    const QByteArray get = "[GET]\r\nW=" + QByteArray::number(int(flags[0])) + "\r\nE="
        + QByteArray::number(int(flags[1])) + "\r\nL=" + QByteArray::number(int(flags[2])) + "\r\n";
    QVERIFY2(file.contains(get), file.constData());
    const CredentialStore::ReadResult stored = CredentialStore(f.service).read();
    if (expectedPassword.isEmpty()) {
        QCOMPARE(stored.status, CredentialStore::Status::NoEntry);
    } else {
        QCOMPARE(stored.status, CredentialStore::Status::Found);
        QCOMPARE(stored.password, sjis(expectedPassword));
    }
}

void TestCfgDialog::untouchedNameKeepsItsBytes()
{
    // A name that is no valid Shift-JIS shows as replacement characters; OK must not store those.
    const QByteArray odd = "mem\x81\x7f\xff";
    Fixture f("[User]\r\nName=" + odd + "\r\n");
    f.openCfg([](TFormCfg& cfg) {
        cfg.Button1->click();
        return cfg.result();
    });
    QVERIFY(f.window->close());
    QVERIFY(f.settings.read().contains("[User]\r\nName=" + odd + "\r\n"));
}

void TestCfgDialog::okRefusesWhatShiftJisCannotHold_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("byEnter");
    QTest::addColumn<QString>("refused"); // the edit that gets the focus
    QTest::addColumn<QString>("putRight"); // then typed into it before OK; empty: Cancel instead
    // clang-format off
    QTest::newRow("umlauts in the password, then Cancel")
        << "member" << "pässwörd" << false << "Edit2" << "";
    QTest::newRow("Enter with umlauts in the password is refused as well")
        << "member" << "pässwörd" << true << "Edit2" << "";
    QTest::newRow("yen sign in the user name, then put right")
        << "¥member" << "old pass" << false << "Edit1" << "member2";
    QTest::newRow("both unusable: the user name is told first")
        << "mä" << "pö" << false << "Edit1" << "";
    // clang-format on
}

// Typing what code page 932 has no code for would store other bytes and fail the next sign-in.
void TestCfgDialog::okRefusesWhatShiftJisCannotHold()
{
    NIBORA_REQUIRE_SHARED_KEYRING();
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(bool, byEnter);
    QFETCH(QString, refused);
    QFETCH(QString, putRight);

    Fixture f;
    f.window->show();
    struct Box
    {
        QString caption, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
    };
    QList<Box> boxes;
    QString otherDialog;
    bool stayedOpen = false;
    QString focused;
    f.openCfg([&](TFormCfg& cfg) {
        cfg.show();
        cfg.Edit1->setText(name);
        cfg.Edit2->setText(password);
        // Any kind is taken and named, so that a wrong one shows in the comparison below.
        ModalDialog::setNextAnswer<QDialog>([&](QDialog& dialog) {
            const auto* box = qobject_cast<QMessageBox*>(&dialog);
            if (!box) {
                otherDialog = QString::fromLatin1(dialog.metaObject()->className());
                return int(QDialog::Rejected);
            }
            boxes.append({ box->windowTitle(), box->text(), box->icon(), box->standardButtons() });
            return int(QMessageBox::Ok);
        });
        if (byEnter)
            QTest::keyClick(cfg.Edit2, Qt::Key_Return);
        else
            cfg.Button1->click();
        stayedOpen = cfg.isVisible() && cfg.result() != QDialog::Accepted;
        focused = cfg.focusWidget() ? cfg.focusWidget()->objectName() : QString();
        QLineEdit* edit = refused == QLatin1String("Edit1") ? cfg.Edit1 : cfg.Edit2;
        if (putRight.isEmpty()) {
            cfg.Button2->click();
        } else {
            edit->setText(putRight);
            cfg.Button1->click();
        }
        return cfg.result();
    });
    QCOMPARE(otherDialog, QString());
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].caption, QStringLiteral("設定"));
    QCOMPARE(boxes[0].text,
        refused == QLatin1String("Edit1") ? QStringLiteral("ユーザー名に使用できない文字が含まれています。")
                                          : QStringLiteral("パスワードに使用できない文字が含まれています。"));
    QCOMPARE(boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(stayedOpen);
    QCOMPARE(focused, refused);
    QVERIFY(!f.form->isVisible());

    // Nothing of the refused OK is kept; what was put right goes through as typed.
    const bool taken = !putRight.isEmpty();
    const QString expectedName = !taken ? QStringLiteral("member") : refused == "Edit1" ? putRight : name;
    const QString expectedPassword = !taken ? QStringLiteral("old pass")
        : refused == "Edit2"                ? putRight
                                            : password;
    const Fixture::Shown after = f.openAndLook();
    QCOMPARE(after.name, expectedName);
    QCOMPARE(after.password, expectedPassword);
    QVERIFY(f.window->close());
    const QByteArray file = f.settings.read();
    QVERIFY2(file.contains("[User]\r\nName=" + sjis(expectedName) + "\r\n"), file.constData());
    const CredentialStore::ReadResult stored = CredentialStore(f.service).read();
    QCOMPARE(stored.status, CredentialStore::Status::Found);
    QCOMPARE(stored.password, sjis(expectedPassword));
}

void TestCfgDialog::allGroupsOffDisablesTheViewCommands()
{
    Fixture f;
    QVERIFY(f.writeCacheFile(2, page(2)));
    f.window->ActionTE->trigger();
    const QList<QByteArray> lines = f.window->memo()->lines();
    const QString panel1 = f.window->panelText(1), panel2 = f.window->panelText(2);
    QCOMPARE(f.viewMenuItems().size(), PageTable::size());

    f.openCfg([](TFormCfg& cfg) {
        for (QCheckBox* box : { cfg.CheckBox1, cfg.CheckBox2, cfg.CheckBox3 })
            box->setChecked(false);
        cfg.Button1->click();
        return cfg.result();
    });
    for (int i = 0; i < PageTable::size(); ++i) {
        QVERIFY(!f.window->viewAction(i)->isEnabled());
        QVERIFY(!f.window->viewButton(i)->isEnabled());
        QVERIFY2(!f.viewMenuItems().at(i)->isEnabled(), qPrintable(f.viewMenuItems().at(i)->text()));
    }
    // The shown page of a group now off stays shown, marked and named.
    QCOMPARE(f.window->memo()->lines(), lines);
    QVERIFY(f.window->ActionTE->isChecked());
    QVERIFY(f.window->viewButton(2)->isChecked());
    QCOMPARE(f.window->panelText(1), panel1);
    QCOMPARE(f.window->panelText(2), panel2);

    f.openCfg([](TFormCfg& cfg) {
        cfg.CheckBox3->setChecked(true);
        cfg.Button1->click();
        return cfg.result();
    });
    QVERIFY(f.window->viewAction(4)->isEnabled());
    QVERIFY(f.window->viewButton(4)->isEnabled());
    QVERIFY(f.viewMenuItems().at(4)->isEnabled());
    QVERIFY(!f.window->viewAction(0)->isEnabled());
}

void TestCfgDialog::tabOrder()
{
    Fixture f;
    f.window->show();
    QStringList order;
    bool shown = false;
    f.openCfg([&](TFormCfg& cfg) {
        shown = showForReal(cfg);
        cfg.Edit1->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < 9 && QApplication::focusWidget(); ++i) {
            order << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        cfg.reject();
        return cfg.result();
    });
    QVERIFY(shown);
    QCOMPARE(order,
        QStringList({ "Edit1", "Edit2", "Button1", "Button2", "Button3", "CheckBox1", "CheckBox2",
            "CheckBox3", "Edit1" }));
}

void TestCfgDialog::fontHeights_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("sizeAfter");
    QTest::newRow("9 points are 12 pixels") << 9 << -12 << 9;
    QTest::newRow("10 points' 13 pixels made even: the view is 9 points") << 10 << -12 << 9;
    QTest::newRow("11 points' 15 pixels made even") << 11 << -14 << 11;
    QTest::newRow("12 points are 16 pixels") << 12 << -16 << 12;
    QTest::newRow("13 points' 17 pixels made even") << 13 << -16 << 12;
}

void TestCfgDialog::fontHeights()
{
    QFETCH(int, size);
    QFETCH(int, height);
    QFETCH(int, sizeAfter);
    Fixture f;
    if (qRound(f.window->screen()->logicalDotsPerInchY()) != 96)
        QSKIP("the heights are those of a 96 dpi screen");

    QFont first, second;
    f.openCfg([&](TFormCfg& cfg) {
        answerFontDialog(QFont(QStringLiteral("IPAPGothic"), size), &first);
        cfg.Button3->click();
        cfg.Button1->click();
        return cfg.result();
    });
    // It opened on the view's face as the screen shows it, at the view's size.
    QCOMPARE(first.family(), QFontInfo(QFont(QStringLiteral("ＭＳ ゴシック"))).family());
    QCOMPARE(first.pointSize(), 9);
    const QFont view = f.window->memo()->font();
    QCOMPARE(view.family(), QStringLiteral("IPAPGothic"));
    QCOMPARE(view.pixelSize(), -height);
    QCOMPARE(QFontInfo(view).pixelSize(), -height);

    // The next opening starts from the view as it is now, not from the last choice.
    f.openCfg([&](TFormCfg& cfg) {
        answerFontDialog(std::nullopt, &second);
        cfg.Button3->click();
        return int(QDialog::Rejected);
    });
    QCOMPARE(second.family(), QStringLiteral("IPAPGothic"));
    QCOMPARE(second.pointSize(), sizeAfter);

    QVERIFY(f.window->close());
    const QByteArray file = f.settings.read();
    QVERIFY2(file.contains("[Font]\r\nName=IPAPGothic\r\nSize=" + QByteArray::number(sizeAfter) + "\r\n"),
        file.constData());
}

void TestCfgDialog::standInFaceKeepsTheStoredName()
{
    // The chooser opens on the face that stands in for "ＭＳ ゴシック"; keeping it changes only the size.
    Fixture f;
    const QString standIn = QFontInfo(f.window->memo()->font()).family();
    f.openCfg([&](TFormCfg& cfg) {
        answerFontDialog(QFont(standIn, 12));
        cfg.Button3->click();
        return int(QDialog::Rejected);
    });
    QCOMPARE(f.window->memo()->font().pixelSize(), 16);
    QVERIFY(f.window->close());
    const QByteArray file = f.settings.read();
    QVERIFY2(file.contains("[Font]\r\nName=" + sjis(QStringLiteral("ＭＳ ゴシック")) + "\r\nSize=12\r\n"),
        file.constData());
}

void TestCfgDialog::styleIsNotTaken_data()
{
    QTest::addColumn<QFont>("chosen");
    const QString face = QStringLiteral("DejaVu Sans Mono");
    QFont bold(face, 12);
    bold.setBold(true);
    QFont italic(face, 12);
    italic.setItalic(true);
    QFont underline(face, 12);
    underline.setUnderline(true);
    QFont strikeOut(face, 12);
    strikeOut.setStrikeOut(true);
    QTest::newRow("bold chosen, the view stays regular") << bold;
    QTest::newRow("italic chosen, the view stays upright") << italic;
    QTest::newRow("underline handed over, the view takes none") << underline;
    QTest::newRow("strike-out handed over, the view takes none") << strikeOut;
}

void TestCfgDialog::styleIsNotTaken()
{
    QFETCH(QFont, chosen);
    Fixture f;
    const QFont before = f.window->memo()->font();
    bool effectsShown = true;
    QFont given;
    f.openCfg([&](TFormCfg& cfg) {
        answerFontDialog(chosen, nullptr, &effectsShown, &given);
        cfg.Button3->click();
        return int(QDialog::Rejected);
    });
    QVERIFY2(!effectsShown, "the chooser offers underline or strike-out");
    // The chooser did hand a style over (its own pick among the face's styles); the view did not take it.
    QVERIFY(given.weight() != before.weight() || given.style() != before.style() || given.underline()
        || given.strikeOut());
    const QFont view = f.window->memo()->font();
    QCOMPARE(view.family(), QStringLiteral("DejaVu Sans Mono"));
    QCOMPARE(view.pixelSize(), 16);
    QCOMPARE(view.weight(), before.weight());
    QCOMPARE(view.italic(), before.italic());
    QCOMPARE(view.underline(), before.underline());
    QCOMPARE(view.strikeOut(), before.strikeOut());
    QCOMPARE(view.styleHint(), before.styleHint());
}

void TestCfgDialog::fontKeptAfterCancel_data()
{
    QTest::addColumn<bool>("fontChosen");
    QTest::addColumn<int>("settingsResult");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixels");
    QTest::newRow("font chosen, then the settings cancelled: the font stays")
        << true << int(QDialog::Rejected) << "IPAPGothic" << 14;
    QTest::newRow("font chooser cancelled, then OK: the old font stays")
        << false << int(QDialog::Accepted) << "ＭＳ ゴシック" << 12;
}

void TestCfgDialog::fontKeptAfterCancel()
{
    QFETCH(bool, fontChosen);
    QFETCH(int, settingsResult);
    QFETCH(QString, family);
    QFETCH(int, pixels);
    Fixture f;
    f.window->show();
    f.openCfg([&](TFormCfg& cfg) {
        answerFontDialog(
            fontChosen ? std::optional<QFont>(QFont(QStringLiteral("IPAPGothic"), 11)) : std::nullopt);
        cfg.Button3->click();
        return settingsResult;
    });
    QCOMPARE(f.window->memo()->font().family(), family);
    QCOMPARE(f.window->memo()->font().pixelSize(), pixels);
    QCOMPARE(ModalDialog::pendingAnswers(), 0);
}

void TestCfgDialog::userNameChangedDuringARun()
{
    NIBORA_REQUIRE_SHARED_KEYRING();
    SampleServiceProcess sample;
    QVERIFY2(sample.start({ "--quiet", "--user", "demo", "--password", "demo" }), qPrintable(sample.error()));
    Fixture f(sampleSettings(sample), "demo");
    QStringList boxes;
    QVERIFY(fetchChangingTheSettings(
        f, [](TFormCfg& cfg) { cfg.Edit1->setText(QStringLiteral("intruder")); }, &boxes));
    QCOMPARE(boxes, QStringList()); // the run kept the name it started with
    for (int i = 0; i < PageTable::size(); ++i)
        QVERIFY(QFile::exists(f.cacheFile(i)));

    QVERIFY(f.fetch());
    QCOMPARE(boxes.size(), PageTable::size()); // the next run sends the new name, which the site refuses
    for (const QString& box : boxes)
        QVERIFY2(box.endsWith(QStringLiteral("\r\nAuthorization Required")), qPrintable(box));
    QVERIFY(sample.stop());
}

void TestCfgDialog::groupSwitchedOffDuringARun()
{
    NIBORA_REQUIRE_SHARED_KEYRING();
    SampleServiceProcess sample;
    QVERIFY2(sample.start({ "--quiet", "--user", "demo", "--password", "demo" }), qPrintable(sample.error()));
    Fixture f(sampleSettings(sample), "demo");
    QStringList boxes;
    QVERIFY(fetchChangingTheSettings(
        f, [](TFormCfg& cfg) { cfg.CheckBox2->setChecked(false); }, &boxes));
    // The pages the run had yet to come to follow the new flags.
    const bool fetched[] = { true, true, false, false, true };
    for (int i = 0; i < PageTable::size(); ++i)
        QCOMPARE(QFile::exists(f.cacheFile(i)), fetched[i]);
    QVERIFY(f.window->ActionTW->isChecked());
    QCOMPARE(boxes, QStringList());
    QVERIFY(sample.stop());
}

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    // On an X server, a real window manager frames and places the windows as on a desktop.
    WindowManager windowManager;
    if (QGuiApplication::platformName() == QStringLiteral("xcb") && !windowManager.start()) {
        qCritical("%s", qPrintable(windowManager.error()));
        return 1;
    }
    TestCfgDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_cfgdialog.moc"
