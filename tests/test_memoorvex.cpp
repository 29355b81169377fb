#include "MemoOrvex.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

using Lines = QList<QByteArray>;

namespace {

QFont fixedFont()
{
    QFont font(QStringLiteral("IPAGothic"));
    font.setPixelSize(12);
    return font;
}

QByteArray joinedWithCrLf(const Lines& lines)
{
    QByteArray bytes;
    for (const QByteArray& line : lines)
        bytes += line + "\r\n";
    return bytes;
}

// Where the first character is drawn, in the control's own coordinates.
QPoint textOrigin(const TMemoOrvex& memo)
{
    QTextCursor start(memo.document());
    return memo.viewport()->mapTo(&memo, memo.cursorRect(start).topLeft());
}

// A shown window holding a line edit and the view, so that focus can move between them.
struct FocusWindow
{
    QWidget window;
    QLineEdit* edit = new QLineEdit(&window);
    TMemoOrvex* memo = new TMemoOrvex(&window);

    FocusWindow()
    {
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(edit);
        layout->addWidget(memo);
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
    void display_data();
    void display();
    void slicedFill();
    void displayLineCount_data();
    void displayLineCount();
    void wrappedLineReadBack();
    void marginShiftsTextOrigin();
    void marginSetters_data();
    void marginSetters();
    void resizeRecomputesFormatRect();
    void hiddenCaretStillSelectsAndCopies();
    void selectionHiddenWithoutFocus();
    void fontComesFromParent();
};

void TestMemoOrvex::wholeTextIsByteFaithful()
{
    // Every lead byte with every trail byte (valid or not), every single byte, and a lone lead at the end.
    Lines lines;
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead > 0x9F && lead < 0xE0)
            continue;
        QByteArray line;
        for (int trail = 0; trail < 256; ++trail) {
            if (trail == '\r' || trail == '\n')
                continue;
            line += char(lead);
            line += char(trail);
            line += ' ';
        }
        lines.append(line);
    }
    QByteArray singles;
    for (int b = 1; b < 256; ++b) {
        if (b != '\r' && b != '\n')
            singles += char(b);
    }
    lines.append(singles);
    lines.append("\x1a\x1c\x7f\x80\xa0\xfd\xfe\xff");
    lines.append("");
    lines.append("end \x9f");

    TMemoOrvex memo;
    memo.setLines(lines);
    memo.ensureFilled();
    QCOMPARE(memo.lines(), lines);
    QCOMPARE(memo.wholeText(), joinedWithCrLf(lines));
    QCOMPARE(memo.document()->blockCount(), lines.size());
}

void TestMemoOrvex::display_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("shown");

    QTest::newRow("hiragana") << QByteArray("\x82\xa0\x82\xa2") << QStringLiteral("あい");
    QTest::newRow("half-width katakana") << QByteArray("\xb1\xdf") << QStringLiteral("ｱﾟ");
    QTest::newRow("NEC special character") << QByteArray("\x87\x40") << QStringLiteral("①");
    QTest::newRow("IBM extension") << QByteArray("\xfa\x40") << QStringLiteral("ⅰ");
    QTest::newRow("backslash and tilde stay ASCII") << QByteArray("\\~") << QStringLiteral("\\~");
    QTest::newRow("undecodable single bytes show U+FFFD")
        << QByteArray("\x80\xa0\xfd\xfe\xff") << QString(5, QChar(0xFFFD));
    QTest::newRow("lone lead byte at line end is not dropped")
        << QByteArray("A\x81") << QStringLiteral("A\uFFFD");
    QTest::newRow("lead before an invalid trail") << QByteArray("\x81 x") << QStringLiteral("\uFFFD x");
    QTest::newRow("unassigned pair is one character") << QByteArray("\x85\x40z") << QStringLiteral("\uFFFDz");
    QTest::newRow("0x1A shows as itself") << QByteArray("a\x1a") << QStringLiteral("a\x1a");
    QTest::newRow("0x1C and DEL show as themselves") << QByteArray("\x1c\x7f") << QStringLiteral("\x1c\x7f");
    QTest::newRow("0x1A after a lone lead") << QByteArray("\x81\x1a") << QStringLiteral("\uFFFD\x1a");
}

// Alone and behind a line that ends in a lone lead byte, which must not reach into the next line.
void TestMemoOrvex::display()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, shown);

    TMemoOrvex memo;
    memo.setLines({ line });
    QCOMPARE(memo.document()->firstBlock().text(), shown);

    memo.setLines({ "\x82", line });
    QCOMPARE(memo.document()->blockCount(), 2);
    QCOMPARE(memo.document()->firstBlock().text(), QStringLiteral("\uFFFD"));
    QCOMPARE(memo.document()->lastBlock().text(), shown);
    QCOMPARE(memo.wholeText(), "\x82\r\n" + line + "\r\n");
}

void TestMemoOrvex::slicedFill()
{
    Lines first;
    for (int i = 0; i < 20000; ++i)
        first.append("old " + QByteArray::number(i));
    Lines lines;
    for (int i = 0; i < 30000; ++i)
        lines.append(QByteArray::number(i) + " \x93\xfa\x96\x7b" + (i == 25000 ? "\x80" : ""));

    TMemoOrvex memo;
    memo.setLines(first);
    QVERIFY(memo.isFilling());
    // Replacing the lines while the old ones are still going in must drop the old ones.
    memo.setLines(lines);
    QVERIFY(memo.document()->blockCount() < lines.size());
    QTRY_VERIFY(!memo.isFilling());
    QCOMPARE(memo.document()->blockCount(), lines.size());
    QCOMPARE(memo.document()->findBlockByNumber(999).text(), QStringLiteral("999 日本"));
    QCOMPARE(memo.document()->findBlockByNumber(1000).text(), QStringLiteral("1000 日本"));
    QCOMPARE(memo.document()->findBlockByNumber(25000).text(), QStringLiteral("25000 日本\uFFFD"));
    QCOMPARE(memo.document()->lastBlock().text(), QStringLiteral("29999 日本"));
    QCOMPARE(memo.wholeText(), joinedWithCrLf(lines));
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
        if (part.startsWith('\x82')) {
            // A full-width line is cut between characters, never inside one.
            QCOMPARE(part.size() % 2, 0);
            ++wideParts;
        }
        readBack += part;
    }
    QVERIFY(wideParts >= 2);
    QCOMPARE(readBack, words + wide);
    QCOMPARE(memo.wholeText(), joinedWithCrLf(lines));

    // A wider view wraps into fewer lines; the count must follow the new width.
    memo.resize(900, 200);
    QTRY_VERIFY(memo.displayLineCount() < count);
}

void TestMemoOrvex::marginShiftsTextOrigin()
{
    const Lines lines { "\x82\xa0 text" };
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

    QCOMPARE(textOrigin(before) - textOrigin(plain), QPoint(5, 5));
    QCOMPARE(textOrigin(after) - textOrigin(plain), QPoint(5, 5));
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

    QTest::newRow("top raised moves the top edge down") << "Top" << 0 << 5 << 5 << QMargins(0, 5, 0, 0);
    QTest::newRow("left lowered moves the left edge back") << "Left" << 5 << 2 << 2 << QMargins(-3, 0, 0, 0);
    QTest::newRow("bottom raised moves the bottom edge up")
        << "Bottom" << 0 << 10 << 10 << QMargins(0, 0, 0, -10);
    QTest::newRow("right raised moves the right edge in") << "Right" << 0 << 7 << 7 << QMargins(0, 0, -7, 0);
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
    const QRect rect = memo.FormatRect();
    const QRect area = memo.viewport()->geometry();

    set(to);
    QCOMPARE(get(), kept);
    const QRect moved = memo.FormatRect();
    QCOMPARE(QMargins(moved.left() - rect.left(), moved.top() - rect.top(), moved.right() - rect.right(),
                 moved.bottom() - rect.bottom()),
        move);
    const QRect areaNow = memo.viewport()->geometry();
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
    QCOMPARE(
        memo.viewport()->height(), memo.contentsRect().height() - 5 - 10 - memo.document()->documentMargin());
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

    QTest::mouseClick(w.memo->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
    QTRY_VERIFY(w.memo->hasFocus());
    QCOMPARE(w.memo->cursorWidth(), 0);

    QTest::mousePress(w.memo->viewport(), Qt::LeftButton, {}, QPoint(6, 10));
    QTest::mouseMove(w.memo->viewport(), QPoint(60, 10));
    QTest::mouseRelease(w.memo->viewport(), Qt::LeftButton, {}, QPoint(60, 10));
    QVERIFY(w.memo->textCursor().hasSelection());
    QCOMPARE(w.memo->cursorWidth(), 0);

    QTest::keyClick(w.memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w.memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("あいう abc\ndef"));

    w.memo->setHideCaret(false);
    w.edit->setFocus();
    QTRY_VERIFY(w.edit->hasFocus());
    QTest::mouseClick(w.memo->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
    QTRY_VERIFY(w.memo->hasFocus());
    QVERIFY(w.memo->cursorWidth() > 0);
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
    QCOMPARE(memo->font().family(), QStringLiteral("IPAGothic"));
    QCOMPARE(memo->font().pixelSize(), 12);
    QCOMPARE(memo->document()->defaultFont().pixelSize(), 12);
}

QTEST_MAIN(TestMemoOrvex)
#include "test_memoorvex.moc"
