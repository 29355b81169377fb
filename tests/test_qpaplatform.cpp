/*
 * Checks which Qt platform string QpaPlatform::choose returns for a given session environment.
 * Each row of choose_data holds the four input values and the answer wanted, and Qt Test runs
 * choose once per row. Together the rows fix the rule: a non-empty answer needs a display, no
 * platform already asked for, and a sign of Wayland from either the socket or the session type.
 */
#include "app/QpaPlatform.h"

#include <QTest>

// Which window system the program asks Qt for, from the session's environment.
class TestQpaPlatform : public QObject
{
    Q_OBJECT
private slots:
    void choose_data();
    void choose();
};

void TestQpaPlatform::choose_data()
{
    // The << values in each row follow this column order, and QFETCH looks the columns up by these
    // names.
    QTest::addColumn<QByteArray>("qpaPlatform");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<QByteArray>("sessionType");
    QTest::addColumn<QByteArray>("chosen");

    // Qt tries the entries from left to right, so wayland is used only if xcb fails to load.
    const QByteArray xcb = "xcb;wayland";
    QTest::newRow("Wayland session with Xwayland")
        << QByteArray() << QByteArray(":0") << QByteArray("wayland-0") << QByteArray("wayland") << xcb;
    QTest::newRow("Wayland socket only, no session type")
        << QByteArray() << QByteArray(":1") << QByteArray("wayland-1") << QByteArray() << xcb;
    QTest::newRow("session type only")
        << QByteArray() << QByteArray(":0") << QByteArray() << QByteArray("wayland") << xcb;
    QTest::newRow("session type in capitals")
        << QByteArray() << QByteArray(":0") << QByteArray() << QByteArray("Wayland") << xcb;
    QTest::newRow("Wayland without Xwayland: native")
        << QByteArray() << QByteArray() << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray();
    QTest::newRow("X11 session") << QByteArray() << QByteArray(":0") << QByteArray() << QByteArray("x11")
                                 << QByteArray();
    QTest::newRow("X server, no session type")
        << QByteArray() << QByteArray(":99") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("asked for wayland") << QByteArray("wayland") << QByteArray(":0") << QByteArray("wayland-0")
                                       << QByteArray("wayland") << QByteArray();
    QTest::newRow("asked for offscreen") << QByteArray("offscreen") << QByteArray(":0")
                                         << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray();
    QTest::newRow("nothing at all") << QByteArray() << QByteArray() << QByteArray() << QByteArray()
                                    << QByteArray();
    // The socket alone is enough here, although the session type names something else.
    QTest::newRow("tty session with a Wayland socket")
        << QByteArray() << QByteArray(":0") << QByteArray("wayland-0") << QByteArray("tty") << xcb;
}

void TestQpaPlatform::choose()
{
    QFETCH(QByteArray, qpaPlatform);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(QByteArray, sessionType);
    QFETCH(QByteArray, chosen);
    // All four fields have the same type, so a swapped order would still compile.
    QCOMPARE(QpaPlatform::choose({ qpaPlatform, display, waylandDisplay, sessionType }), chosen);
}

// The guiless main creates no GUI application, so the test itself needs no display.
QTEST_GUILESS_MAIN(TestQpaPlatform)

#include "test_qpaplatform.moc"
