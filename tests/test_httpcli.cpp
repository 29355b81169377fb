#include "core/http/HttpCli.h"
#include "tests/support/FixtureHttpServer.h"
#include "tests/support/FullDevice.h"
#include "tests/support/TestData.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

using Answer = FixtureHttpServer::Answer;
Q_DECLARE_METATYPE(Answer)

namespace {

// Accepts the first bytes, then refuses every write the way a full disk does.
struct Outcome
{
    bool ok = false;
    bool httpError = false;
    int code = 0;
    QString message;
    QByteArray body;
};

const QByteArray accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";

QString tlsFile(const char* name)
{
    return testDataFile(QStringLiteral("tls/") + QLatin1String(name));
}

} // namespace

class TestHttpCli : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void request_data();
    void request();
    void body_data();
    void body();
    void failures_data();
    void failures();
    void redirects_data();
    void redirects();
    void redirectBound_data();
    void redirectBound();
    void writeFailureAbortsTransfer();
    void loopRunsDuringGet();
    void startReturnsAtOnce_data();
    void startReturnsAtOnce();
    void tls_data();
    void tls();
    void tlsCutShort_data();
    void tlsCutShort();
    void httpsToHttpRedirectDropsCredentials();
    void getFinishesAfterQuitRequest();

private:
    Outcome fetch(const QByteArray& url);
    QByteArray expand(QByteArray text) const;
    quint16 deadPort();

    std::unique_ptr<FixtureHttpServer> m_server;
    std::unique_ptr<FixtureHttpServer> m_other;
    std::unique_ptr<THttpCli> m_cli;
};

void TestHttpCli::init()
{
    m_server = std::make_unique<FixtureHttpServer>();
    m_other = std::make_unique<FixtureHttpServer>();
    QVERIFY(m_server->listen());
    QVERIFY(m_other->listen());
    m_cli = std::make_unique<THttpCli>();
    m_cli->setUsername("member");
    m_cli->setPassword("pass:word");
    m_cli->setIdleTimeout(std::chrono::milliseconds(300));
    m_cli->setConnectTimeout(std::chrono::milliseconds(2000));
}

void TestHttpCli::cleanup()
{
    m_cli.reset();
    m_server.reset();
    m_other.reset();
}

Outcome TestHttpCli::fetch(const QByteArray& url)
{
    Outcome outcome;
    QBuffer buffer(&outcome.body);
    buffer.open(QIODevice::WriteOnly);
    m_cli->setURL(url);
    m_cli->setRcvdStream(&buffer);
    try {
        m_cli->Get();
        outcome.ok = true;
    } catch (const EHttpException& e) {
        outcome.httpError = true;
        outcome.code = e.code();
        outcome.message = e.message();
    } catch (const EError& e) {
        outcome.message = e.message();
    }
    m_cli->setRcvdStream(nullptr);
    return outcome;
}

// %PORT% is the main fixture's port, %OTHER% the second one's, %DEAD% one nobody listens on.
QByteArray TestHttpCli::expand(QByteArray text) const
{
    text.replace("%PORT%", QByteArray::number(m_server->port()));
    text.replace("%OTHER%", QByteArray::number(m_other->port()));
    if (text.contains("%DEAD%"))
        text.replace("%DEAD%", QByteArray::number(const_cast<TestHttpCli*>(this)->deadPort()));
    return text;
}

quint16 TestHttpCli::deadPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort(); // closed again when probe goes
}

void TestHttpCli::request_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<bool>("noCache");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray head = "Accept: " + accept + "\r\nUser-Agent: Nibora/1.1\r\n";
    // base64("member:pass:word"): the password's colon must stay part of the password
    const QByteArray auth = "Authorization: Basic bWVtYmVyOnBhc3M6d29yZA==\r\n";
    QTest::newRow("user name sends Basic credentials last")
        << QByteArray("http://127.0.0.1:%PORT%/member/20040307/t_w.html") << QByteArray("member") << true
        << "GET /member/20040307/t_w.html HTTP/1.0\r\n" + head + "Host: 127.0.0.1\r\nPragma: no-cache\r\n"
            + auth + "\r\n";
    QTest::newRow("empty user name sends no Authorization despite a password")
        << QByteArray("http://127.0.0.1:%PORT%/a.html") << QByteArray() << true
        << "GET /a.html HTTP/1.0\r\n" + head + "Host: 127.0.0.1\r\nPragma: no-cache\r\n\r\n";
    QTest::newRow("user:pass in the address overrides the properties")
        << QByteArray("http://u2:p%402@127.0.0.1:%PORT%/a.html") << QByteArray("member") << true
        << "GET /a.html HTTP/1.0\r\n" + head + "Host: 127.0.0.1\r\nPragma: no-cache\r\n"
            + "Authorization: Basic " + QByteArray("u2:p@2").toBase64() + "\r\n\r\n";
    QTest::newRow("address without path asks for slash")
        << QByteArray("http://127.0.0.1:%PORT%") << QByteArray() << true
        << "GET / HTTP/1.0\r\n" + head + "Host: 127.0.0.1\r\nPragma: no-cache\r\n\r\n";
    QTest::newRow("query and double slash kept as written")
        << QByteArray("http://127.0.0.1:%PORT%//cgi/p.cgi?d=20240101&k=%41") << QByteArray() << true
        << "GET //cgi/p.cgi?d=20240101&k=%41 HTTP/1.0\r\n" + head
            + "Host: 127.0.0.1\r\nPragma: no-cache\r\n\r\n";
    QTest::newRow("host name without port, in the letters given")
        << QByteArray("http://LocalHost:%PORT%/x") << QByteArray() << true
        << "GET /x HTTP/1.0\r\n" + head + "Host: LocalHost\r\nPragma: no-cache\r\n\r\n";
    QTest::newRow("address without scheme, \"://\" in the query")
        << QByteArray("127.0.0.1:%PORT%/go?to=http://x/") << QByteArray() << true
        << "GET /go?to=http://x/ HTTP/1.0\r\n" + head + "Host: 127.0.0.1\r\nPragma: no-cache\r\n\r\n";
    QTest::newRow("space in the path is encoded, not a second version in the request line")
        << QByteArray("http://127.0.0.1:%PORT%/ HTTP/1.1 x/member/t_w.html") << QByteArray() << true
        << "GET /%20HTTP/1.1%20x/member/t_w.html HTTP/1.0\r\n" + head
            + "Host: 127.0.0.1\r\nPragma: no-cache\r\n\r\n";
    QTest::newRow("control bytes in the path are encoded, Shift-JIS bytes go as written")
        << QByteArray("http://127.0.0.1:%PORT%/\x83\x70\x83\x68\t\x7f.html?q=\x82\xa0") << QByteArray()
        << true
        << "GET /\x83\x70\x83\x68%09%7F.html?q=\x82\xa0 HTTP/1.0\r\n" + head
            + "Host: 127.0.0.1\r\nPragma: no-cache\r\n\r\n";
    QTest::newRow("line break in the path is encoded and cannot smuggle a header")
        << QByteArray("http://127.0.0.1:%PORT%/p.html\r\nX-Evil: 1") << QByteArray() << true
        << "GET /p.html%0D%0AX-Evil:%201 HTTP/1.0\r\n" + head + "Host: 127.0.0.1\r\nPragma: no-cache\r\n\r\n";
    QTest::newRow("no Pragma when caching is allowed")
        << QByteArray("http://127.0.0.1:%PORT%/x") << QByteArray() << false
        << "GET /x HTTP/1.0\r\n" + head + "Host: 127.0.0.1\r\n\r\n";
}

void TestHttpCli::request()
{
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, user);
    QFETCH(bool, noCache);
    QFETCH(QByteArray, expected);

    m_cli->setUsername(user);
    m_cli->setNoCache(noCache);
    const Outcome outcome = fetch(expand(url));
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    QCOMPARE(m_server->requests(), QList<QByteArray> { expected });
}

void TestHttpCli::body_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("closeAfter");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray binary("a\0b\r\nc\rd\n\r\n\r\n\xff\x82\xa0", 15);
    QTest::newRow("NUL, CR, LF and high bytes stored unchanged")
        << "HTTP/1.0 200 OK\r\n\r\n" + binary << -1 << false << binary;
    QTest::newRow("bytes past Content-Length still body")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef") << -1 << false
        << QByteArray("abcdef");
    QTest::newRow("LF-only header lines")
        << QByteArray("HTTP/1.0 200 OK\nServer: x\n\nbody") << -1 << false << QByteArray("body");
    QTest::newRow("status line without reason phrase")
        << QByteArray("HTTP/1.1 200\r\n\r\nbody") << -1 << false << QByteArray("body");
    QTest::newRow("status below 400 other than 200 is success")
        << QByteArray("HTTP/1.0 304 Not Modified\r\n\r\nold") << -1 << false << QByteArray("old");
    QByteArray large(3 * 1024 * 1024 + 7, '\0');
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 7 % 251);
    QTest::newRow("megabytes across many reads in order")
        << "HTTP/1.0 200 OK\r\n\r\n" + large << -1 << false << large;
    QTest::newRow("close mid-body keeps what arrived")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\n0123456789") << 23 << false << QByteArray("0123");
    QTest::newRow("body as long as its Content-Length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789") << -1 << false
        << QByteArray("0123456789");
    QTest::newRow("empty body with Content-Length 0")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << -1 << false << QByteArray();
}

void TestHttpCli::body()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, closeAfter);
    QFETCH(bool, reset);
    QFETCH(QByteArray, expected);

    m_server->setDefaultAnswer(Answer { raw, closeAfter, false, reset });
    const Outcome outcome = fetch(m_server->url("/page.html"));
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    QCOMPARE(outcome.body.size(), expected.size());
    QVERIFY(outcome.body == expected);
}

void TestHttpCli::failures_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("httpError");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    const QByteArray here = "http://127.0.0.1:%PORT%/p.html";
    QTest::newRow("401 gives its code and reason phrase")
        << here
        << Answer { FixtureHttpServer::response(401, "Authorization Required", "<html>denied</html>") }
        << true << 401 << QStringLiteral("Authorization Required");
    QTest::newRow("reason phrase runs to the end of the line")
        << here << Answer { "HTTP/1.1 503 Service  Unavailable \r\n\r\n" } << true << 503
        << QStringLiteral("Service  Unavailable ");
    QTest::newRow("error status survives a malformed header after it")
        << here << Answer { "HTTP/1.0 403 Forbidden\r\nX: " + QByteArray(100000, 'x') } << true << 403
        << QStringLiteral("Forbidden");
    QTest::newRow("error status with the connection closed before the header ends")
        << here << Answer { "HTTP/1.0 500 Internal Server Error\r\nServer:" } << true << 500
        << QStringLiteral("Internal Server Error");
    QTest::newRow("refused port") << QByteArray("http://127.0.0.1:%DEAD%/p.html") << Answer {} << true << 404
                                  << QStringLiteral("Connection refused (Error #10061)");
    QTest::newRow("unresolvable host")
        << QByteArray("http://nibora-no-such-host.invalid/p.html") << Answer {} << true << 404
        << QStringLiteral("can't resolve hostname to IP address");
    QTest::newRow("server that never answers times out")
        << here << Answer { {}, -1, true } << true << 404
        << QStringLiteral("Connection timed out (Error #10060)");
    QTest::newRow("empty host name is a plain error") << QByteArray(
        "http:///p.html") << Answer {} << false << 0 << QStringLiteral("DNS lookup: invalid host name.");
    QTest::newRow("unsupported scheme is a plain error")
        << QByteArray("ftp://127.0.0.1/p.html") << Answer {} << false << 0
        << QStringLiteral("Unsupported URL scheme \"ftp\" in ftp://127.0.0.1/p.html");
    QTest::newRow("port out of range is a plain error")
        << QByteArray("http://127.0.0.1:70000/p.html") << Answer {} << false << 0
        << QStringLiteral("Invalid port \"70000\" in URL");
    QTest::newRow("line break in the host part cannot smuggle a header")
        << QByteArray("http://127.0.0.1\r\nX-Evil: 1/p.html") << Answer {} << false << 0
        << QStringLiteral("Invalid character in URL: http://127.0.0.1%0D%0AX-Evil:%201/p.html");

    // Cut-off, empty and garbled answers fail like an unreachable server, so the caller keeps
    // its earlier copy instead of storing part of a page or none of it.
    const QString bad = QStringLiteral("Bad response from server");
    QTest::newRow("500 gives its reason phrase like any error status")
        << here << Answer { FixtureHttpServer::response(500, "Internal Server Error", "<html>oops</html>") }
        << true << 500 << QStringLiteral("Internal Server Error");
    QTest::newRow("Shift-JIS reason phrase is read as code page 932")
        << here << Answer { "HTTP/1.0 401 \x94\x46\x8f\xd8\x82\xaa\x95\x4b\x97\x76\x82\xc5\x82\xb7\r\n\r\n" }
        << true << 401 << QStringLiteral("認証が必要です");
    QTest::newRow("reset mid-body fails instead of storing a cut-off page")
        << here << Answer { "HTTP/1.0 200 OK\r\n\r\n0123456789", 23, false, true } << true << 404
        << QStringLiteral("Connection reset by peer (Error #10054)");
    QTest::newRow("body shorter than its Content-Length fails")
        << here << Answer { "HTTP/1.1 200 OK\r\nContent-Length: 55000\r\n\r\n" + QByteArray(550, 'x') }
        << true << 404
        << QStringLiteral("Connection closed before the whole body arrived (550 of 55000 bytes)");
    QTest::newRow("close without a status line") << here << Answer {} << true << 404 << bad;
    QTest::newRow("garbage instead of a status line")
        << here << Answer { "<html>hello</html>\r\n\r\nbody" } << true << 404 << bad;
    QTest::newRow("status line without number")
        << here << Answer { "HTTP/1.0 OK\r\n\r\nbody" } << true << 404 << bad;
    QTest::newRow("other protocol version")
        << here << Answer { "HTTP/2 200 OK\r\n\r\nbody" } << true << 404 << bad;
    QTest::newRow("close before the header ends")
        << here << Answer { "HTTP/1.0 200 OK\r\nServer: x" } << true << 404 << bad;
    QTest::newRow("header line too long")
        << here << Answer { "HTTP/1.0 200 OK\r\nX: " + QByteArray(100000, 'x') + "\r\n\r\nbody" } << true
        << 404 << bad;
    QTest::newRow("drip past the overall limit times out although the idle timer never fires")
        << here
        << Answer { FixtureHttpServer::response(200, "OK", QByteArray(2000, 'x')), -1, false, false, 20 }
        << true << 404 << QStringLiteral("Connection timed out (Error #10060)");
}

void TestHttpCli::failures()
{
    QFETCH(QByteArray, url);
    QFETCH(Answer, answer);
    QFETCH(bool, httpError);
    QFETCH(int, code);
    QFETCH(QString, message);

    m_server->setDefaultAnswer(answer);
    if (answer.dripMs > 0)
        m_cli->setTotalTimeout(std::chrono::milliseconds(500));
    const Outcome outcome = fetch(expand(url));
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.httpError, httpError);
    QCOMPARE(outcome.code, code);
    QCOMPARE(outcome.message, QString::fromUtf8(expand(message.toUtf8())));
    QVERIFY(!m_cli->busy());
}

void TestHttpCli::redirects_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<Answer>("first");
    QTest::addColumn<bool>("toOther");
    QTest::addColumn<QByteArray>("secondRequestLine");
    QTest::addColumn<QByteArray>("secondHost");
    QTest::addColumn<bool>("credentials");

    QTest::newRow("302 to another path stores the final body")
        << QByteArray("/a/p.html") << FixtureHttpServer::redirect("/b/final.html") << false
        << QByteArray("GET /b/final.html HTTP/1.0") << QByteArray("127.0.0.1") << true;
    QTest::newRow("Location on a 200 is followed and its body dropped")
        << QByteArray("/a/p.html") << FixtureHttpServer::redirect("/b/final.html", 200) << false
        << QByteArray("GET /b/final.html HTTP/1.0") << QByteArray("127.0.0.1") << true;
    QTest::newRow("Location on a 404 is followed, not failed")
        << QByteArray("/a/p.html") << FixtureHttpServer::redirect("/b/final.html", 404) << false
        << QByteArray("GET /b/final.html HTTP/1.0") << QByteArray("127.0.0.1") << true;
    QTest::newRow("relative Location resolves against the directory")
        << QByteArray("/a/p.html?x=1") << FixtureHttpServer::redirect("final.html") << false
        << QByteArray("GET /a/final.html HTTP/1.0") << QByteArray("127.0.0.1") << true;
    QTest::newRow("absolute Location on the same origin keeps credentials")
        << QByteArray("/a/p.html") << FixtureHttpServer::redirect("http://127.0.0.1:%PORT%/b/final.html")
        << false << QByteArray("GET /b/final.html HTTP/1.0") << QByteArray("127.0.0.1") << true;
    QTest::newRow("other host name gets its own Host and no credentials")
        << QByteArray("/a/p.html") << FixtureHttpServer::redirect("http://localhost:%PORT%/b/final.html")
        << false << QByteArray("GET /b/final.html HTTP/1.0") << QByteArray("localhost") << false;
    QTest::newRow("other port gets no credentials")
        << QByteArray("/a/p.html") << FixtureHttpServer::redirect("http://127.0.0.1:%OTHER%/b/final.html")
        << true << QByteArray("GET /b/final.html HTTP/1.0") << QByteArray("127.0.0.1") << false;
}

void TestHttpCli::redirects()
{
    QFETCH(QByteArray, start);
    QFETCH(Answer, first);
    QFETCH(bool, toOther);
    QFETCH(QByteArray, secondRequestLine);
    QFETCH(QByteArray, secondHost);
    QFETCH(bool, credentials);

    first.raw = expand(first.raw);
    m_server->setAnswer(start, first);
    const Answer final { FixtureHttpServer::response(200, "OK", "final body") };
    m_server->setAnswer("/b/final.html", final);
    m_server->setAnswer("/a/final.html", final);
    m_other->setAnswer("/b/final.html", final);

    const Outcome outcome = fetch(m_server->url(start));
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    QCOMPARE(outcome.body, QByteArray("final body"));

    QList<QByteArray> requests = m_server->requests() + m_other->requests();
    QCOMPARE(requests.size(), 2);
    const QByteArray second = toOther ? m_other->lastRequest() : requests.last();
    QVERIFY2(second.startsWith(secondRequestLine + "\r\n"), second.constData());
    QVERIFY2(second.contains("\r\nHost: " + secondHost + "\r\n"), second.constData());
    QCOMPARE(second.contains("\r\nAuthorization: Basic "), credentials);
    QVERIFY(requests.first().contains("\r\nAuthorization: Basic "));
}

void TestHttpCli::redirectBound_data()
{
    QTest::addColumn<int>("redirects");
    QTest::addColumn<bool>("ok");

    QTest::newRow("20 redirects are followed") << 20 << true;
    QTest::newRow("21st redirect fails instead of looping on") << 21 << false;
}

void TestHttpCli::redirectBound()
{
    QFETCH(int, redirects);
    QFETCH(bool, ok);

    for (int i = 0; i < redirects; ++i)
        m_server->setAnswer(
            "/r" + QByteArray::number(i), FixtureHttpServer::redirect("/r" + QByteArray::number(i + 1)));
    m_server->setAnswer(
        "/r" + QByteArray::number(redirects), { FixtureHttpServer::response(200, "OK", "end") });

    const Outcome outcome = fetch(m_server->url("/r0"));
    QCOMPARE(outcome.ok, ok);
    if (ok) {
        QCOMPARE(outcome.body, QByteArray("end"));
        QCOMPARE(m_server->requests().size(), redirects + 1);
    } else {
        QCOMPARE(outcome.code, 404);
        QCOMPARE(outcome.message, QStringLiteral("Too many redirects (more than 20)"));
        QCOMPARE(outcome.body, QByteArray());
        QCOMPARE(m_server->requests().size(), 21);
    }
}

void TestHttpCli::writeFailureAbortsTransfer()
{
    // Far more body than the device takes: after the first refused write nothing more may be written.
    m_server->setDefaultAnswer({ FixtureHttpServer::response(200, "OK", QByteArray(8 * 1024 * 1024, 'x')) });
    FullDevice device(1000);
    m_cli->setURL(m_server->url("/p.html"));
    m_cli->setRcvdStream(&device);
    try {
        m_cli->Get();
        QFAIL("a refused write must fail the GET");
    } catch (const EHttpStreamError& e) {
        // Our side's failure, with the system's reason and no HTTP number to mistake for the server's.
        QCOMPARE(e.message(), QStringLiteral("No space left on device"));
    }
    QCOMPARE(device.refused, 1);
    QVERIFY(!m_cli->busy());
}

void TestHttpCli::startReturnsAtOnce_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("failure"); // empty: success
    QTest::newRow("success") << 200 << QString();
    QTest::newRow("error status, told by checkResult") << 503 << QStringLiteral("Service Unavailable");
}

// The asynchronous GET: start() returns with the request on its way; the body arrives and
// finished comes from the event loop, once.
void TestHttpCli::startReturnsAtOnce()
{
    QFETCH(int, status);
    QFETCH(QString, failure);
    m_server->setDefaultAnswer(
        { FixtureHttpServer::response(status, status == 200 ? "OK" : "Service Unavailable", "the body"), -1,
            true });
    QByteArray body;
    QBuffer buffer(&body);
    buffer.open(QIODevice::WriteOnly);
    m_cli->setURL(m_server->url("/p.html"));
    m_cli->setRcvdStream(&buffer);
    m_cli->setIdleTimeout(std::chrono::milliseconds(5000));
    QSignalSpy finished(m_cli.get(), &THttpCli::finished);
    m_cli->start();
    QVERIFY(m_cli->busy());
    QCOMPARE(finished.count(), 0);
    // A second request while one is on its way is refused at once.
    try {
        m_cli->start();
        QFAIL("a second request started");
    } catch (const EHttpException& e) {
        QCOMPARE(e.code(), 1);
        QCOMPARE(e.message(), QStringLiteral("HTTP component is busy"));
    }
    QTRY_COMPARE(m_server->requests().size(), 1);
    QCOMPARE(finished.count(), 0); // the server holds the answer
    m_server->release();
    QVERIFY(finished.wait(10000));
    QVERIFY(!m_cli->busy());
    if (failure.isEmpty()) {
        m_cli->checkResult();
        QCOMPARE(body, QByteArray("the body"));
    } else {
        try {
            m_cli->checkResult();
            QFAIL("the error status did not fail");
        } catch (const EHttpException& e) {
            QCOMPARE(e.code(), status);
            QCOMPARE(e.message(), failure);
        }
    }
    QCOMPARE(finished.count(), 1);
    m_cli->setRcvdStream(nullptr);
}

void TestHttpCli::loopRunsDuringGet()
{
    // The answer waits for a timer, so the GET can only end if its wait runs the loop.
    m_server->setDefaultAnswer({ FixtureHttpServer::response(200, "OK", "first body"), -1, true });
    std::optional<Outcome> nested;
    connect(m_server.get(), &FixtureHttpServer::requestReceived, this, [&] {
        QTimer::singleShot(0, this, [&] {
            nested = fetch(m_server->url("/nested.html"));
            m_server->release();
        });
    });
    QByteArray body;
    QBuffer buffer(&body);
    buffer.open(QIODevice::WriteOnly);
    m_cli->setURL(m_server->url("/p.html"));
    m_cli->setRcvdStream(&buffer);
    m_cli->setIdleTimeout(std::chrono::milliseconds(5000));
    try {
        m_cli->Get();
    } catch (const EError& e) {
        QFAIL(qPrintable(e.message()));
    }
    QVERIFY(nested.has_value());
    QCOMPARE(nested->code, 1);
    QCOMPARE(nested->message, QStringLiteral("HTTP component is busy"));
    QCOMPARE(body, QByteArray("first body"));
    QCOMPARE(m_server->requests().size(), 1);
}

void TestHttpCli::tls_data()
{
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<QString>("error");

    QTest::newRow("trusted certificate for localhost") << tlsFile("localhost.pem") << tlsFile("localhost.key")
                                                       << QByteArray("localhost") << true << QString();
    QTest::newRow("trusted certificate for the IP address")
        << tlsFile("localhost.pem") << tlsFile("localhost.key") << QByteArray("127.0.0.1") << true
        << QString();
    QTest::newRow("certificate for another name fails")
        << tlsFile("other.pem") << tlsFile("other.key") << QByteArray("localhost") << true
        << QStringLiteral("TLS handshake failed: certificate verify failed (hostname mismatch)");
    QTest::newRow("certificate for another IP address fails")
        << tlsFile("other.pem") << tlsFile("other.key") << QByteArray("127.0.0.1") << true
        << QStringLiteral("TLS handshake failed: certificate verify failed (IP address mismatch)");
    QTest::newRow("certificate from an unknown authority fails")
        << tlsFile("localhost.pem") << tlsFile("localhost.key") << QByteArray("localhost") << false
        << QStringLiteral(
               "TLS handshake failed: certificate verify failed (unable to get local issuer certificate)");
}

void TestHttpCli::tls()
{
    QFETCH(QString, cert);
    QFETCH(QString, key);
    QFETCH(QByteArray, host);
    QFETCH(bool, trustCa);
    QFETCH(QString, error);

    QVERIFY(m_server->listen(cert, key));
    m_server->setDefaultAnswer({ FixtureHttpServer::response(200, "OK", "secret page") });
    if (trustCa)
        m_cli->setExtraCaFile(tlsFile("ca.pem"));
    m_cli->setIdleTimeout(std::chrono::milliseconds(5000));
    const Outcome outcome = fetch(m_server->url("/p.html", host));
    if (error.isEmpty()) {
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QCOMPARE(outcome.body, QByteArray("secret page"));
        QVERIFY(m_server->lastRequest().contains("\r\nHost: " + host + "\r\n"));
    } else {
        QCOMPARE(outcome.code, 404);
        QCOMPARE(outcome.message, error);
        QVERIFY(m_server->requests().isEmpty());
    }
}

void TestHttpCli::tlsCutShort_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("error");

    QTest::newRow("TLS close skipped after the whole announced body is forgiven")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\npage") << QString();
    const QString cut = QStringLiteral("Connection cut short: the TLS stream ended without its close");
    QTest::newRow("TLS stream cut short in the announced body fails")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npage") << cut;
    QTest::newRow("TLS stream cut short without Content-Length fails")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\npage") << cut;
}

void TestHttpCli::tlsCutShort()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, error);

    QVERIFY(m_server->listen(tlsFile("localhost.pem"), tlsFile("localhost.key")));
    Answer answer { raw };
    answer.skipTlsClose = true;
    m_server->setDefaultAnswer(answer);
    m_cli->setExtraCaFile(tlsFile("ca.pem"));
    m_cli->setIdleTimeout(std::chrono::milliseconds(5000));
    const Outcome outcome = fetch(m_server->url("/p.html", "localhost"));
    if (error.isEmpty()) {
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QCOMPARE(outcome.body, QByteArray("page"));
    } else {
        QCOMPARE(outcome.code, 404);
        QCOMPARE(outcome.message, error);
    }
}

void TestHttpCli::httpsToHttpRedirectDropsCredentials()
{
    QVERIFY(m_server->listen(tlsFile("localhost.pem"), tlsFile("localhost.key")));
    m_server->setAnswer("/a.html", FixtureHttpServer::redirect(m_other->url("/b.html")));
    m_other->setAnswer("/b.html", { FixtureHttpServer::response(200, "OK", "plain") });
    m_cli->setExtraCaFile(tlsFile("ca.pem"));
    m_cli->setIdleTimeout(std::chrono::milliseconds(5000));

    const Outcome outcome = fetch(m_server->url("/a.html"));
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    QCOMPARE(outcome.body, QByteArray("plain"));
    QVERIFY(m_server->lastRequest().contains("\r\nAuthorization: Basic "));
    QCOMPARE(m_other->requests().size(), 1);
    QVERIFY(!m_other->lastRequest().contains("Authorization"));
}

void TestHttpCli::getFinishesAfterQuitRequest()
{
    // Closing the window asks the running application to quit mid-download; the page must still arrive whole.
    m_server->setDefaultAnswer({ FixtureHttpServer::response(200, "OK", "whole page"), -1, true });
    connect(m_server.get(), &FixtureHttpServer::requestReceived, this, [this] {
        QTimer::singleShot(0, this, [this] {
            QCoreApplication::quit();
            m_server->release();
        });
    });
    m_cli->setIdleTimeout(std::chrono::milliseconds(5000));
    std::optional<Outcome> outcome;
    QTimer::singleShot(0, this, [&] { outcome = fetch(m_server->url("/p.html")); });
    QCoreApplication::exec(); // quit only acts on a running application loop
    QVERIFY(outcome.has_value());
    QVERIFY2(outcome->ok, qPrintable(outcome->message));
    QCOMPARE(outcome->body, QByteArray("whole page"));
}

QTEST_GUILESS_MAIN(TestHttpCli)
#include "test_httpcli.moc"
