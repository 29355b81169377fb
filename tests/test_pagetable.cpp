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
    void cacheDirIsPrivate();
};

void TestPageTable::expand_data()
{
    QTest::addColumn<QByteArray>("templ");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QByteArray>("expected");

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
    pages.setGroupEnabled(0, 0);
    QCOMPARE(pages[0].Enabled, quint8(0));
    QCOMPARE(pages[1].Enabled, quint8(0));
    QCOMPARE(pages[2].Enabled, quint8(1));
    pages.setGroupEnabled(2, 7);
    QCOMPARE(pages[3].Enabled, quint8(7));
    pages.setGroupEnabled(4, 0);
    QCOMPARE(pages[4].Enabled, quint8(0));
    QCOMPARE(pages[3].Enabled, quint8(7));
}

void TestPageTable::cacheDirIsPrivate()
{
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", home.path().toLocal8Bit());
    const QString dir
        = CacheDir::compute(QStringLiteral("NiBora.x"), QStringLiteral("/opt/nibora/NiBora.x.bin")).prefix();
    QCOMPARE(dir, home.path() + QStringLiteral("/NiBora.x/"));
    struct stat st
    {
    };
    QCOMPARE(::stat(QFile::encodeName(dir).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);

    // Something planted where the directory belongs (a link elsewhere) is not used.
    QTemporaryDir elsewhere;
    QVERIFY(QFile::link(elsewhere.path(), home.path() + QStringLiteral("/planted")));
    const QString fallback
        = CacheDir::compute(QStringLiteral("planted"), QStringLiteral("/opt/nibora/planted")).prefix();
    QCOMPARE(fallback, QStringLiteral("/opt/nibora/"));
}

QTEST_GUILESS_MAIN(TestPageTable)
#include "test_pagetable.moc"
