/*
 * Drives TMemoOrvex as a live widget: text goes in through setLines() or setBlock() and is read
 * back as held lines, display lines, selected text, clipboard text, pixels or accessibility
 * offsets. Many checks count in the widths of fixedFont(), 6 pixels for a half-width character and
 * 12 for a full-width one. FocusWindow supplies a second widget to take the focus, and CaretPage
 * builds on it a page with a known wrap for the caret tests. Showing, focusing and resizing go
 * through events, so tests wait for them where a result depends on it.
 */
#include "core/CachedPage.h"
#include "tests/support/TestData.h"
#include "ui/controls/MemoOrvex.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

using Lines = QList<QByteArray>;

namespace {

// Gives half-width characters 6 pixels and full-width ones 12, the widths behind the x positions
// below. Qt quietly takes another font when IPAGothic is not installed, and checks that count in
// these widths may then fail.
QFont fixedFont()
{
    QFont font(QStringLiteral("IPAGothic"));
    font.setPixelSize(12);
    return font;
}

QByteArray joinedWithCrLf(const Lines& lines)
{
    // The last line gets a CR LF too, as wholeText() gives it. selectedText() differs, with a
    // single LF between lines and none at the end.
    QByteArray bytes;
    for (const QByteArray& line : lines)
        bytes += line + "\r\n";
    return bytes;
}

// The top left corner of the ink the view draws, in the control's own coordinates.
QPoint inkOrigin(TMemoOrvex& memo)
{
    const QImage image = memo.viewport()->grab().toImage();
    const QRgb base = memo.palette().color(QPalette::Base).rgb();
    // Starts past the far corner, so a blank view returns the image's size. x and y are lowered
    // separately: the result is the corner of the ink's bounding box and need not be an inked
    // pixel itself.
    QPoint origin(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != base) {
                origin.setX(std::min(origin.x(), x));
                origin.setY(std::min(origin.y(), y));
            }
        }
    }
    return memo.viewport()->mapTo(&memo, origin);
}

// A point inside display line `index` of a view scrolled to its top.
QPoint pointOnLine(const TMemoOrvex& memo, int index, int x)
{
    // Half a line height down keeps the point clear of the edges between lines. x counts from the
    // text area's left edge, so margins and frame do not matter to callers.
    const int height = QFontMetrics(memo.font()).lineSpacing();
    return QPoint(memo.textRect().left() + x, memo.textRect().top() + index * height + height / 2);
}

// A shown window holding a line edit and the view, so that focus can move between them.
struct FocusWindow
{
    // Declared first because the two children take it as parent while the members are initialized.
    // The window deletes them, so they must not be deleted elsewhere.
    QWidget window;
    QLineEdit* edit = new QLineEdit(&window);
    TMemoOrvex* memo = new TMemoOrvex(&window);

    FocusWindow()
    {
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(edit);
        layout->addWidget(memo);
        // Both children inherit this font, which gives the view its known widths. Showing the
        // window is left to the user of the struct.
        window.setFont(fixedFont());
        window.resize(500, 200);
    }
};

} // namespace

class TestMemoOrvex : public QObject
{
    Q_OBJECT

private slots:
    void wholeTextIsByteFaithful();
    void pageFileReadsBackExactly();
    void display_data();
    void display();
    void replacedLinesAndLargeBlock();
    void displayLineCount_data();
    void displayLineCount();
    void wrappedLineReadBack();
    void marginShiftsTextOrigin();
    void marginSetters_data();
    void marginSetters();
    void resizeRecomputesFormatRect();
    void hiddenCaretStillSelectsAndCopies();
    void selectionHiddenWithoutFocus();
    void resizeKeepsTopLine();
    void caretKeys_data();
    void caretKeys();
    void caretKeysScrollToFollow_data();
    void caretKeysScrollToFollow();
    void caretShownOnlyWhenAsked_data();
    void caretShownOnlyWhenAsked();
    void endReachedWhileLayingOut();
    void fontComesFromParent();
};

void TestMemoOrvex::wholeTextIsByteFaithful()
{
    // Every lead byte with every trail byte (valid or not), every single byte, and a lone lead at the end.
    Lines lines;
    // Lead bytes are 0x81 to 0x9F and 0xE0 to 0xFC; the gap holds single bytes such as half-width
    // katakana. That makes 60 lines, one for each lead byte.
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead > 0x9F && lead < 0xE0)
            continue;
        QByteArray line;
        for (int trail = 0; trail < 256; ++trail) {
            if (trail == '\r' || trail == '\n')
                continue;
            line += char(lead);
            line += char(trail);
            // A blank is no valid trail byte, so the next lead byte starts afresh whatever came
            // before it.
            line += ' ';
        }
        lines.append(line);
    }
    QByteArray singles;
    // In rising order lead bytes meet each other, so 0x81 0x82 counts as a pair here rather than
    // two single bytes. NUL is missing here but occurs as a trail byte above.
    for (int b = 1; b < 256; ++b) {
        if (b != '\r' && b != '\n')
            singles += char(b);
    }
    lines.append(singles);
    lines.append("\x1a\x1c\x7f\x80\xa0\xfd\xfe\xff");
    lines.append("");
    // The lone lead byte ends the text, and in wholeText() a CR comes right after it; the two must
    // not be taken for a pair.
    lines.append("end \x9f");

    TMemoOrvex memo;
    memo.setLines(lines);
    QCOMPARE(memo.lines(), lines);
    QCOMPARE(memo.wholeText(), joinedWithCrLf(lines));
    // Every byte is shown as something, and reading the display lines back gives them all.
    memo.resize(400, 200);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    // Joined without separators: a wrap neither adds nor drops a byte, so blanks at a break have
    // to be part of a display line.
    QByteArray readBack;
    for (int i = 0; i < memo.displayLineCount(); ++i)
        readBack += memo.displayLine(i);
    QCOMPARE(readBack, lines.join());
}

void TestMemoOrvex::pageFileReadsBackExactly()
{
    // Mixed line ends, a lone lead byte before a line end, empty lines and a line that wraps.
    QByteArray wide;
    for (int i = 0; i < 80; ++i)
        wide += "\x94\x6e ";
    // Inside the PRE block, CR LF, a lone CR and a lone LF each end a line. The 0x82 before the
    // lone CR must leave the CR alone, or its line would run on into the one with the tab.
    const QByteArray page = "<html>\r\n<PRE>\r\n\x8a\xd6\x90\xbc\r\n\r\nend\x82\rtab\tline\n" + wide
        + "\r\n\n</PRE>\r\n</html>";
    const Lines block { "\x8a\xd6\x90\xbc", "", "end\x82", "tab\tline", wide, "" };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t_w.html"));
    QVERIFY(writeTestFile(path, page));

    TMemoOrvex memo;
    memo.setFont(fixedFont());
    memo.resize(300, 200);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.setBlock(CachedPage::loadBlock(path));
    QCOMPARE(memo.lines(), block);
    QCOMPARE(memo.wholeText(), joinedWithCrLf(block));
    QVERIFY(memo.displayLineCount() > block.size());
    QByteArray readBack;
    for (int i = 0; i < memo.displayLineCount(); ++i)
        readBack += memo.displayLine(i);
    QCOMPARE(readBack, block.join());
}

void TestMemoOrvex::display_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("shown");

    QTest::newRow("hiragana") << QByteArray("\x82\xa0\x82\xa2") << QStringLiteral("あい");
    QTest::newRow("half-width katakana") << QByteArray("\xb1\xdf") << QStringLiteral("ｱﾟ");
    // This row and the next hold in windows-31j, which adds these vendor characters to plain
    // Shift_JIS.
    QTest::newRow("NEC special character") << QByteArray("\x87\x40") << QStringLiteral("①");
    QTest::newRow("IBM extension") << QByteArray("\xfa\x40") << QStringLiteral("ⅰ");
    // JIS X 0201 puts a yen sign and an overline at these two codes; the view has to keep the
    // ASCII characters.
    QTest::newRow("backslash and tilde stay ASCII") << QByteArray("\\~") << QStringLiteral("\\~");
    QTest::newRow("undecodable single bytes show U+FFFD")
        << QByteArray("\x80\xa0\xfd\xfe\xff") << QString(5, QChar(0xFFFD));
    QTest::newRow("lone lead byte at line end is not dropped")
        << QByteArray("A\x81") << QStringLiteral("A\uFFFD");
    QTest::newRow("lead before an invalid trail") << QByteArray("\x81 x") << QStringLiteral("\uFFFD x");
    // 0x85 0x40 has the form of a pair but no character, so it gives one U+FFFD for two bytes and
    // z is kept. A lead byte before a blank, in the row above, gives one for the lead byte alone.
    QTest::newRow("unassigned pair is one character") << QByteArray("\x85\x40z") << QStringLiteral("\uFFFDz");
    QTest::newRow("0x1A shows as itself") << QByteArray("a\x1a") << QStringLiteral("a\x1a");
    QTest::newRow("0x1C and DEL show as themselves") << QByteArray("\x1c\x7f") << QStringLiteral("\x1c\x7f");
    QTest::newRow("0x1A after a lone lead") << QByteArray("\x81\x1a") << QStringLiteral("\uFFFD\x1a");
    QTest::newRow("CR inside a line does not break it") << QByteArray("a\rb") << QStringLiteral("a\uFFFDb");
    QTest::newRow("lead before LF is not a pair") << QByteArray("\x81\n") << QStringLiteral("\uFFFD\uFFFD");
}

// Alone and behind a line that ends in a lone lead byte, which must not reach into the next line.
void TestMemoOrvex::display()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, shown);

    TMemoOrvex memo;
    memo.setLines({ line });
    QCOMPARE(memo.lineText(0), shown);

    // For rows that begin with a possible trail byte, such as 0x82 in the first one, text joined
    // before decoding would pair it with the 0x82 above.
    memo.setLines({ "\x82", line });
    QCOMPARE(memo.lineText(0), QStringLiteral("\uFFFD"));
    QCOMPARE(memo.lineText(1), shown);
    QCOMPARE(memo.wholeText(), "\x82\r\n" + line + "\r\n");

    // What is copied is what is shown.
    memo.selectAll();
    QCOMPARE(memo.selectedText(), QStringLiteral("\uFFFD\n") + shown);
}

void TestMemoOrvex::replacedLinesAndLargeBlock()
{
    Lines first;
    for (int i = 0; i < 20000; ++i)
        first.append("old " + QByteArray::number(i));
    // Long lines far down, one of them in characters the lines above never use.
    Lines lines;
    for (int i = 0; i < 60000; ++i)
        lines.append(QByteArray::number(i) + " \x93\xfa\x96\x7b" + (i == 25000 ? "\x80" : ""));
    lines[40000] += ' ' + QByteArray(300, 'x');
    // Turns each x into a two-byte character. Both long lines come to about 1800 pixels in a 500
    // pixel window, so each takes at least four display lines. Together that is at least six more
    // than unwrapped, hence the + 4 below.
    lines[45000] += ' ' + QByteArray(150, 'x').replace("x", "\x88\x9f");
    FocusWindow w;
    w.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.memo->setLines(first);
    w.memo->verticalScrollBar()->setValue(w.memo->verticalScrollBar()->maximum() / 2);
    // Replacing the lines drops the old ones and shows the new ones from the top.
    w.memo->setLines(lines);
    QCOMPARE(w.memo->verticalScrollBar()->value(), 0);
    QVERIFY(w.memo->displayLineCount() > lines.size() + 4);
    // Every display line fits the view, and together they give the text back.
    const QFontMetricsF metrics(w.memo->font());
    // The decoder keeps state between calls: a character cut in two would leave its first byte to
    // the next part. Blanks are trimmed below because they may hang past the edge.
    QStringDecoder decoder("windows-31j");
    QByteArray readBack;
    for (int i = 0; i < w.memo->displayLineCount(); ++i) {
        const QByteArray part = w.memo->displayLine(i);
        QVERIFY2(metrics.horizontalAdvance(decoder.decode(part.trimmed())) <= w.memo->textRect().width(),
            part.constData());
        readBack += part;
    }
    QCOMPARE(readBack, lines.join());
    QCOMPARE(w.memo->lineText(999), QStringLiteral("999 日本"));
    QCOMPARE(w.memo->lineText(25000), QStringLiteral("25000 日本\uFFFD"));
    QCOMPARE(w.memo->wholeText(), joinedWithCrLf(lines));

    // The scroll range reaches the last line: after Ctrl+End it is on screen at the bottom.
    w.memo->setFocus();
    QTRY_VERIFY(w.memo->hasFocus());
    // The bar's maximum has to lead exactly to the last line; a range that is too short would
    // leave a line other than 59999 at the bottom, where the double-click selects a word.
    QTest::keyClick(w.memo, Qt::Key_End, Qt::ControlModifier);
    const QRect text = w.memo->textRect();
    const int height = QFontMetrics(w.memo->font()).lineSpacing();
    QTest::mouseDClick(
        w.memo->viewport(), Qt::LeftButton, {}, QPoint(text.left() + 3, text.bottom() - height / 2));
    QCOMPARE(w.memo->selectedText(), QStringLiteral("59999"));
}

void TestMemoOrvex::displayLineCount_data()
{
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<int>("count");

    QTest::newRow("no lines") << Lines {} << 0;
    QTest::newRow("one empty line still counts") << Lines { "" } << 1;
    QTest::newRow("empty last line counts") << Lines { "a", "" } << 2;
    QTest::newRow("empty lines in between") << Lines { "a", "", "", "b" } << 4;
}

void TestMemoOrvex::displayLineCount()
{
    QFETCH(Lines, lines);
    QFETCH(int, count);

    TMemoOrvex memo;
    memo.resize(400, 200);
    memo.show();
    memo.setLines(lines);
    QCOMPARE(memo.displayLineCount(), count);
    for (int i = 0; i < count; ++i)
        QCOMPARE(memo.displayLine(i), lines.at(i));
    QCOMPARE(memo.displayLine(count), QByteArray());
}

void TestMemoOrvex::wrappedLineReadBack()
{
    // 270 characters, or 1620 pixels, against 1080 for the 90 full-width ones. In a 300 pixel view
    // these give at least six and four display lines, so the lower bound of 8 below is easily met.
    QByteArray words;
    for (int i = 0; i < 40; ++i)
        words += "word" + QByteArray::number(i) + ' ';
    QByteArray wide;
    for (int i = 0; i < 90; ++i)
        wide += "\x82\xa0";
    const Lines lines { "top", words, wide, "bottom" };

    TMemoOrvex memo;
    memo.setFont(fixedFont());
    memo.resize(300, 200);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    memo.setLines(lines);

    const int count = memo.displayLineCount();
    QVERIFY2(count >= lines.size() + 4, qPrintable(QString::number(count)));
    QCOMPARE(memo.displayLine(0), QByteArray("top"));
    QCOMPARE(memo.displayLine(count - 1), QByteArray("bottom"));
    QByteArray readBack;
    int wideParts = 0;
    for (int i = 1; i < count - 1; ++i) {
        const QByteArray part = memo.displayLine(i);
        QVERIFY(!part.isEmpty());
        // words has no 0x82, so this byte marks a part of wide. The last part of words is let off
        // the blank check: it ends with its held line, not at a wrap.
        if (part.startsWith('\x82')) {
            // A full-width line is cut between characters, never inside one.
            QCOMPARE(part.size() % 2, 0);
            ++wideParts;
        } else if (i + 1 < count - 1 && !memo.displayLine(i + 1).startsWith('\x82'))
            // Words break after a blank, never inside a word.
            QVERIFY2(part.endsWith(' '), part.constData());
        readBack += part;
    }
    QVERIFY(wideParts >= 2);
    QCOMPARE(readBack, words + wide);
    QCOMPARE(memo.wholeText(), joinedWithCrLf(lines));

    // A wider view wraps into fewer lines, a larger font into more; the count must follow both.
    memo.resize(900, 200);
    QTRY_VERIFY(memo.displayLineCount() < count);
    const int wideCount = memo.displayLineCount();
    QFont large = fixedFont();
    large.setPixelSize(24);
    memo.setFont(large);
    QVERIFY(memo.displayLineCount() > wideCount);

    // Narrower than one character: one character a line, a two-byte one still whole.
    memo.setFont(fixedFont());
    memo.setLines({ "a\x82\xa0"
                    "b" });
    memo.resize(30, 200);
    QTRY_COMPARE(memo.displayLineCount(), 3);
    QCOMPARE(memo.displayLine(1), QByteArray("\x82\xa0"));
}

void TestMemoOrvex::marginShiftsTextOrigin()
{
    const Lines lines { "\x81\xa1 text" };
    TMemoOrvex plain;
    TMemoOrvex before;
    // Set before the control is shown, as the main window does.
    before.Margin().setTop(5);
    before.Margin().setLeft(5);
    TMemoOrvex after;
    for (TMemoOrvex* memo : { &plain, &before, &after }) {
        memo->setFont(fixedFont());
        memo->resize(300, 120);
        memo->setLines(lines);
        memo->show();
        QVERIFY(QTest::qWaitForWindowExposed(memo));
    }
    after.Margin().setTop(5);
    after.Margin().setLeft(5);

    QCOMPARE(inkOrigin(before) - inkOrigin(plain), QPoint(5, 5));
    QCOMPARE(inkOrigin(after) - inkOrigin(plain), QPoint(5, 5));
    QCOMPARE(before.FormatRect(), after.FormatRect());
}

void TestMemoOrvex::marginSetters_data()
{
    QTest::addColumn<QString>("gap");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("kept");
    // How far each edge of the formatting rectangle and of the text area moves.
    QTest::addColumn<QMargins>("move");

    // QMargins holds left, top, right and bottom, here as signed shifts of the edges in pixels.
    // Right and bottom move against the margin's change: 0 to 10 at the bottom gives -10.
    QTest::newRow("top raised moves the top edge down") << "Top" << 0 << 5 << 5 << QMargins(0, 5, 0, 0);
    QTest::newRow("left lowered moves the left edge back") << "Left" << 5 << 2 << 2 << QMargins(-3, 0, 0, 0);
    QTest::newRow("bottom raised moves the bottom edge up")
        << "Bottom" << 0 << 10 << 10 << QMargins(0, 0, 0, -10);
    QTest::newRow("right raised moves the right edge in") << "Right" << 0 << 7 << 7 << QMargins(0, 0, -7, 0);
    // A negative value is dropped, not clamped to 0: top stays at 5.
    QTest::newRow("negative top is ignored") << "Top" << 5 << -1 << 5 << QMargins();
    QTest::newRow("negative right is ignored") << "Right" << 3 << -4 << 3 << QMargins();
    QTest::newRow("same value changes nothing") << "Left" << 5 << 5 << 5 << QMargins();
}

void TestMemoOrvex::marginSetters()
{
    QFETCH(QString, gap);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, kept);
    QFETCH(QMargins, move);

    TMemoOrvex memo;
    memo.resize(300, 150);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    TMemoMargin& margin = memo.Margin();
    const auto set = [&](int v) {
        if (gap == u"Top")
            margin.setTop(v);
        else if (gap == u"Left")
            margin.setLeft(v);
        else if (gap == u"Bottom")
            margin.setBottom(v);
        else
            margin.setRight(v);
    };
    const auto get = [&] {
        return gap == u"Top"   ? margin.Top()
            : gap == u"Left"   ? margin.Left()
            : gap == u"Bottom" ? margin.Bottom()
                               : margin.Right();
    };
    set(from);
    // Measured after the starting value is in force, so move describes the second step only: from
    // 5 to 2 is -3.
    const QRect rect = memo.FormatRect();
    const QRect area = memo.textRect();

    set(to);
    QCOMPARE(get(), kept);
    const QRect moved = memo.FormatRect();
    QCOMPARE(QMargins(moved.left() - rect.left(), moved.top() - rect.top(), moved.right() - rect.right(),
                 moved.bottom() - rect.bottom()),
        move);
    const QRect areaNow = memo.textRect();
    QCOMPARE(QMargins(areaNow.left() - area.left(), areaNow.top() - area.top(),
                 areaNow.right() - area.right(), areaNow.bottom() - area.bottom()),
        move);
}

void TestMemoOrvex::resizeRecomputesFormatRect()
{
    TMemoOrvex memo;
    memo.resize(300, 150);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    const QRect plain = memo.FormatRect();
    memo.Margin().setBottom(10);
    memo.Margin().setTop(5);
    QCOMPARE(memo.FormatRect().bottom(), plain.bottom() - 10);

    memo.resize(300, 170);
    QTRY_COMPARE(memo.FormatRect().bottom(), plain.bottom() + 20 - 10);
    QCOMPARE(memo.FormatRect().top(), plain.top() + 5);
    QCOMPARE(memo.FormatRect().right(), plain.right());
    // QRect's bottom() is its last row, so bottom minus top is one less than height(). The text
    // area is thus one pixel less high than the formatting rectangle.
    QCOMPARE(memo.textRect().height(), plain.bottom() - plain.top() + 20 - 5 - 10);
}

void TestMemoOrvex::hiddenCaretStillSelectsAndCopies()
{
    FocusWindow w;
    w.memo->setLines({ "\x82\xa0\x82\xa2\x82\xa4 abc", "def" });
    w.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.edit->setFocus();
    QTRY_VERIFY(w.edit->hasFocus());

    // No tab stop: Tab from the line edit never lands in the view.
    QTest::keyClick(w.edit, Qt::Key_Tab);
    QVERIFY(!w.memo->hasFocus());

    const QImage before = w.memo->viewport()->grab().toImage();
    // 13 pixels is just past the first full-width character. The click gives the focus and places
    // a caret, but with the caret hidden the picture must not change.
    QTest::mouseClick(w.memo->viewport(), Qt::LeftButton, {}, pointOnLine(*w.memo, 0, 13));
    QTRY_VERIFY(w.memo->hasFocus());
    QVERIFY(w.memo->caretRect().isEmpty());
    QCOMPARE(w.memo->viewport()->grab().toImage(), before);

    // Drag from the first character to the middle of the third; shift-click extends to the next line.
    QTest::mousePress(w.memo->viewport(), Qt::LeftButton, {}, pointOnLine(*w.memo, 0, 1));
    // The third character spans 24 to 36, so 31 is in its right half and the drag takes it in.
    QTest::mouseMove(w.memo->viewport(), pointOnLine(*w.memo, 0, 31));
    QTest::mouseRelease(w.memo->viewport(), Qt::LeftButton, {}, pointOnLine(*w.memo, 0, 31));
    QCOMPARE(w.memo->selectedText(), QStringLiteral("あいう"));
    // e spans 6 to 12; 8 is in its left half, so the selection ends before it, after d. The start
    // stays where the drag began.
    QTest::mouseClick(w.memo->viewport(), Qt::LeftButton, Qt::ShiftModifier, pointOnLine(*w.memo, 1, 8));
    QCOMPARE(w.memo->selectedText(), QStringLiteral("あいう abc\nd"));
    QVERIFY(w.memo->caretRect().isEmpty());

    QTest::keyClick(w.memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w.memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("あいう abc\ndef"));

    w.memo->setHideCaret(false);
    w.edit->setFocus();
    QTRY_VERIFY(w.edit->hasFocus());
    QTest::mouseClick(w.memo->viewport(), Qt::LeftButton, {}, pointOnLine(*w.memo, 0, 13));
    QTRY_VERIFY(w.memo->hasFocus());
    // The caret stands after the first full-width character, and it is drawn.
    const QRect caret = w.memo->caretRect();
    QCOMPARE(caret.left(), w.memo->textRect().left() + 12);
    const QImage shown = w.memo->viewport()->grab().toImage();
    QCOMPARE(shown.pixel(caret.left(), caret.center().y()), w.memo->palette().color(QPalette::Text).rgb());
}

void TestMemoOrvex::selectionHiddenWithoutFocus()
{
    FocusWindow w;
    w.memo->setLines({ "selected text" });
    w.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.edit->setFocus();
    QTRY_VERIFY(w.edit->hasFocus());

    const QImage unselected = w.memo->grab().toImage();
    // The selection is made while the line edit has the focus: it is kept but not painted, and
    // appears once the view gets the focus.
    w.memo->selectAll();
    QCOMPARE(w.memo->grab().toImage(), unselected);

    w.memo->setFocus();
    QTRY_VERIFY(w.memo->hasFocus());
    QVERIFY(w.memo->grab().toImage() != unselected);
}

void TestMemoOrvex::fontComesFromParent()
{
    QWidget parent;
    parent.setFont(fixedFont());
    TMemoOrvex* memo = new TMemoOrvex(&parent);
    memo->setLines({ "x" });
    // family() returns the name asked for, not the font found, so this holds without IPAGothic
    // installed.
    QCOMPARE(memo->font().family(), QStringLiteral("IPAGothic"));
    QCOMPARE(memo->font().pixelSize(), 12);
}

void TestMemoOrvex::resizeKeepsTopLine()
{
    Lines lines;
    // At most 107 characters, 642 pixels: one display line at 900 wide and at least three at 250.
    for (int i = 0; i < 500; ++i)
        lines.append("line" + QByteArray::number(i) + QByteArray(" word").repeated(20));
    TMemoOrvex memo;
    memo.setFont(fixedFont());
    memo.resize(900, 200);
    memo.setLines(lines);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QCOMPARE(memo.displayLineCount(), lines.size());
    memo.verticalScrollBar()->setValue(300 * QFontMetrics(memo.font()).lineSpacing());

    // Narrower, every line wraps; the line that was at the top stays there.
    memo.resize(250, 200);
    QTRY_VERIFY(memo.displayLineCount() > 2 * lines.size());
    QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, pointOnLine(memo, 0, 3));
    QCOMPARE(memo.selectedText(), QStringLiteral("line300"));
}

namespace {

// Keys as a list such as "Down, Shift+End, Num+Down" (QKeySequence's names: PgUp, PgDown).
void pressKeys(QWidget* widget, const QString& keys)
{
    for (const QString& name : keys.split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
        const QKeyCombination key = QKeySequence(name)[0];
        // A failed check returns from this helper only: the test counts as failed, but the caller
        // goes on.
        QVERIFY2(key.key() != Qt::Key_unknown, qPrintable(name));
        QTest::keyClick(widget, key.key(), key.keyboardModifiers());
    }
}

// A page whose text area is 10 half-width characters wide and 10 lines high: line 2 wraps into
// three display lines (10, 10 and 5 characters), line 3 is two full-width characters.
struct CaretPage
{
    FocusWindow w;
    Lines lines { "abcdef", "", QByteArray(25, 'x'), "\x93\xfa\x96\x7b" };
    // Belongs to the accessible interface Qt keeps for the view, so it is not deleted here and is
    // valid only as long as the view.
    QAccessibleTextInterface* text = nullptr;

    explicit CaretPage(int rows = 60)
    {
        for (int i = 4; i < rows; ++i)
            lines.append("row " + QByteArray::number(i));
        w.memo->setLines(lines);
        w.window.show();
        const int height = QFontMetrics(w.memo->font()).lineSpacing();
        const QRect tr = w.memo->textRect();
        // Adds what the text area lacks to the control's size, so frame, margins and scroll bar
        // need not be known. 60 pixels is ten characters of 6. The size is fixed to keep the
        // window's layout from changing it.
        w.memo->setFixedSize(w.memo->size() + QSize(60 - tr.width(), 10 * height - tr.height()));
        w.edit->hide();
        text = QAccessible::queryAccessibleInterface(w.memo)->textInterface();
    }
    int lineHeight() const { return QFontMetrics(w.memo->font()).lineSpacing(); }
    // The offset of a place given as held line and character, counted as a screen reader does.
    int offsetOf(int line, int column) const
    {
        int offset = 0;
        for (int i = 0; i < line; ++i)
            offset += QString(QStringDecoder("windows-31j").decode(lines.at(i))).size() + 1;
        return offset + column;
    }
};

} // namespace

void TestMemoOrvex::caretKeys_data()
{
    QTest::addColumn<int>("startLine");
    QTest::addColumn<int>("startColumn");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    // Where the selection's other end stays; the caret's place when nothing is selected.
    QTest::addColumn<int>("anchorLine");
    QTest::addColumn<int>("anchorColumn");

    QTest::newRow("Right moves one character") << 0 << 0 << "Right" << 0 << 1 << 0 << 1;
    QTest::newRow("Right at a line end goes on to the next line") << 0 << 6 << "Right" << 1 << 0 << 1 << 0;
    QTest::newRow("Left at a line start goes back to the end above") << 1 << 0 << "Left" << 0 << 6 << 0 << 6;
    QTest::newRow("Left at the text's start stays") << 0 << 0 << "Left" << 0 << 0 << 0 << 0;
    QTest::newRow("Right over double-byte characters") << 3 << 0 << "Right, Right" << 3 << 2 << 3 << 2;
    QTest::newRow("Left over a double-byte character") << 3 << 2 << "Left" << 3 << 1 << 3 << 1;
    QTest::newRow("Down keeps the column across a shorter line")
        << 0 << 3 << "Down, Down" << 2 << 3 << 2 << 3;
    QTest::newRow("Down moves by display line in a wrapped line") << 2 << 3 << "Down" << 2 << 13 << 2 << 13;
    QTest::newRow("Up moves by display line in a wrapped line") << 2 << 13 << "Up" << 2 << 3 << 2 << 3;
    // 22 is two characters into the display line that starts at 20, so 12 pixels in, which is
    // after one full-width character.
    QTest::newRow("Down keeps the place on screen over double-byte characters")
        << 2 << 22 << "Down" << 3 << 1 << 3 << 1;
    QTest::newRow("Up on the first line stays") << 0 << 4 << "Up" << 0 << 4 << 0 << 4;
    QTest::newRow("Down on the last line stays") << 59 << 2 << "Down" << 59 << 2 << 59 << 2;
    QTest::newRow("Home goes to the display line's start") << 2 << 15 << "Home" << 2 << 10 << 2 << 10;
    // 20 is also where the third display line starts; only the side the caret leans to tells the
    // two apart. The two rows below need it: without it, Home would stay at 20, and after End and
    // Up it would give 10 rather than 0.
    QTest::newRow("End goes to the display line's end") << 2 << 15 << "End" << 2 << 20 << 2 << 20;
    QTest::newRow("Home after End stays on that display line")
        << 2 << 15 << "End, Home" << 2 << 10 << 2 << 10;
    QTest::newRow("Up after End keeps to the line ends") << 2 << 15 << "End, Up, Home" << 2 << 0 << 2 << 0;
    QTest::newRow("End on a held line's last display line") << 2 << 21 << "End" << 2 << 25 << 2 << 25;
    QTest::newRow("PageDown moves a page of display lines") << 0 << 2 << "PgDown" << 8 << 2 << 8 << 2;
    QTest::newRow("PageUp moves a page back") << 8 << 2 << "PgUp" << 0 << 2 << 0 << 2;
    QTest::newRow("PageUp near the top goes to the first line") << 1 << 0 << "PgUp" << 0 << 0 << 0 << 0;
    QTest::newRow("Ctrl+End goes to the text's end") << 0 << 0 << "Ctrl+End" << 59 << 6 << 59 << 6;
    QTest::newRow("Ctrl+Home goes to the text's start") << 30 << 2 << "Ctrl+Home" << 0 << 0 << 0 << 0;
    QTest::newRow("the keypad's keys move as well") << 0 << 3 << "Num+Down, Num+End" << 1 << 0 << 1 << 0;
    QTest::newRow("Shift+Right selects on") << 0 << 0 << "Shift+Right, Shift+Right" << 0 << 2 << 0 << 0;
    QTest::newRow("Shift+Left selects back over a line end") << 1 << 0 << "Shift+Left" << 0 << 6 << 1 << 0;
    QTest::newRow("Shift+Down selects to the next line") << 0 << 3 << "Shift+Down" << 1 << 0 << 0 << 3;
    QTest::newRow("Shift+End selects to the display line's end")
        << 2 << 12 << "Shift+End" << 2 << 20 << 2 << 12;
    QTest::newRow("Shift+Home selects to its start") << 2 << 12 << "Shift+Home" << 2 << 10 << 2 << 12;
    QTest::newRow("Shift+PageDown selects a page") << 0 << 2 << "Shift+PgDown" << 8 << 2 << 0 << 2;
    QTest::newRow("Shift+Ctrl+Home selects to the text's start")
        << 3 << 1 << "Ctrl+Shift+Home" << 0 << 0 << 3 << 1;
    QTest::newRow("Shift+Ctrl+End selects to the text's end")
        << 58 << 1 << "Ctrl+Shift+End" << 59 << 6 << 58 << 1;
    // The Right without Shift goes to the selection's end and no further, so the caret is at 2,
    // not 3.
    QTest::newRow("Right without Shift ends a selection at its end")
        << 0 << 0 << "Shift+Right, Shift+Right, Right" << 0 << 2 << 0 << 2;
    QTest::newRow("Left without Shift ends it at its start")
        << 0 << 4 << "Shift+Left, Shift+Left, Left" << 0 << 2 << 0 << 2;
    QTest::newRow("Down without Shift drops it") << 0 << 1 << "Shift+Right, Down" << 1 << 0 << 1 << 0;
}

void TestMemoOrvex::caretKeys()
{
    QFETCH(int, startLine);
    QFETCH(int, startColumn);
    QFETCH(QString, keys);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(int, anchorLine);
    QFETCH(int, anchorColumn);
    CaretPage p;
    QVERIFY(QTest::qWaitForWindowExposed(&p.w.window));
    // These three checks guard the setup: with another font or frame the wrap would differ and the
    // rows would fail for the wrong reason.
    QCOMPARE(p.w.memo->textRect().size(), QSize(60, 10 * p.lineHeight()));
    QCOMPARE(p.w.memo->displayLine(2), QByteArray(10, 'x')); // the wrap the rows count on
    QCOMPARE(p.w.memo->displayLine(4), QByteArray(5, 'x'));

    p.text->setCursorPosition(p.offsetOf(startLine, startColumn));
    pressKeys(p.w.memo, keys);
    const int caret = p.offsetOf(line, column);
    const int anchor = p.offsetOf(anchorLine, anchorColumn);
    QCOMPARE(p.text->cursorPosition(), caret);
    QCOMPARE(p.text->selectionCount(), caret == anchor ? 0 : 1);
    if (caret != anchor) {
        int from = -1;
        int to = -1;
        p.text->selection(0, &from, &to);
        QCOMPARE(std::pair(from, to), std::pair(std::min(caret, anchor), std::max(caret, anchor)));
    }
}

void TestMemoOrvex::caretKeysScrollToFollow_data()
{
    QTest::addColumn<QString>("keys");
    // Where the view stands afterwards, in lines from the top; -1 for the very end.
    QTest::addColumn<int>("top");

    QTest::newRow("Down on the page does not scroll") << "Down, Down" << 0;
    QTest::newRow("Down past the page's last line scrolls a line")
        << "Down, Down, Down, Down, Down, Down, Down, Down, Down, Down" << 1;
    QTest::newRow("PageDown scrolls a page") << "PgDown" << 10;
    QTest::newRow("PageDown, PageUp come back") << "PgDown, PgUp" << 0;
    QTest::newRow("Up above the first line shown scrolls a line back") << "PgDown, Up" << 9;
    QTest::newRow("Ctrl+End scrolls to the end") << "Ctrl+End" << -1;
    QTest::newRow("Ctrl+Home scrolls back to the top") << "Ctrl+End, Ctrl+Home" << 0;
    QTest::newRow("PageDown on the last page stays at the end") << "Ctrl+End, PgDown" << -1;
    // The scroll bar moved the page away from the caret: a key brings the caret back in sight.
    QTest::newRow("a key after scrolling away comes back to the caret") << "scrolled, Right" << 0;
}

void TestMemoOrvex::caretKeysScrollToFollow()
{
    QFETCH(QString, keys);
    QFETCH(int, top);
    CaretPage p(300);
    QVERIFY(QTest::qWaitForWindowExposed(&p.w.window));
    QScrollBar* bar = p.w.memo->verticalScrollBar();
    // "scrolled, " is no key but a marker: the bar goes to the end first, then the ten characters
    // are cut off and the remaining keys are pressed.
    if (keys.startsWith(QStringLiteral("scrolled, "))) {
        bar->setValue(bar->maximum());
        keys.remove(0, 10);
    }
    pressKeys(p.w.memo, keys);
    QCOMPARE(bar->value(), top < 0 ? bar->maximum() : top * p.lineHeight());
    // The caret's line stands whole in the text area.
    const QRect caret = p.text->characterRect(p.text->cursorPosition());
    // characterRect() answers in screen coordinates, so the text area is mapped to them before the
    // comparison.
    const QRect area(
        p.w.memo->viewport()->mapToGlobal(p.w.memo->textRect().topLeft()), p.w.memo->textRect().size());
    QVERIFY2(area.top() <= caret.top() && caret.bottom() <= area.bottom(), qPrintable(keys));
}

void TestMemoOrvex::caretShownOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("hide");
    QTest::newRow("HideCaret: moved by the keys, never shown") << true;
    QTest::newRow("without HideCaret: shown where the keys move it") << false;
}

void TestMemoOrvex::caretShownOnlyWhenAsked()
{
    QFETCH(bool, hide);
    CaretPage p;
    QVERIFY(QTest::qWaitForWindowActive(&p.w.window));
    p.w.memo->setHideCaret(hide);
    p.w.memo->setFocus();
    QTRY_VERIFY(p.w.memo->hasFocus());
    pressKeys(p.w.memo, QStringLiteral("Down, Down, Down, End"));
    QCOMPARE(p.text->cursorPosition(), p.offsetOf(2, 20));
    const QRect caret = p.w.memo->caretRect();
    QCOMPARE(caret.isEmpty(), hide);
    if (!hide) {
        // After the wrapped line's second display line, not before the first character of its third.
        const QRect tr = p.w.memo->textRect();
        QCOMPARE(caret.topLeft(), QPoint(tr.left() + 60, tr.top() + 3 * p.lineHeight()));
        // The text area's last column of pixels is 59, so this caret stands just outside it and
        // has to be painted all the same.
        const QImage shown = p.w.memo->viewport()->grab().toImage();
        QCOMPARE(
            shown.pixel(caret.left(), caret.center().y()), p.w.memo->palette().color(QPalette::Text).rgb());
    }
}

// A new page is painted before it is laid out to its end; the end must still be reachable at once.
void TestMemoOrvex::endReachedWhileLayingOut()
{
    Lines lines;
    for (int i = 0; i < 30000; ++i)
        lines.append("line " + QByteArray::number(i) + QByteArray(" word").repeated(30));
    FocusWindow w;
    w.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    QScrollBar* bar = w.memo->verticalScrollBar();
    const int height = QFontMetrics(w.memo->font()).lineSpacing();

    // The window jumps to the end straight after the page is set, with no event in between.
    w.memo->setLines(lines);
    // SliderToMaximum goes to the maximum known at that moment. displayLineCount() then finishes
    // the layout, and the bar's maximum and value must both stand at the true end, not at an
    // earlier estimate.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    const int full = w.memo->displayLineCount();
    QVERIFY(full > 2 * lines.size());
    const int maximum = full * height - w.memo->textRect().height();
    QCOMPARE(bar->maximum(), maximum);
    QCOMPARE(bar->value(), maximum);

    // A page down at once still moves a page.
    w.memo->setLines(lines);
    // One page is the text area's height. The result holds only because setLines() took the bar
    // from the end back to 0.
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(bar->value(), w.memo->textRect().height());

    // Left alone, the range is complete soon after the first screen is painted.
    w.memo->setLines(lines);
    QCOMPARE(bar->value(), 0);
    // No call asks for the last line here, so finishing has to come from the event loop that
    // QTRY_COMPARE keeps running.
    QTRY_COMPARE(bar->maximum(), maximum);
}

QTEST_MAIN(TestMemoOrvex)
#include "test_memoorvex.moc"
