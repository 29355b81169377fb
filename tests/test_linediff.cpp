/*
 * Checks the line comparison between two copies of a page, from small tables of edits up to pages
 * of 200000 lines. Page bytes are cut to their block by page(), compared by LineDiff, and the
 * flags in the result are turned into line numbers by changedLines(). sincePrevious() is tested
 * with a previous copy on disk, and the cancel tests drive the callback that the comparison asks
 * while it works.
 */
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

// A block of `lines` lines drawn from `kinds` different ones, in an order of its own per seed.
QByteArray repeatedLines(int lines, int kinds, quint32 seed)
{
    QByteArray out("<PRE>\r\n");
    for (int i = 0; i < lines; ++i) {
        seed = seed * 1103515245u + 12345u;
        out += "line " + QByteArray::number((seed >> 16) % quint32(kinds)) + "\r\n";
    }
    return out + "</PRE>\r\n";
}

// Long enough that the unique lines cut it into pieces: every 97th row changed, every 499th gone.
QByteArray numberedRows(int lines, bool edited)
{
    QByteArray out("<PRE>\r\n");
    for (int i = 0; i < lines; ++i) {
        // Tested before the change mark, so a row that is a multiple of both numbers, such as row
        // 0, is gone rather than changed.
        if (edited && i % 499 == 0)
            continue;
        out += "row " + QByteArray::number(i) + (edited && i % 97 == 0 ? " *" : "") + "\r\n";
    }
    return out + "</PRE>\r\n";
}

// Turns one flag per current line into the zero-based numbers of the flagged lines, which are
// easier to read in a failed comparison.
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
    void cancelStopsAtTheQuestion_data();
    void cancelStopsAtTheQuestion();
    void cancelledBeforeReadingThePreviousCopy();
};

// Line numbers count from 0 at the first line after <PRE>, in the current page. An entry in
// removedBefore names the current line that the removed ones stood before; a number equal to the
// count of current lines means after the end.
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
    // The old and the new form of the line sit in the same place and are paired: one tint, no
    // rule, and a count of 1 instead of 2.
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
    // An empty block still counts as a previous copy, since compare() expects hasPrevious in every
    // row; having no copy at all is a case for sincePrevious().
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
    // Marks and count must agree: a result with marks and a count of 0, or the reverse, fails.
    QCOMPARE(c.hasMarks(), count > 0);
}

// The current page is always the lines a and b, so a previous copy with a alone gives a count of
// 1.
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
    // Only the previous copy is written. The current page goes in as a block, and its path serves
    // to find the other file.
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
    // The prefixes keep the two pages from sharing a single line. Neither page gets a closing
    // </PRE>, so this also relies on the block reaching to the end of the text.
    for (int i = 0; i < 200000; ++i) {
        a += "a" + QByteArray::number(i) + "\r\n";
        b += "b" + QByteArray::number(i) + "\r\n";
    }
    const LineChanges c = LineDiff::compare(page(a), page(b));
    // 200000 old lines are paired with 200000 new ones in the same place, so each pair counts
    // once.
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
    // 10000 lines removed at the top plus 10000 added at the end; they lie apart and are not
    // paired.
    QCOMPARE(c.changedCount, 20000);
    QCOMPARE(QList<qsizetype>(c.removedBefore.begin(), c.removedBefore.end()), QList<qsizetype> { 0 });
    const QList<qsizetype> changed = changedLines(c);
    QCOMPARE(changed.size(), 10000);
    QCOMPARE(changed.first(), 20000);
    QCOMPARE(changed.last(), 29999);
}

void TestLineDiff::cancelStopsAtTheQuestion_data()
{
    QTest::addColumn<QByteArray>("previous");
    QTest::addColumn<QByteArray>("current");
    // Shuffled repeated lines: no line is unique, nearly all the work is the edit search.
    QTest::newRow("edit search") << repeatedLines(6000, 30, 1) << repeatedLines(6000, 30, 2);
    // Unique lines: the hashing, the cut at unique lines and the pieces between them.
    QTest::newRow("unique-line cut and pieces") << numberedRows(60000, false) << numberedRows(60000, true);
}

// Compares three ways: without a callback, with one that counts and always says no, and with one
// that says yes from a chosen question on. The first two must agree, so asking has no influence on
// the result. The third relies on the number of questions being the same for the same input, or
// the last one could not be hit.
void TestLineDiff::cancelStopsAtTheQuestion()
{
    QFETCH(QByteArray, previous);
    QFETCH(QByteArray, current);
    const CachedPage::Block a = page(previous);
    const CachedPage::Block b = page(current);
    const LineChanges whole = LineDiff::compare(a, b);
    QVERIFY(!whole.cancelled && whole.hasMarks());

    int asked = 0;
    const LineChanges counted = LineDiff::compare(a, b, [&asked] {
        ++asked;
        return false;
    });
    QVERIFY(!counted.cancelled);
    QCOMPARE(counted.changed, whole.changed);
    QCOMPARE(counted.removedBefore, whole.removedBefore);
    QCOMPARE(counted.changedCount, whole.changedCount);
    // Asked all along the work, not only while the lines are hashed or between the stages.
    const int whileHashing = int((a.size() + b.size()) / LineDiff::CancelEvery) + 1;
    // More than twice the questions that hashing alone would account for, so the later stages must
    // have asked as well.
    QVERIFY2(asked > 2 * whileHashing, qPrintable(QStringLiteral("%1 questions").arg(asked)));

    // Whichever question first says yes, the comparison ends there, cancelled, and asks no more.
    for (const int yesAt : { 1, 2, 3, asked / 4, asked / 2, asked - 1, asked }) {
        int questions = 0;
        // Keeps saying yes after the chosen question, so a comparison that went on asking would
        // push the counter past yesAt and fail below.
        const LineChanges c = LineDiff::compare(a, b, [&questions, yesAt] { return ++questions >= yesAt; });
        QVERIFY2(c.cancelled, qPrintable(QStringLiteral("yes at question %1").arg(yesAt)));
        QCOMPARE(questions, yesAt);
        // A cancelled result holds nothing of the work done so far, so that a partial comparison
        // cannot be shown as a finished one.
        QVERIFY(c.changed.empty() && c.removedBefore.empty() && c.changedCount == 0 && !c.hasMarks());
    }
}

// The two pages differ in their one line, so a comparison that ignored the callback would come
// back with marks.
void TestLineDiff::cancelledBeforeReadingThePreviousCopy()
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/t_w.html");
    QVERIFY(writeTestFile(PrevCopy::pathFor(path), "<PRE>\r\na\r\n</PRE>\r\n"));
    const LineChanges c
        = LineDiff::sincePrevious(path, page("<PRE>\r\nb\r\n</PRE>\r\n"), [] { return true; });
    QVERIFY(c.cancelled);
    QVERIFY(!c.hasMarks());
}

// No application object is created: nothing here needs an event loop or a display.
QTEST_APPLESS_MAIN(TestLineDiff)
#include "test_linediff.moc"
