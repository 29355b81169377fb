/*
 * Checks how window and toolbar placements are read from the [Pos] section of a settings file,
 * applied to a real main window and written back. The parsing and screen-fitting rows call the
 * static functions directly. The others mostly build a Fixture, which writes the entries first and
 * then opens the window, because the placement is taken up at start. Closing the window saves it
 * again, so a test looks at the live window before close() and at the file after it.
 */
#include "core/IniFile.h"
#include "tests/support/TempSettings.h"
#include "ui/Application.h"
#include "ui/FramePos.h"
#include "ui/FramePosValue.h"
#include "ui/Main.h"
#include "ui/controls/ToolBarHost.h"

#include <QFile>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QToolBar>

namespace {

using Fields = QList<QByteArray>;

// One main window on its own temporary settings file and its own credential service name, so tests
// do not disturb each other. Members are destroyed in reverse order: the window goes before the
// settings whose path it was given.
struct Fixture
{
    TempSettings settings;
    QString service = TempSettings::uniqueService();
    std::unique_ptr<TFormMain> window;

    // Takes whole lines of the [Pos] section, each with its own line end. With an empty argument
    // no section is written and the window opens at its design placement.
    explicit Fixture(const QByteArray& pos = {})
    {
        if (!pos.isEmpty())
            settings.write("[Pos]\r\n" + pos);
        start();
    }
    ~Fixture() { CredentialStore(service).remove(); }

    // The window reads its placement from the settings, so they must be written before this runs.
    // Waiting for exposure lets the tests measure a window that is really shown.
    void start()
    {
        window = std::make_unique<TFormMain>(ProgramPaths { settings.dir() + QStringLiteral("/nibora"),
            service, settings.path(), settings.dir() + QLatin1Char('/') });
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    QToolBar* bar(const char* name) const { return window->findChild<QToolBar*>(QLatin1String(name)); }
    QByteArray entry(const QByteArray& key) const
    {
        // Opens the file afresh at each call, so it gives what was saved and not what the window
        // holds. A missing key comes back as (none), which no expected entry equals.
        return IniFile(settings.path()).readString("Pos", key, "(none)");
    }
};

// The normal rectangle with the frame the window has now.
QRect normalFrame(const QWidget& w)
{
    // right() and bottom() of a QRect lie one short of left + width and top + height, but both
    // rectangles have that same shift, so it cancels out in the differences.
    const QRect inner = w.geometry(), outer = w.frameGeometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
        outer.right() - inner.right(), outer.bottom() - inner.bottom());
    // normalGeometry() leaves the frame out, while the stored rectangle includes it. With two
    // pixels all round, an inner 564 x 362 at (199,110) becomes 568 x 366 at (197,108).
    return w.normalGeometry() + frame;
}

} // namespace

class TestFramePos : public QObject
{
    Q_OBJECT
private slots:
    void split_data();
    void split();
    void numberFallbacks();
    void onScreen_data();
    void onScreen();
    void load_data();
    void load();
    void roundTrip_data();
    void roundTrip();
    void mendedOntoTheScreen_data();
    void mendedOntoTheScreen();
    void savedState_data();
    void savedState();
    void hiddenBarUnchecksItsItem_data();
    void hiddenBarUnchecksItsItem();
    void dockedWidth_data();
    void dockedWidth();
    void refusedWriteStopsTheSave();
    void writesBeforeTheSettings();
    void storeOtherThanTheFileIsRefused();
    void ownerMustBeAWindow();
};

void TestFramePos::split_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<Fields>("fields");
    QTest::newRow("plain") << QByteArray("1,2,3") << Fields { "1", "2", "3" };
    QTest::newRow("blanks around fields skipped") << QByteArray("  1 , 2 ,3  ") << Fields { "1", "2", "3" };
    QTest::newRow("a blank ends a field") << QByteArray("1 2,3") << Fields { "1", "2", "3" };
    QTest::newRow("quoted field keeps commas and blanks")
        << QByteArray("\"a, b\",c") << Fields { "a, b", "c" };
    QTest::newRow("doubled quote inside quotes") << QByteArray("\"a\"\"b\",c") << Fields { "a\"b", "c" };
    QTest::newRow("unclosed quote takes the rest") << QByteArray("1,\"ab,c") << Fields { "1", "ab,c" };
    QTest::newRow("empty field between commas") << QByteArray("1,,3") << Fields { "1", "", "3" };
    // A comma always opens another field, even at the end of the value, whereas an empty or blank
    // value gives no field at all.
    QTest::newRow("comma at the end makes an empty last field")
        << QByteArray("1,2,") << Fields { "1", "2", "" };
    QTest::newRow("fields beyond the ninth ignored")
        << QByteArray("1,2,3,4,5,6,7,8,9,10,11") << Fields { "1", "2", "3", "4", "5", "6", "7", "8", "9" };
    QTest::newRow("empty value has no field") << QByteArray() << Fields {};
    QTest::newRow("blanks only have no field") << QByteArray("   ") << Fields {};
    // The second byte of these characters is 0x5c, the same as an ASCII backslash, and must pass
    // through as plain data.
    QTest::newRow("Shift-JIS bytes stay one field")
        << QByteArray("\x83\x5c,\x95\x5c") << Fields { "\x83\x5c", "\x95\x5c" };
}

void TestFramePos::split()
{
    QFETCH(QByteArray, value);
    QFETCH(Fields, fields);
    QCOMPARE(FramePosValue::split(value), fields);
}

void TestFramePos::numberFallbacks()
{
    // Index 5 is an empty field and index 9 lies past the last one; number() gives the fallback
    // for both, just as it does for the x at index 0.
    const Fields f = FramePosValue::split("x,0x10,-5,256,257,,$FF");
    QCOMPARE(FramePosValue::number(f, 0, 7), 7);
    QCOMPARE(FramePosValue::number(f, 1, 7), 16);
    QCOMPARE(FramePosValue::number(f, 2, 7), -5);
    QCOMPARE(FramePosValue::number(f, 5, 7), 7);
    QCOMPARE(FramePosValue::number(f, 9, 7), 7);
    // Only the low eight bits of a flag count: 256 is off, 257 on; no number falls back.
    QCOMPARE(FramePosValue::flag(f, 3, true), false);
    // The fallback is the opposite of the expected result, so the row passes only if the number
    // itself was read. The same goes for 256 above and for $FF below, which is read as
    // hexadecimal.
    QCOMPARE(FramePosValue::flag(f, 4, false), true);
    QCOMPARE(FramePosValue::flag(f, 0, true), true);
    QCOMPARE(FramePosValue::flag(f, 6, false), true);
}

void TestFramePos::onScreen_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("shown");
    const QRect fits(197, 108, 572, 389);
    QTest::newRow("fitting placement used exactly") << fits << fits;
    QTest::newRow("touching the right edge still fits") << QRect(708, 0, 572, 389) << QRect(708, 0, 572, 389);
    // A frame that sticks out keeps its size and is moved only as far as needed: 1024 - 389 = 635
    // is the lowest top at which it fits.
    QTest::newRow("past the bottom edge moved up") << QRect(100, 900, 572, 389) << QRect(100, 635, 572, 389);
    QTest::newRow("above the top moved down") << QRect(10, -50, 572, 389) << QRect(10, 0, 572, 389);
    // The second area ends at 1280 + 2000 = 3280, so the left edge goes to 3280 - 400 = 2880 and
    // the top to 1024 - 300 = 724.
    QTest::newRow("on a removed monitor moved onto the nearest")
        << QRect(3000, 1500, 400, 300) << QRect(2880, 724, 400, 300);
    QTest::newRow("larger than the work area shrunk to it")
        << QRect(-10, -10, 1400, 1100) << QRect(0, 0, 1280, 1024);
    // Neither area holds this frame alone, but together they cover it from 1100 to 1500, so it
    // must not be moved.
    QTest::newRow("spanning both monitors left alone")
        << QRect(1100, 100, 400, 300) << QRect(1100, 100, 400, 300);
    QTest::newRow("mostly on the second moved onto the second")
        << QRect(2900, 700, 400, 400) << QRect(2880, 624, 400, 400);
}

void TestFramePos::onScreen()
{
    QFETCH(QRect, frame);
    QFETCH(QRect, shown);
    // Two areas side by side without a gap, the second starting at x = 1280. They are passed in,
    // so the result does not depend on the screens of the machine.
    const QList<QRect> areas { QRect(0, 0, 1280, 1024), QRect(1280, 0, 2000, 1024) };
    QCOMPARE(TFramePos::onScreen(frame, areas), shown);
}

// The stored entries and where the window and bars end up. Offscreen windows have no frame, so
// the frame rectangle is the window's own.
void TestFramePos::load_data()
{
    QTest::addColumn<QByteArray>("pos");
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("bar2Visible");
    QTest::addColumn<bool>("barsShareARow");
    // A null point is (0,0), so a row cannot ask for a bar floating exactly there.
    QTest::addColumn<QPoint>("floatingAt"); // null: docked; negative: anywhere, or on the screen

    // Offscreen windows get a frame of two pixels all round.
    const QRect design(197, 108, 568, 366);
    QTest::newRow("no entry: design bounds") << QByteArray() << design << 0 << true << false << QPoint();
    QTest::newRow("fewer than nine fields ignored")
        << QByteArray("FormMain=10,20,410,320,0,0,0,0\r\n") << design << 0 << true << false << QPoint();
    // The entry begins with left, top, right and bottom, and the size is the difference: 410 - 10
    // = 400 wide and 320 - 20 = 300 high. The ninth field is the window state: 0 normal, 1
    // minimised, 2 maximised.
    QTest::newRow("normal rectangle restored") << QByteArray("FormMain=10,20,410,320,10,20,10,20,0\r\n")
                                               << QRect(10, 20, 400, 300) << 0 << true << false << QPoint();
    QTest::newRow("maximised, normal rectangle kept")
        << QByteArray("FormMain=10,20,410,320,10,20,10,20,2\r\n") << QRect(10, 20, 400, 300) << 2 << true
        << false << QPoint();
    QTest::newRow("minimised") << QByteArray("FormMain=10,20,410,320,10,20,10,20,1\r\n")
                               << QRect(10, 20, 400, 300) << 1 << true << false << QPoint();
    QTest::newRow("state not a number keeps normal")
        << QByteArray("FormMain=10,20,410,320,10,20,10,20,max\r\n") << QRect(10, 20, 400, 300) << 0 << true
        << false << QPoint();
    // Only the bad field falls back, here the top to its design value 108. The bottom stays at
    // 320, which leaves a height of 212.
    QTest::newRow("rectangle field not a number falls back")
        << QByteArray("FormMain=10,x,410,320,10,20,10,20,0\r\n") << QRect(10, 108, 400, 320 - 108) << 0
        << true << false << QPoint();
    QTest::newRow("more than nine fields: the first nine")
        << QByteArray("FormMain=10,20,410,320,10,20,10,20,0,2,99\r\n") << QRect(10, 20, 400, 300) << 0 << true
        << false << QPoint();
    QTest::newRow("blanks and quotes in the entry")
        << QByteArray("FormMain= \"10\", 20 ,410,320,10,20,10,20,0\r\n") << QRect(10, 20, 400, 300) << 0
        << true << false << QPoint();
    QTest::newRow("bar hidden") << QByteArray("FormMain.ToolBar2=0,1,28,11,350,22,350,22,ControlBar1\r\n")
                                << design << 0 << false << false << QPoint();
    // Only the low eight bits of the flag count, and those of 256 are zero.
    QTest::newRow("hidden flag 256 counts as hidden")
        << QByteArray("FormMain.ToolBar2=256,1,28,11,350,22,350,22,ControlBar1\r\n") << design << 0 << false
        << false << QPoint();
    // A bar entry begins with the visible and docked flags, then the top and the left. Top 2 is
    // the row of the first bar, so the second bar joins it there.
    QTest::newRow("bar moved up beside the first")
        << QByteArray("FormMain.ToolBar2=1,1,2,200,350,22,350,22,ControlBar1\r\n") << design << 0 << true
        << true << QPoint();
    // The place asks for the first bar's row as above, but without the name of a known site it is
    // not used.
    QTest::newRow("docked naming no site stays in its design row")
        << QByteArray("FormMain.ToolBar2=1,1,2,200,350,22,350,22,nil\r\n") << design << 0 << true << false
        << QPoint();
    QTest::newRow("docked naming an unknown site stays in its design row")
        << QByteArray("FormMain.ToolBar2=1,1,2,200,350,22,350,22,CoolBar1\r\n") << design << 0 << true
        << false << QPoint();
    // Top comes before left here, the other way round from FormMain: 300,100 means x = 100 and y =
    // 300.
    QTest::newRow("floating bar at its place")
        << QByteArray("FormMain.ToolBar2=1,0,300,100,400,26,350,22,nil\r\n") << design << 0 << true << false
        << QPoint(100, 300);
    QTest::newRow("hidden floating bar stays hidden")
        << QByteArray("FormMain.ToolBar2=0,0,300,100,400,26,350,22,nil\r\n") << design << 0 << false << false
        << QPoint(100, 300);
    // The exact place depends on the screen, so (-2,-2) only asks that the whole tool window lies
    // within the available area.
    QTest::newRow("floating on a monitor no longer there comes onto the screen")
        << QByteArray("FormMain.ToolBar2=1,0,5000,6000,400,26,350,22,nil\r\n") << design << 0 << true << false
        << QPoint(-2, -2);
    QTest::newRow("floating with a place that is no number floats where it was")
        << QByteArray("FormMain.ToolBar2=1,0,x,y,400,26,350,22,nil\r\n") << design << 0 << true << false
        << QPoint(-1, -1);
}

void TestFramePos::load()
{
    QFETCH(QByteArray, pos);
    QFETCH(QRect, frame);
    QFETCH(int, state);
    QFETCH(bool, bar2Visible);
    QFETCH(bool, barsShareARow);
    QFETCH(QPoint, floatingAt);

    Fixture f(pos);
    TFormMain& w = *f.window;
    QCOMPARE(w.isMinimized(), state == 1);
    QCOMPARE(w.isMaximized(), state == 2);
    if (state == 1) {
        // The frame's size is first known when the window is shown normal.
        w.showNormal();
        QTRY_VERIFY(!w.isMinimized());
    }
    // A maximised window is left out here and measured at the end of the test, once it has been
    // restored and has its normal frame.
    if (state != 2)
        QCOMPARE(normalFrame(w), frame);
    QVERIFY(f.bar("ToolBar1")->isVisible());
    QCOMPARE(f.bar("ToolBar2")->isVisible(), bar2Visible);
    QVERIFY(!w.toolBar1Host()->isFloating());
    // Floating is a matter of docking and not of visibility, so it is checked for hidden bars too.
    QCOMPARE(w.toolBar2Host()->isFloating(), !floatingAt.isNull());
    QWidget* tool = w.toolBar2Host()->toolWindow();
    if (floatingAt.isNull()) {
        if (bar2Visible)
            QCOMPARE(f.bar("ToolBar2")->y() == f.bar("ToolBar1")->y(), barsShareARow);
    } else {
        QCOMPARE(tool->isVisible(), bar2Visible);
        // The position may settle a little after the window is shown, hence the retrying
        // comparison. Negative points are markers and not places to compare with.
        if (bar2Visible && floatingAt.x() >= 0)
            QTRY_COMPARE(tool->frameGeometry().topLeft(), floatingAt);
        if (floatingAt == QPoint(-2, -2))
            QTRY_VERIFY2(tool->screen()->availableGeometry().contains(tool->frameGeometry()),
                qPrintable(QDebug::toString(tool->frameGeometry())));
    }
    if (state == 2) {
        // Restoring a window started maximised brings back the stored rectangle.
        w.showNormal();
        QTRY_COMPARE(w.frameGeometry(), frame);
    }
}

// Entries that describe a placement the window can take come back byte for byte at close.
void TestFramePos::roundTrip_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");
    // An empty input writes no entry, so these rows show what a window left at its design
    // placement stores.
    QTest::newRow("first bar at its design place") << QByteArray("FormMain.ToolBar1") << QByteArray()
                                                   << QByteArray("1,1,2,11,118,22,118,22,ControlBar1");
    QTest::newRow("second bar at its design place") << QByteArray("FormMain.ToolBar2") << QByteArray()
                                                    << QByteArray("1,1,28,11,350,22,350,22,ControlBar1");
    // The design frame is 568 x 366 at (197,108), which stores right as 197 + 568 = 765 and bottom
    // as 108 + 366 = 474.
    QTest::newRow("design window bounds")
        << QByteArray("FormMain") << QByteArray() << QByteArray("197,108,765,474,197,108,197,108,0");
    QTest::newRow("normal window") << QByteArray("FormMain") << QByteArray("10,20,410,320,10,20,10,20,0")
                                   << QByteArray("10,20,410,320,10,20,10,20,0");
    QTest::newRow("maximised window keeps its normal rectangle") << QByteArray(
        "FormMain") << QByteArray("10,20,410,320,10,20,10,20,2") << QByteArray("10,20,410,320,10,20,10,20,2");
    QTest::newRow("minimised window stored with state 1")
        << QByteArray("FormMain") << QByteArray("10,20,410,320,10,20,10,20,1")
        << QByteArray("10,20,410,320,10,20,10,20,1");
    QTest::newRow("hidden bar stored hidden")
        << QByteArray("FormMain.ToolBar2") << QByteArray("0,1,28,11,350,22,350,22,ControlBar1")
        << QByteArray("0,1,28,11,350,22,350,22,ControlBar1");
    // The last two pairs of numbers come back as read, although they differ from the design sizes.
    QTest::newRow("recorded sizes kept")
        << QByteArray("FormMain.ToolBar2") << QByteArray("1,1,28,11,300,40,360,22,ControlBar1")
        << QByteArray("1,1,28,11,300,40,360,22,ControlBar1");
    // The unusable place is not written back: the bar is saved where it really docked, at top 28,
    // and with the name of its site.
    QTest::newRow("docked naming no site stored again docked")
        << QByteArray("FormMain.ToolBar2") << QByteArray("1,1,2,200,350,22,350,22,nil")
        << QByteArray("1,1,28,11,350,22,350,22,ControlBar1");
    QTest::newRow("floating bar") << QByteArray("FormMain.ToolBar2")
                                  << QByteArray("1,0,300,100,400,40,350,22,nil")
                                  << QByteArray("1,0,300,100,400,40,350,22,nil");
    QTest::newRow("hidden floating bar")
        << QByteArray("FormMain.ToolBar2") << QByteArray("0,0,300,100,400,26,350,22,nil")
        << QByteArray("0,0,300,100,400,26,350,22,nil");
    // The design rows lie at 2 and 28, which is 26 apart. Top 106 would be four rows below the
    // first, but empty rows in between are not kept and the bar comes back at 28.
    QTest::newRow("row past the last becomes the next row")
        << QByteArray("FormMain.ToolBar1") << QByteArray("1,1,106,11,118,22,118,22,ControlBar1")
        << QByteArray("1,1,28,11,118,22,118,22,ControlBar1");
}

void TestFramePos::roundTrip()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    Fixture f(in.isEmpty() ? QByteArray() : key + '=' + in + "\r\n");
    // Closing is what writes the entries, so the file must not be read before this.
    QVERIFY(f.window->close());
    QCOMPARE(f.entry(key), out);
}

// Stored rectangles the window cannot take as they are: grown to the window's minimum size, kept
// on the screen, and with numbers at the ends of the 32-bit range no arithmetic overflows (this
// test is also built with the undefined-behaviour sanitizer).
void TestFramePos::mendedOntoTheScreen_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("wholeArea"); // else the minimum size in the bottom-right corner
    // Taken from the screen at run time, so the corner rows fit whatever size it has. This needs
    // the application object that main() creates before the tests run.
    const QRect a = QGuiApplication::primaryScreen()->availableGeometry();
    const auto n = [](qint64 v) { return QByteArray::number(v); };
    // Describes a rectangle of 20 x 15 close to the corner. Growing it to the minimum size pushes
    // it over the edges, and moving it back leaves it flush with the corner.
    QTest::newRow("near the bottom-right corner, smaller than the window can be") << n(a.right() - 30) + ','
            + n(a.bottom() - 24) + ',' + n(a.right() - 10) + ',' + n(a.bottom() - 9)
            + ",0,0,0,0,0" << false;
    // The width would be 2147483647 + 2147483648 = 4294967295, more than a 32-bit int can hold.
    QTest::newRow("the whole 32-bit range")
        << QByteArray("-2147483648,-2147483648,2147483647,2147483647,0,0,0,0,0") << true;
    QTest::newRow("from the screen's corner to the end of the range")
        << QByteArray("0,0,2147483647,2147483647,-2147483648,-2147483648,2147483647,2147483647,2") << true;
    // Right lies below left and bottom below top, so the size comes out negative and is replaced
    // by the minimum size.
    QTest::newRow("inverted across the whole range")
        << QByteArray("2147483647,2147483647,-2147483648,-2147483648,0,0,0,0,0") << false;
    QTest::newRow("at the far end with no size")
        << QByteArray("2147483647,2147483647,2147483647,2147483647,0,0,0,0,0") << false;
}

void TestFramePos::mendedOntoTheScreen()
{
    QFETCH(QByteArray, entry);
    QFETCH(bool, wholeArea);
    Fixture f("FormMain=" + entry + "\r\n");
    TFormMain& w = *f.window;
    // One row starts maximised; its normal rectangle can be measured with a frame only after the
    // window is restored.
    w.showNormal();
    QTRY_VERIFY(!w.isMaximized());
    const QRect area = w.screen()->availableGeometry();
    const QRect frame = normalFrame(w);
    QVERIFY2(area.contains(frame), qPrintable(QDebug::toString(frame)));
    if (wholeArea) {
        QCOMPARE(frame, area);
    } else {
        // The minimum size applies to the window without its frame, whereas the corner is reached
        // by the frame, so the two checks use different rectangles.
        QCOMPARE(w.normalGeometry().size(), w.minimumSize());
        QCOMPARE(frame.bottomRight(), area.bottomRight());
    }
    // What is stored again is where the window is.
    QVERIFY(w.close());
    const QList<QByteArray> stored = FramePosValue::split(f.entry("FormMain"));
    // The stored right and bottom are left + width and top + height, one more than QRect::right()
    // and bottom() would give.
    QCOMPARE(stored.mid(0, 4),
        (QList<QByteArray> { QByteArray::number(frame.left()), QByteArray::number(frame.top()),
            QByteArray::number(frame.left() + frame.width()),
            QByteArray::number(frame.top() + frame.height()) }));
}

void TestFramePos::savedState_data()
{
    QTest::addColumn<QByteArray>("entry");
    // Uses the same numbers as the stored state: 0 restores, 1 minimises and 2 maximises.
    QTest::addColumn<int>("act");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("maximised after start")
        << QByteArray("10,20,410,320,10,20,10,20,0") << 2 << QByteArray("10,20,410,320,10,20,10,20,2");
    QTest::newRow("minimised after start")
        << QByteArray("10,20,410,320,10,20,10,20,0") << 1 << QByteArray("10,20,410,320,10,20,10,20,1");
    QTest::newRow("restored after a maximised start")
        << QByteArray("10,20,410,320,10,20,10,20,2") << 0 << QByteArray("10,20,410,320,10,20,10,20,0");
}

void TestFramePos::savedState()
{
    QFETCH(QByteArray, entry);
    QFETCH(int, act);
    QFETCH(QByteArray, saved);
    Fixture f("FormMain=" + entry + "\r\n");
    TFormMain& w = *f.window;
    if (act == 2)
        w.showMaximized();
    else if (act == 1)
        w.showMinimized();
    else
        w.showNormal();
    // The window system may apply the new state with a delay, so the test waits for it before
    // closing saves the state. Only the last field should differ from what was loaded.
    QTRY_COMPARE(w.isMaximized(), act == 2);
    QVERIFY(w.close());
    QCOMPARE(f.entry("FormMain"), saved);
}

void TestFramePos::hiddenBarUnchecksItsItem_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::newRow("docked") << QByteArray("0,1,28,11,350,22,350,22,ControlBar1");
    QTest::newRow("floating") << QByteArray("0,0,300,400,350,26,350,22,nil");
}

void TestFramePos::hiddenBarUnchecksItsItem()
{
    QFETCH(QByteArray, entry);
    Fixture f("FormMain.ToolBar2=" + entry + "\r\n");
    QMenu* option = nullptr;
    for (QAction* a : f.window->menuBar()->actions()) {
        if (a->text() == QStringLiteral("オプション(&O)"))
            option = a->menu();
    }
    QVERIFY(option);
    // The menu is never opened here, so the signal is sent by hand to let anything that updates
    // the items on opening run first.
    emit option->aboutToShow();
    for (QAction* a : option->actions()) {
        if (a->text() == QStringLiteral("アクションバーの表示(&A)"))
            QVERIFY(!a->isChecked());
        // The first bar has no entry and stays visible, so its item must keep its check while the
        // item of the second bar loses it.
        if (a->text() == QStringLiteral("ツールバーの表示(&T)"))
            QVERIFY(a->isChecked());
    }
}

void TestFramePos::dockedWidth_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("widened");
    QTest::newRow("narrower stored width ignored") << 40 << false;
    QTest::newRow("wider stored width taken") << 500 << true;
}

void TestFramePos::dockedWidth()
{
    QFETCH(int, stored);
    QFETCH(bool, widened);
    // The temporary fixture lives only for this statement, so its window is gone before the second
    // one opens.
    const int designWidth = Fixture().bar("ToolBar1")->width();
    // The stored width under test is the seventh field; the fifth stays at 118 in both rows.
    Fixture f("FormMain.ToolBar1=1,1,2,11,118,22," + QByteArray::number(stored) + ",22,ControlBar1\r\n");
    if (widened)
        QVERIFY(f.bar("ToolBar1")->width() >= stored);
    else
        QCOMPARE(f.bar("ToolBar1")->width(), designWidth);
    QVERIFY(f.window->close());
    // The stored number comes back even when it was not applied: a bar stored with 40 stays at its
    // design width on the screen and is still saved with 40.
    QCOMPARE(
        f.entry("FormMain.ToolBar1"), "1,1,2,11,118,22," + QByteArray::number(stored) + ",22,ControlBar1");
}

void TestFramePos::refusedWriteStopsTheSave()
{
    Fixture f("FormMain=10,20,410,320,10,20,10,20,0\r\n");
    const QByteArray before = f.settings.read();
    QVERIFY(QFile::setPermissions(f.settings.path(), QFileDevice::ReadOwner));
    try {
        // Called directly and not through close(), so that the exception reaches this test.
        f.window->FramePosMain->SaveFormPos();
        QFAIL("a refused write went unreported");
    } catch (const EError& e) {
        QCOMPARE(e.message(), QStringLiteral("%1 に書き込めません").arg(f.settings.path()));
    }
    // A refused save must leave the file byte for byte as it was, with no half-written section.
    QCOMPARE(f.settings.read(), before);
    QVERIFY(QFile::setPermissions(f.settings.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

void TestFramePos::writesBeforeTheSettings()
{
    Fixture f;
    QVERIFY(f.window->close());
    const QByteArray file = f.settings.read();
    // The placements form the first section of the file and [Version] follows straight after the
    // last bar, so they must be written before the other settings when the window closes.
    QVERIFY2(
        file.startsWith("[Pos]\r\nFormMain=197,108,765,474,197,108,197,108,0\r\nFormMain.ToolBar1="), file);
    QVERIFY(file.contains("\r\nFormMain.ToolBar2=1,1,28,11,350,22,350,22,ControlBar1\r\n[Version]\r\n"));
}

void TestFramePos::storeOtherThanTheFileIsRefused()
{
    QWidget form;
    TFramePos pos(&form);
    form.setObjectName(QStringLiteral("FormMain"));
    // With UseIni off the placement would belong to another store than the file. Reading and
    // saving both throw, while the key path can still be asked for.
    pos.UseIni = false;
    QVERIFY_THROWS_EXCEPTION(EFramePosError, pos.ReadPosValue(QStringLiteral("FormMain")));
    QVERIFY_THROWS_EXCEPTION(EFramePosError, pos.SaveFormPos());
    QCOMPARE(pos.RegKeyPath(), QStringLiteral("Software\\Orvex\\test_framepos"));
    // While KeyName is unset the path has two parts after Software; once set, the name alone takes
    // their place.
    pos.KeyName = QStringLiteral("Nibora");
    QCOMPARE(pos.RegKeyPath(), QStringLiteral("Software\\Nibora"));
}

void TestFramePos::ownerMustBeAWindow()
{
    QWidget form;
    auto* child = new QWidget(&form);
    QObject plain;
    // The first owner is a widget inside another widget and the second is no widget at all. Both
    // must be refused with the same message, already in the constructor.
    for (QObject* owner : { static_cast<QObject*>(child), &plain }) {
        try {
            TFramePos pos(owner);
            QFAIL("a non-window owner was taken");
        } catch (const EFramePosError& e) {
            QCOMPARE(e.message(), QStringLiteral("無効なクラス型キャスト"));
        }
    }
}

int main(int argc, char** argv)
{
    // Written out because the main window needs a TApplication, which must exist before any widget
    // or screen is used and must outlive the tests.
    TApplication app(argc, argv);
    TestFramePos test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_framepos.moc"
