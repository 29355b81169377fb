/*
 * Drives the real main window with synthetic mouse, key and wheel events and checks what the user
 * would see or hear: hints, panel sizes, scrolling, zoom, accessible names and painted pixels.
 * Each test builds its own Fixture, so no window or settings state passes from one to the next.
 * Tests that need a page write it to the cache and then trigger the action that shows it, in that
 * order. What the event loop or the window system delivers later is awaited with the QTRY macros,
 * while directly sent events are compared at once. Painted results are judged by pixel darkness or
 * lightness in a grabbed image.
 */
#include "core/CachedPage.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/TempSettings.h"
#include "ui/Application.h"
#include "ui/Main.h"
#include "ui/controls/MemoOrvex.h"
#include "ui/controls/RadioMarkStyle.h"
#include "ui/controls/ToolBarHost.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>

#include <memory>

namespace {

// The window exists as soon as the fixture does but is not shown, so a test can still write cache
// files first or skip showing it. Whatever the window reads while it is created, such as the
// default locale, has to be set before the fixture is declared.
struct Fixture : MainWindowFixture
{
    Fixture()
        : MainWindowFixture(closedPort())
    {
        create();
    }
    // The design size: 572 pixels outside, whatever frame the platform draws.
    bool designSize()
    {
        // resize() takes the size without the frame, so the frame's share is taken off first: 580
        // outside for 572 inside means 8 pixels of frame, and 564 is asked for. The height of 362
        // is the inner height and is not corrected.
        window->resize(572 - (window->frameGeometry().width() - window->width()), 362);
        // A window manager may apply the size later. False means the width was not reached in
        // time, so callers wrap the call in QVERIFY.
        return QTest::qWaitFor([&] { return window->frameGeometry().width() == 572; });
    }
    // Direct children only, so labels nested inside other widgets of the bar do not shift the
    // indexes. The tests use 0, 1 and 2 as the panels from left to right.
    QList<QLabel*> panels() const
    {
        return window->statusBar()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    }
    // A cached page of n numbered lines, shown as the first page.
    void showLongPage(int n)
    {
        QByteArray body = "<PRE>\r\n";
        for (int i = 0; i < n; ++i)
            body += "line " + QByteArray::number(i) + "\r\n";
        // The file has to be there before the action is triggered. A failed write leaves this
        // helper early, and the page is then not shown.
        QVERIFY(writeCacheFile(0, body + "</PRE>\r\n"));
        window->ActionTW->trigger();
    }
};

} // namespace

// QTest runs the private slots in the order of their declaration. A slot ending in _data fills the
// table for the test of the same name, which then runs once for each row.
class TestMainChrome : public QObject
{
    Q_OBJECT
private slots:
    void buttonHintInPanelZero();
    void menuItemHintInPanelZero();
    void progressStaysUntilTheHintChanges();
    void noToolTips();
    void panelWidths();
    void fetchTimeReadable_data();
    void fetchTimeReadable();
    void speedButtons();
    void scrollKeysFromAnywhere_data();
    void scrollKeysFromAnywhere();
    void pagingKeysInTheView_data();
    void pagingKeysInTheView();
    void viewNamedAfterThePage_data();
    void viewNamedAfterThePage();
    void zoom_data();
    void zoom();
    void altShowsTheMenuFocus();
    void helpCommand();
    void radioItemShowsABullet();
    void screenshotLayout();
    void panelEdges();
};

void TestMainChrome::buttonHintInPanelZero()
{
    Fixture f;
    QVERIFY(f.show());
    QWidget* bar = f.window->viewButton(2)->parentWidget();
    // geometry() is in the parent's coordinates, so the button's centre is given as a point of the
    // bar and not of the button.
    QTest::mouseMove(bar, f.window->viewButton(2)->geometry().center());
    QTRY_COMPARE(f.window->panelText(0), QStringLiteral("関東の直前情報を表示します"));
    QTest::mouseMove(f.window->memo()->viewport(), QPoint(100, 100));
    QTRY_COMPARE(f.window->panelText(0), QString());

    // The same from a bar floating in its own tool window.
    f.window->toolBar2Host()->setFloating(
        { f.window->frameGeometry().bottomLeft() + QPoint(20, 40), QSize() });
    // The pointer can only enter a window that is on the screen. The hint then has to get from
    // this separate window to the main window's panel.
    QVERIFY(QTest::qWaitForWindowExposed(f.window->toolBar2Host()->toolWindow()));
    QTest::mouseMove(f.window->SpeedButton1, QPoint(10, 10));
    QTRY_COMPARE(f.window->panelText(0), QStringLiteral("直前情報を取得します"));
}

void TestMainChrome::menuItemHintInPanelZero()
{
    Fixture f;
    QVERIFY(f.show());
    // Dropped from the menu bar as a user opens it.
    auto* menu = f.window->findChild<QMenu*>(QStringLiteral("MOption"));
    QMenuBar* bar = f.window->menuBar();
    // actionGeometry() gives the title's rectangle within the menu bar, so its centre is where a
    // click opens this menu.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QAction* item = f.window->findChild<QAction*>(QStringLiteral("MToolBar2"));
    QTest::mouseMove(menu, menu->actionGeometry(item).center());
    QTRY_COMPARE(f.window->panelText(0), QStringLiteral("アクションバーの表示/非表示を切り換えます"));
    // The pointer goes straight from one item to another, so one hint must replace the other. This
    // action is also on ToolBar1, but its rectangle in the menu is used here.
    QAction* cfg = f.window->ActionCfg;
    QTest::mouseMove(menu, menu->actionGeometry(cfg).center());
    QTRY_COMPARE(f.window->panelText(0), QStringLiteral("環境設定を行います"));
    // Off the items: no item is highlighted, so no hint.
    QTest::mouseMove(menu, QPoint(menu->width() + 40, menu->height() + 40));
    QTRY_COMPARE(f.window->panelText(0), QString());
    menu->hide();
}

void TestMainChrome::progressStaysUntilTheHintChanges()
{
    Fixture f;
    QVERIFY(f.show());
    // Going onto a button and off it again makes the empty hint the last one received. The empty
    // hint sent below is then a repeat and not a change.
    QTest::mouseMove(f.window->SpeedButton1, QPoint(10, 10));
    QTRY_COMPARE(f.window->panelText(0), QStringLiteral("直前情報を取得します"));
    QTest::mouseMove(f.window->memo()->viewport(), QPoint(100, 100));
    QTRY_COMPARE(f.window->panelText(0), QString());
    // As a fetch run writes its progress: an empty hint again is no change.
    f.window->runHost().setStatusText(0, QStringLiteral("関西直前 を取得中"));
    // Qt passes a status tip event from the widget up through its parents until one handles it, so
    // the view is a fair starting point. sendEvent() returns after delivery, which is why the next
    // check does not wait.
    QStatusTipEvent again { QString() };
    QApplication::sendEvent(f.window->memo(), &again);
    QCOMPARE(f.window->panelText(0), QStringLiteral("関西直前 を取得中"));
    QTest::mouseMove(f.window->SpeedButton1, QPoint(10, 10));
    QTRY_COMPARE(f.window->panelText(0), QStringLiteral("直前情報を取得します"));
}

void TestMainChrome::noToolTips()
{
    Fixture f;
    QVERIFY(f.show());
    QList<QWidget*> targets { f.window->SpeedButton1, f.window->viewButton(4), f.window->menuBar() };
    // A tool button takes its tip from its action, and QAction falls back on its own text when no
    // tip is set. These buttons would therefore show tips without anyone having asked for them.
    for (QToolButton* button :
        f.window->findChild<QToolBar*>(QStringLiteral("ToolBar1"))->findChildren<QToolButton*>())
        targets << button;
    for (QWidget* target : targets) {
        // This is the event Qt sends once the pointer has rested on a widget. Sending it directly
        // spares the delay and does not depend on where the pointer is.
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), target->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(target, &help);
        QVERIFY2(!QToolTip::isVisible(), qPrintable(target->metaObject()->className()));
    }
}

void TestMainChrome::panelWidths()
{
    Fixture f;
    QVERIFY(f.show());
    QVERIFY(f.designSize());
    const auto panels = f.panels();
    QCOMPARE(panels.size(), 3);
    // The layout follows the resize through the event loop, hence the wait. 312 and 160 take 472
    // of the 572 outer pixels, which leaves at most 100 for the last panel, less the frame and the
    // gaps.
    QTRY_COMPARE(panels.at(0)->width(), 312);
    QCOMPARE(panels.at(1)->width(), 160);
    // The last panel goes to the bar's right edge, with room for the longest page name.
    QStatusBar* bar = f.window->statusBar();
    // QRect::right() is the last pixel inside, so a panel flush with the edge gives 1 here. The
    // limit of 4 allows up to 3 free pixels.
    QVERIFY(bar->width() - panels.at(2)->geometry().right() <= 4);
    QVERIFY(panels.at(2)->x() > panels.at(1)->geometry().right());
    const QString longest = QStringLiteral("ローカル直前");
    // contentsRect() leaves out the label's frame, and 2 more pixels are kept spare. The width is
    // measured in the panel's own font, so a font change is caught too.
    QVERIFY(
        panels.at(2)->fontMetrics().horizontalAdvance(longest) <= panels.at(2)->contentsRect().width() - 2);
}

void TestMainChrome::fetchTimeReadable_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("ja_JP: year first, 24-hour clock") << QStringLiteral("ja_JP");
    QTest::newRow("C: month name in the date") << QStringLiteral("C");
}

void TestMainChrome::fetchTimeReadable()
{
    QFETCH(QString, locale);
    // Set before the fixture, whose constructor creates the window. The default is put back right
    // after that, so later tests do not inherit this row's locale, and the text below names its
    // locale itself.
    QLocale::setDefault(QLocale(locale));
    Fixture f;
    QLocale::setDefault(QLocale::system());
    QVERIFY(f.show());
    QVERIFY(f.designSize());
    QLabel* panel = f.panels().at(1);
    QTRY_COMPARE(panel->width(), 160);
    // Which month name is widest depends on the font, so all twelve are measured. Day 28 and
    // 23:58:58 give two digits in each of those fields.
    for (int month = 1; month <= 12; ++month) {
        const QString text = QStringLiteral("取得日時 : ")
            + CachedPage::fetchTimeText(
                QDateTime(QDate(2026, month, 28), QTime(23, 58, 58)), QLocale(locale));
        QVERIFY2(
            panel->fontMetrics().horizontalAdvance(text) <= panel->contentsRect().width() - panel->indent(),
            qPrintable(text));
    }
}

void TestMainChrome::speedButtons()
{
    Fixture f;
    QVERIFY(f.show());
    const QList<QToolButton*> buttons { f.window->SpeedButton1, f.window->SpeedButton2,
        f.window->viewButton(0), f.window->viewButton(1), f.window->viewButton(2), f.window->viewButton(3),
        f.window->viewButton(4) };
    // The buttons stand without gaps, so each left edge below is the sum of the widths before it:
    // six times 48 is 288 for the last one, which ends at 344.
    const int widths[] = { 48, 48, 48, 48, 48, 48, 56 };
    const int lefts[] = { 0, 48, 96, 144, 192, 240, 288 };
    for (int i = 0; i < buttons.size(); ++i) {
        QCOMPARE(buttons[i]->size(), QSize(widths[i], 22));
        // Measured from the first button, so the place where the row itself begins does not
        // matter.
        QCOMPARE(buttons[i]->x() - buttons[0]->x(), lefts[i]);
        // One face and size for every caption: 取得 was larger and heavier than the page buttons.
        QCOMPARE(buttons[i]->font().pixelSize(), 12);
        // QFontInfo names the family really used after font matching, where QFont would only
        // repeat the request. Button 2, the first page button, is the reference for the others.
        QCOMPARE(QFontInfo(buttons[i]->font()).family(), QFontInfo(buttons[2]->font()).family());
        QCOMPARE(buttons[i]->font().weight(), buttons[2]->font().weight());
    }
    // A native menu bar is drawn by the platform and not by Qt inside the window. Other tests
    // click on the bar and look for its pixels in the window's image.
    QVERIFY(!f.window->menuBar()->isNativeMenuBar());

    // ToolBar1: save, print, settings, about, exit, 23 pixels apart.
    QToolBar* one = f.window->findChild<QToolBar*>(QStringLiteral("ToolBar1"));
    const QList<QAction*> commands { f.window->ActionSave, f.window->ActionPrint, f.window->ActionCfg,
        f.window->ActionAbout, f.window->ActionExit };
    const QWidget* first = one->widgetForAction(commands[0]);
    for (int i = 0; i < commands.size(); ++i) {
        // widgetForAction() gives null for an action that is not on the bar. In round 0 this is
        // the same widget as first, so the check below also covers first before it is used.
        const QWidget* button = one->widgetForAction(commands[i]);
        QVERIFY(button);
        // The buttons are 23 pixels wide and must start at 0, 23, 46, 69 and 92, so a separator or
        // any spacing between them fails.
        QCOMPARE(button->x() - first->x(), 23 * i);
        QCOMPARE(button->size(), QSize(23, 22));
    }
}

void TestMainChrome::scrollKeysFromAnywhere_data()
{
    // Key and modifiers travel through the table as int and are cast back to their Qt types in the
    // test.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // Any other word, here "stays", reaches the last branch of the test, which expects the
    // position unchanged.
    QTest::addColumn<QString>("expect"); // "down", "up", "top", "bottom"
    QTest::newRow("PageDown scrolls a page down") << int(Qt::Key_PageDown) << int(Qt::NoModifier) << "down";
    QTest::newRow("PageUp scrolls a page up") << int(Qt::Key_PageUp) << int(Qt::NoModifier) << "up";
    QTest::newRow("Ctrl+Home goes to the top") << int(Qt::Key_Home) << int(Qt::ControlModifier) << "top";
    QTest::newRow("Ctrl+End goes to the bottom") << int(Qt::Key_End) << int(Qt::ControlModifier) << "bottom";
    // With NumLock off keypad 9, 3, 7 and 1 are a screen reader's review keys: left to it.
    QTest::newRow("keypad PageDown is not taken")
        << int(Qt::Key_PageDown) << int(Qt::KeypadModifier) << "stays";
    QTest::newRow("keypad PageUp is not taken") << int(Qt::Key_PageUp) << int(Qt::KeypadModifier) << "stays";
    QTest::newRow("Ctrl with keypad Home is not taken")
        << int(Qt::Key_Home) << int(Qt::ControlModifier | Qt::KeypadModifier) << "stays";
    QTest::newRow("Ctrl with keypad End is not taken")
        << int(Qt::Key_End) << int(Qt::ControlModifier | Qt::KeypadModifier) << "stays";
}

void TestMainChrome::scrollKeysFromAnywhere()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, expect);
    Fixture f;
    QVERIFY(f.show());
    f.showLongPage(400);
    QScrollBar* scroll = f.window->memo()->verticalScrollBar();
    // Waits until the page is laid out and long enough to move a full page either way from the
    // middle. With a maximum of 370 and a page step of 30 the start is 185, and the targets 215
    // and 155 are not cut off at an end.
    QTRY_VERIFY(scroll->maximum() > 2 * scroll->pageStep());
    scroll->setValue(scroll->maximum() / 2);
    const int before = scroll->value();
    // The Tab key does not lead to the view, so the scroll keys must work without the focus being
    // there.
    QVERIFY(!(f.window->memo()->focusPolicy() & Qt::TabFocus));
    // The keys reach the view while focus sits elsewhere in the window.
    f.window->activateWindow();
    f.window->SpeedButton1->setFocus();
    QTRY_VERIFY(f.window->isActiveWindow());
    QTest::keyClick(f.window->SpeedButton1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (expect == "down")
        QCOMPARE(scroll->value(), before + scroll->pageStep());
    else if (expect == "up")
        QCOMPARE(scroll->value(), before - scroll->pageStep());
    else if (expect == "top")
        QCOMPARE(scroll->value(), 0);
    else if (expect == "bottom")
        QCOMPARE(scroll->value(), scroll->maximum());
    else
        QCOMPARE(scroll->value(), before);
}

void TestMainChrome::pagingKeysInTheView_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("line"); // where the caret goes from line 100; -1 for the last line
    QTest::newRow("PageDown moves the caret a page") << int(Qt::Key_PageDown) << int(Qt::NoModifier) << 100;
    QTest::newRow("PageUp moves it a page back") << int(Qt::Key_PageUp) << int(Qt::NoModifier) << 100;
    QTest::newRow("Ctrl+Home to the first line") << int(Qt::Key_Home) << int(Qt::ControlModifier) << 0;
    QTest::newRow("Ctrl+End to the last line") << int(Qt::Key_End) << int(Qt::ControlModifier) << -1;
    // With the focus outside the view this same key is left alone, as scrollKeysFromAnywhere()
    // checks.
    QTest::newRow("keypad PageDown as a key of the view")
        << int(Qt::Key_PageDown) << int(Qt::KeypadModifier) << 100;
}

void TestMainChrome::pagingKeysInTheView()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, line);
    Fixture f;
    QVERIFY(f.show());
    f.showLongPage(400);
    TMemoOrvex* memo = f.window->memo();
    f.window->activateWindow();
    QTRY_VERIFY(f.window->isActiveWindow());
    memo->setFocus();
    QTRY_VERIFY(memo->hasFocus());
    memo->selectInLine(100, 2, 2);
    const int page = memo->textRect().height() / QFontMetrics(memo->font()).lineSpacing();
    // 399 is the last of the 400 lines, counted from 0.
    const int expected = line < 0 ? 399
        : line == 100             ? (key == Qt::Key_PageUp ? 100 - page : 100 + page)
                                  : line;
    // While the view has the focus the keys move its caret, and the view follows it.
    QTest::keyClick(memo, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(memo->selection().second.line, qsizetype(expected));
    // Both ends of the selection are equal, so the key moved the caret without selecting any text.
    QCOMPARE(memo->selection().first, memo->selection().second);
    // The accessibility interface reports the caret in screen coordinates, hence the mapping back
    // below. A caret that moved while the view stayed put would lie outside the viewport.
    const QRect caret = QAccessible::queryAccessibleInterface(memo)->textInterface()->characterRect(
        QAccessible::queryAccessibleInterface(memo)->textInterface()->cursorPosition());
    QVERIFY(memo->viewport()->rect().contains(memo->viewport()->mapFromGlobal(caret.center())));
}

void TestMainChrome::viewNamedAfterThePage_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("name");
    QTest::newRow("関西直前") << 0 << QStringLiteral("関西直前");
    QTest::newRow("関西パドック") << 1 << QStringLiteral("関西パドック");
    QTest::newRow("ローカル直前") << 4 << QStringLiteral("ローカル直前");
}

void TestMainChrome::viewNamedAfterThePage()
{
    QFETCH(int, page);
    QFETCH(QString, name);
    Fixture f;
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(f.window->memo());
    QVERIFY(view);
    // Both pages need a cache file, as page 2 is shown before the one under test.
    for (const int shown : { 2, page })
        QVERIFY(f.writeCacheFile(shown, "<PRE>\r\nline\r\n</PRE>\r\n"));
    // Going by way of page 2 makes the name change. Otherwise the row for page 0 could pass on a
    // name the view already had at the start.
    f.window->viewAction(2)->trigger();
    f.window->viewAction(page)->trigger();
    QCOMPARE(view->text(QAccessible::Name), name);
}

void TestMainChrome::zoom_data()
{
    QTest::addColumn<QString>("steps"); // keys, "wheel N" with Ctrl, "plain wheel N", "chosen N" px
    QTest::addColumn<int>("pixels");
    // Pixels and written points belong together in each row: pixels times 72 / 96, with halves
    // rounded up. 14 gives 10.5 and so 11, 10 gives 7.5 and so 8, and 20 gives 15. One zoom step
    // is two pixels: 12, 14, 16.
    QTest::addColumn<QByteArray>("written");
    // The settings give 9 points, 12 px at 96 dpi; 10 points would be 12 px again.
    QTest::newRow("Ctrl++ one step larger") << "Ctrl++" << 14 << QByteArray("Size=11");
    QTest::newRow("Ctrl++ twice") << "Ctrl++, Ctrl++" << 16 << QByteArray("Size=12");
    QTest::newRow("Ctrl+- one step smaller") << "Ctrl+-" << 10 << QByteArray("Size=8");
    QTest::newRow("Ctrl+0 back to the settings' size")
        << "Ctrl++, Ctrl++, Ctrl+0" << 12 << QByteArray("Size=9");
    QTest::newRow("Ctrl and the wheel up") << "wheel 120" << 14 << QByteArray("Size=11");
    // 120 is one notch of a common wheel, so these are two steps down: 12, 10, 8.
    QTest::newRow("Ctrl and the wheel down") << "wheel -120, wheel -120" << 8 << QByteArray("Size=6");
    // Neither event is a full notch, so the first 60 has to be kept until the second makes it 120.
    QTest::newRow("half notches add up to a step") << "wheel 60, wheel 60" << 14 << QByteArray("Size=11");
    QTest::newRow("the wheel alone does not zoom") << "plain wheel -120" << 12 << QByteArray("Size=9");
    QTest::newRow("Ctrl+0 goes back to a size chosen in the font chooser")
        << "chosen 20, Ctrl++, Ctrl+0" << 20 << QByteArray("Size=15");
}

void TestMainChrome::zoom()
{
    QFETCH(QString, steps);
    QFETCH(int, pixels);
    QFETCH(QByteArray, written);
    Fixture f;
    QVERIFY(f.show());
    f.showLongPage(50);
    f.window->activateWindow();
    QTRY_VERIFY(f.window->isActiveWindow());
    TMemoOrvex* memo = f.window->memo();
    // The rows count their steps from 12 pixels, so a different start is reported here and not as
    // a wrong zoom.
    QCOMPARE(memo->font().pixelSize(), 12);
    for (const QString& step : steps.split(QStringLiteral(", "))) {
        // The first word "chosen" sets a font, a nonzero number as the last word makes a wheel
        // event, and anything else is a key sequence. "Ctrl+0" is not a number as a whole, so
        // toInt() gives 0 and it is taken as keys.
        const QStringList words = step.split(QLatin1Char(' '));
        if (words.first() == QLatin1String("chosen")) {
            // Set on the view from outside the zoom, so this size becomes the one Ctrl+0 returns
            // to: 20, then 22, then 20 again and not the 12 of the settings.
            QFont chosen = memo->font();
            chosen.setPixelSize(words.at(1).toInt());
            memo->setFont(chosen);
        } else if (words.last().toInt() != 0) {
            const QPointF at = memo->viewport()->rect().center();
            QWheelEvent wheel(at, memo->viewport()->mapToGlobal(at), QPoint(),
                QPoint(0, words.last().toInt()), Qt::NoButton,
                words.first() == QLatin1String("plain") ? Qt::NoModifier : Qt::ControlModifier,
                Qt::NoScrollPhase, false);
            QApplication::sendEvent(memo->viewport(), &wheel);
        } else {
            const QKeyCombination key = QKeySequence(step)[0];
            // Sent to the window and not to the view, so the zoom keys have to work at window
            // level.
            QTest::keyClick(f.window.get(), key.key(), key.keyboardModifiers());
        }
    }
    QCOMPARE(memo->font().pixelSize(), pixels);
    // The zoomed size is the one the next start shows.
    QVERIFY(f.window->close());
    // The line ends on both sides make this a match of the whole line, so "Size=9" is not found in
    // "Size=90" or behind a longer key name.
    QVERIFY2(f.settings.read().contains("\r\n" + written + "\r\n"), f.settings.read().constData());
}

void TestMainChrome::altShowsTheMenuFocus()
{
    Fixture f;
    QVERIFY(f.show());
    f.window->activateWindow();
    QTRY_VERIFY(f.window->isActiveWindow());
    // Alt pressed and released with no other key in between is what moves the focus to the menu
    // bar.
    QTest::keyPress(f.window.get(), Qt::Key_Alt, Qt::AltModifier);
    QTest::keyRelease(f.window.get(), Qt::Key_Alt);
    QTRY_VERIFY(f.window->menuBar()->activeAction() != nullptr);
    QCOMPARE(f.window->menuBar()->activeAction()->text(), QStringLiteral("ファイル(&F)"));
    // The first title is only highlighted. Its menu stays closed until another key opens it.
    QVERIFY(!f.window->menuBar()->activeAction()->menu()->isVisible());
}

void TestMainChrome::helpCommand()
{
    Fixture f;
    QCOMPARE(f.window->helpFile(), f.settings.dir() + QStringLiteral("/nibora.hlp"));
    QVERIFY(!f.window->ActionContent->isVisible());
    // Shown nowhere: no visible menu item and no button carries it.
    for (QMenu* menu : f.window->findChildren<QMenu*>())
        for (QAction* item : menu->actions())
            QVERIFY(item != f.window->ActionContent || !item->isVisible());
    // Tool buttons are checked by their default action, the one a click on them triggers.
    for (QToolButton* button : f.window->findChildren<QToolButton*>())
        QVERIFY(button->defaultAction() != f.window->ActionContent);
    f.window->ActionContent->trigger(); // does nothing, raises nothing
}

namespace {

// Darkest channel value at a point: low where text or a mark is drawn on the light menu.
int darkness(const QImage& image, const QPoint& at)
{
    const QColor c = image.pixelColor(at);
    // White gives 0 and black 255. A strong colour counts as dark too: pure red has two channels
    // at 0 and also gives 255, so coloured images are found as well as text.
    return 255 - std::min({ c.red(), c.green(), c.blue() });
}

bool hasInk(const QImage& image, const QRect& area)
{
    // QRect's bottom and right are the last row and column inside, hence <=. The area must lie
    // within the image, because a pixel outside it has no valid colour to judge.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (darkness(image, QPoint(x, y)) > 128)
                return true;
    return false;
}

} // namespace

void TestMainChrome::radioItemShowsABullet()
{
    Fixture f;
    QVERIFY(f.show());
    f.showLongPage(3);
    QVERIFY(f.window->ActionTW->isChecked());
    auto* menu = f.window->findChild<QMenu*>(QStringLiteral("MShow"));
    menu->popup(f.window->mapToGlobal(QPoint(150, 20)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    // grab() has the menu paint itself into the image, so nothing lying over it on the screen can
    // get in.
    const QImage image = menu->grab().toImage();
    menu->hide();
    // Left of each item's image, where the bullet goes.
    const auto bulletArea = [&](int index) {
        const QRect item = menu->actionGeometry(menu->actions().at(index));
        // Seven rows around the item's middle: a centre at 30 covers 27 to 33. Starting 4 pixels
        // in keeps the item's left edge out of the area.
        return QRect(item.left() + 4, item.center().y() - 3, RadioMarkStyle::BulletRoom + 2, 7);
    };
    QVERIFY2(hasInk(image, bulletArea(0)), "no mark beside the checked 関西直前");
    // The unchecked neighbour is the counter-check: ink here would mean that the area catches
    // something other than the bullet.
    QVERIFY2(!hasInk(image, bulletArea(1)), "a mark beside the unchecked 関西パドック");
}

void TestMainChrome::screenshotLayout()
{
    Fixture f;
    QVERIFY(f.show());
    QVERIFY(f.designSize());
    f.showLongPage(40);
    QTest::qWait(100);
    // On X what the server shows, offscreen what the window paints.
    const QImage shot = QGuiApplication::platformName() == QLatin1String("xcb")
        ? f.window->screen()->grabWindow(0).toImage()
        : f.window->grab().toImage();
    // A screen image holds the window at its screen position, while a grab of the window starts at
    // the window's own corner.
    const QPoint origin = QGuiApplication::platformName() == QLatin1String("xcb")
        ? f.window->mapToGlobal(QPoint())
        : QPoint();
    // Beside the test program, for a person to look at.
    shot.save(QCoreApplication::applicationDirPath()
        + QStringLiteral("/mainchrome_%1.png").arg(QGuiApplication::platformName()));
    // Turns a widget's rectangle into one of the image: with the window at 100,50 on the screen, a
    // widget at 10,20 in it is looked for at 110,70.
    const auto on
        = [&](const QWidget* w) { return QRect(w->mapTo(f.window.get(), QPoint()) + origin, w->size()); };

    QMenuBar* menuBar = f.window->menuBar();
    QToolBar* one = f.window->findChild<QToolBar*>(QStringLiteral("ToolBar1"));
    QToolBar* two = f.window->findChild<QToolBar*>(QStringLiteral("ToolBar2"));
    TMemoOrvex* view = f.window->memo();
    QStatusBar* status = f.window->statusBar();
    const auto panels = f.panels();

    // Top to bottom: menu bar, the two tool-bar rows, the view, the status bar.
    QVERIFY(menuBar->geometry().bottom() < one->geometry().top());
    // Measured from top to top, so the second row starts exactly one row height below the first,
    // with neither gap nor overlap.
    QCOMPARE(two->geometry().top() - one->geometry().top(), ToolBarHost::RowHeight);
    // The view shares the central area with the find bar under it: compared in window coordinates.
    const QRect viewInWindow(view->mapTo(f.window.get(), QPoint()), view->size());
    QVERIFY(two->geometry().bottom() < viewInWindow.top());
    QVERIFY(viewInWindow.bottom() < status->geometry().top());
    QCOMPARE(status->geometry().bottom(), f.window->height() - 1);
    QVERIFY(panels.at(0)->geometry().right() < panels.at(1)->x());
    QVERIFY(panels.at(1)->geometry().right() < panels.at(2)->x());

    // Each part shows something: captions, images, text.
    QVERIFY(hasInk(shot, on(menuBar).adjusted(2, 2, -2, -2)));
    QVERIFY(hasInk(shot, on(one)));
    QVERIFY(hasInk(shot, on(f.window->SpeedButton1)));
    QVERIFY(hasInk(shot, on(view->viewport()).adjusted(0, 0, 0, -view->viewport()->height() / 2)));
    // Panel 0 is left out because it is empty while no hint is shown. The other two have text once
    // a page is shown.
    QVERIFY(hasInk(shot, on(panels.at(1))));
    QVERIFY(hasInk(shot, on(panels.at(2))));
}

// Each panel sunken, as a status-bar panel is drawn on the platform the design comes from: a
// shadow along its top and left, a highlight along its bottom and right, and the bar's face
// between two panels, so the three read apart.
void TestMainChrome::panelEdges()
{
    Fixture f;
    QVERIFY(f.show());
    QVERIFY(f.designSize());
    const auto panels = f.panels();
    QTRY_COMPARE(panels.at(0)->width(), 312);
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    const auto lightness
        = [](const QImage& image, const QPoint& at) { return image.pixelColor(at).lightness(); };
    // Written by the check below at each failed reading, so the message after the time limit gives
    // the values last seen.
    QString fault;
    // On X11 the screen is read until the window has been drawn there.
    const auto edgesShown = [&] {
        const QImage shot = x11 ? f.window->screen()->grabWindow(0).toImage() : f.window->grab().toImage();
        const QPoint origin = x11 ? f.window->mapToGlobal(QPoint()) : QPoint();
        // Widgets count in logical pixels and the image in device pixels. At a ratio of 2 the
        // point 10,5 is read at 20,10.
        const qreal ratio = x11 ? f.window->devicePixelRatio() : shot.devicePixelRatio();
        const auto at = [&](const QLabel* panel, QPoint p) {
            return ((panel->mapTo(f.window.get(), p) + origin) * ratio);
        };
        for (int i = 0; i < 3; ++i) {
            const QLabel* panel = panels.at(i);
            const QRect r = panel->rect();
            const int middleY = r.center().y();
            // The face is read one pixel in from the left, just inside the shadow line at 0, at
            // the height where the left and right edges are read.
            const int face = lightness(shot, at(panel, QPoint(1, middleY)));
            const int top = lightness(shot, at(panel, QPoint(r.center().x(), 0)));
            const int left = lightness(shot, at(panel, QPoint(0, middleY)));
            const int bottom = lightness(shot, at(panel, QPoint(r.center().x(), r.bottom())));
            const int right = lightness(shot, at(panel, QPoint(r.right(), middleY)));
            // With a face of 240 the shadow may be at most 210, and the highlight must be at least
            // 30 above the shadow. A shadow of 160 with a highlight of 255 passes, while a flat
            // panel with 240 everywhere fails.
            if (top > face - 30 || left > face - 30 || bottom < top + 30 || right < left + 30) {
                fault = QStringLiteral("panel %1: face %2, top %3, left %4, bottom %5, right %6")
                            .arg(i)
                            .arg(face)
                            .arg(top)
                            .arg(left)
                            .arg(bottom)
                            .arg(right);
                return false;
            }
        }
        // Between two panels, the bar's own face.
        const QPoint gap = at(panels.at(0), QPoint(panels.at(0)->width(), panels.at(0)->height() / 2));
        const int between = lightness(shot, gap);
        const int edge = lightness(shot, at(panels.at(1), QPoint(0, panels.at(1)->height() / 2)));
        if (between < edge + 30) {
            fault = QStringLiteral("no face between panels 0 and 1: %1 beside %2").arg(between).arg(edge);
            return false;
        }
        return true;
    };
    QTRY_VERIFY2(edgesShown(), qPrintable(fault));
}

int main(int argc, char** argv)
{
    // The program's own application class takes the place of the plain QApplication that
    // QTEST_MAIN would create. It has to exist before any test creates a widget.
    TApplication app(argc, argv);
    TestMainChrome test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_mainchrome.moc"
