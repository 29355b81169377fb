#include "ui/controls/MemoLayout.h"

#include "core/SjisCodec.h"

#include <QTest>

using Lines = QList<QByteArray>;

namespace {

// The width of one column in pixels. It is wider than one pixel so that a point can fall inside a
// character, as 19 and 21 do on either side of the middle of one that spans 10 to 30.
constexpr int column = 10;

// One column for ASCII and half-width katakana, two for everything else, as a Japanese fixed font.
int columns(char16_t unit)
{
    // The layout asks with decoded UTF-16 units, not bytes: U+FF61 to U+FF9F is where half-width
    // katakana land, so byte 0xB1 arrives as U+FF71. U+FFFD falls outside both ranges and takes
    // two columns, which the lone lead byte rows below count on.
    const bool half = unit < 0x80 || (unit >= 0xFF61 && unit <= 0xFF9F);
    return half ? column : 2 * column;
}

MemoLayout layoutOf(const Lines& lines, int width)
{
    MemoLayout layout;
    layout.setAdvance(columns);
    layout.setText(CachedPage::Block::fromLines(lines));
    layout.setWidth(width * column);
    return layout;
}

} // namespace

class TestMemoLayout : public QObject
{
    Q_OBJECT

private slots:
    void wrap_data();
    void wrap();
    void columnGeometry_data();
    void columnGeometry();
    void hitTestBetweenBoundaries_data();
    void hitTestBetweenBoundaries();
    void characterOffsets_data();
    void characterOffsets();
    void newWidthAndAdvanceLayOutAgain();
    void partLaidOutAgreesWithTheWhole();
    void linesWalkedTogetherAgreeWithEachAlone();
    void lineFitsWhenItsCharactersDo();
};

void TestMemoLayout::wrap_data()
{
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<int>("width");
    QTest::addColumn<Lines>("display");

    // Nine columns would hold "aaa bbb c", but the word ccc does not fit whole, so the break goes
    // back to just after the blank, at column 8.
    QTest::newRow("wrap after the last blank that fits")
        << Lines { "aaa bbb ccc" } << 9 << Lines { "aaa bbb ", "ccc" };
    QTest::newRow("a word wider than the view breaks before the character that does not fit")
        << Lines { "ab abcdefghij" } << 4 << Lines { "ab ", "abcd", "efgh", "ij" };
    QTest::newRow("blanks hang past the edge") << Lines { "abcd    ef" } << 4 << Lines { "abcd    ", "ef" };
    QTest::newRow("never inside a two-byte character")
        << Lines { "\x82\xa0\x82\xa2\x82\xa4" } << 5 << Lines { "\x82\xa0\x82\xa2", "\x82\xa4" };
    // The literal is split because a hex escape takes in every hex digit after it: written
    // together, the b and c would become part of the escape.
    QTest::newRow("full-width characters take two columns") << Lines { "a\x82\xa0"
                                                                       "bc" }
                                                            << 3 << Lines { "a\x82\xa0", "bc" };
    QTest::newRow("half-width katakana take one column")
        << Lines { "\xb1\xb2\xb3\xb4" } << 4 << Lines { "\xb1\xb2\xb3\xb4" };
    QTest::newRow("tab goes to column 8") << Lines { "a\tb" } << 9 << Lines { "a\tb" };
    QTest::newRow("tab counts as a blank to break after") << Lines { "a\tb" } << 8 << Lines { "a\t", "b" };
    QTest::newRow("tab at a stop moves a whole stop")
        << Lines { "abcdefgh\tx" } << 17 << Lines { "abcdefgh\tx" };
    QTest::newRow("tab at a stop breaks after it")
        << Lines { "abcdefgh\tx" } << 16 << Lines { "abcdefgh\t", "x" };
    QTest::newRow("empty line takes one display line") << Lines { "", "a", "" } << 4 << Lines { "", "a", "" };
    QTest::newRow("line exactly the width stays whole") << Lines { "abcd" } << 4 << Lines { "abcd" };
    QTest::newRow("full-width line exactly the width stays whole")
        << Lines { "\x82\xa0\x82\xa2" } << 4 << Lines { "\x82\xa0\x82\xa2" };
    QTest::newRow("narrower than a character still shows one a line") << Lines { "\x82\xa0"
                                                                                 "b" }
                                                                      << 1 << Lines { "\x82\xa0", "b" };
    QTest::newRow("lone lead byte at the line end is one character")
        << Lines { "ab\x81" } << 2 << Lines { "ab", "\x81" };
    QTest::newRow("lead byte before a blank is a character of its own")
        << Lines { "\x81 xy" } << 2 << Lines { "\x81 ", "xy" };
    QTest::newRow("no lines, no display lines") << Lines {} << 4 << Lines {};
}

void TestMemoLayout::wrap()
{
    QFETCH(Lines, lines);
    QFETCH(int, width);
    QFETCH(Lines, display);

    const MemoLayout layout = layoutOf(lines, width);
    // Asked before the count: the last display line is there, the one after it is not.
    QCOMPARE(layout.hasDisplayLine(display.size() - 1), !display.isEmpty());
    // With no lines the check above asks for index -1 and this one for index 0; both have to be
    // false.
    QVERIFY(!layout.hasDisplayLine(display.size()));
    QCOMPARE(layout.displayLineCount(), display.size());
    Lines shown;
    for (int i = 0; i < layout.displayLineCount(); ++i) {
        // A segment's begin and end are byte offsets into its held line, end not included, so the
        // pieces of a line join without gap or overlap.
        const MemoLayout::Segment seg = layout.segment(i);
        shown.append(layout.line(seg.line).sliced(seg.begin, seg.end - seg.begin).toByteArray());
        // Each display line is found again from a place in it.
        QCOMPARE(layout.displayIndexOf({ seg.line, seg.begin }), i);
    }
    QCOMPARE(shown, display);
    for (qsizetype line = 0; line < lines.size(); ++line)
        QCOMPARE(layout.segment(layout.firstDisplayLine(line)).line, line);
}

void TestMemoLayout::columnGeometry_data()
{
    // width and x are in columns, offset is in bytes from the held line's start, and display picks
    // the display line to ask about.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("display");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("x");

    QTest::newRow("start of the line") << QByteArray("ab") << 20 << 0 << 0 << 0;
    QTest::newRow("after a full-width character") << QByteArray("a\x82\xa0"
                                                                "b")
                                                  << 20 << 0 << 3 << 3;
    QTest::newRow("after a half-width katakana") << QByteArray("\xb1"
                                                               "b")
                                                 << 20 << 0 << 1 << 1;
    QTest::newRow("after a tab") << QByteArray("a\tb") << 20 << 0 << 2 << 8;
    QTest::newRow("after two tabs") << QByteArray("a\t\tb") << 20 << 0 << 3 << 16;
    QTest::newRow("tab at a stop") << QByteArray("abcdefgh\tb") << 20 << 0 << 9 << 16;
    // The second display line starts at byte 8, so byte 10 stands two columns in.
    QTest::newRow("wrapped line counts from its own start") << QByteArray("aaa bbb ccc") << 9 << 1 << 10 << 2;
    // bb starts at byte 9 and ends at column 2, from where the tab goes to column 8. Stops counted
    // from the held line's start would put it at 16 - 9 = 7 instead.
    QTest::newRow("tab in a wrapped line stops from its own start")
        << QByteArray("aaaaaaaa bb\tc") << 9 << 1 << 12 << 8;
    QTest::newRow("end of the line") << QByteArray("a\x82\xa0") << 20 << 0 << 3 << 3;
}

// The x of a column, and the hit test at that x gives the column back.
void TestMemoLayout::columnGeometry()
{
    QFETCH(QByteArray, line);
    QFETCH(int, width);
    QFETCH(int, display);
    QFETCH(int, offset);
    QFETCH(int, x);

    const MemoLayout layout = layoutOf({ line }, width);
    const MemoLayout::Segment seg = layout.segment(display);
    QCOMPARE(layout.xOf(seg, offset), qint64(x) * column);
    QCOMPARE(layout.hitTest(seg, qint64(x) * column), (MemoLayout::Position { 0, offset }));
    // What is painted stands where the geometry says.
    std::vector<qint64> xs;
    // segmentText() fills xs with the positions the characters are painted at; the end-of-line row
    // needs the position after the last character among them too.
    layout.segmentText(seg, &xs);
    QVERIFY(std::find(xs.cbegin(), xs.cend(), qint64(x) * column) != xs.cend());
}

void TestMemoLayout::hitTestBetweenBoundaries_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("offset");

    const QByteArray wide("a\x82\xa0"
                          "b");
    // The character spans pixels 10 to 30, so its halves meet at 20. The offsets are bytes: 1
    // before the pair, 3 after it.
    QTest::newRow("left half of a full-width character lands before it") << wide << 19 << 1;
    QTest::newRow("right half of a full-width character lands after it") << wide << 21 << 3;
    QTest::newRow("left of the text lands at its start") << wide << -30 << 0;
    QTest::newRow("past the end lands at the end") << wide << 500 << 4;
    // The tab spans 10 to 80 with its middle at 45, so 50 lands after it and 40 before it.
    QTest::newRow("right half of a tab lands after it") << QByteArray("a\tb") << 50 << 2;
    QTest::newRow("left half of a tab lands before it") << QByteArray("a\tb") << 40 << 1;
}

void TestMemoLayout::hitTestBetweenBoundaries()
{
    QFETCH(QByteArray, line);
    QFETCH(int, x);
    QFETCH(int, offset);

    const MemoLayout layout = layoutOf({ line }, 40);
    QCOMPARE(layout.hitTest(layout.segment(0), x), (MemoLayout::Position { 0, offset }));
}

void TestMemoLayout::characterOffsets_data()
{
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("character");
    QTest::addColumn<int>("count");

    QTest::newRow("a pair is one character") << Lines { "\x82\xa0\x82\xa2" } << 0 << 2 << 1 << 2;
    QTest::newRow("the LF between lines is one character") << Lines { "ab", "c" } << 1 << 0 << 3 << 4;
    // Characters run a, b, LF, c, so the count is 4 and offset 2 is the LF. No LF is counted after
    // the last line.
    QTest::newRow("the end of a line stands on its LF") << Lines { "ab", "c" } << 0 << 2 << 2 << 4;
    QTest::newRow("empty lines are their LF alone") << Lines { "", "", "x" } << 2 << 1 << 3 << 3;
    QTest::newRow("a lone lead byte is one character") << Lines { "\x81", "x" } << 1 << 1 << 3 << 3;
    QTest::newRow("a lead byte before a blank is one character") << Lines { "\x81 x" } << 0 << 2 << 2 << 3;
    QTest::newRow("the very end") << Lines { "\x82\xa0", "\xb1" } << 1 << 1 << 3 << 3;
    QTest::newRow("no lines") << Lines {} << 0 << 0 << 0 << 0;
}

void TestMemoLayout::characterOffsets()
{
    QFETCH(Lines, lines);
    QFETCH(int, line);
    QFETCH(int, offset);
    QFETCH(int, character);
    QFETCH(int, count);

    const MemoLayout layout = layoutOf(lines, 40);
    QCOMPARE(layout.characterCount(), count);
    QCOMPARE(layout.characterOffset({ line, offset }), character);
    QCOMPARE(layout.positionOfCharacter(character), (MemoLayout::Position { line, offset }));
}

void TestMemoLayout::newWidthAndAdvanceLayOutAgain()
{
    MemoLayout layout = layoutOf({ "aaa bbb ccc" }, 20);
    QCOMPARE(layout.displayLineCount(), 1);
    layout.setWidth(5 * column);
    QCOMPARE(layout.displayLineCount(), 3);
    // Twice as wide characters: every word on a line of its own, and then some.
    layout.setAdvance([](char16_t) { return 2 * column; });
    // At 20 pixels a character, 80 pixels hold exactly four: a word and its blank.
    layout.setWidth(8 * column);
    QCOMPARE(layout.displayLineCount(), 3);
    QCOMPARE(layout.xOf(layout.segment(1), 6), 4 * column);
    // A new text drops the old character offsets too.
    layout.setText(CachedPage::Block::fromLines({ "\x82\xa0" }));
    QCOMPARE(layout.characterCount(), 1);
    QCOMPARE(layout.displayLineCount(), 1);
}

// Asking for a display line far down lays out only that far; what it answers must not change.
void TestMemoLayout::partLaidOutAgreesWithTheWhole()
{
    Lines lines;
    // Every seventh line wraps into three pieces, or four once its number has four digits and no
    // longer fits after "wrap ". Held and display line numbers therefore drift apart, and about
    // 42,700 display lines come out, so that 20000 lies well before the end.
    for (int i = 0; i < 30000; ++i)
        lines.append(i % 7 ? QByteArray("short") : "words that wrap " + QByteArray::number(i));
    const MemoLayout whole = layoutOf(lines, 8);
    const int count = whole.displayLineCount();
    for (const int display : { 0, 3, 9000, 20000 }) {
        // A fresh layout for each place, because displayLineCount() further down finishes the
        // layout. The checks on the unfinished state have to stay before it, or they would no
        // longer test a partly laid out text.
        const MemoLayout part = layoutOf(lines, 8);
        const MemoLayout::Segment seg = part.segment(display);
        QVERIFY(!part.isComplete());
        // Short rather than long until complete, so that no scroll goes past the end.
        QVERIFY(part.displayLineEstimate() <= count);
        const MemoLayout::Segment expected = whole.segment(display);
        QCOMPARE(std::tuple(seg.line, seg.begin, seg.end),
            std::tuple(expected.line, expected.begin, expected.end));
        QCOMPARE(part.firstDisplayLine(seg.line), whole.firstDisplayLine(seg.line));
        QCOMPARE(part.displayIndexOf({ seg.line, seg.begin }), display);
        QCOMPARE(part.displayLineCount(), count);
        QVERIFY(part.isComplete());
        QCOMPARE(part.displayLineEstimate(), count);
    }
}

// Long texts are measured in runs and in parts at once, by tables filled as glyphs are measured:
// every line must wrap as it does alone, wherever it falls and whether its glyphs are known yet.
void TestMemoLayout::linesWalkedTogetherAgreeWithEachAlone()
{
    const Lines kinds { "aaa bbb ccc", "ab abcdefghij", "abcd    ef", "\x82\xa0\x82\xa2\x82\xa4",
        "a\x82\xa0"
        "bc",
        "\xb1\xb2\xb3\xb4", "a\tb", "abcdefgh\tx", "", "abcd", "ab\x81", "\x81 xy", "\x81",
        "\x82\xa0\x81\x20z", "x\x82", "\x1a\x7f\x80\xa0\xfd" };
    Lines lines;
    // Each kind after each other, first unmeasured and then known.
    for (int round = 0; round < 3; ++round) {
        for (qsizetype i = 0; i < kinds.size(); ++i)
            lines.append(kinds.at((i * (round + 1) + round) % kinds.size()));
    }
    // And long ones, each kind at many places of a line.
    for (int shift = 0; shift < 4; ++shift) {
        for (qsizetype i = 0; i < kinds.size(); ++i)
            lines.append(kinds.at((i + shift) % kinds.size()).repeated(3) + kinds.at((i + 5) % kinds.size()));
    }
    // Every width up to past the widest line: a line measured wrong wraps wrong at one of them.
    for (int width = 1; width <= 60; ++width) {
        const MemoLayout together = layoutOf(lines, width);
        QCOMPARE(together.displayLineCount(), [&] {
            int sum = 0;
            for (const QByteArray& line : lines)
                sum += layoutOf({ line }, width).displayLineCount();
            return sum;
        }());
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const int alone = layoutOf({ lines.at(i) }, width).displayLineCount();
            QCOMPARE(together.firstDisplayLine(i + 1) - together.firstDisplayLine(i), alone);
        }
    }

    // A text long enough for its rest to be measured in parts at once: the kinds first, as a first
    // screen that measures their glyphs, then plain lines, then the kinds again in the far parts.
    Lines longText = lines;
    for (int i = 0; i < 40000; ++i)
        longText.append(i < 20000 ? "plain line " + QByteArray::number(i % 97) : lines.at(i % lines.size()));
    for (const int width : { 3, 9, 17, 40 }) {
        const MemoLayout together = layoutOf(longText, width);
        // The first screen, then the count: the rest in one go, as the view lays it out.
        QVERIFY(together.hasDisplayLine(0));
        QVERIFY(together.displayLineCount() >= longText.size());
        QHash<QByteArray, int> alone;
        for (qsizetype i = 0; i + 1 < longText.size(); ++i) {
            const QByteArray& line = longText.at(i);
            if (!alone.contains(line))
                alone.insert(line, layoutOf({ line }, width).displayLineCount());
            QCOMPARE(together.firstDisplayLine(i + 1) - together.firstDisplayLine(i), alone.value(line));
        }
    }
}

// Which bytes are trails is worked out 64 at a time: a line takes one display line exactly when the
// widths of the characters it decodes to add up to no more than the width. Lead-range bytes as
// trails, in runs of every length, across the 64-byte steps and at a line's end; no blanks, which
// may hang past the edge.
void TestMemoLayout::lineFitsWhenItsCharactersDo()
{
    static constexpr uchar alphabet[]
        = { 'a', 0xb1, 0x80, 0xfd, 0x40, 0xa0, 0x7e, 0x81, 0x9f, 0xe0, 0xfc, 0x88 };
    quint32 seed = 7;
    const auto next = [&seed](quint32 n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    Lines lines;
    for (int i = 0; i < 3000; ++i) {
        QByteArray line;
        // Mostly lead-range bytes in some lines, so that long runs of them come up.
        const quint32 leadShare = next(4);
        for (quint32 n = next(200); n > 0; --n)
            line += char(next(4) < leadShare ? alphabet[7 + next(5)] : alphabet[next(std::size(alphabet))]);
        lines.append(line);
    }
    // A pair or a lone lead byte where one 64-byte step meets the next, and at the line's end.
    for (const int length : { 63, 64, 65, 127, 128, 129 }) {
        for (const int at : { length - 2, length - 1, 62, 63, 64 }) {
            QByteArray line(length, 'a');
            if (at >= 0 && at < length)
                line[at] = '\x81';
            lines.append(line);
            line.fill('\x81', std::min(at + 1, length));
            lines.append(line);
        }
    }
    for (const int width : { 1, 7, 33, 64, 100, 150 }) {
        // Twice: first while the glyphs are measured as they come, then by the tables alone.
        MemoLayout layout = layoutOf(lines, width);
        for (const qint64 setWidth : { qint64(width) * column, qint64(width) * column + 1 }) {
            layout.setWidth(setWidth);
            QVERIFY(layout.displayLineCount() >= lines.size());
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const QString text = SjisCodec::decode(lines.at(i));
                qint64 sum = 0;
                for (const QChar unit : text)
                    sum += columns(unit.unicode());
                const int count
                    = (i + 1 < lines.size() ? layout.firstDisplayLine(i + 1) : layout.displayLineCount())
                    - layout.firstDisplayLine(i);
                QVERIFY2((count == 1) == (sum <= setWidth || text.size() <= 1),
                    qPrintable(QStringLiteral("line %1 (%2 bytes): %3 display lines, %4 wide")
                                   .arg(i)
                                   .arg(lines.at(i).size())
                                   .arg(count)
                                   .arg(sum)));
            }
        }
    }
}

// Runs without an application object: the advance comes from columns(), so no font or widget is
// involved. The moc file is included below because the Q_OBJECT class is declared in this source
// file.
QTEST_APPLESS_MAIN(TestMemoLayout)
#include "test_memolayout.moc"
