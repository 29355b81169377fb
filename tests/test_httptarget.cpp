#include "core/http/HttpError.h"
#include "core/http/HttpTarget.h"

#include <QTest>

namespace {

// Scheme, host, port and path in one line, the credentials after it, so a row reads as an address.
QByteArray describe(const HttpTarget& target)
{
    QByteArray text
        = target.scheme() + "://" + target.host + ':' + QByteArray::number(target.port) + target.path;
    if (target.hasUserInfo)
        text += " as " + target.user + ':' + target.password;
    return text;
}

} // namespace

class TestHttpTarget : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void resolveLocation_data();
    void resolveLocation();
};

void TestHttpTarget::parse_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("error");

    QTest::newRow("port and path as written")
        << QByteArray("http://example.jp:8080/a/b.html?x=1")
        << QByteArray("http://example.jp:8080/a/b.html?x=1") << QString();
    QTest::newRow("https defaults to port 443")
        << QByteArray("https://example.jp/p") << QByteArray("https://example.jp:443/p") << QString();
    QTest::newRow("scheme in capitals, host letters kept")
        << QByteArray("HTTP://Example.JP/p") << QByteArray("http://Example.JP:80/p") << QString();
    QTest::newRow("address without scheme is http")
        << QByteArray("example.jp/p") << QByteArray("http://example.jp:80/p") << QString();
    QTest::newRow("\"://\" in the query is no scheme")
        << QByteArray("example.jp/p?u=http://other/") << QByteArray("http://example.jp:80/p?u=http://other/")
        << QString();
    QTest::newRow("address without path asks for slash")
        << QByteArray("http://example.jp") << QByteArray("http://example.jp:80/") << QString();
    QTest::newRow("empty port keeps the default")
        << QByteArray("http://example.jp:/p") << QByteArray("http://example.jp:80/p") << QString();
    QTest::newRow("user and password percent-decoded")
        << QByteArray("http://us%40er:p%3Ass@example.jp/")
        << QByteArray("http://example.jp:80/ as us@er:p:ss") << QString();
    QTest::newRow("user without password") << QByteArray("http://member@example.jp/")
                                           << QByteArray("http://example.jp:80/ as member:") << QString();
    QTest::newRow("last @ of the authority ends the user info")
        << QByteArray("http://a@b:c@example.jp/") << QByteArray("http://example.jp:80/ as a@b:c")
        << QString();
    QTest::newRow("@ in the path is no user info")
        << QByteArray("http://example.jp/a@b") << QByteArray("http://example.jp:80/a@b") << QString();
    QTest::newRow("IPv6 literal keeps its brackets, port after them")
        << QByteArray("http://[::1]:8080/p") << QByteArray("http://[::1]:8080/p") << QString();
    QTest::newRow("colons of an IPv6 literal are no port")
        << QByteArray("http://[::1]/p") << QByteArray("http://[::1]:80/p") << QString();
    QTest::newRow("space in the path left for the request to encode")
        << QByteArray("http://example.jp/a b") << QByteArray("http://example.jp:80/a b") << QString();

    QTest::newRow("unsupported scheme")
        << QByteArray("ftp://example.jp/") << QByteArray()
        << QStringLiteral("Unsupported URL scheme \"ftp\" in ftp://example.jp/");
    QTest::newRow("port zero") << QByteArray("http://example.jp:0/") << QByteArray()
                               << QStringLiteral("Invalid port \"0\" in URL");
    QTest::newRow("port above 65535 does not wrap round") << QByteArray(
        "http://example.jp:65616/") << QByteArray() << QStringLiteral("Invalid port \"65616\" in URL");
    QTest::newRow("port with a sign") << QByteArray("http://example.jp:+80/") << QByteArray()
                                      << QStringLiteral("Invalid port \"+80\" in URL");
    QTest::newRow("port with letters") << QByteArray("http://example.jp:80x/") << QByteArray()
                                       << QStringLiteral("Invalid port \"80x\" in URL");
    QTest::newRow("empty host") << QByteArray("http:///p") << QByteArray()
                                << QStringLiteral("DNS lookup: invalid host name.");
    QTest::newRow("user info and nothing else")
        << QByteArray("http://member@/p") << QByteArray() << QStringLiteral("DNS lookup: invalid host name.");
    QTest::newRow("line break in the host cannot smuggle a header")
        << QByteArray("http://example.jp\r\nX-Evil: 1/p") << QByteArray()
        << QStringLiteral("Invalid character in URL: http://example.jp%0D%0AX-Evil:%201/p");
}

void TestHttpTarget::parse()
{
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, target);
    QFETCH(QString, error);

    try {
        const HttpTarget parsed = HttpTarget::parse(url);
        QVERIFY2(error.isEmpty(), "parsed an address that should fail");
        QCOMPARE(describe(parsed), target);
    } catch (const EHttpException& e) {
        QFAIL(qPrintable(QStringLiteral("an address fault is no HTTP failure: ") + e.message()));
    } catch (const EError& e) {
        QCOMPARE(e.message(), error);
    }
}

void TestHttpTarget::resolveLocation_data()
{
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("error");

    const QByteArray page = "http://example.jp:8080/dir/page.html";
    QTest::newRow("absolute address replaces everything")
        << page << QByteArray("https://other.jp/x") << QByteArray("https://other.jp:443/x") << QString();
    QTest::newRow("scheme-relative address keeps the scheme")
        << QByteArray("https://example.jp/dir/p") << QByteArray("//other.jp:8443/x")
        << QByteArray("https://other.jp:8443/x") << QString();
    QTest::newRow("path keeps host and port")
        << page << QByteArray("/top/x.html") << QByteArray("http://example.jp:8080/top/x.html") << QString();
    QTest::newRow("relative name on a path without query resolves against the directory")
        << page << QByteArray("next.html") << QByteArray("http://example.jp:8080/dir/next.html") << QString();
    QTest::newRow("slash in the query is not the directory")
        << QByteArray("http://example.jp/dir/page?back=/a/b") << QByteArray("next")
        << QByteArray("http://example.jp:80/dir/next") << QString();
    QTest::newRow("relative name from the root") << QByteArray("http://example.jp") << QByteArray("next")
                                                 << QByteArray("http://example.jp:80/next") << QString();
    QTest::newRow("user info of the base is not the new target's")
        << QByteArray("http://member:secret@example.jp/dir/p") << QByteArray("q")
        << QByteArray("http://example.jp:80/dir/q") << QString();
    QTest::newRow("user info in the Location is its own")
        << page << QByteArray("http://other:pw@example.jp/x")
        << QByteArray("http://example.jp:80/x as other:pw") << QString();

    QTest::newRow("unsupported scheme")
        << page << QByteArray("ftp://example.jp/x") << QByteArray()
        << QStringLiteral("Bad redirect location \"ftp://example.jp/x\": Unsupported URL scheme \"ftp\" in "
                          "ftp://example.jp/x");
    QTest::newRow("scheme-relative without host")
        << page << QByteArray("//") << QByteArray()
        << QStringLiteral("Bad redirect location \"//\": DNS lookup: invalid host name.");
    QTest::newRow("port out of range")
        << page << QByteArray("http://example.jp:70000/") << QByteArray()
        << QStringLiteral(
               "Bad redirect location \"http://example.jp:70000/\": Invalid port \"70000\" in URL");
}

void TestHttpTarget::resolveLocation()
{
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, location);
    QFETCH(QByteArray, target);
    QFETCH(QString, error);

    const HttpTarget from = HttpTarget::parse(base);
    try {
        const HttpTarget next = from.resolveLocation(location);
        QVERIFY2(error.isEmpty(), "followed a Location that should fail");
        QCOMPARE(describe(next), target);
    } catch (const EHttpException& e) {
        // A Location the client cannot follow fails the page like an unreachable server.
        QCOMPARE(e.code(), HttpStatus::notReached);
        QCOMPARE(e.message(), error);
    }
}

QTEST_APPLESS_MAIN(TestHttpTarget)
#include "test_httptarget.moc"
