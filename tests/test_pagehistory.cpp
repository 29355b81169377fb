/*
 * Drives PageHistory against real files in a temporary cache folder: which replaced pages are
 * kept, how a day's copies are listed and compared, and what pruning removes. Most slots go
 * through download, which puts PrevCopy, CacheFile and PageHistory in the order a fetch needs; the
 * pruning slots call keep directly to place copies at chosen times. All times are fixed, and the
 * expected file names are built from them. The link tests also check that files outside the cache
 * folder stay untouched.
 */
#include "core/CacheFile.h"
#include "core/PageHistory.h"
#include "core/PrevCopy.h"
#include "tests/support/TestData.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fixed, so that day folders can be spelled out in the tests as 20261219.
const QDate Day(2026, 12, 19);

QDateTime at(int hour, int minute, int second = 0, const QDate& day = Day)
{
    return QDateTime(day, QTime(hour, minute, second));
}

// A page whose block holds these lines.
QByteArray page(const QList<QByteArray>& lines, const QByteArray& head = "<P>最終更新</P>")
{
    // Two pages with the same lines but another head differ as files while their blocks are equal.
    return head + "\r\n<PRE>\r\n" + lines.join("\r\n") + "\r\n</PRE>\r\n";
}

// Reads the mode of the path itself, not of a link's target. The mask drops the file type bits, so
// the result compares with 0700 or 0600; -1 means the path could not be read.
int modeOf(const QString& path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// lstat does not follow the link, so a link whose target is gone still counts as one.
bool isLink(const QString& path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

class TestPageHistory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void keptOnlyWhenChanged();
    void copiesOfTheDay_data();
    void copiesOfTheDay();
    void plantedLinks_data();
    void plantedLinks();
    void linkAsPreviousCopyNotKept();
    void olderThanSevenDaysRemoved();
    void sizeLimitOldestFirst();
    void refusedWriteTold();

private:
    QString cachePath() const { return m_cache->path() + QStringLiteral("/t_w.html"); }
    QString copyPath(const QDateTime& t, const QString& name = QStringLiteral("t_w.html")) const
    {
        return m_cache->path() + QStringLiteral("/history/") + t.toString(u"yyyyMMdd/HHmmss-") + name;
    }
    // What a download does: the replaced copy kept in prev/, the new one put in place with the
    // time it came, then the history told.
    bool download(const QByteArray& bytes, const QDateTime& when);

    std::unique_ptr<QTemporaryDir> m_cache;
    std::unique_ptr<PageHistory> m_history;
};

// Qt Test calls this before each slot and each data row, so no row sees another's files. Assigning
// the new folder deletes the one before it.
void TestPageHistory::init()
{
    m_cache = std::make_unique<QTemporaryDir>();
    QVERIFY(m_cache->isValid());
    m_history = std::make_unique<PageHistory>(m_cache->path());
}

// Returns what keepReplaced says: true when the replaced page went into the history. The order
// matters: stage has to run while the old page is still at cachePath, and keep has to put it in
// prev/ before the history looks there. Failures use qFatal because QVERIFY returns without a
// value and cannot stand in a bool function.
bool TestPageHistory::download(const QByteArray& bytes, const QDateTime& when)
{
    PrevCopy prev(cachePath());
    prev.stage();
    if (!CacheFile::replace(cachePath(), bytes).isEmpty())
        qFatal("cannot write the cache file");
    QFile file(cachePath());
    // ReadWrite leaves the contents in place, where WriteOnly alone would empty the file. The time
    // set here later names this page's copy, once another download replaces it.
    if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(when, QFileDevice::FileModificationTime))
        qFatal("cannot set the cache file's time");
    file.close();
    prev.keep();
    return m_history->keepReplaced(cachePath());
}

void TestPageHistory::keptOnlyWhenChanged()
{
    const QByteArray a = page({ "1R 1 キタノカゼ 480(+2)", "1R 2 サクラ" });
    const QByteArray b = page({ "1R 1 キタノカゼ 484(+6)", "1R 2 サクラ" });
    QVERIFY2(!download(a, at(9, 0)), "a first download replaced nothing");
    QVERIFY2(!download(a, at(9, 10)), "the same page again is no change");
    QVERIFY(!QFileInfo::exists(m_history->folder()));
    // Only the line above the block differs: the page shown is the same.
    QVERIFY(!download(page({ "1R 1 キタノカゼ 480(+2)", "1R 2 サクラ" }, "<P>最終更新 9:45</P>"), at(9, 15)));
    // The first real change of the block. The page it replaces is the one from 9:15; those of 9:00
    // and 9:10 were replaced by equal blocks and left no copy.
    QVERIFY(download(b, at(9, 20, 30)));

    // The copy replaced, named after when it was fetched.
    const QString kept = copyPath(at(9, 15));
    // The copy is the whole page with its changed head, not just the block that was compared.
    QCOMPARE(readTestFile(kept), page({ "1R 1 キタノカゼ 480(+2)", "1R 2 サクラ" }, "<P>最終更新 9:45</P>"));
    // Hidden files are listed too, so a leftover with a leading dot would fail the comparison.
    QCOMPARE(QDir(m_history->folder() + QStringLiteral("/20261219")).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("091500-t_w.html") });
    QCOMPARE(modeOf(m_history->folder()), 0700);
    QCOMPARE(modeOf(QFileInfo(kept).path()), 0700);
    QCOMPARE(modeOf(kept), 0600);
}

void TestPageHistory::copiesOfTheDay_data()
{
    QTest::addColumn<bool>("yesterday");
    // Time, lines changed or "-", "now" for the cache file. A copy is named after its last fetch:
    // 09:20 brought 09:10's page again.
    QTest::addColumn<QStringList>("expected");
    // 09:20 differs from 09:00 in b and c, which makes 2; 09:30 differs from 09:20 in a alone,
    // which makes 1.
    QTest::newRow("first copy of the day has nothing before it")
        << false << QStringList { "09:00:00 -", "09:20:00 2", "09:30:00 1 now" };
    // Yesterday's last page was x b c d. Against it a b c has one line changed and one gone, which
    // makes 2; against the earlier x b c it would be 1, so the number tells which copy was used.
    QTest::newRow("first copy of the day against the day before's last")
        << true << QStringList { "09:00:00 2", "09:20:00 2", "09:30:00 1 now" };
}

void TestPageHistory::copiesOfTheDay()
{
    QFETCH(bool, yesterday);
    QFETCH(QStringList, expected);
    if (yesterday) {
        download(page({ "x", "b", "c" }), at(16, 0, 0, Day.addDays(-1)));
        download(page({ "x", "b", "c", "d" }), at(16, 30, 0, Day.addDays(-1)));
    }
    download(page({ "a", "b", "c" }), at(9, 0));
    download(page({ "a", "B", "C" }), at(9, 10));
    download(page({ "a", "B", "C" }), at(9, 20));
    download(page({ "A", "B", "C" }), at(9, 30));
    // Another page's copies are not this one's.
    QVERIFY(m_history->keep(QStringLiteral("p_w.html"), page({ "z" }), at(9, 5)));

    QStringList got;
    // The cache path adds the page now in the cache as the last entry, though it has no copy in
    // the history yet.
    for (const PageHistory::Copy& copy : m_history->copiesOf(QStringLiteral("t_w.html"), Day, cachePath())) {
        got << copy.fetched.toString(u"HH:mm:ss") + QLatin1Char(' ')
                + (copy.hasPrevious ? QString::number(copy.changedLines) : QStringLiteral("-"))
                + (copy.current ? QStringLiteral(" now") : QString());
        QVERIFY(QFileInfo::exists(copy.path));
    }
    QCOMPARE(got, expected);
    // The cached page was fetched on Day, so it must not turn up under the next day either.
    QVERIFY(m_history->copiesOf(QStringLiteral("t_w.html"), Day.addDays(1), cachePath()).isEmpty());
}

void TestPageHistory::plantedLinks_data()
{
    QTest::addColumn<QString>("planted"); // below the cache folder, a link to a folder or file outside
    QTest::addColumn<bool>("toFolder");
    QTest::newRow("history itself a link") << QStringLiteral("history") << true;
    QTest::newRow("the day folder a link") << QStringLiteral("history/20261219") << true;
    // This is the very name the 09:00 page takes when it is kept, so writing through the link
    // would overwrite the file outside.
    QTest::newRow("the copy's name a link") << QStringLiteral("history/20261219/090000-t_w.html") << false;
    QTest::newRow("a link named like a copy of another time")
        << QStringLiteral("history/20261219/080000-t_w.html") << false;
    // The name is past the age limit, so prune comes upon it; it must remove the link without
    // emptying the folder behind it.
    QTest::newRow("a link named like an old day") << QStringLiteral("history/20200101") << true;
}

void TestPageHistory::plantedLinks()
{
    QFETCH(QString, planted);
    QFETCH(bool, toFolder);
    QTemporaryDir outside;
    const QString target = outside.path() + (toFolder ? QStringLiteral("/folder") : QStringLiteral("/file"));
    if (toFolder) {
        QVERIFY(QDir().mkpath(target));
        // Named like a copy, so a listing that went through the linked folder would show one entry
        // too many.
        QVERIFY(writeTestFile(target + QStringLiteral("/080000-t_w.html"), "outside"));
        // Wider than the 0700 the history gives its own folders, so a chmod that followed the link
        // would show.
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0755) == 0);
    } else {
        QVERIFY(writeTestFile(target, "outside"));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0644) == 0);
    }
    const QString link = m_cache->path() + QLatin1Char('/') + planted;
    QVERIFY(QDir().mkpath(QFileInfo(link).path()));
    QVERIFY(QFile::link(target, link));

    download(page({ "a" }), at(9, 0));
    // The first download replaced nothing; this one keeps the 09:00 page and so has to get past
    // the planted link.
    QVERIFY(download(page({ "b" }), at(9, 10)));
    const QList<PageHistory::Copy> copies = m_history->copiesOf(QStringLiteral("t_w.html"), Day, cachePath());
    m_history->prune(at(10, 0));

    // The kept 09:00 page and the current one of 09:10, with nothing from the planted names.
    QCOMPARE(copies.size(), 2);
    QCOMPARE(copies.first().fetched, at(9, 0));
    QCOMPARE(readTestFile(copyPath(at(9, 0))), page({ "a" }));
    QVERIFY2(!isLink(link), "the planted link stays");
    // Nothing outside was written, chmod-ed or removed.
    if (toFolder) {
        QCOMPARE(QDir(target).entryList(QDir::Files), QStringList { QStringLiteral("080000-t_w.html") });
        QCOMPARE(modeOf(target), 0755);
    } else {
        QCOMPARE(readTestFile(target), QByteArray("outside"));
        QCOMPARE(modeOf(target), 0644);
    }
}

void TestPageHistory::linkAsPreviousCopyNotKept()
{
    QTemporaryDir outside;
    // The block differs from the cached page's, so equal pages cannot be the reason for the
    // refusal below.
    QVERIFY(writeTestFile(outside.path() + QStringLiteral("/secret"), page({ "secret" })));
    QVERIFY(writeTestFile(cachePath(), page({ "a" })));
    QVERIFY(QDir().mkpath(m_cache->path() + QStringLiteral("/prev")));
    QVERIFY(QFile::link(outside.path() + QStringLiteral("/secret"), PrevCopy::pathFor(cachePath())));
    QVERIFY2(!m_history->keepReplaced(cachePath()), "a link in prev/ is no copy this cache replaced");
    QVERIFY(!QFileInfo::exists(m_history->folder()));
}

void TestPageHistory::olderThanSevenDaysRemoved()
{
    const QDateTime now = at(12, 0);
    // The second time is one second past seven days and the third exactly seven, which is still
    // kept. Both fall on 12 December, so that day folder loses one copy and has to stay for the
    // other; only the folder of the 11th is emptied.
    const QList<QDateTime> times { now.addDays(-8), now.addDays(-7).addSecs(-1), now.addDays(-7),
        now.addDays(-6), now.addSecs(-60) };
    for (const QDateTime& t : times)
        QVERIFY(m_history->keep(QStringLiteral("t_w.html"), page({ t.toString().toUtf8() }), t));
    // What the history never made stays.
    QVERIFY(writeTestFile(m_history->folder() + QStringLiteral("/notes.txt"), "mine"));
    m_history->prune(now);

    for (int i = 0; i < times.size(); ++i)
        QCOMPARE(QFileInfo::exists(copyPath(times.at(i))), i >= 2);
    QVERIFY2(!QFileInfo::exists(m_history->folder() + now.addDays(-8).toString(u"/yyyyMMdd")),
        "an emptied day folder stays");
    QVERIFY(QFileInfo::exists(m_history->folder() + QStringLiteral("/notes.txt")));
}

void TestPageHistory::sizeLimitOldestFirst()
{
    // A page with the filler takes a little over 900 bytes, so three fit below 3000 and a fourth
    // does not.
    m_history->setSizeLimit(3 * 1000);
    const QByteArray filler(900, 'x');
    // Across two days, so that the oldest is found by time rather than within a folder.
    const QList<QDateTime> times { at(23, 0, 0, Day.addDays(-1)), at(8, 0), at(9, 0), at(10, 0) };
    for (const QDateTime& t : times)
        QVERIFY(m_history->keep(QStringLiteral("t_w.html"), page({ filler }), t));
    m_history->prune(at(11, 0));
    QCOMPARE(QFileInfo::exists(copyPath(times.at(0))), false);
    for (int i = 1; i < times.size(); ++i)
        QVERIFY(QFileInfo::exists(copyPath(times.at(i))));

    // A kept copy makes room too.
    download(page({ filler, "a" }), at(10, 30));
    // Nothing was in the cache before 10:30, so this is the download that adds a copy. It would be
    // the fourth, and 08:00, by now the oldest, has to go without a call to prune.
    QVERIFY(download(page({ filler, "b" }), at(10, 40)));
    QVERIFY(QFileInfo::exists(copyPath(at(10, 30))));
    QVERIFY(!QFileInfo::exists(copyPath(at(8, 0))));
    qint64 total = 0;
    // Without the cache path the list holds history copies only, so the current page is not
    // counted against the limit.
    for (const PageHistory::Copy& copy : m_history->copiesOf(QStringLiteral("t_w.html"), Day))
        total += QFileInfo(copy.path).size();
    QVERIFY(total <= 3 * 1000);
}

void TestPageHistory::refusedWriteTold()
{
    // A cache folder that went away: told, and nothing made in its place.
    PageHistory gone(m_cache->path() + QStringLiteral("/gone"));
    // The parent folder exists and could be written to, so creating the missing one would have
    // worked; keep has to refuse instead.
    QVERIFY(!gone.keep(QStringLiteral("t_w.html"), page({ "a" }), at(9, 0)));
    QVERIFY(!gone.lastError().isEmpty());
    QVERIFY(!QFileInfo::exists(m_cache->path() + QStringLiteral("/gone")));
}

QTEST_GUILESS_MAIN(TestPageHistory)
#include "test_pagehistory.moc"
