#include "core/LineDiff.h"
#include "ui/controls/MemoOrvex.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QFontMetrics>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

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

} // namespace

class TestChangeMarks : public QObject
{
    Q_OBJECT
private slots:
    void tintOnEveryDisplayLineOfAChangedLine();
    void noMarksDrawAsWithoutThem();
    void textUntouched();
    void accessibleAttribute_data();
    void accessibleAttribute();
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

QTEST_MAIN(TestChangeMarks)
#include "test_changemarks.moc"
