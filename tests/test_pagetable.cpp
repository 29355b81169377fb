/*
 * Covers three things that share no state: filling the date into a URL template, switching pages
 * on and off by group, and choosing the cache folder. The first and the last are table-driven. The
 * cache folder test works on real folders and points XDG_CACHE_HOME at a temporary one before it
 * calls CacheDir::compute, then checks both the path returned and the permissions left on disk.
 */
#include "core/CacheDir.h"
#include "core/PageTable.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestPageTable : public QObject
{
    Q_OBJECT
private slots:
    void expand_data();
    void expand();
    void groupsSwitchTogether();
    void cacheDirIsPrivate_data();
    void cacheDirIsPrivate();
};

void TestPageTable::expand_data()
{
    QTest::addColumn<QByteArray>("templ");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QByteArray>("expected");

    // Month and day have one digit each, so the rows using this date also show the zero padding:
    // %D gives 20040307 and %d gives 040307.
    const QDateTime march7(QDate(2004, 3, 7), QTime(12, 0));
    QTest::newRow("built-in template")
        << QByteArray("member/%D/nibora/t_w.html") << march7 << QByteArray("member/20040307/nibora/t_w.html");
    QTest::newRow("time of day plays no part")
        << QByteArray("member/%D/nibora/t_w.html") << QDateTime(QDate(2004, 12, 31), QTime(23, 59))
        << QByteArray("member/20041231/nibora/t_w.html");
    QTest::newRow("short year of 2000 is two zeros")
        << QByteArray("%d") << QDateTime(QDate(2000, 1, 5), QTime(0, 0)) << QByteArray("000105");
    QTest::newRow("placeholder elsewhere")
        << QByteArray("member/%d/x.html") << march7 << QByteArray("member/040307/x.html");
    // The two percent signs are used up as a pair and give one, so the D behind them no longer
    // follows a code sign.
    QTest::newRow("escaped percent keeps the D plain") << QByteArray("%%D") << march7 << QByteArray("%D");
    QTest::newRow("unknown code drops the percent") << QByteArray("a%xb") << march7 << QByteArray("axb");
    QTest::newRow("codes are case-sensitive") << QByteArray("%Y%m") << march7 << QByteArray("Ym");
    QTest::newRow("no percent unchanged")
        << QByteArray("plain/path.html") << march7 << QByteArray("plain/path.html");
    QTest::newRow("empty template") << QByteArray() << march7 << QByteArray();
    QTest::newRow("trailing percent stands for nothing") << QByteArray("abc%") << march7 << QByteArray("abc");
    // 0x81 0x93 is the full-width percent sign: its second byte must not start a code.
    QTest::newRow("two-byte character next to percent") << QByteArray("\x83\x70%D\x81\x93") << march7
                                                        << QByteArray("\x83\x70"
                                                                      "20040307\x81\x93");
    // The percent after 0x81 still starts a code, even though 0x81 can be the first half of a
    // two-byte character. The expected literal is split because a hex escape takes in every hex
    // digit that follows, and would swallow the date.
    QTest::newRow("two-byte character whose second byte is percent-like") << QByteArray("\x81%D") << march7
                                                                          << QByteArray("\x81"
                                                                                        "20040307");
}

void TestPageTable::expand()
{
    QFETCH(QByteArray, templ);
    QFETCH(QDateTime, moment);
    QFETCH(QByteArray, expected);
    QCOMPARE(ExpandUrlTemplate(templ, moment), expected);
}

void TestPageTable::groupsSwitchTogether()
{
    PageTable pages;
    // One call with index 0 also switches page 1, while page 2 keeps the 1 it has in a fresh
    // table.
    pages.setGroupEnabled(0, 0);
    QCOMPARE(pages[0].Enabled, quint8(0));
    QCOMPARE(pages[1].Enabled, quint8(0));
    QCOMPARE(pages[2].Enabled, quint8(1));
    // 7 has to come back as 7: the value is stored as given, not reduced to on or off. Page 3
    // follows index 2, and the later call for index 4 must leave it alone.
    pages.setGroupEnabled(2, 7);
    QCOMPARE(pages[3].Enabled, quint8(7));
    pages.setGroupEnabled(4, 0);
    QCOMPARE(pages[4].Enabled, quint8(0));
    QCOMPARE(pages[3].Enabled, quint8(7));
}

void TestPageTable::cacheDirIsPrivate_data()
{
    QTest::addColumn<int>("existingMode"); // of the folder found at start; -1 when there is none
    QTest::addColumn<bool>("plantedLink");
    QTest::addColumn<bool>("used");
    QTest::newRow("missing folder made 0700") << -1 << false << true;
    // It holds a member's pages: a folder an earlier version or a user left wider is narrowed.
    QTest::newRow("existing 0755 folder narrowed to 0700") << 0755 << false << true;
    QTest::newRow("existing 0711 folder narrowed to 0700") << 0711 << false << true;
    QTest::newRow("link planted where the folder belongs is not used, its target keeps its mode")
        << 0755 << true << false;
}

void TestPageTable::cacheDirIsPrivate()
{
    QFETCH(int, existingMode);
    QFETCH(bool, plantedLink);
    QFETCH(bool, used);
    QTemporaryDir home;
    QTemporaryDir elsewhere;
    // Has to come before compute, which would otherwise work on the real cache folder of whoever
    // runs the test. Each row sets it anew to its own folder.
    qputenv("XDG_CACHE_HOME", home.path().toLocal8Bit());
    const QString expected = home.path() + QStringLiteral("/NiBora.x");
    // The folder whose mode is set before and checked after: the link's target when one is
    // planted, otherwise the cache folder itself.
    const QString existing = plantedLink ? elsewhere.path() : expected;
    if (plantedLink)
        QVERIFY(QFile::link(elsewhere.path(), expected));
    if (existingMode >= 0) {
        QVERIFY(QDir().mkpath(existing));
        // Set explicitly, since the mode mkpath gives depends on the umask.
        QCOMPARE(::chmod(QFile::encodeName(existing).constData(), mode_t(existingMode)), 0);
    }

    const QString dir
        = CacheDir::compute(QStringLiteral("NiBora.x"), QStringLiteral("/opt/nibora/NiBora.x.bin")).prefix();
    // When the cache folder is refused, the prefix falls back to the folder of the program path
    // passed in. Both forms end in a slash, so a file name can be appended directly.
    QCOMPARE(dir, used ? expected + QLatin1Char('/') : QStringLiteral("/opt/nibora/"));
    struct stat st
    {
    };
    // In the row without a folder this also proves that compute created one, since stat fails on a
    // missing path.
    QCOMPARE(::stat(QFile::encodeName(existing).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), used ? 0700 : existingMode);
}

QTEST_GUILESS_MAIN(TestPageTable)
#include "test_pagetable.moc"
