// The main window's part in the settings: when the password is read, what the close writes.
#include "core/CredentialStore.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/MainWindowFixture.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/SharedKeyring.h"
#include "tests/support/TempSettings.h"
#include "tests/support/TestData.h"
#include "ui/Application.h"
#include "ui/Main.h"
#include "ui/ModalDialog.h"
#include "ui/controls/MemoOrvex.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <csignal>

#include <memory>
#include <optional>

namespace {

// "secret" in the legacy form of the settings file.
const QByteArray LegacySecret("WXpKV2FtTnRWakI0");

bool privateKeyringRun()
{
    return qgetenv("NIBORA_PRIVATE_KEYRING") == "1";
}

QByteArray basicAuth(const QByteArray& user, const QByteArray& password)
{
    return "\r\nAuthorization: Basic " + (user + ':' + password).toBase64() + "\r\n";
}

std::optional<QByteArray> storedPassword(const QString& service)
{
    const auto result = CredentialStore(service).read();
    return result.status == CredentialStore::Status::Found ? std::optional(result.password) : std::nullopt;
}

// Records the text of each message box and answers OK, instead of a user.
struct BoxLog
{
    QStringList texts;
    void expect(int boxes)
    {
        for (int i = 0; i < boxes; ++i) {
            ModalDialog::setNextAnswer<QMessageBox>([this](QMessageBox& box) {
                texts.append(box.text());
                return int(QMessageBox::Ok);
            });
        }
    }
};

struct Fixture : MainWindowFixture
{
    explicit Fixture(const QByteArray& extraSettings = {})
        : MainWindowFixture(extraSettings)
    {
        answerPages([](int) { return QByteArray("<PRE>\r\nx\r\n</PRE>\r\n"); });
    }
    ~Fixture()
    {
        window.reset();
        ModalDialog::clearAnswers();
    }
};

} // namespace

class TestMainSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void passwordReadAtTheFetchStart();
    void closeMovesTheLegacyPassword_data();
    void closeMovesTheLegacyPassword();
    void fontSizeFromTheFile_data();
    void fontSizeFromTheFile();
    void storeFaultTold_data();
    void storeFaultTold();
    void frozenStoreHoldsNoClose_data();
    void frozenStoreHoldsNoClose();

private:
    std::unique_ptr<PrivateKeyring> m_keyring;
};

void TestMainSettings::initTestCase()
{
    if (!privateKeyringRun())
        return;
    m_keyring = std::make_unique<PrivateKeyring>();
    if (!m_keyring->start())
        QFAIL(qPrintable(m_keyring->error()));
}

void TestMainSettings::passwordReadAtTheFetchStart()
{
    if (privateKeyringRun())
        QSKIP("runs on the shared keyring");
    NIBORA_REQUIRE_SHARED_KEYRING();
    Fixture f;
    QVERIFY(CredentialStore(f.service).write("secret"));
    f.create();
    f.window->show();
    // Changed by someone else after the window came up: the fetch sends what the store holds now.
    QVERIFY(CredentialStore(f.service).write("changed"));
    QVERIFY(f.fetch());
    QVERIFY(!f.server.requests().isEmpty());
    QVERIFY2(
        f.server.lastRequest().contains(basicAuth("member", "changed")), f.server.lastRequest().constData());
    QVERIFY(f.window->close());
    QCOMPARE(storedPassword(f.service).value_or("none"), QByteArray("changed"));
}

void TestMainSettings::closeMovesTheLegacyPassword_data()
{
    QTest::addColumn<QByteArray>("prior"); // the store's entry before the start; empty: none
    QTest::addColumn<QByteArray>("storeAfter");
    QTest::newRow("legacy entry moved into an empty store") << QByteArray() << QByteArray("secret");
    QTest::newRow("the store's entry wins over the legacy one") << QByteArray("other") << QByteArray("other");
}

void TestMainSettings::closeMovesTheLegacyPassword()
{
    if (privateKeyringRun())
        QSKIP("runs on the shared keyring");
    NIBORA_REQUIRE_SHARED_KEYRING();
    QFETCH(QByteArray, prior);
    QFETCH(QByteArray, storeAfter);
    Fixture f("Pass=" + LegacySecret + "\r\n");
    if (!prior.isEmpty())
        QVERIFY(CredentialStore(f.service).write(prior));
    f.create();
    f.window->show();
    // No fetch and no settings dialog: only the close needs the password.
    QVERIFY(f.window->close());
    QVERIFY2(!f.settings.read().contains("Pass="), f.settings.read().constData());
    QCOMPARE(storedPassword(f.service).value_or("none"), storeAfter);
}

void TestMainSettings::fontSizeFromTheFile_data()
{
    QTest::addColumn<QByteArray>("size");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("0 shows the design font, not a 1-pixel one")
        << QByteArray("0") << 12 << QByteArray("Size=9");
    QTest::newRow("negative size shows a cell height and stays")
        << QByteArray("-9") << 12 << QByteArray("Size=-9");
    QTest::newRow("10 pt at 96 dpi") << QByteArray("10") << 12 << QByteArray("Size=9");
}

void TestMainSettings::fontSizeFromTheFile()
{
    if (privateKeyringRun())
        QSKIP("runs on the shared keyring");
    QFETCH(QByteArray, size);
    QFETCH(int, pixelSize);
    QFETCH(QByteArray, written);
    Fixture f("[Font]\r\nSize=" + size + "\r\n");
    f.create();
    QCOMPARE(f.window->memo()->font().pixelSize(), pixelSize);
    QVERIFY(f.window->close());
    QVERIFY2(f.settings.read().contains("\r\n" + written + "\r\n"), f.settings.read().constData());
}

void TestMainSettings::storeFaultTold_data()
{
    QTest::addColumn<bool>("frozen"); // else stopped
    QTest::newRow("daemon stopped after the start, up again at the close") << false;
    QTest::newRow("daemon that never answers") << true;
}

void TestMainSettings::storeFaultTold()
{
    if (!privateKeyringRun())
        QSKIP("run by test_mainsettings_keyringfaults, on a Secret Service of its own");
    QFETCH(bool, frozen);
    Fixture f;
    QVERIFY(CredentialStore(f.service).write("secret"));
    BoxLog boxes;
    boxes.expect(2);
    if (frozen)
        m_keyring->freezeDaemon();
    // The window comes up without asking the store anything.
    f.create();
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    QVERIFY(boxes.texts.isEmpty());
    if (!frozen)
        m_keyring->stopDaemon();

    // Two fetch runs: one box that says why, and the requests go without the password.
    QVERIFY(f.fetch());
    QVERIFY(f.fetch());
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().contains(QStringLiteral("接続できません")), qPrintable(boxes.texts.first()));
    QVERIFY2(f.server.lastRequest().contains(basicAuth("member", "")), f.server.lastRequest().constData());

    if (frozen)
        m_keyring->thawDaemon();
    else
        QVERIFY(m_keyring->startDaemon());
    QVERIFY(f.window->close());
    QCOMPARE(boxes.texts.size(), 1);
    // This read reaches the daemon after whatever was still queued there from before, on the same
    // connection: its answer is the round trip that proves nothing of that deleted the entry.
    QCOMPARE(storedPassword(f.service).value_or("none"), QByteArray("secret"));
}

void TestMainSettings::frozenStoreHoldsNoClose_data()
{
    QTest::addColumn<QString>("event");
    QTest::newRow("close box") << QStringLiteral("close");
    QTest::newRow("SIGTERM") << QStringLiteral("SIGTERM");
    QTest::newRow("cancel") << QStringLiteral("cancel");
}

// A fetch run that waits for a store that never answers: the wait can be cancelled, and a close
// or a signal ends the program at once, with the settings written and no request made.
void TestMainSettings::frozenStoreHoldsNoClose()
{
    if (!privateKeyringRun())
        QSKIP("run by test_mainsettings_keyringfaults, on a Secret Service of its own");
    QFETCH(QString, event);
    Fixture f;
    QVERIFY(CredentialStore(f.service).write("secret"));
    f.create();
    QVERIFY(f.writeCacheFile(0, "<PRE>\r\nearlier\r\n</PRE>\r\n")); // what a cancelled run shows
    QVERIFY(f.show());
    QSignalSpy closingDone(f.window.get(), &TFormMain::closingDone);
    QSignalSpy ended(&f.window->fetchRun(), &FetchRun::ended);
    m_keyring->freezeDaemon();
    const auto thaw = qScopeGuard([this] { m_keyring->thawDaemon(); });
    f.window->ActionExecGet->trigger();
    QCOMPARE(f.window->fetchRun().state(), FetchRun::State::ReadingPassword);
    QVERIFY(!f.window->ActionExecGet->isEnabled());
    QVERIFY(f.window->ActionCancel->isEnabled());

    QElapsedTimer sinceEvent;
    sinceEvent.start();
    if (event == QLatin1String("cancel")) {
        f.window->ActionCancel->trigger();
        QCOMPARE(ended.count(), 1);
        QVERIFY(f.window->ActionExecGet->isEnabled());
        QVERIFY(!f.window->ActionCancel->isEnabled());
        QVERIFY(f.window->isVisible());
    } else {
        if (event == QLatin1String("SIGTERM")) {
            TApplication::closeOnTerminationSignals(f.window.get());
            ::raise(SIGTERM);
        } else {
            // The close box, as it comes from the event loop.
            QTimer::singleShot(0, f.window.get(), [&f] { f.window->close(); });
        }
        QTRY_COMPARE_WITH_TIMEOUT(closingDone.count(), 1, 3000);
        QVERIFY(sinceEvent.elapsed() < 3000);
        QVERIFY(!f.window->isVisible());
        QVERIFY2(f.settings.read().contains("[GET]\r\nW=1\r\nE=1\r\nL=1\r\n"), f.settings.read().constData());
    }
    QCOMPARE(f.server.requests().size(), 0);
    m_keyring->thawDaemon();
    // The round trip: answered after what the frozen daemon was asked before.
    QCOMPARE(storedPassword(f.service).value_or("none"), QByteArray("secret"));
    QCOMPARE(f.server.requests().size(), 0);
}

int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    TestMainSettings test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_mainsettings.moc"
