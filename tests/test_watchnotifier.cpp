/*
 * Checks what WatchNotifier sends to the desktop's notification service when pages change or fail,
 * and how it reacts to the service's signals. A recording service on a private bus takes the
 * notices; change() feeds the notifier and waitForNotices() runs the event loop until they have
 * arrived. Silence can't be waited for, so a test sends something that must be told afterwards and
 * looks at what came. Notifier and service are new for each test, while the bus lasts for the
 * whole run. The program serves two kinds of run: with NIBORA_NO_BUS=1 only noBusNothingShown
 * runs, otherwise everything but that.
 */
#include "core/LineDiff.h"
#include "core/WatchNotifier.h"
#include "tests/support/NotificationService.h"
#include "tests/support/PrivateSessionBus.h"

#include <QSignalSpy>
#include <QStringEncoder>
#include <QTest>

namespace {

// Page copies hold Shift-JIS bytes, so the samples are encoded the same way and the notifier has
// to decode them.
QByteArray sjis(const QString& text)
{
    QStringEncoder encoder("windows-31j");
    return encoder(text);
}

CachedPage::Block block(const QStringList& lines)
{
    QList<QByteArray> bytes;
    for (const QString& line : lines)
        bytes << sjis(line);
    return CachedPage::Block::fromLines(bytes);
}

// Before and After differ in their first and third lines, hence the "2 行変更" expected below, in
// either direction. The blanks ending After's first line are there to be dropped from the notice.
const QStringList Before { QStringLiteral("1R  1 キタノカゼ  ﾀｹｳﾁ  480(+2)"),
    QStringLiteral("1R  2 サクラホープ ﾏﾂﾓﾄ  452(-4)"), QStringLiteral("1R  3 ミヤビオー  ｲｼｶﾜ  470(0)") };
const QStringList After { QStringLiteral("1R  1 キタノカゼ  ﾀｹｳﾁ  484(+6)  "),
    QStringLiteral("1R  2 サクラホープ ﾏﾂﾓﾄ  452(-4)"), QStringLiteral("1R  3 ミヤビオー  取消") };

} // namespace

class TestWatchNotifier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void changedPageTold();
    void identicalPageSilent();
    void laterChangeReplaces();
    void bodyLines_data();
    void bodyLines();
    void failureStreakToldOnce();
    void defaultActionShowsPage();
    void closedNoticeNotReplaced();
    void switchedOff();
    void noServiceNothingShown();
    void noBusNothingShown();

private:
    // A change of page with the lines above; waits for the service to record count notices.
    void change(int page, const QStringList& before, const QStringList& after);
    bool waitForNotices(qsizetype count);
    // Notices of different pages may come in any order: the nth whose summary starts so.
    NotificationService::Notice nthNotice(const QString& summaryStart, int nth) const;

    // Declared first and so destroyed last, after the service and the notifier that use it.
    PrivateSessionBus m_bus;
    std::unique_ptr<NotificationService> m_service;
    std::unique_ptr<WatchNotifier> m_notifier;
};

// Set in the run whose session bus points nowhere.
bool noBusRun()
{
    return qgetenv("NIBORA_NO_BUS") == "1";
}

void TestWatchNotifier::initTestCase()
{
    if (!noBusRun())
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
}

void TestWatchNotifier::init()
{
    // The two sides differ when the run and the test don't belong together: an ordinary test
    // without a bus, or noBusNothingShown with one.
    if (noBusRun()
        != (QString::fromLatin1(QTest::currentTestFunction()) == QLatin1String("noBusNothingShown")))
        QSKIP("for the run with a bus or the run without one");
    // A new notifier knows no earlier notice and no failure streak, so the tests don't depend on
    // their order.
    m_notifier = std::make_unique<WatchNotifier>();
    if (noBusRun())
        return;
    m_service = std::make_unique<NotificationService>();
    QVERIFY(m_service->start(m_bus.address()));
}

void TestWatchNotifier::cleanup()
{
    // The notifier goes first, so that it doesn't live to see its service disappear.
    m_notifier.reset();
    m_service.reset();
}

// The new text serves twice, as the page's current content and as the later side of the
// comparison. The page's title is made from its number, as "page 0".
void TestWatchNotifier::change(int page, const QStringList& before, const QStringList& after)
{
    const CachedPage::Block current = block(after);
    m_notifier->pageChanged(
        page, QStringLiteral("page %1").arg(page), current, LineDiff::compare(block(before), current));
}

// The count is of all notices since the service started, not of new ones. Each further notice gets
// ten seconds. Ending on an equality makes a surplus fail too: with two recorded, waiting for one
// gives false.
bool TestWatchNotifier::waitForNotices(qsizetype count)
{
    QSignalSpy spy(m_service.get(), &NotificationService::notified);
    while (m_service->notices().size() < count) {
        if (!spy.wait(10000))
            return false;
    }
    return m_service->notices().size() == count;
}

NotificationService::Notice TestWatchNotifier::nthNotice(const QString& summaryStart, int nth) const
{
    int seen = 0;
    for (const NotificationService::Notice& n : m_service->notices()) {
        // The count goes up only for a matching summary, as && skips the rest otherwise; nth
        // therefore starts at 0. Without a match the caller gets an empty notice, whose id is 0.
        if (n.summary.startsWith(summaryStart) && seen++ == nth)
            return n;
    }
    return {};
}

void TestWatchNotifier::changedPageTold()
{
    change(0, Before, After);
    QVERIFY(waitForNotices(1));
    const NotificationService::Notice& n = m_service->notices().first();
    QCOMPARE(n.appName, QStringLiteral("Kizamino"));
    // In the desktop notification protocol 0 means a new notice, and any other number the id of
    // the one to replace.
    QCOMPARE(n.replacesId, 0u);
    QCOMPARE(n.summary, QStringLiteral("page 0 2 行変更"));
    // Decoded from Shift-JIS, in page order, trailing blanks dropped.
    QCOMPARE(n.body, QStringLiteral("1R  1 キタノカゼ  ﾀｹｳﾁ  484(+6)\n1R  3 ミヤビオー  取消"));
    // "default" is the protocol's key for a click on the notice itself.
    QVERIFY(n.actions.contains(QStringLiteral("default")));
}

void TestWatchNotifier::identicalPageSilent()
{
    change(0, Before, Before);
    // The first copy of a page, with no earlier one to compare with.
    const CachedPage::Block first = block(After);
    // Empty LineChanges stand for a comparison that never took place; the page's text alone must
    // not cause a notice.
    m_notifier->pageChanged(1, QStringLiteral("page 1"), first, LineChanges());
    // The next page's notice comes after anything the first could have sent.
    change(2, Before, After);
    QVERIFY(waitForNotices(1));
    QCOMPARE(m_service->notices().first().summary, QStringLiteral("page 2 2 行変更"));
}

void TestWatchNotifier::laterChangeReplaces()
{
    // The blank after the number keeps "page 1" from also matching "page 10".
    const auto noticeOf
        = [this](int page, int nth) { return nthNotice(QStringLiteral("page %1 ").arg(page), nth); };
    change(0, Before, After);
    QVERIFY(waitForNotices(1));
    change(0, After, Before);
    change(2, Before, After);
    // Page 0's notice, its replacement and page 2's make three. Which of the last two arrives
    // first is left open, so they are looked up by page.
    QVERIFY(waitForNotices(3));
    QCOMPARE(noticeOf(0, 1).replacesId, noticeOf(0, 0).id);
    QCOMPARE(noticeOf(0, 1).summary, QStringLiteral("page 0 2 行変更"));
    QCOMPARE(noticeOf(2, 0).replacesId, 0u);
    // Changes that come before the service answered the first: the newest replaces it, once.
    change(4, Before, After);
    // No event loop runs between these calls, so the id of the first notice can't be known yet.
    change(4, After, Before);
    change(4, Before, After);
    // Three changes add only two notices to the three before: the first, and the newest in its
    // place. The middle one is never sent.
    QVERIFY(waitForNotices(5));
    QCOMPARE(noticeOf(4, 1).replacesId, noticeOf(4, 0).id);
    QVERIFY(noticeOf(4, 0).id != noticeOf(0, 0).id);
}

void TestWatchNotifier::bodyLines_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("body");
    QStringList many;
    // Seven lines for a limit of five, so the last two must be missing from the body.
    for (int i = 1; i <= 7; ++i)
        many << QStringLiteral("行%1").arg(i);
    QTest::newRow("at most five lines")
        << QStringList { QStringLiteral("body") } << many << QStringLiteral("行1\n行2\n行3\n行4\n行5");
    const QStringList marked { QStringLiteral("<B>取消</B> & 変更") };
    QTest::newRow("a service without markup gets the text as it is")
        << QStringList { QStringLiteral("body") } << marked << QStringLiteral("<B>取消</B> & 変更");
    // A service that announces body-markup reads tags in the text, so a page's own < and & have to
    // be escaped to appear as written.
    QTest::newRow("a service reading markup gets it escaped") << QStringList { QStringLiteral("body"),
        QStringLiteral("body-markup") } << marked << QStringLiteral("&lt;B&gt;取消&lt;/B&gt; &amp; 変更");
}

void TestWatchNotifier::bodyLines()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QStringList, after);
    QFETCH(QString, body);
    // Takes the place of the service from init(), which announced other capabilities. This comes
    // before the first change, so the notifier has sent nothing to the old one.
    m_service = std::make_unique<NotificationService>(capabilities);
    QVERIFY(m_service->start(m_bus.address()));
    // With nothing before, every line counts as changed and can go into the body.
    change(0, {}, after);
    QVERIFY(waitForNotices(1));
    QCOMPARE(m_service->notices().first().body, body);
}

void TestWatchNotifier::failureStreakToldOnce()
{
    for (int i = 0; i < 3; ++i)
        m_notifier->pageFailed(1, QStringLiteral("関西パドック"), QStringLiteral("Connection refused"));
    m_notifier->pageFailed(3, QStringLiteral("関東パドック"), QStringLiteral("401 Authorization Required"));
    // Four failures, two notices: page 1's three in a row are told once, and page 3 has a streak
    // of its own.
    QVERIFY(waitForNotices(2));
    const NotificationService::Notice first = nthNotice(QStringLiteral("関西パドック"), 0);
    QCOMPARE(first.summary, QStringLiteral("関西パドック 取得に失敗しました"));
    QCOMPARE(first.body, QStringLiteral("Connection refused"));
    QCOMPARE(nthNotice(QStringLiteral("関東パドック"), 0).summary,
        QStringLiteral("関東パドック 取得に失敗しました"));

    // A success ends the streak; the next failure is news, in the page's one notice.
    m_notifier->pageFetched(1);
    m_notifier->pageFailed(1, QStringLiteral("関西パドック"), QStringLiteral("Timeout"));
    m_notifier->pageFailed(3, QStringLiteral("関東パドック"), QStringLiteral("Timeout"));
    change(0, Before, After); // a round trip after anything page 3 could have sent
    // Two more than before: page 1's new failure and page 0's change. Page 3 had no success in
    // between, so its second failure stays untold although the reason is a different one.
    QVERIFY(waitForNotices(4));
    const NotificationService::Notice again = nthNotice(QStringLiteral("関西パドック"), 1);
    QCOMPARE(again.body, QStringLiteral("Timeout"));
    QCOMPARE(again.replacesId, first.id);
    // Id 0 is that of the empty notice, so there was no second one for page 3.
    QVERIFY(!nthNotice(QStringLiteral("関東パドック"), 1).id);
}

void TestWatchNotifier::defaultActionShowsPage()
{
    QSignalSpy chosen(m_notifier.get(), &WatchNotifier::pageChosen);
    change(2, Before, After);
    change(4, Before, After);
    QVERIFY(waitForNotices(2));
    // An unknown action and an unknown id must both be passed over. They go out before the valid
    // one, so they have been heard by the time pageChosen comes, and the count of one covers them.
    m_service->invoke(m_service->notices().at(0).id, QStringLiteral("other"));
    m_service->invoke(9999);
    m_service->invoke(m_service->notices().at(1).id);
    QVERIFY(chosen.wait(10000));
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.first().first().toInt(), 4);
}

void TestWatchNotifier::closedNoticeNotReplaced()
{
    change(0, Before, After);
    change(2, Before, After);
    QVERIFY(waitForNotices(2));
    const uint closed = nthNotice(QStringLiteral("page 0 "), 0).id;
    QSignalSpy chosen(m_notifier.get(), &WatchNotifier::pageChosen);
    m_service->close(closed);
    // A click on a notice already closed must choose no page.
    m_service->invoke(closed);
    // Signals of one connection come in order: once page 2's is heard, so were the others.
    m_service->invoke(nthNotice(QStringLiteral("page 2 "), 0).id);
    QVERIFY(chosen.wait(10000));
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.first().first().toInt(), 2);
    change(0, After, Before);
    QVERIFY(waitForNotices(3));
    // The closed notice's id is forgotten, so the page starts again with a new notice.
    QCOMPARE(nthNotice(QStringLiteral("page 0 "), 1).replacesId, 0u);
}

void TestWatchNotifier::switchedOff()
{
    m_notifier->setEnabled(false);
    change(0, Before, After);
    m_notifier->pageFailed(1, QStringLiteral("関西パドック"), QStringLiteral("Timeout"));
    m_notifier->setEnabled(true);
    change(2, Before, After);
    // What happened while the notifier was off is not sent later: the first notice to arrive is
    // page 2's.
    QVERIFY(waitForNotices(1));
    QCOMPARE(m_service->notices().first().summary, QStringLiteral("page 2 2 行変更"));
    // The failure while off still counts: the streak goes on silently.
    m_notifier->pageFailed(1, QStringLiteral("関西パドック"), QStringLiteral("Timeout"));
    change(4, Before, After);
    QVERIFY(waitForNotices(2));
}

void TestWatchNotifier::noServiceNothingShown()
{
    // Takes away only the service; the bus itself stays up.
    m_service->stop();
    QSignalSpy unavailable(m_notifier.get(), &WatchNotifier::unavailable);
    change(0, Before, After);
    QVERIFY(unavailable.wait(10000));
    // The signal's text names the service that was missing.
    QVERIFY(unavailable.first().first().toString().contains(QStringLiteral("org.freedesktop.Notifications")));
    // A service that comes later is used, and hears nothing of what went before.
    m_service = std::make_unique<NotificationService>();
    QVERIFY(m_service->start(m_bus.address()));
    change(4, Before, After);
    QVERIFY(waitForNotices(1));
    QCOMPARE(m_service->notices().first().summary, QStringLiteral("page 4 2 行変更"));
    // The notice that got through added no further signal.
    QCOMPARE(unavailable.size(), 1);
    // Gone again: told again, once.
    m_service->stop();
    change(2, Before, After);
    QVERIFY(unavailable.wait(10000));
    // The spy has counted since the start of the test: one signal for each time the service was
    // gone.
    QCOMPARE(unavailable.size(), 2);
}

void TestWatchNotifier::noBusNothingShown()
{
    QSignalSpy unavailable(m_notifier.get(), &WatchNotifier::unavailable);
    // A change and a failure share one signal. No event loop runs before the check, so it has to
    // be emitted within these calls.
    change(0, Before, After);
    m_notifier->pageFailed(1, QStringLiteral("関西パドック"), QStringLiteral("Timeout"));
    // Told at once, once, and nothing waits for a bus that is not there.
    QCOMPARE(unavailable.size(), 1);
}

// D-Bus needs an event loop but no display, so a QCoreApplication is enough here.
QTEST_GUILESS_MAIN(TestWatchNotifier)
#include "test_watchnotifier.moc"
