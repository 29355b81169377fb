/*
 * Tests the path of a saved page from raw bytes to what is shown: bytes are cut into lines, lines
 * are searched for markers, the lines between the markers form the block, and a file's write time
 * becomes a text in a given locale. Tests with a "_data" twin are table-driven: the twin fills the
 * columns and rows, and Qt Test runs the slot of the same name once per row, where QFETCH picks
 * the values up by column name. Expected values are written as lists of byte strings, so nothing
 * is decoded on the way to a comparison. The tests that need real files share one temporary
 * directory and therefore keep to file names of their own.
 */
#include "core/CachedPage.h"
#include "core/Error.h"
#include "tests/support/TestData.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

using Lines = QList<QByteArray>;

namespace {

// "line 1" .. "line n", with the given lines replaced.
Lines numberedLines(int count, const QMap<int, QByteArray>& replaced = {})
{
    Lines lines;
    // Counting starts at 1 so that the map's keys are line numbers as a reader counts them; a key
    // outside 1 to count is never looked up and has no effect.
    for (int i = 1; i <= count; ++i)
        lines.append(replaced.value(i, "line " + QByteArray::number(i)));
    return lines;
}

// Puts the line end after the last line too. Cutting the result gives the same list back, because
// a final line end adds no empty line; an empty list gives empty bytes.
QByteArray joined(const Lines& lines, const QByteArray& end = "\r\n")
{
    QByteArray bytes;
    for (const QByteArray& line : lines)
        bytes += line + end;
    return bytes;
}

Lines slice(const Lines& lines, int firstNumber, int lastNumber)
{
    return lines.mid(firstNumber - 1, lastNumber - firstNumber + 1);
}

} // namespace

class TestCachedPage : public QObject
{
    Q_OBJECT

private slots:
    void cutLines_data();
    void cutLines();
    void containsMarker_data();
    void containsMarker();
    void block_data();
    void block();
    void lineStartsPastFourGiB();
    void readBlockMissingFile();
    void readBlockOnlyFromAPlainFile_data();
    void readBlockOnlyFromAPlainFile();
    void fetchTimeText_data();
    void fetchTimeText();
    void fetchTimeTextOutOfRange_data();
    void fetchTimeTextOutOfRange();
    void fileFetchTimeText();

private:
    // Lives as long as the test object, so files made by one row are still there for the next. A
    // test that makes a link, pipe or folder needs a fresh name per row, since making one fails
    // where the name is taken.
    QTemporaryDir m_dir;
};

// The rows fix what counts as a line end: CR LF together, or a CR or LF alone. A line end closes a
// line and does not open another, so "a\n" is one line while "a\n\n\n" is three.
void TestCachedPage::cutLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Lines>("lines");

    QTest::newRow("CR LF is one line end") << QByteArray("a\r\nb\r\n") << Lines { "a", "b" };
    QTest::newRow("lone CR ends a line") << QByteArray("a\rb") << Lines { "a", "b" };
    QTest::newRow("lone LF ends a line") << QByteArray("a\nb") << Lines { "a", "b" };
    QTest::newRow("LF CR is two ends with an empty line") << QByteArray("a\n\rb") << Lines { "a", "", "b" };
    QTest::newRow("CR CR LF is two ends") << QByteArray("a\r\r\nb") << Lines { "a", "", "b" };
    QTest::newRow("last line without line end counts") << QByteArray("a\r\nb") << Lines { "a", "b" };
    QTest::newRow("final line end adds no empty line") << QByteArray("a\n") << Lines { "a" };
    QTest::newRow("blank lines at the end are kept") << QByteArray("a\n\n\n") << Lines { "a", "", "" };
    QTest::newRow("only a line end is one empty line") << QByteArray("\r\n") << Lines { "" };
    QTest::newRow("empty input gives no lines") << QByteArray() << Lines {};
    // The length is given because the constructor would otherwise stop at the NUL and the row
    // would lose the bytes behind it, which are there to show that they are dropped.
    QTest::newRow("NUL ends the text") << QByteArray("a\nb\0c\nd", 7) << Lines { "a", "b" };
    QTest::newRow("NUL first gives no lines") << QByteArray("\0a\n", 3) << Lines {};
    QTest::newRow("NUL right after a line end") << QByteArray("a\r\n\0b", 5) << Lines { "a" };
    QTest::newRow("bytes above 0x7F are kept")
        << QByteArray("\x82\xa0\x0d\x0a\xff") << Lines { "\x82\xa0", "\xff" };
    // Line ends are looked for 64 bytes at a time.
    const QByteArray a63(63, 'a');
    // With 63 bytes in front, the CR is at offset 63, the last of the first step, and the LF at
    // offset 64 opens the second. The pair must still count as one end, or an empty line would
    // appear before "b".
    QTest::newRow("CR LF split by a 64-byte step") << a63 + "\r\nb" << Lines { a63, "b" };
    // Here the CRs are at offsets 63 and 64 and the LF at 65: the first CR stands alone, the
    // second pairs with the LF, giving one empty line.
    QTest::newRow("CR CR LF split by a 64-byte step") << a63 + "\r\r\nb" << Lines { a63, "", "b" };
    // The counterpart of the split pair: after a CR at offset 63 the next step opens with "b",
    // which must not be skipped as if it were the LF.
    QTest::newRow("CR at the end of a 64-byte step") << a63 + "\rb\n" << Lines { a63, "b" };
    QTest::newRow("LF opening a 64-byte step") << a63 + "a\nb" << Lines { a63 + "a", "b" };
    // The long line covers offsets 2 to 201, so the steps at 64 and 128 hold no line end and the
    // line's start must be carried across them.
    QTest::newRow("line over several 64-byte steps")
        << "x\n" + QByteArray(200, 'b') + "\r\ny" << Lines { "x", QByteArray(200, 'b'), "y" };
    // The seven bytes hold five ends: LF, CR LF, CR, CR LF, LF. Twelve repeats make 84 bytes, more
    // than one step, and 60 empty lines before the "z".
    QTest::newRow("many line ends in one step") << QByteArray("\n\r\n\r\r\n\n").repeated(12) + "z" << [] {
        Lines lines;
        for (int i = 0; i < 12; ++i)
            lines << ""
                  << ""
                  << ""
                  << ""
                  << "";
        return lines << "z";
    }();
}

void TestCachedPage::cutLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Lines, lines);
    QCOMPARE(CachedPage::cutLines(bytes), lines);
}

// The search ignores the case of ASCII letters and walks the line by Shift-JIS characters: a byte
// in 0x81-0x9F or 0xE0-0xFC takes the next byte with it, whatever that is. A "<" taken this way
// cannot begin a marker.
void TestCachedPage::containsMarker_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("marker");
    QTest::addColumn<bool>("found");

    QTest::newRow("start marker alone") << QByteArray("<PRE>") << QByteArray("<PRE>") << true;
    QTest::newRow("small letters") << QByteArray("<pre>") << QByteArray("<PRE>") << true;
    QTest::newRow("mixed case end marker") << QByteArray("x</pRe>y") << QByteArray("</PRE>") << true;
    QTest::newRow("start marker is not an end marker")
        << QByteArray("<PRE>") << QByteArray("</PRE>") << false;
    QTest::newRow("attributes in the tag") << QByteArray("<PRE class=\"x\">") << QByteArray("<PRE>") << false;
    QTest::newRow("marker cut off at line end") << QByteArray("text <PRE") << QByteArray("<PRE>") << false;
    QTest::newRow("blank inside the marker") << QByteArray("< PRE>") << QByteArray("<PRE>") << false;
    QTest::newRow("doubled angle brackets") << QByteArray("<<PRE>>") << QByteArray("<PRE>") << true;
    QTest::newRow("second of two candidates") << QByteArray("<PR <PRE>") << QByteArray("<PRE>") << true;
    // 0x1C differs from "<" (0x3C) only in the bit 0x20 that separates small from capital letters,
    // so folding by setting that bit on any byte would find a marker here.
    QTest::newRow("folding touches only letters") << QByteArray("\x1cPRE>") << QByteArray("<PRE>") << false;
    QTest::newRow("full-width letters do not match")
        << QByteArray("<\x82\x6f\x82\x71\x82\x64>") << QByteArray("<PRE>") << false;
    QTest::newRow("after a two-byte character") << QByteArray("\x82\xa0<PRE>") << QByteArray("<PRE>") << true;
    QTest::newRow("lead byte swallows the <") << QByteArray("\x81<PRE>") << QByteArray("<PRE>") << false;
    QTest::newRow("high lead byte swallows the <") << QByteArray("\xfc<PRE>") << QByteArray("<PRE>") << false;
    QTest::newRow("two-byte char ending in a letter")
        << QByteArray("<\x83PRE>") << QByteArray("<PRE>") << false;
    QTest::newRow("two-byte char ending in a letter, end marker")
        << QByteArray("<\x83/PRE>") << QByteArray("</PRE>") << false;
    // The walk pairs bytes from the left: the two 0x81 form one character and "<" starts the next.
    // With three of them, as in the row below, the third is a lead byte again and takes the "<".
    QTest::newRow("trail byte in lead range keeps the walk aligned")
        << QByteArray("\x81\x81<PRE>") << QByteArray("<PRE>") << true;
    QTest::newRow("three lead-range bytes take the <")
        << QByteArray("\x81\x81\x81<PRE>") << QByteArray("<PRE>") << false;
    QTest::newRow("half-width katakana is one byte")
        << QByteArray("\xb1<PRE>") << QByteArray("<PRE>") << true;
    // This row and the next two sit just outside the lead ranges: 0xA0 follows 0x9F, 0x80 precedes
    // 0x81, and 0xFD follows 0xFC. Taking one of them for a lead byte would lose the marker.
    QTest::newRow("0xA0 is one byte") << QByteArray("\xa0<PRE>") << QByteArray("<PRE>") << true;
    QTest::newRow("0x80 is one byte") << QByteArray("\x80<PRE>") << QByteArray("<PRE>") << true;
    QTest::newRow("0xFD is one byte") << QByteArray("\xfd</PRE>") << QByteArray("</PRE>") << true;
    // A lead byte with nothing behind it; the walk has no second byte to take and must stop at the
    // end of the line.
    QTest::newRow("lead byte at line end") << QByteArray("<PRE>\x81") << QByteArray("<PRE>") << true;
    QTest::newRow("empty line") << QByteArray() << QByteArray("<PRE>") << false;
}

void TestCachedPage::containsMarker()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, marker);
    QFETCH(bool, found);
    QCOMPARE(CachedPage::containsMarker(line, marker), found);
}

// The block is the lines after the first start marker up to the first end marker that follows it,
// without the marker lines. When that pair is not complete, the whole page is expected instead,
// marker lines included.
void TestCachedPage::block_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<Lines>("shown");

    const Lines plain = numberedLines(30, { { 10, "<PRE>" }, { 20, "</PRE>" } });
    QTest::newRow("markers on lines 10 and 20") << joined(plain) << slice(plain, 11, 19);

    const Lines tagged = numberedLines(30, { { 10, "<html><pre>table" }, { 20, "end</Pre></body>" } });
    QTest::newRow("small and mixed case, text around the markers") << joined(tagged) << slice(tagged, 11, 19);

    const Lines attributes = numberedLines(30, { { 10, "<PRE width=80>" }, { 20, "</PRE>" } });
    QTest::newRow("attributes in the start tag") << joined(attributes) << attributes;

    const Lines noEnd = numberedLines(30, { { 10, "<PRE>" } });
    QTest::newRow("no end marker") << joined(noEnd) << noEnd;

    const Lines noStart = numberedLines(30, { { 20, "</PRE>" } });
    QTest::newRow("no start marker") << joined(noStart) << noStart;

    const Lines endAbove = numberedLines(30, { { 5, "</PRE>" }, { 10, "<PRE>" }, { 20, "</PRE>" } });
    QTest::newRow("end above the start is ignored") << joined(endAbove) << slice(endAbove, 11, 19);

    const Lines onlyEndAbove = numberedLines(30, { { 5, "</PRE>" }, { 10, "<PRE>" } });
    QTest::newRow("only end above the start") << joined(onlyEndAbove) << onlyEndAbove;

    const Lines firstEnd = numberedLines(30, { { 10, "<PRE>" }, { 15, "</PRE>" }, { 20, "</PRE>" } });
    QTest::newRow("first end ends the block") << joined(firstEnd) << slice(firstEnd, 11, 14);

    const Lines secondStart = numberedLines(30, { { 10, "<PRE>" }, { 12, "<PRE>" }, { 20, "</PRE>" } });
    QTest::newRow("second start stays in the block") << joined(secondStart) << slice(secondStart, 11, 19);

    const Lines oneLine = numberedLines(30, { { 10, "<PRE>x</PRE>" }, { 20, "</PRE>" } });
    QTest::newRow("both markers on one line") << joined(oneLine) << Lines {};

    const Lines adjacent = numberedLines(30, { { 10, "<PRE>" }, { 11, "</PRE>" } });
    QTest::newRow("markers on adjacent lines") << joined(adjacent) << Lines {};

    const Lines startLast = numberedLines(30, { { 30, "<PRE>" } });
    QTest::newRow("start on the last line") << joined(startLast) << startLast;

    QTest::newRow("empty file") << QByteArray() << Lines {};

    QTest::newRow("mixed line ends") << QByteArray("head\r<PRE>\na\r\nb\rc\n</PRE>\r\ntail")
                                     << Lines { "a", "b", "c" };

    // The 18 bytes include the end marker, but the text stops at the NUL after "b". No end is
    // found, so what precedes the NUL is shown whole, with its start marker.
    QTest::newRow("NUL hides the end marker")
        << QByteArray("<PRE>\na\nb\0\n</PRE>\n", 18) << Lines { "<PRE>", "a", "b" };

    // 0x81 takes the "<" as its second byte, which leaves no start marker; the fallback shows the
    // lines as they are.
    QTest::newRow("two-byte character swallows the start")
        << QByteArray("\x81<PRE>\na\n</PRE>\n") << Lines { "\x81<PRE>", "a", "</PRE>" };

    QTest::newRow("Shift-JIS block lines are kept as bytes")
        << QByteArray("<PRE>\n\x93\xfa\x96\x7b \x82\xa0\n</PRE>\n") << Lines { "\x93\xfa\x96\x7b \x82\xa0" };
}

// Both ways to the block: from lines in memory and from a page file.
void TestCachedPage::block()
{
    QFETCH(QByteArray, page);
    QFETCH(Lines, shown);

    QCOMPARE(CachedPage::preBlock(CachedPage::cutLines(page)), shown);

    // The same name is used for each row, so the file left by the previous row is replaced before
    // it is read.
    const QString path = m_dir.filePath(QStringLiteral("t_w.html"));
    QVERIFY(writeTestFile(path, page));
    QCOMPARE(CachedPage::readBlock(path), shown);
}

// Line starts are held in four bytes; a page past 4 GiB still has every line where it is.
void TestCachedPage::lineStartsPastFourGiB()
{
    constexpr qsizetype giB4 = qsizetype(1) << 32;
    // Only offsets are handed over, so no page of this size is needed. Cut to 32 bits, 4 GiB and
    // 20 GiB both become 0, and the step from 4 GiB + 7 to 12 GiB + 1 falls from 7 to 1 while
    // passing more than one multiple. The repeated value is a line of no length.
    const std::vector<qsizetype> ends { 10, giB4 - 1, giB4, giB4 + 7, 3 * giB4 + 1, 3 * giB4 + 1, 5 * giB4 };
    CachedPage::Block block;
    for (const qsizetype end : ends)
        block.endLine(end);
    QCOMPARE(block.size(), qsizetype(ends.size()));
    QCOMPARE(block.start(0), qsizetype(0));
    // The end of line i is the start of line i + 1, so start() is also asked for the index size(),
    // where the last line ends.
    for (size_t i = 0; i < ends.size(); ++i)
        QCOMPARE(block.start(qsizetype(i) + 1), ends[i]);
}

void TestCachedPage::readBlockMissingFile()
{
    const QString path = m_dir.filePath(QStringLiteral("p_e.html"));
    try {
        CachedPage::readBlock(path);
        QFAIL("no error for a missing page file");
    } catch (const EError& e) {
        QCOMPARE(e.message(), QStringLiteral("ファイル %1 は開けません").arg(path));
    }
}

void TestCachedPage::readBlockOnlyFromAPlainFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("read");

    QTest::newRow("plain file is read") << "file" << true;
    QTest::newRow("link planted in the page's place is not followed") << "link" << false;
    QTest::newRow("pipe in the page's place fails at once, no wait for a writer") << "pipe" << false;
    QTest::newRow("folder in the page's place") << "folder" << false;
}

void TestCachedPage::readBlockOnlyFromAPlainFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, read);

    // The link points at a file with this same page, so a reader that followed it would return
    // "secret outside" and fail the row.
    const QByteArray page = "<PRE>\r\nsecret outside\r\n</PRE>\r\n";
    const QString outside = m_dir.filePath(QStringLiteral("outside.txt"));
    QVERIFY(writeTestFile(outside, page));
    const QString path = m_dir.filePath(QStringLiteral("t_e_%1.html").arg(kind));
    // mkfifo and open take the name as bytes in the file system's encoding, not as a QString.
    const QByteArray name = QFile::encodeName(path);
    if (kind == QLatin1String("file"))
        QVERIFY(writeTestFile(path, page));
    else if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(outside, path));
    else if (kind == QLatin1String("pipe"))
        QVERIFY(::mkfifo(name.constData(), 0600) == 0);
    else
        QVERIFY(QDir().mkdir(path));

    // On a thread, so that a read that waits for a pipe's writer fails the row instead of the run.
    std::promise<QString> outcome;
    std::future<QString> result = outcome.get_future();
    // EError is turned into its message inside the thread, because an exception that leaves a
    // std::thread ends the whole program. Block text and error text thus arrive through the same
    // future.
    std::thread reader([&] {
        try {
            outcome.set_value(QString::fromLatin1(CachedPage::loadBlock(path).toLines().join('|')));
        } catch (const EError& e) {
            outcome.set_value(e.message());
        }
    });
    const bool ended = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) // let the waiting open go, so the thread ends
        ::close(::open(name.constData(), O_WRONLY | O_NONBLOCK));
    // Joined before the first check below: a failed check returns from the function, and
    // destroying a thread that is still joinable ends the program. The thread also uses the
    // promise and path by reference.
    reader.join();
    QVERIFY2(ended, "the read waited on what stands at the page's name");
    // Link, pipe and folder must give the same message as a file that cannot be opened.
    QCOMPARE(result.get(),
        read ? QStringLiteral("secret outside") : QStringLiteral("ファイル %1 は開けません").arg(path));
}

// MS-DOS times count in steps of two seconds, so odd seconds round down: 13:04:05 shows as 1:04:04
// PM. Rounding comes before the midnight test, so 0:00:01 becomes 0:00:00 and shows the date
// alone, while 0:00:02 keeps its time.
void TestCachedPage::fetchTimeText_data()
{
    QTest::addColumn<QDateTime>("lastWrite");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");

    const QDate day(2024, 3, 5);
    // Built without a zone, so these are local times on whatever machine runs the test, and the
    // expected texts hold in its zone.
    const auto at = [&](int h, int m, int s) { return QDateTime(day, QTime(h, m, s)); };

    QTest::newRow("midnight shows the date alone") << at(0, 0, 0) << "en_US"
                                                   << "3/5/24";
    QTest::newRow("1 s past midnight rounds to midnight") << at(0, 0, 1) << "en_US"
                                                          << "3/5/24";
    QTest::newRow("2 s past midnight shows the time") << at(0, 0, 2) << "en_US"
                                                      << "3/5/24 12:00:02 AM";
    QTest::newRow("odd seconds round down, 12-hour clock") << at(13, 4, 5) << "en_US"
                                                           << "3/5/24 1:04:04 PM";
    QTest::newRow("ja midnight") << at(0, 0, 1) << "ja_JP"
                                 << "2024/03/05";
    QTest::newRow("ja hour without leading zero") << at(0, 0, 2) << "ja_JP"
                                                  << "2024/03/05 0:00:02";
    QTest::newRow("ja 24-hour clock") << at(23, 59, 59) << "ja_JP"
                                      << "2024/03/05 23:59:58";
    QTest::newRow("de hour with leading zero") << at(0, 0, 3) << "de_DE"
                                               << "05.03.24 00:00:02";
    QTest::newRow("de no zone name") << at(9, 8, 7) << "de_DE"
                                     << "05.03.24 09:08:06";
    QTest::newRow("ko AM/PM marker before the time")
        << at(13, 4, 5) << "ko_KR" << QStringLiteral("24. 3. 5. 오후 1:04:04");
    QTest::newRow("first day of the range") << QDateTime(QDate(1980, 1, 1), QTime(0, 0, 1)) << "ja_JP"
                                            << "1980/01/01";
    // The odd last second rounds down to 58 and stays inside the range; rounding up would leave
    // the year 2107.
    QTest::newRow("last moment of the range") << QDateTime(QDate(2107, 12, 31), QTime(23, 59, 59)) << "ja_JP"
                                              << "2107/12/31 23:59:58";
}

void TestCachedPage::fetchTimeText()
{
    QFETCH(QDateTime, lastWrite);
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QCOMPARE(CachedPage::fetchTimeText(lastWrite, QLocale(locale)), text);
    // The same moment given in UTC is shown in local time.
    QCOMPARE(CachedPage::fetchTimeText(lastWrite.toUTC(), QLocale(locale)), text);
}

// The first two rows lie one second outside each end of the range 1980 to 2107; the third has no
// date at all.
void TestCachedPage::fetchTimeTextOutOfRange_data()
{
    QTest::addColumn<QDateTime>("lastWrite");

    QTest::newRow("before 1980") << QDateTime(QDate(1979, 12, 31), QTime(23, 59, 59));
    QTest::newRow("after 2107") << QDateTime(QDate(2108, 1, 1), QTime(0, 0, 0));
    QTest::newRow("invalid time") << QDateTime();
}

void TestCachedPage::fetchTimeTextOutOfRange()
{
    QFETCH(QDateTime, lastWrite);
    try {
        CachedPage::fetchTimeText(lastWrite, QLocale(QStringLiteral("ja_JP")));
        QFAIL("no error for a time the MS-DOS format cannot hold");
    } catch (const EError& e) {
        // Only the kind of error and a message that is not empty are required; the wording is left
        // open.
        QVERIFY(!e.message().isEmpty());
    }
}

void TestCachedPage::fileFetchTimeText()
{
    const QString path = m_dir.filePath(QStringLiteral("t_e.html"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QDateTime written(QDate(2023, 11, 26), QTime(14, 30, 17));
    // The time is set while the file is open, as setFileTime requires. Nothing is written to the
    // file, so closing it has no data to flush that would move the time again.
    QVERIFY(file.setFileTime(written, QFileDevice::FileModificationTime));
    file.close();
    const QLocale de(QStringLiteral("de_DE"));
    QCOMPARE(CachedPage::fileFetchTimeText(path, de), QStringLiteral("26.11.23 14:30:16"));

    // With the file gone there is no time to read, and the call must throw instead of returning a
    // text.
    QVERIFY(QFile::remove(path));
    QVERIFY_THROWS_EXCEPTION(EError, CachedPage::fileFetchTimeText(path, de));
}

// A core application without a GUI is enough here. The moc output is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCachedPage)
#include "test_cachedpage.moc"
