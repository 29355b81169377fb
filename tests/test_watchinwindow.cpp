#include "core/CachedPage.h"
#include "core/PageHistory.h"
#include "core/WatchNotifier.h"
#include "core/WatchSchedule.h"
#include "tests/support/FakeWatchClock.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/NotificationService.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/TestData.h"
#include "tests/support/WindowManager.h"
#include "ui/History.h"
#include "ui/Main.h"
#include "ui/ModalDialog.h"
#include "ui/SaveDialog.h"
#include "ui/controls/MemoOrvex.h"
#include "ui/controls/StaleBar.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {

// On every day, all day, at the shortest interval.
const QByteArray WatchOn = "[Watch]\r\nEnabled=1\r\nInterval=5\r\nFrom=00:00\r\nTo=00:00\r\nDays=1111111\r\n";

QByteArray page(const QByteArray& weight)
{
    return "<HTML><BODY>\r\n<PRE>\r\n 1  Kitanokaze " + weight
        + "\r\n 2  Abc 480(0)\r\n</PRE>\r\n</BODY></HTML>\r\n";
}

// A window with the watch on, on a clock the test moves, and every page answering.
struct Fixture : MainWindowFixture
{
    FakeWatchClock* clock = nullptr;

    explicit Fixture(const QByteArray& extra = WatchOn)
        : MainWindowFixture(extra)
    {
        answerPages([](int) { return page("480(+2)"); });
        create();
        auto fake = std::make_unique<FakeWatchClock>(QDateTime::currentDateTime());
        clock = fake.get();
        window->setWatchClock(std::move(fake));
    }

    void answer(int index, const QByteArray& body)
    {
        server.setAnswer(memberPagePath(index), { FixtureHttpServer::response(200, "OK", body) });
    }

    // The page's copy was fetched secs ago, so that the next copy has a time of its own.
    bool age(int index, int secs) const
    {
        QFile file(cacheFile(index));
        return file.open(QIODevice::ReadOnly)
            && file.setFileTime(
                QDateTime::currentDateTime().addSecs(-secs), QFileDevice::FileModificationTime);
    }

    // The schedule's timer fires; true once the run it started has ended.
    bool fireAndWait()
    {
        QSignalSpy ended(&window->fetchRun(), &FetchRun::ended);
        if (!clock->fire() || !window->fetchRun().running() || !window->fetchRun().automatic())
            return false;
        return !ended.isEmpty() || ended.wait(30000);
    }
};

QMessageBox* openBox()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

class TestWatchInWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void automaticRunsAskNothingAndTellChanges();
    void noStartWhileARunOrItsBoxIsOpen();
    void noticeShowsItsPage();
    void historyShowsAnEarlierCopy();
    void offKeepsNoHistory();

private:
    bool waitForNotices(qsizetype count);

    std::unique_ptr<PrivateKeyring> m_keyring;
    std::unique_ptr<NotificationService> m_service;
    std::unique_ptr<WindowManager> m_wm;
};

void TestWatchInWindow::initTestCase()
{
    // A bus of the test's own, so that the notices come to the test's service and nobody else's.
    m_keyring = std::make_unique<PrivateKeyring>();
    if (!m_keyring->start())
        QFAIL(qPrintable(m_keyring->error()));
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    m_wm = std::make_unique<WindowManager>();
    if (!m_wm->start())
        QSKIP(qPrintable(m_wm->error()));
}

void TestWatchInWindow::init()
{
    m_service = std::make_unique<NotificationService>();
    QVERIFY(m_service->start(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS")));
}

void TestWatchInWindow::cleanup()
{
    ModalDialog::clearAnswers();
    m_service.reset();
}

bool TestWatchInWindow::waitForNotices(qsizetype count)
{
    QSignalSpy spy(m_service.get(), &NotificationService::notified);
    while (m_service->notices().size() < count) {
        if (!spy.wait(10000))
            return false;
    }
    return m_service->notices().size() == count;
}

void TestWatchInWindow::automaticRunsAskNothingAndTellChanges()
{
    Fixture f;
    f.server.setAnswer(memberPagePath(0), { FixtureHttpServer::response(503, "Service Unavailable") });
    // Idle: panel 0 tells when the first run comes, an interval after the watch began.
    QVERIFY(f.clock->deadline());
    QCOMPARE(*f.clock->deadline(), f.clock->now().addSecs(5 * 60));
    QCOMPARE(f.window->panelText(0), WatchSchedule::nextRunText(*f.clock->deadline()));
    QCOMPARE(
        f.window->panelText(0), QStringLiteral("次の自動取得 ") + f.clock->deadline()->toString(u"HH:mm"));

    // The failing page is passed over without a box; every page is asked for, as a manual run asks.
    QVERIFY(f.fireAndWait());
    QVERIFY(!openBox());
    QCOMPARE(f.server.requests().size(), PageTable::size());
    for (int i = 0; i < PageTable::size(); ++i)
        QVERIFY(f.server.requests().at(i).startsWith("GET " + memberPagePath(i) + " HTTP/1.0\r\n"));
    QVERIFY(waitForNotices(1));
    QCOMPARE(m_service->notices().at(0).summary, WatchNotifier::failedSummary(f.window->pages()[0].Caption));
    QCOMPARE(m_service->notices().at(0).body, QStringLiteral("Service Unavailable"));
    // The page shown is the failed one's earlier copy, marked as such.
    QVERIFY(f.window->staleBar()->isVisibleTo(f.window.get()));
    QCOMPARE(f.window->panelText(0), WatchSchedule::nextRunText(*f.clock->deadline()));

    // The same failure again, and pages as they were: nothing to tell. A changed page then is the
    // only notice after the first, which also proves nothing came in between.
    QVERIFY(f.fireAndWait());
    QVERIFY(!openBox());
    f.answer(2, page("484(+6)"));
    QVERIFY(f.fireAndWait());
    QVERIFY(waitForNotices(2));
    QCOMPARE(
        m_service->notices().at(1).summary, WatchNotifier::changedSummary(f.window->pages()[2].Caption, 1));
    QVERIFY(m_service->notices().at(1).body.contains(QStringLiteral("484(+6)")));

    // Page 2 identical this time, page 3 changed: one notice, page 3's.
    f.answer(3, page("470(-2)"));
    QVERIFY(f.fireAndWait());
    QVERIFY(waitForNotices(3));
    QCOMPARE(
        m_service->notices().at(2).summary, WatchNotifier::changedSummary(f.window->pages()[3].Caption, 1));
    QVERIFY(!openBox());
}

void TestWatchInWindow::noStartWhileARunOrItsBoxIsOpen()
{
    Fixture f;
    QVERIFY(f.show());
    QVERIFY(f.clock->deadline());
    // A manual run that waits for its first page: nothing is planned meanwhile.
    f.server.setAnswer(
        memberPagePath(0), { .raw = FixtureHttpServer::response(200, "OK", page("480(+2)")), .hold = true });
    QSignalSpy ended(&f.window->fetchRun(), &FetchRun::ended);
    f.window->ActionExecGet->trigger();
    QTRY_COMPARE(f.server.requests().size(), 1);
    QVERIFY(!f.clock->deadline());
    QVERIFY(!f.window->watchSchedule().nextRun().isValid());
    emit f.window->watchSchedule().due(); // as a timer that came all the same
    QVERIFY(!f.window->fetchRun().automatic());
    f.server.release();
    QVERIFY(!ended.isEmpty() || ended.wait(30000));
    // The next run an interval after this one's end.
    QVERIFY(f.clock->deadline());
    QCOMPARE(*f.clock->deadline(), f.clock->now().addSecs(5 * 60));
    QCOMPARE(f.window->panelText(0), WatchSchedule::nextRunText(*f.clock->deadline()));

    // A failing page's box in a manual run: nothing planned while it is open.
    f.server.clearRequests();
    f.server.setAnswer(memberPagePath(0), { FixtureHttpServer::response(503, "Service Unavailable") });
    ended.clear();
    f.window->ActionExecGet->trigger();
    QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QCOMPARE(box->text(), QStringLiteral("関西直前\r\nService Unavailable"));
    QCOMPARE(f.window->fetchRun().state(), FetchRun::State::Asking);
    QVERIFY(!f.clock->deadline());
    emit f.window->watchSchedule().due();
    QCOMPARE(f.window->fetchRun().state(), FetchRun::State::Asking);
    QCOMPARE(f.server.requests().size(), 1);
    box->button(QMessageBox::Abort)->click();
    QVERIFY(!ended.isEmpty() || ended.wait(30000));
    QVERIFY(f.clock->deadline());
    QCOMPARE(f.window->panelText(0), WatchSchedule::nextRunText(*f.clock->deadline()));
    // A manual run's failure is told by its box, never by a notice.
    QVERIFY(m_service->notices().isEmpty());
}

void TestWatchInWindow::noticeShowsItsPage()
{
    Fixture f;
    QVERIFY(f.show());
    QVERIFY(f.fireAndWait());
    f.answer(3, page("470(-2)"));
    QVERIFY(f.fireAndWait());
    QVERIFY(waitForNotices(1));
    const NotificationService::Notice notice = m_service->notices().at(0);
    QVERIFY(notice.actions.contains(QStringLiteral("default")));
    // The run left the first page in view; the notice brings page 3 up.
    QVERIFY(f.window->viewAction(0)->isChecked());
    // On a real server another window has the focus, and the notice brings this one forward.
    QWidget other;
    if (m_wm) {
        other.resize(200, 100);
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());
    }
    QSignalSpy chosen(&f.window->watchNotifier(), &WatchNotifier::pageChosen);
    m_service->invoke(notice.id);
    QVERIFY(chosen.wait(10000));
    if (m_wm)
        QTRY_VERIFY(f.window->isActiveWindow());
    QVERIFY(f.window->viewAction(3)->isChecked());
    QCOMPARE(f.window->panelText(2), f.window->pages()[3].Caption);
    QVERIFY(f.window->memo()->wholeText().contains("470(-2)"));
}

void TestWatchInWindow::historyShowsAnEarlierCopy()
{
    Fixture f;
    QVERIFY(f.show());
    QVERIFY(!f.window->ActionHistory->isEnabled());
    QVERIFY(f.fetch());
    QVERIFY(f.window->ActionHistory->isEnabled());
    QVERIFY(f.age(0, 20));
    f.answer(0, page("484(+6)"));
    QVERIFY(f.fetch());
    QVERIFY(f.age(0, 10));
    f.answer(0, page("486(+8)"));
    QVERIFY(f.fetch());
    const QString current = f.cacheFile(0);
    const QList<PageHistory::Copy> copies
        = f.window->history().copiesOf(QFileInfo(current).fileName(), QDate::currentDate(), current);
    QCOMPARE(copies.size(), 3);
    QVERIFY(f.window->memo()->wholeText().contains("486(+8)"));

    // The middle copy, chosen in the dialog; with highlighting on it is compared with the first.
    f.window->ActionHighlight->trigger();
    int listed = 0;
    ModalDialog::setNextAnswer<TFormHistory>([&listed](TFormHistory& dialog) {
        listed = dialog.ListView1->topLevelItemCount();
        dialog.ListView1->setCurrentItem(dialog.ListView1->topLevelItem(1));
        return int(QDialog::Accepted);
    });
    f.window->ActionHistory->trigger();
    QCOMPARE(ModalDialog::pendingAnswers(), 0);
    QCOMPARE(listed, 3);
    QCOMPARE(f.window->shownCopy(), copies.at(1).path);
    QVERIFY(f.window->memo()->wholeText().contains("484(+6)"));
    QVERIFY(f.window->staleBar()->isVisibleTo(f.window.get()));
    QCOMPARE(f.window->staleBar()->text(), TStaleBar::copyTextFor(copies.at(1).fetched));
    QVERIFY(f.window->staleBar()->text().startsWith(QStringLiteral("表示中は ")));
    QTRY_VERIFY(!f.window->changesPending());
    QCOMPARE(f.window->memo()->changeMarks().changedCount, 1);
    QVERIFY(f.window->memo()->changeMarks().isChanged(0));
    // Saving takes the copy shown.
    const QString saved = f.settings.dir() + QStringLiteral("/saved.txt");
    ModalDialog::setNextAnswer<TSaveDialog>([&saved](TSaveDialog& dialog) {
        dialog.selectFile(saved);
        dialog.accept();
        return dialog.result();
    });
    f.window->ActionSave->trigger();
    QCOMPARE(ModalDialog::pendingAnswers(), 0);
    QFile savedFile(saved);
    QVERIFY(savedFile.open(QIODevice::ReadOnly));
    const QByteArray savedText = savedFile.readAll();
    QVERIFY(savedText.contains("484(+6)"));
    QVERIFY(!savedText.contains("486(+8)"));

    // A page command goes back to the current copy.
    f.window->viewAction(0)->trigger();
    QVERIFY(f.window->shownCopy().isEmpty());
    QVERIFY(!f.window->staleBar()->isVisibleTo(f.window.get()));
    QVERIFY(f.window->memo()->wholeText().contains("486(+8)"));

    // So does a new download, after the copy was chosen again.
    ModalDialog::setNextAnswer<TFormHistory>([](TFormHistory& dialog) {
        dialog.ListView1->setCurrentItem(dialog.ListView1->topLevelItem(0));
        return int(QDialog::Accepted);
    });
    f.window->ActionHistory->trigger();
    QCOMPARE(f.window->shownCopy(), copies.at(0).path);
    QVERIFY(f.window->memo()->wholeText().contains("480(+2)"));
    QVERIFY(f.fetch());
    QVERIFY(f.window->shownCopy().isEmpty());
    QVERIFY(f.window->memo()->wholeText().contains("486(+8)"));
}

void TestWatchInWindow::offKeepsNoHistory()
{
    // Never confirmed: changed pages leave the cache folder as it always was, and panel 0 says nothing
    // of a next run.
    Fixture f(QByteArray {});
    QVERIFY(!f.clock->deadline());
    QVERIFY(f.fetch());
    f.answer(0, page("484(+6)"));
    QVERIFY(f.fetch());
    QVERIFY(!QFileInfo::exists(f.window->history().folder()));
    QVERIFY(!f.window->panelText(0).startsWith(QStringLiteral("次の自動取得")));
    QVERIFY(!f.settings.read().contains("[Watch]"));
}

QTEST_MAIN(TestWatchInWindow)
#include "test_watchinwindow.moc"
