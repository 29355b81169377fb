/*
 * Fetches the pages from a local sample service over http and https and checks the files left in
 * the cache directory. Each row starts its own service process, points a FetchRun at its port and
 * lets the run work in the event loop until it signals its end. The host stands in for the user:
 * it gives the password at once and answers errors with Ignore, so the run goes on unattended. The
 * cached files are judged only after the service has stopped.
 */
#include "core/CachedPage.h"
#include "core/FetchRun.h"
#include "core/PageTable.h"
#include "core/http/HttpCli.h"
#include "tests/support/SampleServiceProcess.h"
#include "tests/support/TestData.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Ignores every error box and remembers what it said.
class QuietHost : public FetchRunHost
{
public:
    QStringList boxes;
    // Filled in after the run is built, because the run's constructor already needs this host. The
    // callbacks use it unchecked, so it must be set before execute().
    FetchRun* run = nullptr;
    void setStatusText(int, const QString&) override { }
    void setFetchEnabled(bool, bool) override { }
    void readPassword() override { run->passwordRead("demo"); }
    void askError(const QString& text) override
    {
        boxes << text;
        run->errorAnswered(ErrorAnswer::Ignore);
    }
    void closeErrorBox() override { }
    void showFirstEnabledPage() override { }
    void clickCancelButton() override { }
    void reportError(const std::exception& error) override { boxes << QString::fromLocal8Bit(error.what()); }
};

QString tlsFile(const QString& name)
{
    return testDataFile(QStringLiteral("tls/") + name);
}

} // namespace

// The whole fetch against the bundled sample service, as the demo runs it.
class TestFetchSample : public QObject
{
    Q_OBJECT
private slots:
    void fetch_data();
    void fetch();
};

void TestFetchSample::fetch_data()
{
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QByteArray>("scheme");
    QTest::addColumn<bool>("fetched");
    QTest::newRow("plain http") << QString() << QByteArray("http") << true;
    QTest::newRow("https with the test authority")
        << QStringLiteral("localhost") << QByteArray("https") << true;
    QTest::newRow("https certificate for another name fails")
        << QStringLiteral("other") << QByteArray("https") << false;
}

void TestFetchSample::fetch()
{
    QFETCH(QString, cert);
    QFETCH(QByteArray, scheme);
    QFETCH(bool, fetched);

    QStringList args { QStringLiteral("--quiet") };
    // The plain http row has no certificate and passes only --quiet; the https rows add a pair
    // such as localhost.pem and localhost.key.
    if (!cert.isEmpty())
        args << QStringLiteral("--cert") << tlsFile(cert + QStringLiteral(".pem")) << QStringLiteral("--key")
             << tlsFile(cert + QStringLiteral(".key"));
    SampleServiceProcess service;
    QVERIFY2(service.start(args), qPrintable(service.error()));

    QTemporaryDir cache;
    THttpCli client;
    client.setExtraCaFile(tlsFile(QStringLiteral("ca.pem")));
    PageTable pages;
    QuietHost host;
    FetchRun run(client, pages, host);
    host.run = &run;
    run.setCacheDir(CacheDir(cache.path()));
    run.setBaseUrl(scheme + "://localhost:" + QByteArray::number(service.port()) + '/');
    run.setUserName("demo");
    // wait() only notices a signal that arrives while it is waiting, so the run has to end from
    // the event loop and not inside execute().
    QSignalSpy ended(&run, &FetchRun::ended);
    run.execute();
    QVERIFY(ended.wait(60000));
    QVERIFY(service.stop());

    if (!fetched) {
        // Ignoring an error lets the run go on to the next page, so a refused certificate gives
        // one box per page.
        QCOMPARE(host.boxes.size(), PageTable::size());
        QVERIFY2(host.boxes.first().contains(QStringLiteral("certificate")), qPrintable(host.boxes.first()));
        // A first fetch that failed leaves empty pages to show, no cut-off ones.
        for (int i = 0; i < PageTable::size(); ++i)
            QCOMPARE(
                QFileInfo(cache.path() + QLatin1Char('/') + QString::fromLatin1(pages[i].FileName)).size(),
                0);
        return;
    }
    QVERIFY2(host.boxes.isEmpty(), qPrintable(host.boxes.join(QLatin1Char('\n'))));
    for (int i = 0; i < PageTable::size(); ++i) {
        const QList<QByteArray> block
            = CachedPage::readBlock(cache.path() + QLatin1Char('/') + QString::fromLatin1(pages[i].FileName));
        QVERIFY(block.size() > 5);
        QStringDecoder decode("windows-31j");
        // The decoder does its work when the result is turned into a QString, so hasError() can be
        // asked only after this line.
        const QString text = decode(block.join('\n'));
        QVERIFY(!decode.hasError());
        QVERIFY2(
            !text.contains(QStringLiteral("<PRE>"), Qt::CaseInsensitive), "the block holds no marker line");
    }
}

QTEST_GUILESS_MAIN(TestFetchSample)
#include "test_fetchsample.moc"
