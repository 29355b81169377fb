#include "core/CachedPage.h"
#include "core/LineDiff.h"
#include "core/PrevCopy.h"
#include "tests/support/TestData.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Lines = QList<QByteArray>;

CachedPage::Block page(const QByteArray& bytes)
{
    return CachedPage::cutBlock(bytes);
}

QList<qsizetype> changedLines(const LineChanges& c)
{
    QList<qsizetype> out;
    for (qsizetype i = 0; i < qsizetype(c.changed.size()); ++i) {
        if (c.changed[size_t(i)])
            out << i;
    }
    return out;
}

} // namespace

class TestLineDiff : public QObject
{
    Q_OBJECT
private slots:
    void compare_data();
    void compare();
    void sincePrevious_data();
    void sincePrevious();
    void largePagesStayBounded();
    void blockMovedAcrossALongPage();
};

void TestLineDiff::compare_data()
{
    QTest::addColumn<QByteArray>("previous");
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<QList<qsizetype>>("changed");
    QTest::addColumn<QList<qsizetype>>("removedBefore");
    QTest::addColumn<int>("count");
    using L = QList<qsizetype>;
    const QByteArray pre("<PRE>\r\n"), end("</PRE>\r\n");
    QTest::newRow("identical pages show nothing")
        << pre + "a\r\nb\r\n" + end << pre + "a\r\nb\r\n" + end << L {} << L {} << 0;
    QTest::newRow("added line in the middle")
        << pre + "a\r\nc\r\n" + end << pre + "a\r\nb\r\nc\r\n" + end << L { 1 } << L {} << 1;
    QTest::newRow("added at the end")
        << pre + "a\r\n" + end << pre + "a\r\nb\r\nc\r\n" + end << L { 1, 2 } << L {} << 2;
    QTest::newRow("changed line counts once")
        << pre + "a\r\nb\r\nc\r\n" + end << pre + "a\r\nB\r\nc\r\n" + end << L { 1 } << L {} << 1;
    QTest::newRow("removed line is a rule before its successor")
        << pre + "a\r\nb\r\nc\r\n" + end << pre + "a\r\nc\r\n" + end << L {} << L { 1 } << 1;
    QTest::newRow("removed last line is a rule after the end")
        << pre + "a\r\nb\r\n" + end << pre + "a\r\n" + end << L {} << L { 1 } << 1;
    QTest::newRow("two changed into one: one tint and a rule")
        << pre + "a\r\nb\r\nc\r\nd\r\n" + end << pre + "a\r\nX\r\nd\r\n" + end << L { 1 } << L { 2 } << 2;
    QTest::newRow("moved line: added where it went, rule where it was")
        << pre + "1\r\n2\r\n3\r\n4\r\n" + end << pre + "2\r\n3\r\n4\r\n1\r\n" + end << L { 3 } << L { 0 }
        << 2;
    // Both trail bytes decode to full-width forms, and only the trail byte differs.
    QTest::newRow("changed trail byte is a changed line")
        << pre + "\x83\x6e\x83\x8b\r\n" + end << pre + "\x83\x6e\x83\x89\r\n" + end << L { 0 } << L {} << 1;
    // 0x5C as a trail byte is no backslash: the line is the same two-byte character.
    QTest::newRow("two-byte character with 0x5C trail unchanged")
        << pre + "\x95\x5c 480\r\nx\r\n" + end << pre + "\x95\x5c 480\r\ny\r\n" + end << L { 1 } << L {} << 1;
    QTest::newRow("CR LF against LF is no change")
        << pre + "a\r\nb\r\n" + end << QByteArray("<PRE>\na\nb\n</PRE>\n") << L {} << L {} << 0;
    QTest::newRow("CR-only line ends are no change")
        << pre + "a\r\nb\r\n" + end << QByteArray("<PRE>\ra\rb\r</PRE>\r") << L {} << L {} << 0;
    QTest::newRow("blank appended to a line is a change")
        << pre + "a\r\n" + end << pre + "a \r\n" + end << L { 0 } << L {} << 1;
    QTest::newRow("only the block counts, not the page around it")
        << "<title>1</title>\r\n" + pre + "a\r\n" + end << "<title>2</title>\r\n" + pre + "a\r\n" + end
        << L {} << L {} << 0;
    QTest::newRow("empty previous block: every line new")
        << pre + end << pre + "a\r\nb\r\n" + end << L { 0, 1 } << L {} << 2;
}

void TestLineDiff::compare()
{
    QFETCH(QByteArray, previous);
    QFETCH(QByteArray, current);
    QFETCH(QList<qsizetype>, changed);
    QFETCH(QList<qsizetype>, removedBefore);
    QFETCH(int, count);
    const LineChanges c = LineDiff::compare(page(previous), page(current));
    QVERIFY(c.hasPrevious);
    QCOMPARE(changedLines(c), changed);
    QCOMPARE(QList<qsizetype>(c.removedBefore.begin(), c.removedBefore.end()), removedBefore);
    QCOMPARE(c.changedCount, count);
    QCOMPARE(c.hasMarks(), count > 0);
}

void TestLineDiff::sincePrevious_data()
{
    QTest::addColumn<QByteArray>("previous"); // "<none>": no previous copy
    QTest::addColumn<bool>("hasPrevious");
    QTest::addColumn<int>("count");
    QTest::newRow("no previous copy shows nothing") << QByteArray("<none>") << false << 0;
    QTest::newRow("previous copy compared") << QByteArray("<PRE>\r\na\r\n</PRE>\r\n") << true << 1;
    QTest::newRow("previous copy identical") << QByteArray("<PRE>\r\na\r\nb\r\n</PRE>\r\n") << true << 0;
}

void TestLineDiff::sincePrevious()
{
    QFETCH(QByteArray, previous);
    QFETCH(bool, hasPrevious);
    QFETCH(int, count);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/t_w.html");
    if (previous != "<none>")
        QVERIFY(writeTestFile(PrevCopy::pathFor(path), previous));
    const LineChanges c = LineDiff::sincePrevious(path, page("<PRE>\r\na\r\nb\r\n</PRE>\r\n"));
    QCOMPARE(c.hasPrevious, hasPrevious);
    QCOMPARE(c.changedCount, count);
    QCOMPARE(c.hasMarks(), count > 0);
}

void TestLineDiff::largePagesStayBounded()
{
    // Two unrelated long blocks take the middle as changed instead of a quadratic search.
    QByteArray a("<PRE>\r\n"), b("<PRE>\r\n");
    for (int i = 0; i < 200000; ++i) {
        a += "a" + QByteArray::number(i) + "\r\n";
        b += "b" + QByteArray::number(i) + "\r\n";
    }
    const LineChanges c = LineDiff::compare(page(a), page(b));
    QCOMPARE(c.changedCount, 200000);
    QCOMPARE(qsizetype(changedLines(c).size()), 200000);
}

void TestLineDiff::blockMovedAcrossALongPage()
{
    // The first third moved to the end: it shows as removed at the top and added at the end,
    // and the rest, however long, as unchanged.
    QByteArray a("<PRE>\r\n"), b("<PRE>\r\n");
    for (int i = 0; i < 30000; ++i)
        a += "row " + QByteArray::number(i) + "\r\n";
    for (int i = 10000; i < 40000; ++i)
        b += "row " + QByteArray::number(i % 30000) + "\r\n";
    a += "</PRE>\r\n";
    b += "</PRE>\r\n";
    const LineChanges c = LineDiff::compare(page(a), page(b));
    QCOMPARE(c.changedCount, 20000);
    QCOMPARE(QList<qsizetype>(c.removedBefore.begin(), c.removedBefore.end()), QList<qsizetype> { 0 });
    const QList<qsizetype> changed = changedLines(c);
    QCOMPARE(changed.size(), 10000);
    QCOMPARE(changed.first(), 20000);
    QCOMPARE(changed.last(), 29999);
}

QTEST_APPLESS_MAIN(TestLineDiff)
#include "test_linediff.moc"
