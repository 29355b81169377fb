/*
 * Checks a text search that runs forward or backward over a list of lines and goes round at either
 * end. Each row gives a query with a starting line and offset, calls find() once and compares the
 * line, the offsets and the wrapped flag that come back. Offsets count characters from 0 in the
 * sample lines, so editing a sample line means working out the expected numbers again.
 */
#include "core/FindInLines.h"

#include <QTest>

namespace {

const QStringList Lines = {
    QStringLiteral("1 キタサンブラック 武豊 480(+4)"),
    QStringLiteral("2 ﾄﾞｳﾃﾞｭｰｽ Ｒｕｌｅ ABC"),
    QStringLiteral("3 ドウデュース abc 480(-2)"),
    QStringLiteral(""),
    QStringLiteral("5 Abc 取消"),
};

} // namespace

class TestFindInLines : public QObject
{
    Q_OBJECT
private slots:
    void find_data();
    void find();
};

void TestFindInLines::find_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("backward");
    QTest::addColumn<int>("foundLine"); // -1: no match
    QTest::addColumn<int>("foundAt");
    QTest::addColumn<bool>("wrapped");
    QTest::newRow("first from the top") << QStringLiteral("480") << 0 << 0 << false << 0 << 14 << false;
    QTest::newRow("next past the match") << QStringLiteral("480") << 0 << 15 << false << 2 << 13 << false;
    QTest::newRow("next from the last wraps to the first")
        << QStringLiteral("480") << 2 << 14 << false << 0 << 14 << true;
    QTest::newRow("previous before the match")
        << QStringLiteral("480") << 2 << 13 << true << 0 << 14 << false;
    QTest::newRow("previous from the first wraps to the last")
        << QStringLiteral("480") << 0 << 14 << true << 2 << 13 << true;
    QTest::newRow("ASCII letters match either case")
        << QStringLiteral("aBC") << 0 << 0 << false << 1 << 16 << false;
    QTest::newRow("ASCII case folded in the next match too")
        << QStringLiteral("abc") << 1 << 17 << false << 2 << 9 << false;
    QTest::newRow("full-width query finds only full-width letters")
        << QStringLiteral("Ｒｕｌｅ") << 0 << 0 << false << 1 << 11 << false;
    QTest::newRow("full-width letters are not folded")
        << QStringLiteral("ｒｕｌｅ") << 0 << 0 << false << -1 << 0 << false;
    QTest::newRow("half-width query does not find full-width")
        << QStringLiteral("Rule") << 0 << 0 << false << -1 << 0 << false;
    QTest::newRow("half-width katakana apart from full-width")
        << QStringLiteral("ドウデュース") << 0 << 0 << false << 2 << 2 << false;
    QTest::newRow("full-width katakana query")
        << QStringLiteral("ﾄﾞｳﾃﾞｭｰｽ") << 2 << 0 << false << 1 << 2 << true;
    QTest::newRow("no match anywhere") << QStringLiteral("ディープ") << 1 << 3 << false << -1 << 0 << false;
    QTest::newRow("only match is the one shown: found again after going round")
        << QStringLiteral("取消") << 4 << 7 << false << 4 << 6 << true;
    QTest::newRow("query longer than every line") << QString(80, u'x') << 0 << 0 << false << -1 << 0 << false;
}

void TestFindInLines::find()
{
    QFETCH(QString, query);
    QFETCH(int, line);
    QFETCH(int, offset);
    QFETCH(bool, backward);
    QFETCH(int, foundLine);
    QFETCH(int, foundAt);
    QFETCH(bool, wrapped);
    const FindInLines::Match m = FindInLines::find(
        Lines.size(), [](qsizetype i) { return Lines.at(i); }, query, line, offset, backward);
    QCOMPARE(m.line, qsizetype(foundLine));
    // Rows without a match end here, so their foundAt and wrapped values are never compared.
    if (!m.found())
        return;
    QCOMPARE(m.from, qsizetype(foundAt));
    QCOMPARE(m.to - m.from, query.size());
    QCOMPARE(m.wrapped, wrapped);
}

QTEST_APPLESS_MAIN(TestFindInLines)
#include "test_findinlines.moc"
