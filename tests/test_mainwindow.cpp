/*
 * Drives the real main window against a local HTTP fixture server and checks what the user would
 * see: text, buttons, panels, message boxes and the files left on disk. A test builds a Fixture
 * with a settings fragment, prepares the server's answers, queues replies for the dialogs it
 * expects, then triggers the window's actions or runs a fetch. Dialog replies are callbacks handed
 * to ModalDialog beforehand, so they have to be queued before the action that opens the dialog.
 * That queue is shared by the whole process, which is why it is emptied before a test and checked
 * afterwards. Steps that must happen in the middle of a fetch hang on the server's requestReceived
 * signal, often with the answer held back until release is called.
 */
#include "core/Error.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/SharedKeyring.h"
#include "tests/support/TempSettings.h"
#include "tests/support/TestData.h"
#include "tests/support/WindowManager.h"
#include "ui/Application.h"
#include "ui/Main.h"
#include "ui/ModalDialog.h"
#include "ui/SaveDialog.h"
#include "ui/controls/MemoOrvex.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <optional>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The index is the only part that differs between pages, so a test can tell from the memo which
// page, or which earlier copy of it, is on view. The two lines between the PRE tags have to stay
// in step with block().
QByteArray page(int index)
{
    return "<HTML><BODY>\r\n<PRE>\r\n\x83\x79\x81\x5b\x83\x57 " + QByteArray::number(index)
        + "\r\n 1  \x83\x6e\x83\x8b\x83\x45\x83\x89\x83\x89  480(+4)\r\n</PRE>\r\n</BODY></HTML>\r\n";
}

// The memo lines expected for page(index), without markup and without CR LF. Comparing the memo
// with block(2) therefore proves both that page 2 is shown and that no tag or blank line came
// along with it.
QList<QByteArray> block(int index)
{
    return { "\x83\x79\x81\x5b\x83\x57 " + QByteArray::number(index),
        " 1  \x83\x6e\x83\x8b\x83\x45\x83\x89\x83\x89  480(+4)" };
}

// What a message box showed when it was answered.
struct SeenBox
{
    QString title;
    QString text;
    QWidget* parent = nullptr;
    // Starts as false and minMaxButtons as true, so a check for "no minimise or maximise button"
    // also fails when no box was noted at all.
    bool buttonIcons = false;
    bool minMaxButtons = true;
};

// Copies the values while the box still exists, because the tests look at them only after it has
// been answered. A null seen means that the caller does not care what was shown.
void note(const QMessageBox& box, SeenBox* seen)
{
    if (!seen)
        return;
    seen->title = box.windowTitle();
    seen->text = box.text();
    seen->parent = box.parentWidget();
    // Reset first because the loop below only ever turns it on; without this a SeenBox used for a
    // second box would keep the result of the first.
    seen->buttonIcons = false;
    for (const QAbstractButton* button : box.buttons())
        seen->buttonIcons = seen->buttonIcons || !button->icon().isNull();
    seen->minMaxButtons = box.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
}

// Queues the press of button on the next message box, noting what it showed.
void answerBox(QMessageBox::StandardButton button, SeenBox* seen = nullptr)
{
    ModalDialog::setNextAnswer<QMessageBox>([=](QMessageBox& box) {
        note(box, seen);
        return int(button);
    });
}

// Queues an answer to the next save dialog: the name typed, then Save, as a user would.
void answerSave(const QString& typed, QStringList* offered = nullptr, QString* offeredFilter = nullptr,
    const QString& filter = QString())
{
    ModalDialog::setNextAnswer<TSaveDialog>([=](TSaveDialog& dialog) {
        TSaveDialog* save = &dialog;
        // The offered name and filter are read before anything is typed or chosen, so they are
        // what the dialog came up with. This also comes before the cancel below, which lets a test
        // look and then leave without saving.
        if (offered)
            *offered = save->selectedFiles();
        if (offeredFilter)
            *offeredFilter = save->selectedNameFilter();
        // An empty name stands for the user pressing Cancel.
        if (typed.isEmpty())
            return int(QDialog::Rejected);
        if (!filter.isEmpty())
            save->selectNameFilter(filter);
        save->selectFile(typed);
        // Accepting can itself raise a message box, for an existing file or a missing folder, and
        // then leave the dialog open. Tests that provoke this queue an answerBox as well.
        save->accept();
        // The result is read back instead of returning Accepted, so a dialog that refused the name
        // does not count as a save.
        return save->result();
    });
}

// A window ready for use, with the server already answering from page(). The extra settings are
// lines of the settings file, such as a [GET] section with W=0, and take effect from the start of
// the window.
struct Fixture : MainWindowFixture
{
    explicit Fixture(const QByteArray& extraSettings = {})
        : MainWindowFixture(extraSettings)
    {
        // The answers are in place before the window is created, so no request can reach the
        // server without them.
        answerPages(page);
        create();
    }
};

} // namespace

// Qt Test runs the private slots in the order declared here, with init before and cleanup after
// each of them, and once per row where a function has a _data partner. A new test has to be
// declared in this section to run at all.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // The window reads the member password from the keyring when it fetches.
        NIBORA_REQUIRE_SHARED_KEYRING();
        // Needed although cleanup also clears: a failed comparison there returns at once, before
        // its own clearing, and the leftover answer would otherwise reach the next test.
        ModalDialog::clearAnswers();
    }
    void cleanup();
    void startupState();
    void memoFontKeepsColumns();
    void fetchShowsFirstEnabledPage();
    void viewCommandsFollowThePageTable();
    void errorBoxIsARealMessageBox();
    void errorBoxKeys_data();
    void errorBoxKeys();
    void missingPageKeepsTheShownOne();
    void pageBeingFetchedShowsItsEarlierCopy();
    void closeDuringADripEndsTheRunWithinTheGrace();
    void closeWhileTheErrorBoxIsOpen();
    void dialogOpenDoesNotHoldTheRun_data();
    void dialogOpenDoesNotHoldTheRun();
    void hintsGoToPanelZero();
    void panelWidthsFollowTheWindow();
    void unwritableSettingsRefuseTheClose();
    void closeWritesTheSettingsOnce();
    void save_data();
    void save();
    void saveOffersTheLastNameAndFilter();
    void saveDuringAFetchRun();
    void saveOverExistingFile_data();
    void saveOverExistingFile();
    void saveFailure_data();
    void saveFailure();
    void boxesAsTheWindowManagerShowsThem();
    void secondStartRestoresTheWindow_data();
    void secondStartRestoresTheWindow();
    void terminationSignalClosesTheWindow_data();
    void terminationSignalClosesTheWindow();
    void reportText_data();
    void reportText();
};

void TestMainWindow::cleanup()
{
    // An answer left over means a dialog the test expected never came.
    QCOMPARE(ModalDialog::pendingAnswers(), 0);
    ModalDialog::clearAnswers();
}

// With W=0 the commands of pages 0 and 1 start disabled while the others stay usable. Nothing has
// been fetched, so the panels are empty and there is no run to cancel.
void TestMainWindow::startupState()
{
    Fixture f("[GET]\r\nW=0\r\n");
    QVERIFY(!f.window->ActionTW->isEnabled());
    QVERIFY(!f.window->ActionPW->isEnabled());
    QVERIFY(f.window->ActionTE->isEnabled());
    QVERIFY(f.window->ActionTL->isEnabled());
    QVERIFY(f.window->ActionExecGet->isEnabled());
    QVERIFY(!f.window->ActionCancel->isEnabled());
    QVERIFY(!f.window->ActionContent->isVisible());
    QCOMPARE(f.window->windowTitle(), QStringLiteral("Kizamino"));
    for (int i = 0; i < 3; ++i)
        QVERIFY(f.window->panelText(i).isEmpty());
}

// The pages are laid out in columns by character count, which only lines up when a full-width
// character is exactly twice as wide as a half-width one. If 'a' is 6 pixels wide, the kana,
// kanji, symbol and full-width letter must be 12 and the half-width kana 6.
void TestMainWindow::memoFontKeepsColumns()
{
    Fixture f;
    const QFont font = f.window->memo()->font();
    // QFontInfo reports the font really in use, while QFont would only repeat the name asked for,
    // even when the system lacks it.
    QCOMPARE(QFontInfo(font).family(), QStringLiteral("IPAGothic"));
    QCOMPARE(font.pixelSize(), 12);
    const QFontMetrics metrics(font);
    const int half = metrics.horizontalAdvance(QLatin1Char('a'));
    for (const QString& wide :
        { QStringLiteral("あ"), QStringLiteral("馬"), QStringLiteral("◎"), QStringLiteral("Ａ") })
        QCOMPARE(metrics.horizontalAdvance(wide), 2 * half);
    QCOMPARE(metrics.horizontalAdvance(QStringLiteral("ｶ")), half);
}

// W=0 takes out pages 0 and 1, so the run has to end on page 2, the lowest one still enabled, and
// the server must have seen no request for the disabled ones.
void TestMainWindow::fetchShowsFirstEnabledPage()
{
    Fixture f("[GET]\r\nW=0\r\n");
    f.window->show();
    QVERIFY(f.fetch());
    QCOMPARE(f.server.requests().size(), 3);
    QCOMPARE(f.window->memo()->lines(), block(2));
    QVERIFY2(
        f.window->panelText(1).startsWith(QStringLiteral("取得日時 : ")), qPrintable(f.window->panelText(1)));
    QCOMPARE(f.window->panelText(2), QStringLiteral("関東直前"));
    QVERIFY(f.window->ActionTE->isChecked());
    QVERIFY(f.window->viewButton(2)->isChecked());
    QVERIFY(f.window->ActionExecGet->isEnabled());
    QVERIFY(!f.window->ActionCancel->isEnabled());

    // The view command of another page switches text, marks and caption.
    f.window->ActionTL->trigger();
    QCOMPARE(f.window->memo()->lines(), block(4));
    QCOMPARE(f.window->panelText(2), QStringLiteral("ローカル直前"));
    QVERIFY(!f.window->ActionTE->isChecked());
    QVERIFY(f.window->viewButton(4)->isChecked());
    QVERIFY(!f.window->viewButton(2)->isChecked());
}

void TestMainWindow::viewCommandsFollowThePageTable()
{
    // Starts with group 0 off, then swaps it with group 2 through the table alone. No action is
    // touched directly, so a command that changes state can only have been told by the table.
    Fixture f("[GET]\r\nW=0\r\n");
    QVERIFY(!f.window->viewAction(0)->isEnabled()); // as the settings file set the table
    // The table changed by itself: the commands, their speed buttons and menu items follow.
    f.window->pages().setGroupEnabled(0, 1);
    f.window->pages().setGroupEnabled(2, 0);
    const QList<QAction*> items = f.window->menuBar()->findChildren<QAction*>();
    for (int i = 0; i < PageTable::size(); ++i) {
        const bool on = f.window->pages()[i].Enabled != 0;
        QCOMPARE(f.window->viewAction(i)->isEnabled(), on);
        QCOMPARE(f.window->viewButton(i)->isEnabled(), on);
        // Menu items are found by caption, since they are separate from the list of view actions.
        // Entries that open a submenu are left out, because a matching title there would not be a
        // page command.
        for (QAction* item : items) {
            if (item->text() == f.window->pages()[i].Caption && item->menu() == nullptr)
                QCOMPARE(item->isEnabled(), on);
        }
    }
    // The run fetches and shows by the table.
    QVERIFY(f.fetch());
    QCOMPARE(f.server.requests().size(), 3);
    QCOMPARE(f.window->memo()->lines(), block(0));
}

void TestMainWindow::errorBoxIsARealMessageBox()
{
    Fixture f("[GET]\r\nE=0\r\nL=0\r\n");
    f.window->show();
    // Queued for a single request: the first try for page 0 gets the 401 and the retry gets the
    // normal page. Contrast setAnswer, used where a failure has to last.
    f.server.queueAnswer(memberPagePath(0), { FixtureHttpServer::response(401, "Authorization Required") });
    SeenBox seen;
    answerBox(QMessageBox::Retry, &seen);
    QVERIFY(f.fetch());
    QCOMPARE(seen.title, QStringLiteral("エラー"));
    QCOMPARE(seen.text, QStringLiteral("関西直前\r\nAuthorization Required"));
    QCOMPARE(seen.parent, f.window.get()); // centred on the main window
    QVERIFY2(!seen.buttonIcons, "one button style for all");
    QVERIFY2(!seen.minMaxButtons, "a dialog has no minimise or maximise button");
    QCOMPARE(f.server.requests().size(), 3); // page 0 twice, then page 1
    QCOMPARE(f.window->memo()->lines(), block(0));
}

// Return, keypad Enter and Escape share one expected outcome, so the default button as well as the
// escape button of the box must be the one that aborts.
void TestMainWindow::errorBoxKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("held Enter must not retry a failing server") << int(Qt::Key_Return);
    QTest::newRow("Enter on the keypad likewise") << int(Qt::Key_Enter);
    QTest::newRow("Escape aborts") << int(Qt::Key_Escape);
}

void TestMainWindow::errorBoxKeys()
{
    QFETCH(int, key);
    Fixture f;
    f.window->show();
    // The failure stays in force for later requests too, so a key that retried would show up as a
    // second request in the count below.
    f.server.setAnswer(memberPagePath(0), { FixtureHttpServer::response(500, "Internal Server Error") });
    ModalDialog::setNextAnswer<QMessageBox>([key](QMessageBox& dialog) {
        dialog.show(); // the keys go to the real box
        QTest::keyClick(&dialog, Qt::Key(key));
        // The real result of the key press is passed on. Returning a fixed button here would make
        // the test pass whatever the key did.
        return dialog.result();
    });
    QVERIFY(f.fetch());
    QCOMPARE(f.server.requests().size(), 1); // aborted at the first page, never retried
    QVERIFY(f.window->ActionExecGet->isEnabled());
}

void TestMainWindow::missingPageKeepsTheShownOne()
{
    Fixture f;
    // Only page 0 has a cache file. Choosing page 1 afterwards has to fail on opening its file.
    QVERIFY(f.writeCacheFile(0, page(0)));
    f.window->ActionTW->trigger();
    const QString panel1 = f.window->panelText(1);
    // The error stops at the command's edge and goes to the top-level box, not through Qt.
    SeenBox seen;
    answerBox(QMessageBox::Ok, &seen);
    f.window->ActionPW->trigger();
    QCOMPARE(seen.title, QStringLiteral("Kizamino"));
    QCOMPARE(seen.text, QStringLiteral("ファイル %1 は開けません.").arg(f.cacheFile(1)));
    // The choice moves to page 1 even though its file could not be opened: its command, button and
    // caption are marked, while the text and the date panel still belong to page 0. A later fetch
    // can then show the page the user asked for.
    QVERIFY(f.window->ActionPW->isChecked());
    QVERIFY(!f.window->ActionTW->isChecked());
    QVERIFY(f.window->viewButton(1)->isChecked());
    QCOMPARE(f.window->memo()->lines(), block(0));
    QCOMPARE(f.window->panelText(1), panel1);
    QCOMPARE(f.window->panelText(2), QStringLiteral("関西直前"));
}

void TestMainWindow::pageBeingFetchedShowsItsEarlierCopy()
{
    Fixture f("[GET]\r\nE=0\r\nL=0\r\n");
    // Page 0 starts with a copy carrying the number 7, so the old text, block(7), and the newly
    // fetched one, block(0), cannot be mistaken for each other.
    QVERIFY(f.writeCacheFile(0, page(7)));
    // The final true holds the answer back until release is called, which leaves the page pending
    // for as long as the handler below needs.
    f.server.setAnswer(memberPagePath(0), { FixtureHttpServer::response(200, "OK", page(0)), -1, true });
    QList<QByteArray> shownMeanwhile;
    connect(&f.server, &FixtureHttpServer::requestReceived, this, [&](const QByteArray& request) {
        if (!request.contains(memberPagePath(0)))
            return;
        f.window->ActionTW->trigger(); // the user picks the page while it is arriving
        shownMeanwhile = f.window->memo()->lines();
        // Released through the event loop, so it happens after this handler has returned and the
        // old copy has been read.
        QTimer::singleShot(0, &f.server, &FixtureHttpServer::release);
    });
    QVERIFY(f.fetch());
    QCOMPARE(shownMeanwhile, block(7));
    QCOMPARE(f.window->memo()->lines(), block(0));
}

void TestMainWindow::closeDuringADripEndsTheRunWithinTheGrace()
{
    Fixture f("[GET]\r\nE=0\r\nL=0\r\n");
    f.window->show();
    QVERIFY(f.writeCacheFile(0, page(7)));
    // A byte every 50 ms keeps the idle timer alive for ever: only the close's grace ends it.
    const QByteArray body = page(0) + QByteArray(100000, ' ');
    FixtureHttpServer::Answer drip { FixtureHttpServer::response(200, "OK", body) };
    drip.dripMs = 50;
    f.server.setAnswer(memberPagePath(0), drip);
    SeenBox seen;
    answerBox(QMessageBox::Abort, &seen); // stays unused unless a box shows
    // closingDone marks the point where the program may really end. The spy shows that close()
    // itself returns before that and that the signal comes once, when the run has stopped.
    QSignalSpy closingDone(f.window.get(), &TFormMain::closingDone);
    QElapsedTimer sinceClose;
    connect(&f.server, &FixtureHttpServer::requestReceived, this, [&] {
        // The clock starts with the close and not with the fetch, so a slow start of the run does
        // not count against the limit.
        sinceClose.start();
        QVERIFY(f.window->close());
        QCOMPARE(closingDone.count(), 0); // the program waits for the run's grace
    });
    QVERIFY(f.fetch()); // returns once the run has given up
    QCOMPARE(closingDone.count(), 1);
    // The grace of 3 s ended it, not the drip (some 80 minutes) nor the idle timer (60 s).
    QVERIFY2(sinceClose.elapsed() < 10000, qPrintable(QString::number(sinceClose.elapsed())));
    QVERIFY(!f.window->isVisible());
    // No box may appear, because the user has already closed the window: the queued Abort must
    // still be pending. It is removed here by hand, as cleanup() fails on leftover answers.
    QCOMPARE(seen.text, QString());
    QCOMPARE(ModalDialog::pendingAnswers(), 1);
    ModalDialog::clearAnswers();
    QCOMPARE(f.server.requests().size(), 1); // nothing more is fetched once the grace is spent
    QFile kept(f.cacheFile(0));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The part of the page that had arrived is dropped, and the cache file still holds the
    // complete earlier copy.
    QCOMPARE(kept.readAll(), page(7));
    QVERIFY(f.window->ActionExecGet->isEnabled());
    QVERIFY(!f.window->ActionCancel->isEnabled());
}

void TestMainWindow::closeWhileTheErrorBoxIsOpen()
{
    Fixture f;
    QVERIFY(f.show());
    f.server.setAnswer(memberPagePath(0), { FixtureHttpServer::response(503, "Service Unavailable") });
    QSignalSpy closingDone(f.window.get(), &TFormMain::closingDone);
    // The run is started by the action and not by f.fetch(), because it cannot end while the box
    // is open. No answer is queued either, so the real box comes up.
    f.window->ActionExecGet->trigger();
    // The real box, open while the run waits for it in its own state, not on the stack.
    QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QCOMPARE(box->text(), QStringLiteral("関西直前\r\nService Unavailable"));
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(f.window->fetchRun().state(), FetchRun::State::Asking);
    // Becomes null when the box is destroyed. The check right after close(), with no event loop in
    // between, demands that closing takes the box down itself.
    const QPointer<QMessageBox> gone(box);
    QVERIFY(f.window->close()); // as SIGTERM closes it
    QVERIFY(gone.isNull());
    // Unlike a close in the middle of a transfer, nothing is left to wait for here: the run was
    // only asking, so closingDone has been sent by the time close() returns.
    QCOMPARE(closingDone.count(), 1);
    QCOMPARE(f.server.requests().size(), 1);
    QVERIFY(f.settings.read().contains("[GET]\r\nW=1\r\nE=1\r\nL=1\r\n"));
}

void TestMainWindow::dialogOpenDoesNotHoldTheRun_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("about") << QStringLiteral("about");
    QTest::newRow("settings") << QStringLiteral("settings");
    QTest::newRow("save") << QStringLiteral("save");
}

// A dialog opened while page 0 arrives: page 1 is asked for while the dialog is still open.
void TestMainWindow::dialogOpenDoesNotHoldTheRun()
{
    QFETCH(QString, dialog);
    Fixture f("[GET]\r\nE=0\r\nL=0\r\n");
    QVERIFY(f.show());
    f.server.setAnswer(memberPagePath(0), { FixtureHttpServer::response(200, "OK", page(0)), -1, true });
    bool pageOneWhileOpen = false;
    bool dialogShown = false;
    // Whichever of the three the row opens.
    ModalDialog::setNextAnswer<QDialog>([&](QDialog& shown) {
        shown.show();
        dialogShown = shown.isVisible();
        QTimer::singleShot(0, &f.server, &FixtureHttpServer::release); // page 0 ends now
        // Two conditions in this order: the second request has to arrive, and the dialog has to be
        // visible still at that moment. A run that waited for the dialog would leave the count at
        // 1 until the 30 s are over.
        pageOneWhileOpen
            = QTest::qWaitFor([&] { return f.server.requests().size() == 2; }, 30000) && shown.isVisible();
        shown.hide();
        return int(QDialog::Rejected);
    });
    QAction* command = dialog == QLatin1String("about") ? f.window->ActionAbout
        : dialog == QLatin1String("settings")           ? f.window->ActionCfg
                                                        : f.window->ActionSave;
    connect(&f.server, &FixtureHttpServer::requestReceived, this, [&](const QByteArray& request) {
        if (request.contains(memberPagePath(0)))
            QTimer::singleShot(0, command, &QAction::trigger); // the user opens it meanwhile
    });
    QVERIFY(f.fetch());
    QVERIFY(dialogShown);
    QVERIFY2(pageOneWhileOpen, "page 1 was asked for only once the dialog had closed");
    QCOMPARE(ModalDialog::pendingAnswers(), 0);
    QCOMPARE(f.window->memo()->lines(), block(0));
}

// Qt delivers menu and button hints as status tip events, and an empty tip when the pointer
// leaves. The second event has to clear the panel again.
void TestMainWindow::hintsGoToPanelZero()
{
    Fixture f;
    QStatusTipEvent tip(QStringLiteral("直前情報を取得します"));
    QApplication::sendEvent(f.window.get(), &tip);
    QCOMPARE(f.window->panelText(0), QStringLiteral("直前情報を取得します"));
    QStatusTipEvent leave { QString() };
    QApplication::sendEvent(f.window.get(), &leave);
    QCOMPARE(f.window->panelText(0), QString());
}

void TestMainWindow::panelWidthsFollowTheWindow()
{
    Fixture f;
    f.window->show();
    // resize() takes the size without the frame, while the expected widths belong to a window 572
    // pixels wide with it. With a frame adding 8 pixels, the call asks for 564.
    f.window->resize(572 - (f.window->frameGeometry().width() - f.window->width()), 389);
    QTRY_COMPARE(f.window->frameGeometry().width(), 572);
    const auto labels = f.window->statusBar()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(labels.size(), 3);
    QCOMPARE(labels.at(0)->width(), 312);
    QCOMPARE(labels.at(1)->width(), 160);
}

void TestMainWindow::closeWritesTheSettingsOnce()
{
    Fixture f;
    QVERIFY(f.show());
    QVERIFY(f.fetch());
    // Every replace of the file renames a new one over its name: one rename, one new inode.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    // The folder is watched, not the file, because a replacement arrives as a different file under
    // the same name. The watch starts after the fetch, so only writes made by the close are
    // counted.
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(f.settings.dir()).constData(), IN_MOVED_TO) >= 0);
    struct stat before
    {
    };
    QCOMPARE(::stat(QFile::encodeName(f.settings.path()).constData(), &before), 0);
    QVERIFY(f.window->close());
    const QByteArray name = QFile::encodeName(QFileInfo(f.settings.path()).fileName());
    int replaced = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // The name is padded with zero bytes up to len. Building the QByteArray from the
            // pointer stops at the first zero, so the padding does not spoil the comparison.
            if (event->len > 0 && QByteArray(event->name) == name)
                ++replaced;
            // Events vary in length: a fixed header is followed by len bytes of name, and one read
            // can return several of them.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    QCOMPARE(replaced, 1);
    struct stat after
    {
    };
    QCOMPARE(::stat(QFile::encodeName(f.settings.path()).constData(), &after), 0);
    // The old file exists until the rename, so its replacement must have another inode number. An
    // equal number would mean that the file had been rewritten in place.
    QVERIFY(after.st_ino != before.st_ino);
    const QByteArray written = f.settings.read();
    QVERIFY2(
        written.contains("[Pos]") && written.contains("[GET]\r\nW=1\r\nE=1\r\nL=1\r\n"), written.constData());
}

void TestMainWindow::unwritableSettingsRefuseTheClose()
{
    Fixture f;
    f.window->show();
    const QByteArray before = f.settings.read();
    // Renaming a new file over this one would need write permission on the folder only. The case
    // therefore requires the file's own read-only mode to be respected.
    QVERIFY(QFile::setPermissions(f.settings.path(), QFileDevice::ReadOwner));
    SeenBox seen;
    answerBox(QMessageBox::Ok, &seen);
    QVERIFY(!f.window->close());
    QCOMPARE(seen.title, QStringLiteral("Kizamino"));
    QCOMPARE(seen.text, QStringLiteral("%1 に書き込めません.").arg(f.settings.path()));
    QCOMPARE(seen.parent, f.window.get());
    QVERIFY2(!seen.buttonIcons, "OK without an icon, like the other buttons");
    QVERIFY(f.window->isVisible());
    QCOMPARE(f.settings.read(), before);

    // The refused close has to leave the window fully working: once the file is writable again, a
    // second close succeeds and writes the settings.
    QVERIFY(QFile::setPermissions(f.settings.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QVERIFY(f.window->close());
    QVERIFY(f.settings.read().contains("[GET]\r\nW=1\r\nE=1\r\nL=1\r\n"));
}

namespace {

// A page whose second line is far wider than the view, so the view wraps it on the screen.
const QByteArray WideLine
    = QByteArray(20, ' ') + QByteArray(150, '\x88').replace("\x88", "\x94\x6e") + " end";

// A folder that refuses new files: read-only for its owner, and immutable where we may set that,
// since root writes into a read-only folder all the same.
class RefusingDir
{
public:
    RefusingDir()
    {
        // The mode is changed before the immutable flag goes on, since an immutable folder refuses
        // a change of mode. The destructor undoes both in the reverse order.
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        setImmutable(true);
    }
    // Runs before m_dir is destroyed, so the temporary folder can be emptied and removed again.
    ~RefusingDir()
    {
        setImmutable(false);
        QFile::setPermissions(
            m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    // Tries to create a file rather than looking at the mode, because neither protection is
    // certain: root ignores the mode, and the flag needs both privilege and a file system that
    // supports it.
    bool refuses() const
    {
        QFile probe(m_dir.filePath(QStringLiteral("probe")));
        if (!probe.open(QIODevice::WriteOnly))
            return true;
        probe.remove();
        return false;
    }

private:
    void setImmutable(bool on)
    {
        const int fd = ::open(QFile::encodeName(m_dir.path()).constData(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            // The current flags are read first and only this one bit is changed, so other
            // attributes of the folder survive. A failure is ignored here and comes to light in
            // refuses().
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    }
    QTemporaryDir m_dir;
};

// Puts a page on view through the cache, without a fetch. It has four lines: a title, WideLine, an
// empty line and "last". A failed check in here leaves only this helper, not the test that called
// it.
void showWidePage(Fixture& f)
{
    QVERIFY(f.writeCacheFile(
        0, "<PRE>\r\n\x83\x79\x81\x5b\x83\x57\r\n" + WideLine + "\r\n\r\nlast\r\n</PRE>\r\n"));
    f.window->ActionTW->trigger();
}

} // namespace

// A typed name is what the user enters and written is the file expected on disk, for example
// "plain" giving "plain.txt" but "notes.log" staying as it is. An empty written means that the
// folder must stay empty.
void TestMainWindow::save_data()
{
    QTest::addColumn<bool>("pageShown");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QByteArray>("bytes");

    // The four lines of showWidePage(), each closed by CR LF, the last one included. The empty
    // line in the middle has to survive as a bare CR LF.
    const QByteArray page = "\x83\x79\x81\x5b\x83\x57\r\n" + WideLine + "\r\n\r\nlast\r\n";
    QTest::newRow("before any page: an empty file") << false << "empty.txt"
                                                    << "empty.txt" << QByteArray();
    QTest::newRow("n lines give n CR LF, a wrapped line unbroken") << true << "page.txt"
                                                                   << "page.txt" << page;
    QTest::newRow("no extension typed: txt appended") << true << "plain"
                                                      << "plain.txt" << page;
    QTest::newRow("an extension typed is kept") << true << "notes.log"
                                                << "notes.log" << page;
    QTest::newRow("cancel writes nothing") << true << QString() << QString() << QByteArray();
}

void TestMainWindow::save()
{
    QFETCH(bool, pageShown);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QFETCH(QByteArray, bytes);
    Fixture f;
    f.window->show();
    if (pageShown) {
        showWidePage(f);
        QVERIFY2(f.window->memo()->lines().size() == 4, "the page view split the page differently");
        // Guards the test itself: if the line fitted the view, the row about an unbroken wrapped
        // line would pass without proving anything.
        QVERIFY2(f.window->memo()->displayLineCount() > 4, "the wide line should wrap on the screen");
    }
    QTemporaryDir out;
    answerSave(typed.isEmpty() ? QString() : out.filePath(typed));
    f.window->ActionSave->trigger();
    // Listing the folder also catches stray files, such as a temporary one left behind or a second
    // copy under another name.
    const QStringList files = QDir(out.path()).entryList(QDir::Files);
    QCOMPARE(files, written.isEmpty() ? QStringList() : QStringList { written });
    if (!written.isEmpty())
        QCOMPARE(readTestFile(out.filePath(written)), bytes);
}

void TestMainWindow::saveOffersTheLastNameAndFilter()
{
    Fixture f;
    f.window->show();
    showWidePage(f);
    QTemporaryDir out;
    QString firstFolder;
    ModalDialog::setNextAnswer<TSaveDialog>([&](TSaveDialog& save) {
        firstFolder = save.directory().absolutePath();
        // The filter chosen names no extension, yet the second part expects first.txt: the default
        // extension is added whatever filter is selected.
        save.selectNameFilter(QStringLiteral("拡張子なし (*)"));
        save.selectFile(out.filePath(QStringLiteral("first")));
        save.accept();
        return save.result();
    });
    f.window->ActionSave->trigger();
    QCOMPARE(firstFolder, QDir::currentPath());

    QStringList offered;
    QString offeredFilter;
    answerSave(QString(), &offered, &offeredFilter); // looks, then cancels
    f.window->ActionSave->trigger();
    QCOMPARE(offered, QStringList { out.filePath(QStringLiteral("first.txt")) });
    QCOMPARE(offeredFilter, QStringLiteral("拡張子なし")); // as the dialog shows it
}

void TestMainWindow::saveDuringAFetchRun()
{
    Fixture f("[GET]\r\nE=0\r\nL=0\r\n");
    f.window->show();
    showWidePage(f);
    f.server.setAnswer(memberPagePath(0), { FixtureHttpServer::response(200, "OK", page(0)), -1, true });
    QTemporaryDir out;
    bool enabledMeanwhile = false;
    // The save runs from start to end inside this handler, while page 0 is still held back. The
    // view therefore holds the wide page, and the file must contain that and not the page being
    // fetched.
    connect(&f.server, &FixtureHttpServer::requestReceived, this, [&](const QByteArray& request) {
        if (!request.contains(memberPagePath(0)))
            return;
        // The page is on its way; the user saves what the view holds meanwhile.
        enabledMeanwhile = f.window->ActionSave->isEnabled();
        answerSave(out.filePath(QStringLiteral("meanwhile.txt")));
        f.window->ActionSave->trigger();
        QTimer::singleShot(0, &f.server, &FixtureHttpServer::release);
    });
    QVERIFY(f.fetch());
    QVERIFY(enabledMeanwhile);
    QVERIFY(readTestFile(out.filePath(QStringLiteral("meanwhile.txt"))).contains(WideLine));
    QCOMPARE(f.window->memo()->lines(), block(0)); // and the run went on to show the new page
}

void TestMainWindow::saveOverExistingFile_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("yes replaces the file") << int(QMessageBox::Yes) << true;
    QTest::newRow("no keeps it and the dialog open") << int(QMessageBox::No) << false;
}

// Two dialogs are answered by one trigger: the save dialog, then the question it raises about the
// existing file. After No the dialog stays open, its result is no acceptance, and the old contents
// remain.
void TestMainWindow::saveOverExistingFile()
{
    QFETCH(int, answer);
    QFETCH(bool, replaced);
    Fixture f;
    f.window->show();
    showWidePage(f);
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("old.txt"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old\r\n");
    old.close();
    answerSave(path);
    SeenBox seen;
    answerBox(QMessageBox::StandardButton(answer), &seen);
    f.window->ActionSave->trigger();
    QVERIFY2(seen.text.contains(QDir::toNativeSeparators(path)), qPrintable(seen.text));
    // The two bytes open the saved page, while the old file begins with "old", so the start of the
    // file is enough to tell which one is there.
    QCOMPARE(readTestFile(path).startsWith("\x83\x79"), replaced);
    if (!replaced)
        QCOMPARE(readTestFile(path), QByteArray("old\r\n"));
}

void TestMainWindow::saveFailure_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("folder cannot be written: the message, nothing written") << "unwritable folder";
    QTest::newRow("full disk over an existing file: the old file stays") << "full disk";
    QTest::newRow("typed folder missing: the dialog says so and stays") << "missing folder";
}

void TestMainWindow::saveFailure()
{
    QFETCH(QString, fault);
    Fixture f;
    f.window->show();
    showWidePage(f);
    QTemporaryDir out;
    QString path = out.filePath(QStringLiteral("saved.txt"));
    SeenBox seen;
    std::optional<FileSizeLimit> full;
    // Built for all rows, but used only where the folder has to refuse the file.
    RefusingDir refusing;
    if (fault == QLatin1String("unwritable folder")) {
        if (!refusing.refuses())
            QSKIP("no folder here refuses this user's files");
        path = refusing.filePath(QStringLiteral("saved.txt"));
        answerSave(path);
        answerBox(QMessageBox::Ok, &seen);
    } else if (fault == QLatin1String("full disk")) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old\r\n");
        old.close();
        answerSave(path);
        // Boxes are answered in the order queued: this one replies to the replace question, the
        // next to the error message, which is why only that one is noted.
        answerBox(QMessageBox::Yes); // replace it
        answerBox(QMessageBox::Ok, &seen);
        // Writes past 16 bytes fail as they do on a full disk (EFBIG instead of ENOSPC).
        full.emplace(16);
    } else {
        path = out.filePath(QStringLiteral("missing/saved.txt"));
        answerSave(path);
        answerBox(QMessageBox::Ok, &seen);
    }
    f.window->ActionSave->trigger();
    // Lifted at once, so the limit covers the save alone and not what the checks or the test log
    // write.
    full.reset();
    // The name already ends in .txt, and a failed attempt must not lead to a file called
    // saved.txt.txt.
    QVERIFY(!QFile::exists(path + QStringLiteral(".txt")));
    if (fault == QLatin1String("missing folder")) {
        QVERIFY2(seen.text.contains(QStringLiteral("パスが存在しません")), qPrintable(seen.text));
        QVERIFY(!QFile::exists(path));
        return;
    }
    QCOMPARE(seen.text, QStringLiteral("ファイル %1 を作成できません.").arg(path));
    QCOMPARE(seen.title, QStringLiteral("Kizamino"));
    // With a full disk only the old file may remain, without a half-written companion; in the
    // refusing folder there must be nothing at all.
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files),
        fault == QLatin1String("full disk") ? QStringList { QStringLiteral("saved.txt") } : QStringList());
    if (fault == QLatin1String("full disk"))
        QCOMPARE(readTestFile(path), QByteArray("old\r\n"));
}

// The title the window manager shows (_NET_WM_NAME), which is where Qt appends a display name.
QString shownTitle(QWidget& window)
{
    if (!QTest::qWaitForWindowExposed(&window, 30000)) // a loaded machine can be slow to map it
        return QStringLiteral("<not exposed>");
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
        { QStringLiteral("-id"), QString::number(window.winId()), QStringLiteral("_NET_WM_NAME") });
    if (!xprop.waitForFinished(5000))
        return QStringLiteral("<no xprop>");
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    const qsizetype quote = out.indexOf(u'"');
    // xprop prints the property as _NET_WM_NAME(UTF8_STRING) = "Kizamino": the text after the
    // first quote, less the closing one, is the title. Without a quote the whole output is
    // returned, so a failed comparison shows what xprop said.
    return quote < 0 ? out : out.mid(quote + 1).chopped(1);
}

// Shows window under a window manager that has just started; openbox can miss a map request that
// comes while it is still taking over the screen, so ask once more.
bool showManaged(QWidget& window, bool maximised = false)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        window.hide();
        maximised ? window.showMaximized() : window.show();
        // The first attempt gets 3 s, enough to notice a missed request without long delay. The
        // second gets 30 s, as a slow machine is then the likelier cause.
        if (QTest::qWaitForWindowExposed(&window, attempt == 0 ? 3000 : 30000))
            return true;
    }
    return false;
}

void TestMainWindow::boxesAsTheWindowManagerShowsThem()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("window titles are read from the X server");
    // Declared before the fixture, so it is destroyed after the window and manages it to the end.
    WindowManager wm; // frames as a user sees them, so centring can be judged
    if (!wm.start())
        QSKIP(qPrintable(wm.error()));
    Fixture f("[GET]\r\nP=0\r\nE=0\r\nL=0\r\n");
    QVERIFY(showManaged(*f.window));
    QCOMPARE(shownTitle(*f.window), QStringLiteral("Kizamino"));

    f.server.queueAnswer(memberPagePath(0), { FixtureHttpServer::response(401, "Authorization Required") });
    QStringList titles;
    QList<int> offCentre;
    const auto look = [&](QMessageBox& dialog) {
        dialog.show();
        titles << shownTitle(dialog);
        // The distance is the sum of the horizontal and vertical offsets of the two centres,
        // frames included. A box 3 pixels to the left and 20 too low counts as 23, within the 40
        // allowed below.
        offCentre << (dialog.frameGeometry().center() - f.window->frameGeometry().center()).manhattanLength();
        dialog.hide();
        return int(QMessageBox::Ok);
    };
    // A page chosen before any fetch cannot be opened; chosen twice, the second box comes while
    // the first has just gone and no window is active.
    ModalDialog::setNextAnswer<QMessageBox>(look);
    f.window->viewAction(0)->trigger();
    ModalDialog::setNextAnswer<QMessageBox>(look);
    f.window->viewAction(0)->trigger();
    ModalDialog::setNextAnswer<QMessageBox>(
        [&](QMessageBox& dialog) { return look(dialog), int(QMessageBox::Abort); });
    QVERIFY(f.fetch());
    QCOMPARE(titles,
        (QStringList { QStringLiteral("Kizamino"), QStringLiteral("Kizamino"), QStringLiteral("エラー") }));
    // Every box centred on the main window (not on the screen, some 400 pixels off); Qt places a
    // dialog before its frame is known, so allow for a title bar.
    QCOMPARE(offCentre.size(), 3);
    for (const int off : offCentre)
        QVERIFY2(off <= 40, qPrintable(QStringLiteral("%1 pixels off the main window's centre").arg(off)));
}

void TestMainWindow::secondStartRestoresTheWindow_data()
{
    QTest::addColumn<bool>("maximised");
    QTest::newRow("minimised from maximised comes back maximised") << true;
    QTest::newRow("minimised from normal comes back normal") << false;
}

// Restoring has to bring back the state from before minimising, not simply the normal size. Both
// states are tried, since a restore that always maximised, or never did, would pass one of the
// rows.
void TestMainWindow::secondStartRestoresTheWindow()
{
    QFETCH(bool, maximised);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("minimising needs a window manager on an X server");
    WindowManager wm;
    if (!wm.start())
        QSKIP(qPrintable(wm.error()));
    Fixture f;
    const QSize available = f.window->screen()->availableSize();
    QVERIFY(showManaged(*f.window, maximised));
    if (maximised)
        QTRY_VERIFY_WITH_TIMEOUT(f.window->frameGeometry().width() >= available.width() - 8, 30000);
    f.window->showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(f.window->isMinimized(), 30000);

    TApplication::restoreWindow(f.window.get());
    QTRY_VERIFY_WITH_TIMEOUT(!f.window->isMinimized(), 30000);
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get(), 30000));
    QTRY_COMPARE(f.window->isMaximized(), maximised);
    // The state flag alone could be right while the window has the wrong size, so the width is
    // checked too: nearly the whole screen when maximised, less than half of it otherwise.
    if (maximised)
        QTRY_VERIFY(f.window->frameGeometry().width() >= available.width() - 8);
    else
        QTRY_VERIFY(f.window->frameGeometry().width() < available.width() / 2);
}

void TestMainWindow::terminationSignalClosesTheWindow_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("kill: SIGTERM") << int(SIGTERM);
    QTest::newRow("session logout: SIGHUP") << int(SIGHUP);
    QTest::newRow("Ctrl+C in the terminal: SIGINT") << int(SIGINT);
}

void TestMainWindow::terminationSignalClosesTheWindow()
{
    QFETCH(int, signal);
    Fixture f;
    f.window->show();
    // Must come before the signal is raised: by default SIGTERM, SIGHUP and SIGINT would end the
    // test program itself.
    TApplication::closeOnTerminationSignals(f.window.get());
    // No [GET] section exists yet, so finding one afterwards proves that this close wrote it.
    QVERIFY(!f.settings.read().contains("[GET]"));
    ::raise(signal);
    // The closing steps ran: the settings are written, the window is gone.
    QTRY_VERIFY(!f.window->isVisible());
    QVERIFY(f.settings.read().contains("[GET]\r\nW=1\r\nE=1\r\nL=1\r\n"));
}

// The rows pin down when a period is added: the last character has to sort after '.', which is
// U+002E. The letter d (U+0064) and kana do and get one, '.' itself and ')' (U+0029) do not, and
// an empty message stays empty.
void TestMainWindow::reportText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter gets a period")
        << QStringLiteral("Connection refused") << QStringLiteral("Connection refused.");
    QTest::newRow("period stays single")
        << QStringLiteral("invalid host name.") << QStringLiteral("invalid host name.");
    QTest::newRow("Japanese sorts after the period")
        << QStringLiteral("開けません") << QStringLiteral("開けません.");
    QTest::newRow("closing parenthesis sorts before it")
        << QStringLiteral("(Error #10061)") << QStringLiteral("(Error #10061)");
    QTest::newRow("empty message") << QString() << QString();
}

void TestMainWindow::reportText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(TApplication::reportText(message), shown);
}

// Written out instead of using Qt's ready-made test main, because the tests need a TApplication as
// the application object.
int main(int argc, char** argv)
{
    // Qt's file dialog keeps its history in the user's configuration; keep ours out of it.
    QTemporaryDir config;
    // Set before the application object exists, so that Qt has no chance to look up the user's own
    // configuration folder first. The temporary folder is declared earlier still and so outlives
    // the application.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    TApplication app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_mainwindow.moc"
