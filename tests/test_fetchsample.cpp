#include "FetchRun.h"
#include "HttpCli.h"
#include "PageTable.h"
#include "PageView.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Ignores every error box and remembers what it said.
class QuietHost : public FetchRunHost
{
public:
    QStringList boxes;
    void setStatusText(int, const QString&) override { }
    void setFetchEnabled(bool, bool) override { }
    ErrorAnswer askError(const QString& text) override
    {
        boxes << text;
        return ErrorAnswer::Ignore;
    }
    void showFirstEnabledPage() override { }
    void clickCancelButton() override { }
};

QString tlsFile(const char* name)
{
    return qEnvironmentVariable("NIBORA_TEST_DATA") + QStringLiteral("/tls/") + QLatin1String(name);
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
    QTest::newRow("https with the test authority") << QStringLiteral("localhost") << QByteArray("https") << true;
    QTest::newRow("https certificate for another name fails") << QStringLiteral("other") << QByteArray("https") << false;
}

void TestFetchSample::fetch()
{
    QFETCH(QString, cert);
    QFETCH(QByteArray, scheme);
    QFETCH(bool, fetched);

    QStringList args { "--port", "0", "--quiet" };
    if (!cert.isEmpty())
        args << "--cert" << tlsFile(qPrintable(cert + QStringLiteral(".pem"))) << "--key"
             << tlsFile(qPrintable(cert + QStringLiteral(".key")));
    QProcess service;
    service.start(QStringLiteral(NIBORA_SAMPLE_SERVICE), args);
    QVERIFY(service.waitForStarted());
    QByteArray line;
    while (!line.endsWith('\n') && service.waitForReadyRead(10000))
        line += service.readAllStandardOutput();
    const auto m = QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:(\\d+)")).match(QString::fromLatin1(line));
    QVERIFY2(m.hasMatch(), line.constData());

    QTemporaryDir cache;
    THttpCli client;
    client.setExtraCaFile(tlsFile("ca.pem"));
    PageTable pages;
    QuietHost host;
    FetchRun run(client, pages, host);
    run.setCacheDir(cache.path() + QLatin1Char('/'));
    run.setBaseUrl(scheme + "://localhost:" + m.captured(1).toLatin1() + '/');
    run.setCredentials("demo", "demo");
    run.execute();
    service.terminate();
    service.waitForFinished();

    if (!fetched) {
        QCOMPARE(host.boxes.size(), PageTable::size());
        QVERIFY2(host.boxes.first().contains(QStringLiteral("certificate")), qPrintable(host.boxes.first()));
        QVERIFY(QDir(cache.path()).isEmpty());
        return;
    }
    QVERIFY2(host.boxes.isEmpty(), qPrintable(host.boxes.join(QLatin1Char('\n'))));
    for (int i = 0; i < PageTable::size(); ++i) {
        const QList<QByteArray> block = PageView::readBlock(cache.path() + QLatin1Char('/') + QString::fromLatin1(pages[i].FileName));
        QVERIFY(block.size() > 5);
        QStringDecoder decode("windows-31j");
        const QString text = decode(block.join('\n'));
        QVERIFY(!decode.hasError());
        QVERIFY2(!text.contains(QStringLiteral("<PRE>"), Qt::CaseInsensitive), "the block holds no marker line");
    }
}

QTEST_GUILESS_MAIN(TestFetchSample)
#include "test_fetchsample.moc"
