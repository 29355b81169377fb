/*
 * Runs the main window under a real window manager on X11 and checks that its placement, and that
 * of its tool bars, survives being stored in the [Pos] section and read back. A case writes an
 * entry or leaves the section out, starts the window, changes its state and closes it. Closing
 * writes the entry, so entries are read only after close(). In the FormMain entry the first four
 * numbers are the normal frame's left, top, right and bottom, and the last is 0 for normal, 1 for
 * minimised or 2 for maximised.
 */
#include "core/IniFile.h"
#include "tests/support/TempSettings.h"
#include "tests/support/WindowManager.h"
#include "ui/Application.h"
#include "ui/Main.h"
#include "ui/controls/ToolBarHost.h"

#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <QWindow>

namespace {

// The destructor body runs before the members go, so the credential is removed while the window
// still exists. The window is declared last and is therefore destroyed before the settings whose
// paths it was given.
struct Fixture
{
    TempSettings settings;
    QString service = TempSettings::uniqueService();
    std::unique_ptr<TFormMain> window;

    ~Fixture() { CredentialStore(service).remove(); }

    // Can be called again on the same fixture to act as the next start of the program, since the
    // new window gets the same settings path. Gives false if the window is not exposed, or if no
    // frame arrives before the wait runs out.
    bool start()
    {
        window = std::make_unique<TFormMain>(ProgramPaths { settings.dir() + QStringLiteral("/nibora"),
            service, settings.path(), settings.dir() + QLatin1Char('/') });
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        // The manager's frame arrives after the window is mapped.
        return QTest::qWaitFor([&] { return window->frameGeometry() != window->geometry(); });
    }
    QToolBar* bar(const char* name) const { return window->findChild<QToolBar*>(QLatin1String(name)); }
    QByteArray entry(const QByteArray& key) const
    {
        return IniFile(settings.path()).readString("Pos", key, "(none)");
    }
};

} // namespace

class TestFramePosX11 : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void designBoundsOnFirstStart();
    void windowFitsTheScreen();
    void roundTripThroughCloseAndStart();
    void minimisedStartsMinimised();
    void cornerPlacementComesOnScreen();
    void maximisedCyclesKeepTheNormalRectangle();

private:
    // Shared by all the cases: as a member of the test object it outlives each Fixture, which is
    // local to its case.
    WindowManager m_wm;
};

void TestFramePosX11::initTestCase()
{
    // A skip or a failure in initTestCase() keeps all the other cases from running, so none of
    // them has to check for the window manager itself.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    // Frames, maximising and tool windows are the window manager's doing, which the offscreen
    // platform only imitates.
    QVERIFY2(m_wm.start(), qPrintable(m_wm.error()));
}

void TestFramePosX11::designBoundsOnFirstStart()
{
    Fixture f;
    QVERIFY(f.start());
    const QRect frame = f.window->frameGeometry();
    const QRect area = f.window->screen()->availableGeometry();
    // The exact corner can be asked for only where the work area holds the whole frame there. A
    // frame 800 wide at left 197 ends at pixel 996, so an area ending at 959 takes the other
    // branch, where lying inside the area is enough.
    if (area.contains(QRect(QPoint(197, 108), frame.size()))) {
        QCOMPARE(frame.topLeft(), QPoint(197, 108));
        QVERIFY(f.window->close());
        QVERIFY(f.entry("FormMain").startsWith("197,108,"));
    } else {
        QVERIFY(area.contains(frame));
        QVERIFY(f.window->close());
    }
    QCOMPARE(f.entry("FormMain.ToolBar1"), QByteArray("1,1,2,11,118,22,118,22,ControlBar1"));
}

// Run also at QT_SCALE_FACTOR=2, where the design bounds would put the window's right part off
// a 1280 by 1024 screen.
void TestFramePosX11::windowFitsTheScreen()
{
    Fixture f;
    // The stored frame is 600 by 400. On a 1280 by 1024 screen its right edge would be 220 pixels
    // outside and its bottom edge 76.
    f.settings.write("[Pos]\r\nFormMain=900,700,1500,1100,0,0,0,0,0\r\n");
    QVERIFY(f.start());
    const QRect area = f.window->screen()->availableGeometry();
    QTRY_VERIFY2(
        area.contains(f.window->frameGeometry()), qPrintable(QDebug::toString(f.window->frameGeometry())));
    QVERIFY(f.window->close());

    // Nothing is written to this fixture's settings, so the window falls back to its design
    // bounds.
    Fixture design;
    QVERIFY(design.start());
    QTRY_VERIFY2(area.contains(design.window->frameGeometry()),
        qPrintable(QDebug::toString(design.window->frameGeometry())));
}

void TestFramePosX11::roundTripThroughCloseAndStart()
{
    Fixture f;
    QVERIFY(f.start());
    TFormMain* w = f.window.get();
    w->move(50, 40);
    // move() places the frame's corner while resize() sets the size inside the frame, so the
    // corner is checked on frameGeometry() and the size on geometry().
    w->resize(420, 300);
    QTRY_COMPARE(w->frameGeometry().topLeft(), QPoint(50, 40));
    QTRY_COMPARE(w->geometry().size(), QSize(420, 300));
    // Taken before maximising, because afterwards frameGeometry() describes the maximised window.
    const QRect normal = w->frameGeometry();
    // ToolBar2 dragged out to float, as a user would leave it.
    ToolBarHost* host = w->toolBar2Host();
    host->setFloating(QRect(QPoint(100, 350), f.bar("ToolBar2")->size()));
    QTRY_COMPARE(host->toolWindow()->frameGeometry().topLeft(), QPoint(100, 350));
    const QSize floatingSize = f.bar("ToolBar2")->size();
    w->showMaximized();
    QTRY_VERIFY(w->isMaximized());
    // The maximised state can be reported before the new size arrives, so the width is waited for
    // as well.
    QTRY_VERIFY(w->geometry().width() > 420);
    QVERIFY(w->close());
    const QByteArray stored = f.entry("FormMain");
    // The floating bar's entry puts top before left, 350,100 for the point (100, 350), and then
    // its size. It ends in nil, where the docked ToolBar1 in designBoundsOnFirstStart() has
    // ControlBar1.
    QCOMPARE(f.entry("FormMain.ToolBar2"),
        "1,0,350,100," + QByteArray::number(floatingSize.width()) + ','
            + QByteArray::number(floatingSize.height()) + ",350,22,nil");
    // Right and bottom are stored as left plus width and top plus height, one more than
    // QRect::right() and bottom() give. The rectangle is the normal one although the window was
    // closed maximised, which the final 2 records.
    QCOMPARE(stored,
        QByteArray::number(normal.left()) + ',' + QByteArray::number(normal.top()) + ','
            + QByteArray::number(normal.left() + normal.width()) + ','
            + QByteArray::number(normal.top() + normal.height()) + ",50,40,50,40,2");

    QVERIFY(f.start());
    w = f.window.get();
    QTRY_VERIFY(w->isMaximized());
    host = w->toolBar2Host();
    QVERIFY(host->isFloating());
    QTRY_VERIFY(host->toolWindow()->isVisible());
    QTRY_COMPARE(host->toolWindow()->frameGeometry().topLeft(), QPoint(100, 350));
    QCOMPARE(f.bar("ToolBar2")->size(), floatingSize);
    QVERIFY(!w->toolBar1Host()->isFloating());
    w->showNormal();
    QTRY_VERIFY(!w->isMaximized());
    QTRY_COMPARE(w->frameGeometry(), normal);
    QVERIFY(w->close());
    // Only the state digit may differ after restoring, 2 becoming 0. The copy is needed because
    // replace() changes the array it is called on.
    QCOMPARE(f.entry("FormMain"), QByteArray(stored).replace(stored.size() - 1, 1, "0"));
}

void TestFramePosX11::minimisedStartsMinimised()
{
    Fixture f;
    f.settings.write("[Pos]\r\nFormMain=60,50,460,350,60,50,60,50,1\r\n");
    // Built by hand because start() waits for the window to be exposed, which does not happen
    // while it is iconic.
    f.window = std::make_unique<TFormMain>(ProgramPaths { f.settings.dir() + QStringLiteral("/nibora"),
        f.service, f.settings.path(), f.settings.dir() + QLatin1Char('/') });
    f.window->show();
    QTRY_VERIFY(f.window->isMinimized());
    // Iconic from the start: the window manager never showed it normal first.
    QVERIFY(!f.window->windowHandle()->isExposed());
    f.window->showNormal();
    // Shown by the manager, whose report of the first, iconic mapping can come after the
    // toolkit has already taken the window as normal.
    QTRY_VERIFY(f.window->windowHandle()->isExposed() && !f.window->isMinimized());
    // The stored 60,50,460,350 gives a width of 460 - 60 = 400 and a height of 350 - 50 = 300,
    // frame included.
    QTRY_COMPARE(f.window->frameGeometry(), QRect(60, 50, 400, 300));
    QVERIFY(f.window->close());
    QCOMPARE(f.entry("FormMain"), QByteArray("60,50,460,350,60,50,60,50,0"));

    // Started minimised and closed so, never shown normal.
    f.settings.write("[Pos]\r\nFormMain=60,50,460,350,60,50,60,50,1\r\n");
    // The entry had to be written again with a final 1, since the close above stored 0.
    f.window = std::make_unique<TFormMain>(ProgramPaths { f.settings.dir() + QStringLiteral("/nibora"),
        f.service, f.settings.path(), f.settings.dir() + QLatin1Char('/') });
    f.window->show();
    QTRY_VERIFY(f.window->isMinimized());
    QVERIFY(f.window->close());
    QCOMPARE(f.entry("FormMain"), QByteArray("60,50,460,350,60,50,60,50,1"));
}

// Near the bottom-right corner and smaller than the window can be: grown to its minimum size
// first, then the whole frame moved onto the screen, at the first start.
void TestFramePosX11::cornerPlacementComesOnScreen()
{
    Fixture f;
    f.settings.write("[Pos]\r\nFormMain=1250,1000,1270,1015,1250,1000,1250,1000,0\r\n");
    QVERIFY(f.start());
    const QRect area = f.window->screen()->availableGeometry();
    const qreal ratio = f.window->devicePixelRatio();
    // The manager's placement is in device pixels while Qt's area is in logical ones. At a ratio
    // of 2 an area of 640 by 512 becomes 1280 by 1024 before the two are compared.
    const QRect nativeArea(area.topLeft() * ratio, area.size() * ratio);
    WindowManager::Placement placed;
    QVERIFY(WindowManager::settled(f.window->winId(), &placed));
    QVERIFY2(nativeArea.contains(placed.frame), qPrintable(QDebug::toString(placed.frame)));
    QVERIFY(f.window->width() >= f.window->minimumSize().width());
    QVERIFY(f.window->height() >= f.window->minimumSize().height());
    QTRY_VERIFY2(
        area.contains(f.window->frameGeometry()), qPrintable(QDebug::toString(f.window->frameGeometry())));
    // Read once the frame has settled on the screen. The corrected corner is expected in all three
    // places of the entry, so nothing of the stored 1250,1000 may remain.
    const QRect shown = f.window->frameGeometry();
    QVERIFY(f.window->close());
    QCOMPARE(f.entry("FormMain"),
        QByteArray::number(shown.left()) + ',' + QByteArray::number(shown.top()) + ','
            + QByteArray::number(shown.left() + shown.width()) + ','
            + QByteArray::number(shown.top() + shown.height()) + ',' + QByteArray::number(shown.left()) + ','
            + QByteArray::number(shown.top()) + ',' + QByteArray::number(shown.left()) + ','
            + QByteArray::number(shown.top()) + ",0");
}

// Closed maximised, started, restored, maximised and closed again: the normal rectangle stays
// the stored one to the pixel, on the screen and in the entry, however many times.
void TestFramePosX11::maximisedCyclesKeepTheNormalRectangle()
{
    Fixture f;
    const QByteArray stored = "60,50,460,350,60,50,60,50,2";
    f.settings.write("[Pos]\r\nFormMain=" + stored + "\r\n");
    const QRect normal(60, 50, 400, 300);
    // Each start reads the entry left by the cycle before, so a shift of one pixel would be
    // carried along instead of being reset.
    for (int cycle = 1; cycle <= 3; ++cycle) {
        QVERIFY(f.start());
        TFormMain* w = f.window.get();
        QTRY_VERIFY(w->isMaximized());
        w->showNormal();
        QTRY_VERIFY(!w->isMaximized());
        WindowManager::Placement placed;
        QVERIFY(WindowManager::settled(w->winId(), &placed));
        // Scaled, a frame edge of an odd number of pixels falls between two logical pixels.
        const qreal ratio = w->devicePixelRatio();
        const QRect wanted(normal.topLeft() * ratio, normal.size() * ratio);
        const int slack = ratio == 1 ? 0 : 1;
        // Holds four signed edge differences, not real margins. At a ratio of 2 the wanted left
        // edge is 120, so 121 passes and 122 fails; at a ratio of 1 only 60 passes.
        const QMargins off(placed.frame.left() - wanted.left(), placed.frame.top() - wanted.top(),
            placed.frame.right() - wanted.right(), placed.frame.bottom() - wanted.bottom());
        QVERIFY2(std::abs(off.left()) <= slack && std::abs(off.top()) <= slack
                && std::abs(off.right()) <= slack && std::abs(off.bottom()) <= slack,
            qPrintable(QStringLiteral("cycle %1: %2").arg(cycle).arg(QDebug::toString(placed.frame))));
        QTRY_COMPARE(w->frameGeometry(), normal);
        w->showMaximized();
        QTRY_VERIFY(w->isMaximized());
        QTRY_VERIFY(w->geometry().width() > normal.width());
        QVERIFY(w->close());
        QCOMPARE(f.entry("FormMain"), stored);
    }
    // Started maximised and closed so, never shown normal.
    QVERIFY(f.start());
    // The last cycle left a final 2, so this window opens maximised. Its normal rectangle is never
    // on the screen, yet the entry must come out unchanged.
    QTRY_VERIFY(f.window->isMaximized());
    QTRY_VERIFY(f.window->geometry().width() > normal.width());
    QVERIFY(f.window->close());
    QCOMPARE(f.entry("FormMain"), stored);
}

// Written out instead of using QTEST_MAIN because the window runs under TApplication, which must
// exist before any widget is made.
int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TestFramePosX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_framepos_x11.moc"
