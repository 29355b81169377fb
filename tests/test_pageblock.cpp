/*
 * Runs CachedPage's cutting of a page down to the lines between its PRE markers over a table of
 * byte-exact pages. Each row gives a raw page and the lines expected from it, and the one test
 * slot sends the page through the in-memory cut and then through both file readers, which must
 * agree. Where a marker is not recognised, the expected result is the whole page, marker lines
 * included.
 */
#include "core/CachedPage.h"
#include "tests/support/TestData.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Lines = QList<QByteArray>;

class TestPageBlock : public QObject
{
    Q_OBJECT

private slots:
    void cutBlock_data();
    void cutBlock();
};

void TestPageBlock::cutBlock_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<Lines>("block");

    QTest::newRow("lines between the markers, marker lines gone")
        << QByteArray("head\r\n<PRE>\r\none\r\ntwo\r\n</PRE>\r\ntail\r\n") << Lines { "one", "two" };
    QTest::newRow("markers in small letters") << QByteArray("<pre>\r\nx\r\n</Pre>\r\n") << Lines { "x" };
    // After c the first CR ends its line, and the CR LF behind it ends an empty one, hence the
    // last "".
    QTest::newRow("CR, LF and CR LF cut alike, lone CR before CR LF is an empty line")
        << QByteArray("<PRE>\ra\nb\r\nc\r\r\n</PRE>") << Lines { "a", "b", "c", "" };
    // The explicit length carries the bytes behind the NUL into the array; without it the
    // constructor would stop at b. With the end marker hidden the page counts as unclosed, so the
    // PRE line is shown too.
    QTest::newRow("NUL hides the rest, end marker included")
        << QByteArray("<PRE>\r\na\r\nb\0c\r\n</PRE>\r\n", 22) << Lines { "<PRE>", "a", "b" };
    QTest::newRow("both markers on one line give nothing") << QByteArray("x\r\n<PRE></PRE>\r\ny") << Lines {};
    QTest::newRow("marker lines next to each other give nothing")
        << QByteArray("<PRE>\n</PRE>\n") << Lines {};
    QTest::newRow("no end marker shows the whole page")
        << QByteArray("a\r\n<PRE>\r\nb") << Lines { "a", "<PRE>", "b" };
    QTest::newRow("end marker above the start is ignored")
        << QByteArray("</PRE>\r\n<PRE>\r\nx\r\n</PRE>\r\ny") << Lines { "x" };
    QTest::newRow("start tag with attributes is no marker")
        << QByteArray("<PRE class=x>\r\na\r\n</PRE>") << Lines { "<PRE class=x>", "a", "</PRE>" };
    // The first CR LF belongs to the marker line; the two after it each end an empty line.
    QTest::newRow("empty lines inside the block stay")
        << QByteArray("<PRE>\r\n\r\n\r\n</PRE>") << Lines { "", "" };
    QTest::newRow("Shift-JIS bytes stay as they are")
        << QByteArray("<PRE>\r\n\x94\x6e\x96\xbc\t\xb1\x80\r\n</PRE>")
        << Lines { "\x94\x6e\x96\xbc\t\xb1\x80" };
    QTest::newRow("empty page") << QByteArray() << Lines {};
    // The markers are looked for from one "<" to the next: the whole line around each counts.
    QTest::newRow("start marker after other tags on its line")
        << QByteArray("<p><PRE>\r\nx\r\n</PRE>") << Lines { "x" };
    // The whole closing line goes, so a<b in front of the marker is not part of the block.
    QTest::newRow("end marker after a lone < on its line")
        << QByteArray("<PRE>\r\nx\r\na<b</PRE>\r\n") << Lines { "x" };
    QTest::newRow("< in block lines that hold no marker")
        << QByteArray("<PRE>\r\n<a>\r\nb<c\r\n</PRE>\r\n") << Lines { "<a>", "b<c" };
    QTest::newRow("a lone CR ends the line before a marker")
        << QByteArray("a\r<PRE>\nx\r</PRE>") << Lines { "x" };
    // The CR splits the tag into two lines, so no end marker is left and the whole page comes
    // back.
    QTest::newRow("marker cut by a line end is no marker")
        << QByteArray("<PRE>\r\nx\r\n</PR\rE>\r\n") << Lines { "<PRE>", "x", "</PR", "E>" };
    // A page of several megabytes is read into a buffer prepared in one go: every byte arrives.
    Lines big;
    QByteArray bigPage("head\r\n<PRE>\r\n");
    for (int i = 0; i < 400000; ++i) {
        // Zero to six dots vary the line length, so line ends do not fall at regular offsets; the
        // number makes a lost or swapped line show.
        big << QByteArray("\x94\x6e ") + QByteArray::number(i) + QByteArray(i % 7, '.');
        bigPage += big.last() + "\r\n";
    }
    bigPage += "</PRE>\r\ntail";
    QTest::newRow("page of several megabytes") << bigPage << big;
}

// The block cut in the page's own buffer, and the same read from a file.
void TestPageBlock::cutBlock()
{
    QFETCH(QByteArray, page);
    QFETCH(Lines, block);

    const CachedPage::Block cut = CachedPage::cutBlock(page);
    QCOMPARE(cut.toLines(), block);
    // The buffer holds the kept lines and nothing else.
    QCOMPARE(cut.bytes, block.join());
    // Joined without separators, the bytes hold no line ends, so toLines needs the line bounds
    // kept apart from them. Equal capacity and size mean that the room of the larger page was
    // given back.
    QCOMPARE(cut.bytes.capacity(), cut.bytes.size());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t_w.html"));
    QVERIFY(writeTestFile(path, page));
    QCOMPARE(CachedPage::loadBlock(path).toLines(), block);
    QCOMPARE(CachedPage::readBlock(path), block);
}

QTEST_APPLESS_MAIN(TestPageBlock)
#include "test_pageblock.moc"
