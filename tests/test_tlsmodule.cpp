// OpenSSL comes into a process only with its first https page, and a program that cannot find
// the TLS module says so for that page.
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TestData.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

// Runs a separate probe program against a local fixture server for each data row and compares the
// first four lines it prints with the row's list. What is loaded or mapped belongs to a whole
// process, so each row gets a fresh one and no row can inherit a module from another.
class TestTlsModule : public QObject
{
    Q_OBJECT
private slots:
    void moduleOnlyForHttps_data();
    void moduleOnlyForHttps();
};

void TestTlsModule::moduleOnlyForHttps_data()
{
    QTest::addColumn<QString>("probe");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QStringList>("expected"); // result, module, OpenSSL, body

    const QString probe = QStringLiteral(NIBORA_TLS_PROBE);
    const QString without = QStringLiteral(NIBORA_TLS_PROBE_WITHOUT_MODULE);
    QTest::newRow("plain http maps no OpenSSL")
        << probe << false << QStringList { "ok", "not loaded", "not mapped", "page" };
    QTest::newRow("https loads the module for its first page")
        << probe << true << QStringList { "ok", "loaded", "mapped", "page" };
    // The failure is expected in the output, not in the exit code, which must be 0 for this row
    // too.
    QTest::newRow("module not found: the https page fails with why")
        << without << true
        << QStringList {
               "TLS cannot be used: nibora-tls.so: cannot open shared object file: No such file or directory",
               "not loaded", "not mapped", ""
           };
    QTest::newRow("module not found: plain http still works")
        << without << false << QStringList { "ok", "not loaded", "not mapped", "page" };
}

void TestTlsModule::moduleOnlyForHttps()
{
    QFETCH(QString, probe);
    QFETCH(bool, tls);
    QFETCH(QStringList, expected);

    FixtureHttpServer server;
    QVERIFY(tls ? server.listen(testDataFile(QStringLiteral("tls/localhost.pem")),
                testDataFile(QStringLiteral("tls/localhost.key")))
                : server.listen());
    server.setDefaultAnswer({ FixtureHttpServer::response(200, "OK", "page") });

    QProcess process;
    // Made before the start, so the signal cannot be missed; waiting on it runs the event loop,
    // which QProcess::waitForFinished would block.
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(probe,
        { QString::fromLatin1(server.url("/p.html", "localhost")),
            testDataFile(QStringLiteral("tls/ca.pem")) });
    // The server answers on this thread's loop while the probe runs.
    QVERIFY(finished.wait(30000));
    QCOMPARE(process.exitCode(), 0);
    const QStringList lines
        = QString::fromLocal8Bit(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    // Anything after the fourth line is ignored. An empty body still counts as an entry:
    // "a\nb\nc\n" splits into four parts, the last one empty.
    QCOMPARE(lines.mid(0, 4), expected);
}

QTEST_GUILESS_MAIN(TestTlsModule)
#include "test_tlsmodule.moc"
