#include "core/CredentialStore.h"
#include "core/IniFile.h"
#include "tests/support/TempSettings.h"
#include "ui/Application.h"
#include "ui/Main.h"

#include <QTest>
#include <QWindow>

// The window's size and maximised state through a close and a start in a Wayland session, run
// once natively and once on Xwayland (tests/support/wayland-test starts the compositor).
// Places are the compositor's on Wayland, so only the stored ones are compared there.
class TestWaylandLayout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sizeAndMaximisedThroughCloseAndStart();
};

namespace {

struct Fixture
{
    TempSettings settings;
    QString service = TempSettings::uniqueService();
    std::unique_ptr<TFormMain> window;

    ~Fixture()
    {
        window.reset();
        CredentialStore(service).remove();
    }
    bool start()
    {
        window = std::make_unique<TFormMain>(ProgramPaths { settings.dir() + QStringLiteral("/nibora"),
            service, settings.path(), settings.dir() + QLatin1Char('/') });
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }
    QByteArray entry() const { return IniFile(settings.path()).readString("Pos", "FormMain", "(none)"); }
};

// Width, height and state of a "FormMain" entry.
QList<int> sizeAndState(const QByteArray& entry)
{
    const QList<QByteArray> f = entry.split(',');
    if (f.size() != 9)
        return {};
    return { f[2].toInt() - f[0].toInt(), f[3].toInt() - f[1].toInt(), f[8].toInt() };
}

} // namespace

void TestWaylandLayout::initTestCase()
{
    const QByteArray expected = qgetenv("NIBORA_EXPECT_PLATFORM");
    QVERIFY2(!expected.isEmpty(), "run by tests/support/wayland-test");
    QCOMPARE(QGuiApplication::platformName().toLatin1(), expected);
}

void TestWaylandLayout::sizeAndMaximisedThroughCloseAndStart()
{
    Fixture f;
    f.settings.write("[Pos]\r\nFormMain=120,90,760,570,120,90,120,90,0\r\n");
    QVERIFY(f.start());
    TFormMain* w = f.window.get();
    const QSize client = w->size();
    QVERIFY(w->close());
    QCOMPARE(sizeAndState(f.entry()), (QList<int> { 640, 480, 0 }));
    // A Wayland client never learns where it is: the place stored (on X, say) is kept as it was.
    const bool wayland = QGuiApplication::platformName() == QLatin1String("wayland");
    if (wayland)
        QCOMPARE(f.entry(), QByteArray("120,90,760,570,120,90,120,90,0"));

    QVERIFY(f.start());
    w = f.window.get();
    // Weston's X window manager sometimes gives a newly mapped window a size of its own choosing
    // (564 x 383 here), either time; on Xwayland the stored entry above is what the program keeps.
    if (wayland)
        QCOMPARE(w->size(), client);
    w->showMaximized();
    QTRY_VERIFY(w->isMaximized());
    QTRY_VERIFY(w->width() > qMin(client.width(), 640));
    QVERIFY(w->close());
    QCOMPARE(sizeAndState(f.entry()), (QList<int> { 640, 480, 2 }));

    // Weston's X window manager sometimes maps a window asked for maximised as a normal one, and
    // restores one mapped maximised to a size of its own choosing (564 x 383 here): on Xwayland,
    // what the program writes is checked above, what that manager then does is its own affair.
    if (!wayland)
        return;
    QVERIFY(f.start());
    w = f.window.get();
    QTRY_VERIFY(w->isMaximized());
    w->showNormal();
    QTRY_VERIFY(!w->isMaximized());
    QTRY_COMPARE(w->size(), client);
    QVERIFY(w->close());
    QCOMPARE(f.entry(), QByteArray("120,90,760,570,120,90,120,90,0"));
}

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TestWaylandLayout test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_wayland_layout.moc"
