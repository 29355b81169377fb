/*
 * Checks what a TMemoOrvex tells accessibility clients: text, boundaries, selection, caret and
 * geometry through QAccessibleTextInterface, update events through a handler, and the same data
 * read by a separate Python process over AT-SPI. main() first re-runs the program under
 * dbus-run-session, starts an accessibility bus launcher, waits until it answers, and only then
 * creates the QApplication and runs the tests. initTestCase() then waits for the toolkit to become
 * active and sets m_busLive, which decides whether event and AT-SPI checks run. With a live bus,
 * record() copies text events into the shared list seen, which is cleared before each test and
 * read back through seenOf(). Page text is held as Windows-31J bytes, while accessibility offsets
 * count decoded characters plus one LF between held lines.
 */
#include "ui/controls/MemoOrvex.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare environ. It is handed to posix_spawnp() so that
// children inherit the session bus variables.
extern char** environ;

using Lines = QList<QByteArray>;

namespace {

// The geometry tests count on this font and size: half-width characters take 6 pixels and
// full-width ones 12. A substitute with other widths would shift the points from ShownMemo::at()
// and fail the widths in characterGeometry().
QFont fixedFont()
{
    QFont font(QStringLiteral("IPAGothic"));
    font.setPixelSize(12);
    return font;
}

// A race card line, an empty line, and half-width katakana with a tab.
const Lines card { "\x94\x6e\x96\xbc \x83\x4c\x83\x5e\x83\x54\x83\x93 1:32.5", "",
    "\xb2\xb8\xb2\xc9\xaf\xb8\xbd\t\x95\x90\x96\x4c" };

// Builds the text expected from the accessibility side. LF goes between lines and not after the
// last one, so card gives 14 + 1 + 0 + 1 + 10 = 26 characters.
QString decoded(const Lines& lines)
{
    QStringList text;
    // A new decoder for each line keeps a lone lead byte at the end of one line from swallowing
    // the first byte of the next.
    for (const QByteArray& line : lines)
        text.append(QStringDecoder("windows-31j").decode(line));
    return text.join(u'\n');
}

// What the view told the accessibility layer.
struct Seen
{
    QAccessible::Event type = QAccessible::InvalidEvent;
    QString removed;
    QString inserted;
    // The meaning depends on type: the change position for TextUpdated, the selection start for
    // TextSelectionChanged, the caret for TextCaretMoved. Only a selection fills second, with its
    // end; -1 stays where nothing was reported.
    int first = -1;
    int second = -1;
};
QList<Seen> seen;

// Update handler for the whole process. It copies the values out because the event belongs to the
// caller and must not be kept past this call.
void record(QAccessibleEvent* event)
{
    Seen s;
    s.type = event->type();
    // The event type decides which subclass the event is, so each static_cast holds only inside
    // its own branch.
    if (event->type() == QAccessible::TextUpdated) {
        const auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
        s.removed = e->textRemoved();
        s.inserted = e->textInserted();
        s.first = e->changePosition();
    } else if (event->type() == QAccessible::TextSelectionChanged) {
        const auto* e = static_cast<QAccessibleTextSelectionEvent*>(event);
        s.first = e->selectionStart();
        s.second = e->selectionEnd();
    } else if (event->type() == QAccessible::TextCaretMoved) {
        s.first = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
    }
    if (s.type == QAccessible::TextUpdated || s.type == QAccessible::TextSelectionChanged
        || s.type == QAccessible::TextCaretMoved)
        seen.append(s);
    // The bridge hears everything too, so that a reader outside sees the live tree.
    QAccessible::installUpdateHandler(nullptr);
    // While a handler is installed, updateAccessibility() hands the event to it instead of the
    // bridge. With record still in place this call would therefore recurse without end, so the
    // handler is taken out first and put back afterwards.
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(record);
}

// Keeps the order of arrival, so last() on the result is the newest event of that type. It can be
// empty, for instance without a live bus, so callers must know an event came before using at() or
// last().
QList<Seen> seenOf(QAccessible::Event type)
{
    QList<Seen> of;
    for (const Seen& s : seen) {
        if (s.type == type)
            of.append(s);
    }
    return of;
}

// A memo on screen with known font, margins and size, so that tests can work out pixel positions.
// The accessibility interfaces it returns refer to memo and must not outlive it.
struct ShownMemo
{
    // Mutable because the const accessors below need a non-const pointer for
    // queryAccessibleInterface().
    mutable TMemoOrvex memo;

    explicit ShownMemo(const Lines& lines, int width = 600)
    {
        memo.setFont(fixedFont());
        memo.Margin().setTop(5);
        memo.Margin().setLeft(5);
        memo.resize(width, 200);
        memo.setLines(lines);
        memo.show();
    }
    QAccessibleInterface* iface() const { return QAccessible::queryAccessibleInterface(&memo); }
    QAccessibleTextInterface* text() const { return iface()->textInterface(); }
    // A point inside character `column` of display line `index`, all characters half-width.
    QPoint at(int index, int column) const
    {
        const int height = QFontMetrics(memo.font()).lineSpacing();
        return QPoint(
            memo.textRect().left() + column * 6 + 1, memo.textRect().top() + index * height + height / 2);
    }
};

} // namespace

// Qt Test runs the private slots in order of declaration: initTestCase() once at the start, init()
// before each test and each data row. A _data slot is not a test but supplies the rows for the
// test it is named after.
class TestMemoAccessible : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { seen.clear(); }
    void readsTheDecodedPage();
    void textAround_data();
    void textAround();
    void lineBoundaryFollowsTheWrap();
    void selectionBothWays();
    void characterGeometry();
    void newPageRaisesTextEvent();
    void readFromOutsideOverAtspi();
    void caretMovesToldOverAtspi();

private:
    // Set once in initTestCase(). While false, record() is not installed and seen stays empty, so
    // event checks must be guarded by it.
    bool m_busLive = false;
};

void TestMemoAccessible::initTestCase()
{
    // The toolkit tells nothing while no accessibility bus listens; main() starts one.
    QElapsedTimer waited;
    waited.start();
    // qWait() runs the event loop, which the toolkit needs to hear from the bus and become active.
    // After ten seconds the tests go on without it.
    while (!QAccessible::isActive() && waited.elapsed() < 10000)
        QTest::qWait(50);
    m_busLive = QAccessible::isActive();
    if (m_busLive)
        QAccessible::installUpdateHandler(record);
    else
        qWarning(
            "no accessibility bus: dbus-run-session or /usr/libexec/at-spi-bus-launcher did not start one; "
            "events and AT-SPI are not checked");
}

void TestMemoAccessible::readsTheDecodedPage()
{
    ShownMemo m(card);
    QAccessibleInterface* iface = m.iface();
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    const QAccessible::State state = iface->state();
    QVERIFY(state.readOnly);
    QVERIFY(!state.editable);
    QVERIFY(state.multiLine);
    QVERIFY(state.selectableText);
    QAccessibleTextInterface* text = iface->textInterface();
    QVERIFY(text);
    const QString whole = decoded(card);
    QCOMPARE(text->characterCount(), whole.size());
    QCOMPARE(text->text(0, text->characterCount()), whole);
    QCOMPARE(iface->text(QAccessible::Value), whole);
    // Offsets count characters and not bytes: 馬名 and the blank take 0 to 2, so キタサン is 3 to 7 with
    // the end excluded, although its bytes are 5 to 12.
    QCOMPARE(text->text(3, 7), QStringLiteral("キタサン"));
    QCOMPARE(text->cursorPosition(), 0);
    QCOMPARE(text->selectionCount(), 0);

    // Bytes no decoder reads still take one character each, so offsets stay in step.
    m.memo.setLines({ "\x80x", "\x81" });
    QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("\uFFFDx\n\uFFFD"));
}

void TestMemoAccessible::textAround_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<int>("boundary");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");

    // "馬名 キタサン 1:32.5" 0..13, LF 14; "" LF 15; "ｲｸｲﾉｯｸｽ\t武豊" 16..25.
    const int c = QAccessible::CharBoundary;
    const int w = QAccessible::WordBoundary;
    const int l = QAccessible::LineBoundary;
    const QString first = QStringLiteral("馬名 キタサン 1:32.5\n");
    const QString last = QStringLiteral("ｲｸｲﾉｯｸｽ\t武豊");
    QTest::newRow("character at an offset") << "at" << c << 3 << "キ" << 3 << 4;
    QTest::newRow("character before") << "before" << c << 3 << " " << 2 << 3;
    QTest::newRow("character after") << "after" << c << 3 << "タ" << 4 << 5;
    QTest::newRow("character before the very end") << "before" << c << 26 << "豊" << 25 << 26;
    QTest::newRow("no character after the last") << "after" << c << 25 << "" << -1 << -1;
    // Offset 26, just past the last character, is still valid, as rows above and below show; 27 is
    // the first one out of range.
    QTest::newRow("offset past the end reads nothing") << "at" << c << 27 << "" << -1 << -1;
    // No row moves the caret, so it stands at 0 and the first character is expected.
    QTest::newRow("offset -2 reads at the caret") << "at" << c << -2 << "馬" << 0 << 1;
    QTest::newRow("katakana run is one word") << "at" << w << 5 << "キタサン" << 3 << 7;
    // The colon at offset 9 parts the 1 from the 32, but the point at 12 does not part the 32 from
    // the 5, so the word runs from 10 to 14.
    QTest::newRow("decimal number is one word") << "at" << w << 11 << "32.5" << 10 << 14;
    QTest::newRow("word before a word is the blank") << "before" << w << 4 << " " << 2 << 3;
    QTest::newRow("the line end comes after the last word") << "after" << w << 11 << "\n" << 14 << 15;
    // The LF belongs to the line it ends: 14 characters and the LF make 0 to 15, and the next line
    // starts at 15.
    QTest::newRow("line holds its LF") << "at" << l << 5 << first << 0 << 15;
    QTest::newRow("line at its LF") << "at" << l << 14 << first << 0 << 15;
    QTest::newRow("empty line is its LF") << "at" << l << 15 << "\n" << 15 << 16;
    QTest::newRow("last line has no LF") << "at" << l << 20 << last << 16 << 26;
    QTest::newRow("last line at the very end") << "at" << l << 26 << last << 16 << 26;
    QTest::newRow("line before") << "before" << l << 20 << "\n" << 15 << 16;
    QTest::newRow("line after") << "after" << l << 3 << "\n" << 15 << 16;
    QTest::newRow("no line before the first") << "before" << l << 3 << "" << -1 << -1;
    QTest::newRow("no line after the last") << "after" << l << 20 << "" << -1 << -1;
    QTest::newRow("paragraph is the held line")
        << "at" << int(QAccessible::ParagraphBoundary) << 0 << first << 0 << 15;
    QTest::newRow("no boundary is the whole text")
        << "at" << int(QAccessible::NoBoundary) << 5 << first + "\n" + last << 0 << 26;
}

void TestMemoAccessible::textAround()
{
    QFETCH(QString, which);
    QFETCH(int, boundary);
    QFETCH(int, offset);
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, end);

    ShownMemo m(card);
    QAccessibleTextInterface* iface = m.text();
    const auto type = QAccessible::TextBoundaryType(boundary);
    // 99 is a value no row expects, so an output the call leaves unwritten fails the comparison.
    int from = 99;
    int to = 99;
    const QString got = which == u"at" ? iface->textAtOffset(offset, type, &from, &to)
        : which == u"before"           ? iface->textBeforeOffset(offset, type, &from, &to)
                                       : iface->textAfterOffset(offset, type, &from, &to);
    QCOMPARE(got, text);
    QCOMPARE(from, start);
    QCOMPARE(to, end);
}

// A screen reader reads line by line what the view shows on each line.
void TestMemoAccessible::lineBoundaryFollowsTheWrap()
{
    QByteArray words;
    for (int i = 0; i < 30; ++i)
        words += "word" + QByteArray::number(i) + (i % 3 ? " " : " \x94\x6e\x96\xbc ");
    // Covers a short line, one that wraps, an empty one and a last one without LF. The wrapped
    // line mixes one-byte and two-byte characters, so a break inside a character would decode
    // wrongly and show up below.
    const Lines lines { "top", words, "", "bottom" };
    ShownMemo m(lines, 250);
    // Four held lines must give at least eight display lines, or the wrapping would hardly be
    // tested.
    QVERIFY(m.memo.displayLineCount() > lines.size() + 3);
    QAccessibleTextInterface* iface = m.text();

    QString readBack;
    int offset = 0;
    int from = 0;
    int to = 0;
    // held is the index of the current held line, and consumed counts the bytes of it already
    // shown. Both follow the bytes from displayLine(), while offset, from and to count decoded
    // characters.
    qsizetype held = 0;
    qsizetype consumed = 0;
    QString line = iface->textAtOffset(0, QAccessible::LineBoundary, &from, &to);
    for (int i = 0; i < m.memo.displayLineCount(); ++i) {
        const QByteArray part = m.memo.displayLine(i);
        QString shown = QStringDecoder("windows-31j").decode(part);
        // The last display line of a held line carries its LF.
        consumed += part.size();
        // All bytes of the held line have been shown, so this part ends it. "top" gets there with
        // its one part of 3 bytes. The empty line gets there with 0 of 0 bytes and shows as just
        // "\n". The last held line gets no LF because held has then reached lines.size().
        if (consumed == lines.at(held).size()) {
            if (++held < lines.size())
                shown += u'\n';
            consumed = 0;
        }
        QCOMPARE(line, shown);
        QCOMPARE(from, offset);
        // The next line must start exactly where this one ended, so a gap or an overlap between
        // lines fails at the next comparison of from.
        offset = to;
        readBack += line;
        // Asks from the start of the current line. Past the last display line the answer is empty,
        // which is checked after the loop.
        line = iface->textAfterOffset(from, QAccessible::LineBoundary, &from, &to);
    }
    QCOMPARE(line, QString());
    QCOMPARE(readBack, decoded(lines));
}

void TestMemoAccessible::selectionBothWays()
{
    ShownMemo m({ "abcdef ghi", "jklmno" });
    QVERIFY(QTest::qWaitForWindowExposed(&m.memo));
    QAccessibleTextInterface* iface = m.text();

    // A mouse drag over "bcd".
    QTest::mousePress(m.memo.viewport(), Qt::LeftButton, {}, m.at(0, 1));
    QTest::mouseMove(m.memo.viewport(), m.at(0, 4));
    QTest::mouseRelease(m.memo.viewport(), Qt::LeftButton, {}, m.at(0, 4));
    QCOMPARE(m.memo.selectedText(), QStringLiteral("bcd"));
    int start = -1;
    int end = -1;
    QCOMPARE(iface->selectionCount(), 1);
    iface->selection(0, &start, &end);
    QCOMPARE(std::pair(start, end), std::pair(1, 4));
    QCOMPARE(iface->cursorPosition(), 4);
    // The toolkit passes events on only while an accessibility bus listens.
    if (m_busLive) {
        const QList<Seen> selections = seenOf(QAccessible::TextSelectionChanged);
        QVERIFY(!selections.isEmpty());
        QCOMPARE(std::pair(selections.last().first, selections.last().second), std::pair(1, 4));
        QCOMPARE(seenOf(QAccessible::TextCaretMoved).last().first, 4);
    }

    // Shift-click into the next line: the selection runs over the line end.
    QTest::mouseClick(m.memo.viewport(), Qt::LeftButton, Qt::ShiftModifier, m.at(1, 2));
    iface->selection(0, &start, &end);
    QCOMPARE(std::pair(start, end), std::pair(1, 13));
    QCOMPARE(iface->text(start, end), QStringLiteral("bcdef ghi\njk"));

    // A screen reader selects and moves the caret, and the view follows.
    seen.clear();
    // Offsets 11 to 14 are the first three characters of the second line. seen was cleared just
    // before, so the event checked next can only come from this call and not from the mouse.
    iface->setSelection(0, 11, 14);
    QCOMPARE(m.memo.selectedText(), QStringLiteral("jkl"));
    if (m_busLive)
        QCOMPARE(seenOf(QAccessible::TextSelectionChanged).last().second, 14);
    iface->removeSelection(0);
    QVERIFY(!m.memo.hasSelection());
    QCOMPARE(iface->selectionCount(), 0);
    iface->setCursorPosition(7);
    QCOMPARE(iface->cursorPosition(), 7);
    if (m_busLive)
        QCOMPARE(seenOf(QAccessible::TextCaretMoved).last().first, 7);
    iface->addSelection(0, 3);
    QCOMPARE(m.memo.selectedText(), QStringLiteral("abc"));
}

void TestMemoAccessible::characterGeometry()
{
    Lines many;
    for (int i = 0; i < 300; ++i)
        many.append("line " + QByteArray::number(i) + " \x82\xa0x");
    ShownMemo m(many);
    QVERIFY(QTest::qWaitForWindowExposed(&m.memo));
    QAccessibleTextInterface* iface = m.text();

    // "line 0 あx": the full-width character is twice as wide as the x after it.
    const QRect wide = iface->characterRect(7);
    const QRect narrow = iface->characterRect(8);
    QCOMPARE(wide.width(), 12);
    QCOMPARE(narrow.left(), wide.right() + 1);
    QCOMPARE(iface->offsetAtPoint(wide.center()), 7);
    QCOMPARE(iface->offsetAtPoint(narrow.topLeft() + QPoint(1, 1)), 8);

    // Far down the page: scrolled into view on request, and hit where it is drawn.
    int from = 0;
    int to = 0;
    iface->textAtOffset(0, QAccessible::NoBoundary, &from, &to);
    const int far = to - 3;
    // characterRect() answers in screen coordinates, also for a character out of view, so they are
    // mapped back to the viewport before comparing.
    QVERIFY(!m.memo.viewport()->rect().contains(
        m.memo.viewport()->mapFromGlobal(iface->characterRect(far).center())));
    iface->scrollToSubstring(far, far + 1);
    QVERIFY(m.memo.verticalScrollBar()->value() > 0);
    const QRect shown = iface->characterRect(far);
    QVERIFY(m.memo.viewport()->rect().contains(m.memo.viewport()->mapFromGlobal(shown.center())));
    QCOMPARE(iface->offsetAtPoint(shown.center()), far);
}

void TestMemoAccessible::newPageRaisesTextEvent()
{
    if (!m_busLive)
        QSKIP("no accessibility bus, so the toolkit passes no events on");
    ShownMemo m(card);
    // Gives the old page a selection, so that the later checks show the new page drops it and puts
    // the caret back at 0. The events it raises are cleared before setLines().
    m.memo.selectAll();
    seen.clear();
    const Lines next { "\x8a\xd6\x93\x8c", "2R" };
    m.memo.setLines(next);
    const QList<Seen> updates = seenOf(QAccessible::TextUpdated);
    // Changing the page is told as one replacement of the whole text at position 0, and not line
    // by line.
    QCOMPARE(updates.size(), 1);
    QCOMPARE(updates.at(0).first, 0);
    QCOMPARE(updates.at(0).removed, decoded(card));
    QCOMPARE(updates.at(0).inserted, QStringLiteral("関東\n2R"));
    QCOMPARE(m.text()->text(0, -1), QStringLiteral("関東\n2R"));
    QCOMPARE(m.text()->selectionCount(), 0);
    QCOMPARE(m.text()->cursorPosition(), 0);

    // A page too long to carry in one event still says that the text changed; it is read on request.
    seen.clear();
    const Lines huge(1100, QByteArray(1000, 'x'));
    m.memo.setLines(huge);
    QCOMPARE(seenOf(QAccessible::TextUpdated).size(), 1);
    QCOMPARE(seenOf(QAccessible::TextUpdated).at(0).removed, QStringLiteral("関東\n2R"));
    QCOMPARE(seenOf(QAccessible::TextUpdated).at(0).inserted, QString());
    QCOMPARE(m.text()->text(1001, 1004), QStringLiteral("xxx"));

    // An empty page is an empty text.
    seen.clear();
    m.memo.setLines({});
    QCOMPARE(seenOf(QAccessible::TextUpdated).at(0).inserted, QString());
    QCOMPARE(m.text()->characterCount(), 0);
    int from = 0;
    int to = 0;
    QCOMPARE(m.text()->textAtOffset(0, QAccessible::LineBoundary, &from, &to), QString());
}

void TestMemoAccessible::readFromOutsideOverAtspi()
{
    if (!m_busLive)
        QSKIP("no accessibility bus to read over");
    const QString python = QStringLiteral("/usr/bin/python3");
    const QString script = qEnvironmentVariable("NIBORA_ATSPI_SCRIPT");
    // execute() returns nonzero both when the import fails and when Python cannot be started, so
    // either case skips the test.
    if (QProcess::execute(python, { "-c", "import gi; gi.require_version('Atspi', '2.0')" }) != 0)
        QSKIP("no AT-SPI client library: python3-gi and gir1.2-atspi-2.0 are needed");
    ShownMemo m(card);
    QVERIFY(QTest::qWaitForWindowExposed(&m.memo));

    // The reader asks while this process keeps answering on its event loop.
    QProcess reader;
    reader.start(python, { script, QString::number(QCoreApplication::applicationPid()) });
    QVERIFY(reader.waitForStarted());
    // The macro keeps running the event loop while it waits. Blocking in waitForFinished() instead
    // would leave the reader's requests unanswered, because this process serves them from that
    // loop.
    QTRY_VERIFY_WITH_TIMEOUT(reader.state() == QProcess::NotRunning, 40000);
    const QByteArray out = reader.readAllStandardOutput();
    // The script's output and error text become the failure message, as its exit code alone would
    // not show which request failed.
    QVERIFY2(reader.exitCode() == 0, (out + reader.readAllStandardError()).constData());
    const QJsonObject seenOutside = QJsonDocument::fromJson(out).object();

    QCOMPARE(seenOutside["role"].toString(), QStringLiteral("text"));
    QVERIFY(seenOutside["readOnly"].toBool());
    QVERIFY(!seenOutside["editable"].toBool());
    QVERIFY(seenOutside["multiLine"].toBool());
    QCOMPARE(seenOutside["count"].toInt(), decoded(card).size());
    QCOMPARE(seenOutside["text"].toString(), decoded(card));
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    QCOMPARE(seenOutside["line"].toArray(), (QJsonArray { "馬名 キタサン 1:32.5\n", 0, 15 }));
    QCOMPARE(seenOutside["word"].toArray(), (QJsonArray { "キタサン", 3, 7 }));
    QCOMPARE(seenOutside["selection"].toArray(), (QJsonArray { 1, 3 }));
    QCOMPARE(seenOutside["caret"].toInt(), 5);
    // Nothing in this test moves the caret here, so 5 shows that the reader's request over the bus
    // reached the memo.
    QCOMPARE(m.text()->cursorPosition(), 5);
}

void TestMemoAccessible::caretMovesToldOverAtspi()
{
    if (!m_busLive)
        QSKIP("no accessibility bus to read over");
    const QString python = QStringLiteral("/usr/bin/python3");
    if (QProcess::execute(python, { "-c", "import gi; gi.require_version('Atspi', '2.0')" }) != 0)
        QSKIP("no AT-SPI client library: python3-gi and gir1.2-atspi-2.0 are needed");
    Lines lines;
    for (int i = 0; i < 100; ++i)
        lines.append("line " + QByteArray::number(i));
    ShownMemo m(lines);
    m.memo.setAccessibleName(QStringLiteral("関西直前"));
    QVERIFY(QTest::qWaitForWindowExposed(&m.memo));

    QProcess reader;
    reader.start(python,
        { qEnvironmentVariable("NIBORA_ATSPI_SCRIPT"), QString::number(QCoreApplication::applicationPid()),
            QStringLiteral("caret"), QStringLiteral("3") });
    QVERIFY(reader.waitForStarted());
    // The reader must be listening before the first key, or the first move would be missed, so the
    // test waits for its "ready" line. Checking for NotRunning as well ends the wait early if the
    // script stops first.
    QTRY_VERIFY_WITH_TIMEOUT(reader.canReadLine() || reader.state() == QProcess::NotRunning, 40000);
    QCOMPARE(reader.readLine().trimmed(), QByteArray("ready"));

    // The keys a screen reader user pages with: each move is told, and the line it enters read.
    QList<int> offsets;
    for (const auto& [key, modifiers] : { std::pair(Qt::Key_Down, Qt::NoModifier),
             std::pair(Qt::Key_PageDown, Qt::NoModifier), std::pair(Qt::Key_Home, Qt::ControlModifier) }) {
        // The bridge hands each key to the listeners first and delivers it on their answer.
        const int before = m.text()->cursorPosition();
        QTest::keyClick(&m.memo, key, modifiers);
        QTRY_VERIFY(m.text()->cursorPosition() != before);
        offsets << m.text()->cursorPosition();
    }
    QTRY_VERIFY_WITH_TIMEOUT(reader.state() == QProcess::NotRunning, 40000);
    const QByteArray out = reader.readAllStandardOutput();
    QVERIFY2(reader.exitCode() == 0, (out + reader.readAllStandardError()).constData());
    const QJsonArray moves = QJsonDocument::fromJson(out).object()["moves"].toArray();
    QVERIFY2(moves.size() == 3, out.constData());
    const int page = m.memo.textRect().height() / QFontMetrics(m.memo.font()).lineSpacing();
    const QStringList read { QStringLiteral("line 1\n"), QStringLiteral("line %1\n").arg(1 + page),
        QStringLiteral("line 0\n") };
    for (int i = 0; i < 3; ++i) {
        const QJsonArray move = moves.at(i).toArray();
        // A move holds the caret offset, the text of the line entered and the accessible name of
        // the memo, in this order.
        QCOMPARE(move.at(0).toInt(), offsets.at(i));
        QCOMPARE(move.at(1).toString(), read.at(i));
        QCOMPARE(move.at(2).toString(), QStringLiteral("関西直前"));
    }
}

namespace {

// Looks the program up on PATH, starts it and returns without waiting; 0 means that it did not
// start. It is still a child of this process, so the caller has to collect it with waitpid(). The
// list is taken by value because the null pointer ending the argument array is added here.
pid_t spawnDetached(std::vector<const char*> args)
{
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, const_cast<char**>(args.data()), environ) != 0)
        return 0;
    return pid;
}

// Sends one request and waits for dbus-send to end; with --print-reply it exits with 0 only if a
// reply came.
bool a11yBusAnswers()
{
    const pid_t pid = spawnDetached({ "dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply",
        "/org/a11y/bus", "org.a11y.Bus.GetAddress" });
    int status = 0;
    // pid is tested first because waitpid() with 0 would wait for any child of the same process
    // group, which could be the launcher, and block there.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// Runs on a session bus of its own with its own accessibility bus, so that the toolkit's AT-SPI
// bridge is live and parallel tests never share a bus.
int main(int argc, char* argv[])
{
    // The variable marks the second run. The first run sets it and replaces itself with
    // "dbus-run-session -- program args", and the copy started there finds it set and goes on
    // below. Without the mark the program would restart itself without end.
    if (!qEnvironmentVariableIsSet("NIBORA_A11Y_SESSION")) {
        qputenv("NIBORA_A11Y_SESSION", "1");
        std::vector<char*> args { const_cast<char*>("dbus-run-session"), const_cast<char*>("--") };
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Without dbus-run-session the tests find no bus and skip.
    }
    const pid_t launcher = spawnDetached({ "/usr/libexec/at-spi-bus-launcher", "--launch-immediately" });
    // Tries up to 100 times with 50 ms between, so about five seconds plus the time of the
    // requests. A launcher that did not start ends the loop at once, and the tests then run
    // without the bus.
    for (int i = 0; launcher > 0 && i < 100 && !a11yBusAnswers(); ++i)
        usleep(50000);
    // Must be set before the QApplication is made, since the toolkit reads it while setting up its
    // accessibility bridge. It turns the bridge on although no screen reader has asked for it.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    int rc = 0;
    {
        QApplication app(argc, argv);
        TestMemoAccessible test;
        rc = QTest::qExec(&test, argc, argv);
    }
    if (launcher > 0) {
        kill(launcher, SIGTERM);
        // Collects the launcher, so that it has ended before the session closes and leaves no
        // zombie.
        waitpid(launcher, nullptr, 0);
    }
    return rc;
}

#include "test_memoaccessible.moc"
