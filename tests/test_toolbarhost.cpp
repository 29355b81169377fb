#include "tests/support/MainWindowFixture.h"
#include "tests/support/TempSettings.h"
#include "tests/support/WindowManager.h"
#include "ui/Application.h"
#include "ui/Main.h"
#include "ui/controls/ToolBarHost.h"

#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include <memory>

namespace {

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

struct Fixture : MainWindowFixture
{
    Fixture()
        : MainWindowFixture(closedPort())
    {
        create();
    }

    QAction* item(const char* name) const { return window->findChild<QAction*>(QString::fromLatin1(name)); }
    QMenu* optionMenu() const { return window->findChild<QMenu*>(QStringLiteral("MOption")); }
    // A place on the screen well below the main window, clear of its dock area.
    QPoint clearPlace() const { return window->frameGeometry().bottomLeft() + QPoint(40, 60); }
};

// A real drag with the left button, in steps that the program sees as they come.
bool drag(const QPoint& from, const QPoint& to)
{
    if (!WindowManager::moveTo(from.x(), from.y()))
        return false;
    QTest::qWait(30);
    if (!WindowManager::press(from.x(), from.y()))
        return false;
    QTest::qWait(30);
    for (int i = 1; i <= 10; ++i) {
        const QPoint at = from + (to - from) * i / 10;
        if (!WindowManager::moveTo(at.x(), at.y()))
            return false;
        QTest::qWait(30);
    }
    const bool released = WindowManager::release();
    QTest::qWait(30);
    return released;
}

// Opens "オプション(&O)" as a user would, so its items are marked as they are seen.
void openAndClose(QMenu* menu)
{
    menu->popup(QPoint(0, 0));
    QTRY_VERIFY(menu->isVisible());
    menu->hide();
}

} // namespace

class TestToolBarHost : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void designRows();
    void floatingBarClosedByItsCloseButton();
    void dockPlaces_data();
    void dockPlaces();
    void floatingWhileWindowHidden_data();
    void floatingWhileWindowHidden();
    void dragOutAndBack();
    void dropOnARow_data();
    void dropOnARow();
    void visibilityKeptAcrossMoves_data();
    void visibilityKeptAcrossMoves();
    void gripDoubleClickDocks();

private:
    WindowManager m_wm;
};

void TestToolBarHost::initTestCase()
{
    if (onX11())
        QVERIFY2(m_wm.start(), qPrintable(m_wm.error()));
}

void TestToolBarHost::designRows()
{
    Fixture f;
    QVERIFY(f.show());
    ToolBarHost* one = f.window->toolBar1Host();
    ToolBarHost* two = f.window->toolBar2Host();
    QVERIFY(!one->isFloating() && !two->isFloating());
    QCOMPARE(one->dockRow(), 0);
    QCOMPARE(two->dockRow(), 1);
    QCOMPARE(two->dockPosition().y() - one->dockPosition().y(), ToolBarHost::RowHeight);
    QVERIFY(one->isShown() && two->isShown());
}

void TestToolBarHost::floatingBarClosedByItsCloseButton()
{
    Fixture f;
    QVERIFY(f.show());
    ToolBarHost* host = f.window->toolBar2Host();
    host->setFloating({ f.clearPlace(), QSize() });
    QWidget* tool = host->toolWindow();
    QVERIFY(QTest::qWaitForWindowExposed(tool));
    QCOMPARE(tool->windowTitle(), QStringLiteral("アクションバー"));
    QVERIFY(host->bar()->isVisible());

    if (onX11()) {
        // The window manager's own close button, at the right end of the title bar, where the
        // X server has the frame once the program has stopped putting the window in place.
        WindowManager::Placement placed;
        QVERIFY(WindowManager::settled(tool->winId(), &placed));
        const int titleMiddle = (placed.frame.top() + placed.client.top()) / 2;
        QVERIFY(WindowManager::click(placed.frame.right() - 8, titleMiddle));
    } else {
        tool->close(); // what the close button asks for
    }
    QTRY_VERIFY(!tool->isVisible());
    QVERIFY(!host->bar()->isVisible());
    QVERIFY(!host->isShown());
    QVERIFY(host->isFloating());

    QAction* item2 = f.item("MToolBar2");
    QVERIFY(item2->isChecked()); // nothing told the item yet
    openAndClose(f.optionMenu());
    QVERIFY(!item2->isChecked());
    QVERIFY(f.item("MToolBar")->isChecked());

    item2->trigger();
    QVERIFY(item2->isChecked());
    QTRY_VERIFY(tool->isVisible());
    QVERIFY(host->bar()->isVisible());
    QVERIFY(host->isFloating());
    openAndClose(f.optionMenu());
    QVERIFY(item2->isChecked());
}

void TestToolBarHost::dockPlaces_data()
{
    QTest::addColumn<bool>("floatFirst");
    QTest::addColumn<QPoint>("place");
    QTest::addColumn<int>("row1");
    QTest::addColumn<int>("row2");
    QTest::newRow("second bar moved up beside the first") << false << QPoint(200, 0) << 0 << 0;
    QTest::newRow("floating bar docks back beside the first") << true << QPoint(200, 0) << 0 << 0;
    QTest::newRow("floating bar docks back to its own row")
        << true << QPoint(0, ToolBarHost::RowHeight) << 0 << 1;
    QTest::newRow("row past the last makes a new row")
        << false << QPoint(0, 5 * ToolBarHost::RowHeight) << 0 << 1;
}

void TestToolBarHost::dockPlaces()
{
    QFETCH(bool, floatFirst);
    QFETCH(QPoint, place);
    QFETCH(int, row1);
    QFETCH(int, row2);
    Fixture f;
    QVERIFY(f.show());
    ToolBarHost* one = f.window->toolBar1Host();
    ToolBarHost* two = f.window->toolBar2Host();
    if (floatFirst) {
        two->setFloating({ f.clearPlace(), QSize() });
        QTRY_VERIFY(two->toolWindow()->isVisible());
        QCOMPARE(one->dockRow(), 0);
    }
    two->dock(place);
    QVERIFY(!two->isFloating());
    QVERIFY(!two->toolWindow()->isVisible());
    QCOMPARE(two->bar()->parentWidget(), f.window.get());
    QTRY_VERIFY(two->bar()->isVisible());
    QTRY_COMPARE(one->dockRow(), row1);
    QTRY_COMPARE(two->dockRow(), row2);
    if (row1 == row2)
        QVERIFY(two->dockPosition().x() >= one->bar()->geometry().right());
    // The view below starts where the bars end.
    QTRY_VERIFY(f.window->centralWidget()->y() >= two->bar()->geometry().bottom());
}

void TestToolBarHost::floatingWhileWindowHidden_data()
{
    QTest::addColumn<bool>("shown");
    QTest::newRow("a floating bar appears with the window") << true;
    QTest::newRow("a hidden floating bar stays hidden") << false;
}

void TestToolBarHost::floatingWhileWindowHidden()
{
    QFETCH(bool, shown);
    // As a stored layout is put back while the window is created, before it shows.
    Fixture f;
    ToolBarHost* host = f.window->toolBar2Host();
    host->bar()->setVisible(shown);
    const QRect wanted(QPoint(700, 500), QSize());
    host->setFloating(wanted);
    QVERIFY(!host->toolWindow()->isVisible());
    QVERIFY(f.show());
    if (shown) {
        QVERIFY(QTest::qWaitForWindowExposed(host->toolWindow()));
        QTRY_COMPARE(host->floatingGeometry().topLeft(), wanted.topLeft());
        QCOMPARE(host->floatingGeometry().size(), host->bar()->size());
    } else {
        QTest::qWait(50);
        QVERIFY(!host->toolWindow()->isVisible());
    }
    QCOMPARE(host->isShown(), shown);
    openAndClose(f.optionMenu());
    QCOMPARE(f.item("MToolBar2")->isChecked(), shown);
}

void TestToolBarHost::dragOutAndBack()
{
    if (!onX11())
        QSKIP("real pointer drags need an X server");
    Fixture f;
    QVERIFY(f.show());
    ToolBarHost* host = f.window->toolBar2Host();
    QToolBar* bar = host->bar();
    QTRY_VERIFY(bar->isVisible());
    // Out by the bar's handle, at its left end.
    QVERIFY(drag(bar->mapToGlobal(QPoint(4, bar->height() / 2)), f.clearPlace()));
    QTRY_VERIFY(host->isFloating());
    QVERIFY(QTest::qWaitForWindowExposed(host->toolWindow()));
    QCOMPARE(f.window->toolBar1Host()->dockRow(), 0);

    // Back by the tool window's grip onto the first row, right of ToolBar1's buttons, once the
    // window manager has put the window where it followed the pointer to.
    WindowManager::Placement placed;
    QVERIFY(WindowManager::settled(host->toolWindow()->winId(), &placed));
    const QRect inside = placed.client;
    QVERIFY(drag(QPoint(inside.left() + 5, inside.center().y()), f.window->mapToGlobal(QPoint(250, 30))));
    QTRY_VERIFY(!host->isFloating());
    QTRY_VERIFY(bar->isVisible());
    QTRY_COMPARE(host->dockRow(), 0);
}

void TestToolBarHost::dropOnARow_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow("dropped on the first row, beside the first bar") << 0;
    QTest::newRow("dropped on the empty second row") << 1;
}

// A floating bar dragged by its grip and let go over a row of the top area docks in that row,
// the empty row below the last bar included; until it is let go it only follows the pointer.
void TestToolBarHost::dropOnARow()
{
    QFETCH(int, row);
    if (!onX11())
        QSKIP("real pointer drags need an X server");
    Fixture f;
    QVERIFY(f.show());
    ToolBarHost* one = f.window->toolBar1Host();
    ToolBarHost* host = f.window->toolBar2Host();
    host->setFloating({ f.clearPlace(), QSize() });
    QVERIFY(QTest::qWaitForWindowExposed(host->toolWindow()));
    // The top area now holds the first row only; the view starts right under it.
    QTRY_COMPARE(f.window->centralWidget()->y(), one->bar()->geometry().bottom() + 1);
    WindowManager::Placement placed;
    QVERIFY(WindowManager::settled(host->toolWindow()->winId(), &placed));
    const qreal ratio = host->toolWindow()->devicePixelRatio();
    const QPoint grip = QPoint(placed.client.left() + 5, placed.client.center().y());
    const int rowTop = one->bar()->y() + row * ToolBarHost::RowHeight;
    const QPoint target = f.window->mapToGlobal(QPoint(250, rowTop + ToolBarHost::RowHeight / 2)) * ratio;
    QVERIFY(drag(grip, target));
    QTRY_VERIFY(!host->isFloating());
    QTRY_VERIFY(host->bar()->isVisible());
    QTRY_COMPARE(host->dockRow(), row);
    QCOMPARE(one->dockRow(), 0);
    QTRY_VERIFY(f.window->centralWidget()->y() >= host->bar()->geometry().bottom());
}

void TestToolBarHost::visibilityKeptAcrossMoves_data()
{
    QTest::addColumn<bool>("shown");
    QTest::newRow("a shown bar stays shown floating and docked again") << true;
    QTest::newRow("a hidden bar floats hidden and docks hidden") << false;
}

void TestToolBarHost::visibilityKeptAcrossMoves()
{
    QFETCH(bool, shown);
    Fixture f;
    QVERIFY(f.show());
    ToolBarHost* host = f.window->toolBar2Host();
    QSignalSpy changes(host, &ToolBarHost::floatingChanged);
    host->bar()->setVisible(shown);
    host->setFloating({ f.clearPlace(), QSize() });
    host->setFloating({ f.clearPlace() + QPoint(10, 10), QSize() }); // moving while floating is no change
    QCOMPARE(host->isShown(), shown);
    QTRY_COMPARE(host->toolWindow()->isVisible(), shown);
    host->dock({ 0, ToolBarHost::RowHeight });
    QCOMPARE(host->isShown(), shown);
    QCOMPARE(host->bar()->isVisible(), shown);
    QVERIFY(!host->toolWindow()->isVisible());
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.at(0).at(0).toBool(), true);
    QCOMPARE(changes.at(1).at(0).toBool(), false);
    openAndClose(f.optionMenu());
    QCOMPARE(f.item("MToolBar2")->isChecked(), shown);
}

void TestToolBarHost::gripDoubleClickDocks()
{
    Fixture f;
    QVERIFY(f.show());
    ToolBarHost* host = f.window->toolBar2Host();
    host->setFloating({ f.clearPlace(), QSize() });
    QVERIFY(QTest::qWaitForWindowExposed(host->toolWindow()));
    QWidget* grip = host->toolWindow()->childAt(3, host->toolWindow()->height() / 2);
    QVERIFY(grip && grip != host->bar());
    QTest::mouseDClick(grip, Qt::LeftButton, {}, QPoint(3, 5));
    QTRY_VERIFY(!host->isFloating());
    QTRY_COMPARE(host->dockRow(), 1); // back to the row it left
}

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TestToolBarHost test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_toolbarhost.moc"
