#include "core/PrevCopy.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/SharedKeyring.h"
#include "tests/support/TempSettings.h"
#include "tests/support/TestData.h"
#include "tests/support/WindowManager.h"
#include "ui/Main.h"
#include "ui/ModalDialog.h"
#include "ui/controls/FindBar.h"
#include "ui/controls/MemoOrvex.h"
#include "ui/controls/StaleBar.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// A race card whose horse in row 1 is ハルウララ, with the body weight given.
QByteArray page(const QByteArray& weight, const QByteArray& extra = {})
{
    return "<HTML><BODY>\r\n<PRE>\r\n\x83\x79\x81\x5b\x83\x57\r\n 1  "
           "\x83\x6e\x83\x8b\x83\x45\x83\x89\x83\x89  "
        + weight + "\r\n 2  Abc 480(0)\r\n" + extra + "</PRE>\r\n</BODY></HTML>\r\n";
}

// Typed as an input method commits it, so that Japanese reaches the edit as a user's typing does.
void type(QLineEdit* edit, const QString& text)
{
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(edit, &commit);
}

struct Fixture : MainWindowFixture
{
    explicit Fixture(const QByteArray& extraSettings = {})
        : MainWindowFixture("[GET]\r\nE=0\r\nL=0\r\n" + extraSettings)
    {
        create();
    }
    void fetch(const QByteArray& body)
    {
        server.setAnswer(memberPagePath(0), { FixtureHttpServer::response(200, "OK", body) });
        server.setAnswer(memberPagePath(1), { FixtureHttpServer::response(200, "OK", body) });
        QVERIFY(runFetch(*window));
        settle();
    }
    // The marks are worked out away from the window; they are there once it has caught up.
    void settle() const { QTRY_VERIFY(!window->changesPending()); }
    void toggleHighlight() const
    {
        window->ActionHighlight->trigger();
        settle();
    }
    TFindBar* bar() const { return window->findBar(); }
    QMenu* showMenu() const
    {
        for (QAction* a : window->menuBar()->actions()) {
            if (a->text() == QStringLiteral("表示(&D)"))
                return a->menu();
        }
        return nullptr;
    }
};

} // namespace

class TestChangesInWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init()
    {
        // The window reads the member password from the keyring when it fetches.
        NIBORA_REQUIRE_SHARED_KEYRING();
        ModalDialog::clearAnswers();
    }
    void menuItemsAndKeys();
    void highlightAfterFetches_data();
    void highlightAfterFetches();
    void offDrawsAsBefore();
    void staleAfterARun_data();
    void staleAfterARun();
    void optionKeptAtClose();
    void closingCancelsTheComparison();
    void findInThePage();
    void findScrollsToAFarMatch();
    void returnKeysInTheFindBar_data();
    void returnKeysInTheFindBar();

private:
    // On a real X server a window manager gives the window the focus, as on a desktop.
    std::unique_ptr<WindowManager> m_wm;
};

void TestChangesInWindow::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    m_wm = std::make_unique<WindowManager>();
    if (!m_wm->start())
        QSKIP(qPrintable(m_wm->error()));
}

void TestChangesInWindow::menuItemsAndKeys()
{
    Fixture f;
    QMenu* show = f.showMenu();
    QVERIFY(show);
    const QList<QAction*> items = show->actions();
    // Five page items with their two separators, then a separator, the two new commands and the
    // day's copies.
    QCOMPARE(items.size(), 11);
    QVERIFY(items.at(7)->isSeparator());
    QCOMPARE(items.at(8)->text(), QStringLiteral("変更箇所を強調(&H)"));
    QCOMPARE(items.at(8)->statusTip(), QStringLiteral("前回の取得から変わった行を強調します"));
    QVERIFY(items.at(8)->isCheckable());
    QVERIFY(!items.at(8)->isChecked());
    QCOMPARE(items.at(9)->text(), QStringLiteral("検索(&F)..."));
    QCOMPARE(items.at(10)->text(), QStringLiteral("履歴(&R)..."));
    QVERIFY(!items.at(10)->isEnabled()); // no page shown yet
    // Ctrl+F, F3 and Shift+F3 are the only keys; every other command keeps none.
    QList<QKeySequence> keys;
    for (QAction* a : f.window->findChildren<QAction*>()) {
        if (!a->shortcut().isEmpty())
            keys << a->shortcut();
    }
    std::sort(keys.begin(), keys.end());
    QList<QKeySequence> expected { QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::Key_F3),
        QKeySequence(Qt::SHIFT | Qt::Key_F3) };
    std::sort(expected.begin(), expected.end());
    QCOMPARE(keys, expected);
}

void TestChangesInWindow::highlightAfterFetches_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<QByteArrayList>("bodies"); // fetched in turn
    QTest::addColumn<QString>("panel0");
    QTest::addColumn<QList<qsizetype>>("tinted");
    using L = QList<qsizetype>;
    const QByteArray on("[View]\r\nHighlight=1\r\n");
    QTest::newRow("on: the changed weight is tinted and counted")
        << on << QByteArrayList { page("480(+4)"), page("484(+4)") } << QStringLiteral("前回から 1 行変更")
        << L { 1 };
    QTest::newRow("on: a scratched horse added and counted")
        << on << QByteArrayList { page("480(+4)"), page("480(+4)", " 3  \x8e\xe6\x8f\xc1\r\n") }
        << QStringLiteral("前回から 1 行変更") << L { 3 };
    QTest::newRow("on: identical page shows no tint")
        << on << QByteArrayList { page("480(+4)"), page("480(+4)") } << QStringLiteral("前回から 0 行変更")
        << L {};
    QTest::newRow("on: first fetch has nothing to compare")
        << on << QByteArrayList { page("480(+4)") } << QString() << L {};
    QTest::newRow("off: a changed page shows no tint")
        << QByteArray() << QByteArrayList { page("480(+4)"), page("484(+4)") } << QString() << L {};
}

void TestChangesInWindow::highlightAfterFetches()
{
    QFETCH(QByteArray, setting);
    QFETCH(QByteArrayList, bodies);
    QFETCH(QString, panel0);
    QFETCH(QList<qsizetype>, tinted);
    Fixture f(setting);
    for (const QByteArray& body : bodies)
        f.fetch(body);
    QCOMPARE(f.window->panelText(0), panel0);
    QList<qsizetype> shown;
    for (qsizetype i = 0; i < f.window->memo()->block().size(); ++i) {
        if (f.window->memo()->changeMarks().isChanged(i))
            shown << i;
    }
    QCOMPARE(shown, tinted);
    QCOMPARE(QFileInfo::exists(PrevCopy::pathFor(f.cacheFile(0))), bodies.size() > 1);

    // The command turns the tint on and off for the page shown, without fetching.
    const qsizetype requests = f.server.requests().size();
    f.toggleHighlight();
    const bool nowOn = f.window->ActionHighlight->isChecked();
    QCOMPARE(nowOn, setting.isEmpty());
    QCOMPARE(f.window->memo()->changeMarks().hasMarks(),
        nowOn && bodies.size() > 1 && bodies.first() != bodies.last());
    QCOMPARE(f.server.requests().size(), requests);
}

void TestChangesInWindow::staleAfterARun_data()
{
    QTest::addColumn<int>("answer"); // to the box about page 0 in the third run; 0: it does not fail
    QTest::addColumn<int>("looked"); // the page looked at afterwards
    QTest::addColumn<QString>("panel0");
    QTest::addColumn<bool>("stale");
    QTest::newRow("good run: the change is counted, no bar")
        << 0 << 0 << QStringLiteral("前回から 1 行変更") << false;
    QTest::newRow("failed page: no count, the bar") << int(QMessageBox::Ignore) << 0 << QString() << true;
    QTest::newRow("page after the failed one fetched anew: the count, no bar")
        << int(QMessageBox::Ignore) << 1 << QStringLiteral("前回から 1 行変更") << false;
    QTest::newRow("aborted before the page: no count, the bar")
        << int(QMessageBox::Abort) << 1 << QString() << true;
}

// After a run the window tells an earlier copy from a new one.
void TestChangesInWindow::staleAfterARun()
{
    QFETCH(int, answer);
    QFETCH(int, looked);
    QFETCH(QString, panel0);
    QFETCH(bool, stale);
    Fixture f("[View]\r\nHighlight=1\r\n");
    f.fetch(page("480(+4)"));
    f.fetch(page("482(+2)"));
    f.server.setAnswer(memberPagePath(1), { FixtureHttpServer::response(200, "OK", page("484(+2)")) });
    if (answer != 0) {
        f.server.setAnswer(memberPagePath(0), { FixtureHttpServer::response(503, "Service Unavailable") });
        ModalDialog::setNextAnswer<QMessageBox>([answer](QMessageBox&) { return answer; });
    } else {
        f.server.setAnswer(memberPagePath(0), { FixtureHttpServer::response(200, "OK", page("484(+2)")) });
    }
    QVERIFY(runFetch(*f.window));
    if (f.window->viewAction(looked)->isChecked() == false)
        f.window->viewAction(looked)->trigger();
    f.settle();
    QCOMPARE(f.window->panelText(0), panel0);
    TStaleBar* bar = f.window->staleBar();
    QCOMPARE(!bar->isHidden(), stale);
    if (!stale)
        return;
    const QString text = TStaleBar::textFor(QFileInfo(f.cacheFile(looked)).lastModified());
    QVERIFY2(text.startsWith(QStringLiteral("今回の取得に失敗しました。表示中は ")), qPrintable(text));
    QCOMPARE(bar->text(), text);
    // What a screen reader reads of it.
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(bar->findChild<QLabel*>());
    QVERIFY(shown);
    QCOMPARE(shown->text(QAccessible::Name), text);

    // Shown again later, it still tells; a run that fetches the page anew ends it.
    const int other = 1 - looked;
    f.window->viewAction(other)->trigger();
    f.window->viewAction(looked)->trigger();
    QVERIFY(!bar->isHidden());
    f.fetch(page("486(+2)"));
    f.window->viewAction(looked)->trigger();
    QVERIFY(bar->isHidden());
}

void TestChangesInWindow::offDrawsAsBefore()
{
    Fixture f;
    f.window->resize(564, 362);
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    f.fetch(page("480(+4)"));
    f.fetch(page("484(+4)"));
    TMemoOrvex* memo = f.window->memo();
    const QImage off = memo->viewport()->grab().toImage();
    const QByteArray whole = memo->wholeText();
    // The same lines set afresh, with nothing of the feature on them.
    memo->setLines(memo->lines());
    QCOMPARE(off, memo->viewport()->grab().toImage());

    f.toggleHighlight();
    QVERIFY(memo->changeMarks().hasMarks());
    QVERIFY(memo->viewport()->grab().toImage() != off);
    QCOMPARE(memo->wholeText(), whole); // what save writes
    f.toggleHighlight();
    QCOMPARE(memo->viewport()->grab().toImage(), off);
}

void TestChangesInWindow::optionKeptAtClose()
{
    Fixture f;
    f.window->ActionHighlight->trigger();
    QVERIFY(f.window->close());
    QVERIFY(f.settings.read().contains("[View]\r\nHighlight=1\r\n"));
    // The next start has it on.
    f.window = std::make_unique<TFormMain>(ProgramPaths { f.settings.dir() + QStringLiteral("/nibora"),
        f.service, f.settings.path(), f.settings.dir() + QLatin1Char('/') });
    QVERIFY(f.window->ActionHighlight->isChecked());
}

void TestChangesInWindow::closingCancelsTheComparison()
{
    // Shuffled repeated lines: seconds of comparing, far longer than the steps below.
    const auto shuffled = [](quint32 seed) {
        QByteArray block;
        for (int i = 0; i < 200000; ++i) {
            seed = seed * 1103515245u + 12345u;
            block += "line " + QByteArray::number((seed >> 16) % 100) + "\r\n";
        }
        return "<PRE>\r\n" + block + "</PRE>\r\n";
    };
    Fixture f("[View]\r\nHighlight=1\r\n");
    QVERIFY(QDir().mkpath(QFileInfo(PrevCopy::pathFor(f.cacheFile(0))).path()));
    QVERIFY(writeTestFile(PrevCopy::pathFor(f.cacheFile(0)), shuffled(1)));
    QVERIFY(writeTestFile(f.cacheFile(0), shuffled(2)));
    f.window->ActionTW->trigger();
    QVERIFY(f.window->changesPending());
    // Once the window is closed no marks are wanted, however far the comparison had come.
    QVERIFY(f.window->close());
    QVERIFY(!f.window->changesPending());
}

void TestChangesInWindow::findInThePage()
{
    Fixture f;
    QVERIFY(writeTestFile(f.cacheFile(0), page("480(+4)")));
    f.window->show();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    f.window->ActionTW->trigger();
    TMemoOrvex* memo = f.window->memo();
    const auto selected = [memo] { return std::pair { memo->selection().first.line, memo->selectedText() }; };
    using Sel = std::pair<qsizetype, QString>;

    QTest::keyClick(f.window.get(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(f.bar()->isVisible());
    QVERIFY(f.bar()->edit()->hasFocus());
    // The bar stands under the view, not over it.
    QVERIFY(f.bar()->geometry().top() >= memo->geometry().bottom());

    QTest::keyClicks(f.bar()->edit(), QStringLiteral("48"));
    QCOMPARE(selected(), (Sel { 1, QStringLiteral("48") }));
    QTest::keyClick(f.bar()->edit(), Qt::Key_0);
    QCOMPARE(selected(), (Sel { 1, QStringLiteral("480") })); // typing on keeps the match
    QTest::keyClick(f.window.get(), Qt::Key_F3);
    QCOMPARE(selected(), (Sel { 2, QStringLiteral("480") }));
    QCOMPARE(f.window->panelText(0), QString());
    QTest::keyClick(f.window.get(), Qt::Key_F3);
    QCOMPARE(selected(), (Sel { 1, QStringLiteral("480") }));
    QCOMPARE(f.window->panelText(0), TFindBar::wrappedText(false));
    QTest::keyClick(f.window.get(), Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(selected(), (Sel { 2, QStringLiteral("480") }));
    QCOMPARE(f.window->panelText(0), TFindBar::wrappedText(true));
    QTest::keyClick(f.window.get(), Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(selected(), (Sel { 1, QStringLiteral("480") }));

    // ASCII letters in either case; a full-width query finds the horse's name.
    f.bar()->edit()->clear();
    QTest::keyClicks(f.bar()->edit(), QStringLiteral("aBC"));
    QCOMPARE(selected(), (Sel { 2, QStringLiteral("Abc") }));
    f.bar()->edit()->clear();
    type(f.bar()->edit(), QStringLiteral("ハルウララ"));
    QCOMPARE(selected(), (Sel { 1, QStringLiteral("ハルウララ") }));
    // The half-width form is another text.
    f.bar()->edit()->clear();
    type(f.bar()->edit(), QStringLiteral("ﾊﾙｳﾗﾗ"));
    QCOMPARE(f.window->panelText(0), TFindBar::notFoundText(QStringLiteral("ﾊﾙｳﾗﾗ")));
    QCOMPARE(selected(), (Sel { 1, QStringLiteral("ハルウララ") })); // the last match stays

    QTest::keyClick(f.bar()->edit(), Qt::Key_Escape);
    QVERIFY(!f.bar()->isVisible());
    QVERIFY(memo->hasFocus());
    // F3 after the bar was closed brings it back with the next match.
    f.bar()->edit()->setText(QStringLiteral("480"));
    QTest::keyClick(f.window.get(), Qt::Key_F3);
    QVERIFY(f.bar()->isVisible());
    QCOMPARE(selected(), (Sel { 1, QStringLiteral("480") }));
}

void TestChangesInWindow::findScrollsToAFarMatch()
{
    Fixture f;
    QByteArray body("<PRE>\r\n");
    // Long enough that only the first screen is laid out when the page shows.
    for (int i = 0; i < 100000; ++i)
        body += "row " + QByteArray::number(i) + "\r\n";
    body += "</PRE>\r\n";
    QVERIFY(writeTestFile(f.cacheFile(0), body));
    f.window->show();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    f.window->ActionTW->trigger();
    TMemoOrvex* memo = f.window->memo();
    QCOMPARE(memo->verticalScrollBar()->value(), 0);
    f.window->ActionFind->trigger();
    QTest::keyClicks(f.bar()->edit(), QStringLiteral("row 99990"));
    QCOMPARE(memo->selection().first.line, qsizetype(99990));
    // Line 99990 stands inside the text area.
    const int lineHeight = QFontMetrics(memo->font()).lineSpacing();
    const int top = 99990 * lineHeight - memo->verticalScrollBar()->value();
    QVERIFY2(top >= 0 && top + lineHeight <= memo->textRect().height(), qPrintable(QString::number(top)));
}

void TestChangesInWindow::returnKeysInTheFindBar_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("line"); // of the match then selected, from the one on line 2
    QTest::newRow("Return goes to the next match") << int(Qt::Key_Return) << int(Qt::NoModifier) << 3;
    QTest::newRow("the keypad's Enter as well") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 3;
    QTest::newRow("Shift+Return goes back to the previous one")
        << int(Qt::Key_Return) << int(Qt::ShiftModifier) << 1;
    QTest::newRow("Shift with the keypad's Enter as well")
        << int(Qt::Key_Enter) << int(Qt::ShiftModifier | Qt::KeypadModifier) << 1;
    QTest::newRow("Ctrl+Return finds nothing") << int(Qt::Key_Return) << int(Qt::ControlModifier) << 2;
}

void TestChangesInWindow::returnKeysInTheFindBar()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, line);
    Fixture f;
    QVERIFY(writeTestFile(f.cacheFile(0), page("480(+4)", " 3  Xyz 480(-2)\r\n")));
    f.window->show();
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    f.window->ActionTW->trigger();
    TMemoOrvex* memo = f.window->memo();
    f.window->ActionFind->trigger();
    QTest::keyClicks(f.bar()->edit(), QStringLiteral("480"));
    QTest::keyClick(f.window.get(), Qt::Key_F3);
    QCOMPARE(memo->selection().first.line, qsizetype(2));
    QTest::keyClick(f.bar()->edit(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(memo->selection().first.line, qsizetype(line));
    QCOMPARE(memo->selectedText(), QStringLiteral("480"));
    QVERIFY(f.bar()->edit()->hasFocus());
}

QTEST_MAIN(TestChangesInWindow)
#include "test_changesinwindow.moc"
