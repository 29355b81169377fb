#include "core/CachedPage.h"
#include "core/LineDiff.h"
#include "core/PrevCopy.h"
#include "tests/support/TestData.h"
#include "ui/ChangeMarker.h"
#include "ui/controls/MemoOrvex.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <algorithm>

namespace {

// A view as the main window sets it up: the program's font, margins of 5 and a width that wraps.
struct View
{
    TMemoOrvex memo;
    explicit View(const QList<QByteArray>& lines)
    {
        QFont font(QStringLiteral("IPAGothic"));
        font.setPixelSize(12);
        memo.setFont(font);
        memo.Margin().setTop(5);
        memo.Margin().setLeft(5);
        memo.resize(300, 240);
        memo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&memo));
        memo.setLines(lines);
    }
    QImage image() const { return memo.viewport()->grab().toImage(); }
    int lineHeight() const { return QFontMetrics(memo.font()).lineSpacing(); }
    int top(int displayLine) const
    {
        return memo.textRect().top() + displayLine * lineHeight() - memo.verticalScrollBar()->value();
    }
};

LineChanges marks(std::vector<bool> changed, std::vector<qsizetype> removed, int count)
{
    LineChanges c;
    c.changed = std::move(changed);
    c.removedBefore = std::move(removed);
    c.changedCount = count;
    c.hasPrevious = true;
    return c;
}

const QList<QByteArray> Wrapped = { "short", QByteArray(120, 'x'), "after", "tail" };

// A cache file and its previous copy in a folder of their own.
bool writePage(const QString& path, const QByteArray& previous, const QByteArray& current)
{
    return QDir().mkpath(QFileInfo(PrevCopy::pathFor(path)).path()) && writeTestFile(path, current)
        && writeTestFile(PrevCopy::pathFor(path), previous);
}

// Shuffled repeated lines: no line unique to both, so the whole block is one long edit search.
QByteArray shuffledLines(int lines, quint32 seed)
{
    QByteArray out("<PRE>\r\n");
    for (int i = 0; i < lines; ++i) {
        seed = seed * 1103515245u + 12345u;
        out += "line " + QByteArray::number((seed >> 16) % 100) + "\r\n";
    }
    return out + "</PRE>\r\n";
}

// Counts the paints a widget gets, so that a test waits for the one a scroll asks for.
struct PaintCounter : QObject
{
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

class TestChangeMarks : public QObject
{
    Q_OBJECT
private slots:
    void tintOnEveryDisplayLineOfAChangedLine();
    void marksFollowTheScroll_data();
    void marksFollowTheScroll();
    void noMarksDrawAsWithoutThem();
    void textUntouched();
    void accessibleAttribute_data();
    void accessibleAttribute();
    void oneComparisonAtATime();
    void runningComparisonCancelled();
};

void TestChangeMarks::tintOnEveryDisplayLineOfAChangedLine()
{
    View v(Wrapped);
    v.memo.setChangeMarks(marks({ false, true, false, false }, { 3 }, 2));
    QVERIFY(v.memo.displayLineCount() >= 6); // the long line takes three or more display lines
    const QImage image = v.image();
    const QRect tr = v.memo.textRect();
    const QColor base = v.memo.palette().color(QPalette::Base);
    const QColor text = v.memo.palette().color(QPalette::Text);
    const int xText = tr.left() + tr.width() / 2;
    const int xMark = tr.left() - 4;
    const int wrappedLines = v.memo.displayLineCount() - 3;
    for (int d = 0; d < v.memo.displayLineCount(); ++d) {
        const bool changed = d >= 1 && d <= wrappedLines;
        const QByteArray shown = v.memo.displayLine(d);
        QCOMPARE(shown.startsWith('x'), changed);
        // Above the letters of the line the background shows: tinted or not.
        const QColor above = image.pixelColor(xText, v.top(d) + 1);
        QVERIFY2(above == (changed ? TMemoOrvex::changedLineColor() : base),
            qPrintable(QStringLiteral("display line %1: %2").arg(d).arg(above.name())));
        // The margin mark shows without colour too.
        QCOMPARE(image.pixelColor(xMark, v.top(d) + v.lineHeight() / 2), changed ? text : base);
    }
    // The removed line: a thin rule on the first row of "tail", nowhere else.
    const int tail = v.memo.displayLineCount() - 1;
    QCOMPARE(image.pixelColor(xText, v.top(tail)), TMemoOrvex::removedRuleColor());
    QCOMPARE(image.pixelColor(xText, v.top(tail) + 1), base);
    QCOMPARE(image.pixelColor(xText, v.top(tail - 1)), base);
}

void TestChangeMarks::marksFollowTheScroll_data()
{
    QTest::addColumn<QList<int>>("actions");
    using A = QAbstractSlider;
    QTest::newRow("a page down") << QList<int> { A::SliderPageStepAdd };
    QTest::newRow("a line down") << QList<int> { A::SliderSingleStepAdd };
    QTest::newRow("two lines down, one back up")
        << QList<int> { A::SliderSingleStepAdd, A::SliderSingleStepAdd, A::SliderSingleStepSub };
    QTest::newRow("to the end") << QList<int> { A::SliderToMaximum };
    QTest::newRow("to the end and a page back") << QList<int> { A::SliderToMaximum, A::SliderPageStepSub };
}

void TestChangeMarks::marksFollowTheScroll()
{
    QFETCH(QList<int>, actions);
    // Changed lines in no short period, a line removed before every seventh and after the last.
    QList<QByteArray> lines;
    std::vector<bool> changed;
    std::vector<qsizetype> removed;
    for (int i = 0; i < 80; ++i) {
        lines << "line " + QByteArray::number(i);
        changed.push_back(i * i % 7 < 3);
        if (i % 7 == 5)
            removed.push_back(i);
    }
    removed.push_back(lines.size());
    View v(lines);
    PaintCounter counter;
    v.memo.viewport()->installEventFilter(&counter);
    // The marks on the screen before any scroll, so that the scroll is what moves them.
    v.memo.setChangeMarks(marks(changed, removed, 27));
    QTRY_VERIFY(counter.paints > 0);
    QScrollBar* bar = v.memo.verticalScrollBar();
    for (const int action : actions) {
        const int value = bar->value();
        counter.paints = 0;
        bar->triggerAction(QAbstractSlider::SliderAction(action));
        QVERIFY(bar->value() != value);
        QTRY_VERIFY(counter.paints > 0);
    }
    // What the window shows, as the scroll left it: not a fresh painting of the view.
    const QImage shown = v.memo.screen()->grabWindow(v.memo.winId()).toImage();
    QVERIFY(!shown.isNull());
    const QPoint origin = v.memo.viewport()->mapTo(&v.memo, QPoint(0, 0));
    const auto pixel = [&](int x, int y) { return shown.pixelColor(origin + QPoint(x, y)); };
    const QRect tr = v.memo.textRect();
    const QColor base = v.memo.palette().color(QPalette::Base);
    const QColor text = v.memo.palette().color(QPalette::Text);
    const int xMark = tr.left() - 4;
    const int xText = tr.right() - 2; // past the letters of every line
    int checked = 0;
    for (int d = 0; d < lines.size(); ++d) {
        const int top = v.top(d);
        if (top < tr.top() || top + v.lineHeight() > tr.bottom() + 1)
            continue; // only whole lines in the text area
        ++checked;
        const QString where = QStringLiteral("line %1 at y %2").arg(d).arg(top);
        const bool isChanged = changed[d];
        QVERIFY2(pixel(xMark, top + v.lineHeight() / 2) == (isChanged ? text : base),
            qPrintable(where + QStringLiteral(": bar ") + pixel(xMark, top + v.lineHeight() / 2).name()));
        QVERIFY2(pixel(xText, top + v.lineHeight() / 2)
                == (isChanged ? TMemoOrvex::changedLineColor(v.memo.palette()) : base),
            qPrintable(where + QStringLiteral(": tint")));
        // The removed-line rule on a line's first row, in the margin as over the text.
        const bool rule = std::binary_search(removed.begin(), removed.end(), d);
        const QColor ruleRow = isChanged ? TMemoOrvex::changedLineColor(v.memo.palette()) : base;
        QVERIFY2(pixel(xMark, top)
                == (rule            ? TMemoOrvex::removedRuleColor()
                        : isChanged ? text
                                    : base),
            qPrintable(where + QStringLiteral(": rule in the margin")));
        QVERIFY2(pixel(xText, top) == (rule ? TMemoOrvex::removedRuleColor() : ruleRow),
            qPrintable(where + QStringLiteral(": rule over the text")));
        if (d == lines.size() - 1)
            QCOMPARE(pixel(xText, top + v.lineHeight() - 1), TMemoOrvex::removedRuleColor());
    }
    QVERIFY(checked > 5);
    // The gap above the text area stays blank.
    QCOMPARE(pixel(xMark, tr.top() - 1), base);
}

void TestChangeMarks::noMarksDrawAsWithoutThem()
{
    View plain(Wrapped);
    View cleared(Wrapped);
    cleared.memo.setChangeMarks(marks({ true, true, true, true }, { 0, 4 }, 5));
    QVERIFY(plain.image() != cleared.image());
    // An identical page, or marks taken back: pixel for pixel the plain view.
    cleared.memo.setChangeMarks(
        LineDiff::compare(CachedPage::Block::fromLines(Wrapped), CachedPage::Block::fromLines(Wrapped)));
    QCOMPARE(cleared.image(), plain.image());
    // A new page drops the marks of the old one.
    cleared.memo.setChangeMarks(marks({ true, true, true, true }, {}, 4));
    cleared.memo.setLines(Wrapped);
    QVERIFY(!cleared.memo.changeMarks().hasMarks());
    QCOMPARE(cleared.image(), plain.image());
}

void TestChangeMarks::textUntouched()
{
    View v(Wrapped);
    const QByteArray whole = v.memo.wholeText();
    QList<QByteArray> shown;
    for (int d = 0; d < v.memo.displayLineCount(); ++d)
        shown << v.memo.displayLine(d);
    v.memo.setChangeMarks(marks({ true, true, false, false }, { 2 }, 3));
    // What save and print take stays as it was.
    QCOMPARE(v.memo.wholeText(), whole);
    QCOMPARE(v.memo.lines(), Wrapped);
    for (int d = 0; d < v.memo.displayLineCount(); ++d)
        QCOMPARE(v.memo.displayLine(d), shown.at(d));
}

void TestChangeMarks::accessibleAttribute_data()
{
    QTest::addColumn<bool>("withMarks");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<bool>("changed");
    // "short\n" is 0-5, the long line 6-126, "after\n" 127-132, "tail" 133-136.
    QTest::newRow("no marks: one run for the whole text") << false << 10 << 0 << 137 << false;
    QTest::newRow("changed line is a run with the attribute") << true << 10 << 6 << 127 << true;
    QTest::newRow("its line end belongs to it") << true << 126 << 6 << 127 << true;
    QTest::newRow("unchanged line is a run without it") << true << 0 << 0 << 6 << false;
    QTest::newRow("last line runs to the end") << true << 135 << 133 << 137 << false;
}

void TestChangeMarks::accessibleAttribute()
{
    QFETCH(bool, withMarks);
    QFETCH(int, offset);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(bool, changed);
    View v(Wrapped);
    if (withMarks)
        v.memo.setChangeMarks(marks({ false, true, false, false }, { 3 }, 2));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&v.memo);
    QVERIFY(iface && iface->textInterface());
    int s = -1;
    int e = -1;
    const QString attributes = iface->textInterface()->attributes(offset, &s, &e);
    QCOMPARE(s, start);
    QCOMPARE(e, end);
    QCOMPARE(attributes.contains(QStringLiteral("changed:true;")), changed);
}

void TestChangeMarks::oneComparisonAtATime()
{
    QTemporaryDir dir;
    const QString paths[2]
        = { dir.path() + QStringLiteral("/t_w.html"), dir.path() + QStringLiteral("/t_p.html") };
    QVERIFY(writePage(paths[0], "<PRE>\r\na\r\nb\r\nc\r\n</PRE>\r\n", "<PRE>\r\na\r\nB\r\nc\r\n</PRE>\r\n"));
    QVERIFY(writePage(paths[1], "<PRE>\r\nx\r\ny\r\n</PRE>\r\n", "<PRE>\r\nX\r\nY\r\nz\r\n</PRE>\r\n"));
    View v({});
    ChangeMarker marker(&v.memo);
    QSignalSpy started(&marker, &ChangeMarker::started);
    QSignalSpy compared(&marker, &ChangeMarker::compared);
    // Twelve pages shown one after the other before the first comparison can report back.
    for (int i = 0; i < 12; ++i) {
        v.memo.setBlock(CachedPage::loadBlock(paths[i % 2]));
        marker.compare(paths[i % 2]);
        QVERIFY(marker.pending());
    }
    QVERIFY(compared.wait());
    // The first page was compared, and then only the last: the ten between never started.
    QCOMPARE(started.size(), 2);
    QCOMPARE(started.at(0).at(0).toString(), paths[0]);
    QCOMPARE(started.at(1).at(0).toString(), paths[1]);
    QCOMPARE(compared.size(), 1);
    QCOMPARE(compared.at(0), (QVariantList { 3, true }));
    QCOMPARE(v.memo.changeMarks().changed, (std::vector<bool> { true, true, true }));
    QVERIFY(!marker.pending() && !marker.running());
}

void TestChangeMarks::runningComparisonCancelled()
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/t_w.html");
    QVERIFY(writePage(path, shuffledLines(200000, 1), shuffledLines(200000, 2)));
    View v({});
    v.memo.setBlock(CachedPage::loadBlock(path));
    {
        ChangeMarker marker(&v.memo);
        QSignalSpy compared(&marker, &ChangeMarker::compared);
        QSignalSpy finished(&marker, &ChangeMarker::finished);
        marker.compare(path);
        QVERIFY(marker.running());
        // Seconds of work uncancelled; taken back, it ends at its next question, cancelled.
        marker.clear();
        QVERIFY(!marker.pending());
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.at(0), (QVariantList { path, true }));
        QVERIFY(!marker.running());
        QCOMPARE(compared.size(), 0);
        QVERIFY(!v.memo.changeMarks().hasMarks());
        // Destroyed while comparing, as when the window closes: the destructor waits for the end.
        marker.compare(path);
        QVERIFY(marker.running());
    }
    QVERIFY(!v.memo.changeMarks().hasMarks());
}

QTEST_MAIN(TestChangeMarks)
#include "test_changemarks.moc"
