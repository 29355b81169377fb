#include "core/http/HttpError.h"
#include "core/http/HttpResponseReader.h"

#include <QTest>

#include <optional>

namespace {

// What a whole response read in one piece comes to.
struct Verdict
{
    QByteArray body;
    QByteArray location; // set when the reader asks for a redirect
    std::optional<quint16> code; // set when the response fails
    QString message;
};

Verdict readWhole(QByteArrayView raw)
{
    HttpResponseReader reader;
    Verdict verdict;
    try {
        const auto step
            = reader.takeBytes(raw, [&verdict](QByteArrayView data) { verdict.body += data.toByteArray(); });
        if (step == HttpResponseReader::Step::Redirect)
            verdict.location = reader.location();
        else
            reader.takeEnd();
    } catch (const EHttpException& e) {
        verdict.code = e.code();
        verdict.message = e.message();
    }
    return verdict;
}

} // namespace

class TestHttpResponseReader : public QObject
{
    Q_OBJECT

private slots:
    void wholeResponse_data();
    void wholeResponse();
    void atEveryReadBoundary_data();
    void atEveryReadBoundary();
    void brokenConnection_data();
    void brokenConnection();
};

void TestHttpResponseReader::wholeResponse_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<int>("code"); // 0: no failure
    QTest::addColumn<QString>("message");

    const QString bad = QStringLiteral("Bad response from server");
    const QByteArray longLine
        = QByteArray("X-Long: ") + QByteArray(HttpResponseReader::maxLineLength - 8, 'x');
    QTest::newRow("body after the empty line, bytes unchanged")
        << QByteArray("HTTP/1.1 200 OK\r\n\r\n") + QByteArray("a\0b\r\n\xff", 6)
        << QByteArray("a\0b\r\n\xff", 6) << QByteArray() << 0 << QString();
    QTest::newRow("LF-only lines") << QByteArray("HTTP/1.0 200 OK\nServer: x\n\nbody") << QByteArray("body")
                                   << QByteArray() << 0 << QString();
    QTest::newRow("status line without reason phrase")
        << QByteArray("HTTP/1.0 200\r\n\r\nbody") << QByteArray("body") << QByteArray() << 0 << QString();
    QTest::newRow("several spaces before the status") << QByteArray("HTTP/1.1   200 OK\r\n\r\nbody")
                                                      << QByteArray("body") << QByteArray() << 0 << QString();
    QTest::newRow("header line without colon is skipped")
        << QByteArray("HTTP/1.1 200 OK\r\nnonsense\r\n\r\nbody") << QByteArray("body") << QByteArray() << 0
        << QString();
    QTest::newRow("header line at the longest length")
        << QByteArray("HTTP/1.1 200 OK\r\n" + longLine + "\r\n\r\nbody") << QByteArray("body") << QByteArray()
        << 0 << QString();
    QTest::newRow("bytes past Content-Length are still body")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nbody") << QByteArray("body")
        << QByteArray() << 0 << QString();
    QTest::newRow("signed Content-Length is no announcement")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: +9\r\n\r\nbody") << QByteArray("body")
        << QByteArray() << 0 << QString();
    QTest::newRow("first Content-Length counts")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 9\r\n\r\nbody")
        << QByteArray("body") << QByteArray() << 0 << QString();
    QTest::newRow("body shorter than its Content-Length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nbo") << QByteArray("bo") << QByteArray()
        << int(HttpStatus::notReached)
        << QStringLiteral("Connection closed before the whole body arrived (2 of 5 bytes)");

    QTest::newRow("Location in any letters asks for a redirect, body dropped")
        << QByteArray("HTTP/1.1 302 Found\r\nlocation:  /next.html \r\n\r\nmoved") << QByteArray()
        << QByteArray("/next.html") << 0 << QString();
    QTest::newRow("first Location counts")
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: /a\r\nLocation: /b\r\n\r\n") << QByteArray()
        << QByteArray("/a") << 0 << QString();
    QTest::newRow("Location on an error status is followed, not failed")
        << QByteArray("HTTP/1.1 404 Not Found\r\nLocation: /a\r\n\r\n") << QByteArray() << QByteArray("/a")
        << 0 << QString();

    QTest::newRow("error status gives its code and reason phrase")
        << QByteArray("HTTP/1.1 401 Authorization Required\r\n\r\n") << QByteArray() << QByteArray() << 401
        << QStringLiteral("Authorization Required");
    QTest::newRow("Shift-JIS reason phrase is read as code page 932")
        << QByteArray("HTTP/1.1 403 \x8b\x91\x94\xdb\r\n\r\n") << QByteArray() << QByteArray() << 403
        << QStringLiteral("拒否");
    // Read as the screen reads the pages: not the decoder's swapped controls or its 0x1A stand-in.
    QTest::newRow("unreadable byte in the reason phrase reads as U+FFFD")
        << QByteArray("HTTP/1.1 403 No\x80way\r\n\r\n") << QByteArray() << QByteArray() << 403
        << QStringLiteral("No\uFFFDway");
    QTest::newRow("0x7F in the reason phrase reads as itself")
        << QByteArray("HTTP/1.1 403 No\x7fway\r\n\r\n") << QByteArray() << QByteArray() << 403
        << QStringLiteral("No\x7fway");
    QTest::newRow("error status wins over a too long line after it")
        << QByteArray("HTTP/1.1 500 Oops\r\n" + longLine + "x\r\n\r\n") << QByteArray() << QByteArray() << 500
        << QStringLiteral("Oops");
    QTest::newRow("error status with the header cut short")
        << QByteArray("HTTP/1.1 503 Busy\r\nServer: x\r\n") << QByteArray() << QByteArray() << 503
        << QStringLiteral("Busy");

    const int notReached = HttpStatus::notReached;
    QTest::newRow("nothing at all") << QByteArray() << QByteArray() << QByteArray() << notReached << bad;
    QTest::newRow("header line one byte too long")
        << QByteArray("HTTP/1.1 200 OK\r\n" + longLine + "x\r\n\r\nbody") << QByteArray() << QByteArray()
        << notReached << bad;
    QTest::newRow("too long line without its line break")
        << QByteArray("HTTP/1.1 200 OK\r\n" + longLine + "xy") << QByteArray() << QByteArray() << notReached
        << bad;
    QTest::newRow("garbage instead of a status line")
        << QByteArray("<html>hello</html>\r\n\r\n") << QByteArray() << QByteArray() << notReached << bad;
    QTest::newRow("other protocol version")
        << QByteArray("HTTP/2 200 OK\r\n\r\nbody") << QByteArray() << QByteArray() << notReached << bad;
    QTest::newRow("no space after the version")
        << QByteArray("HTTP/1.1200 OK\r\n\r\nbody") << QByteArray() << QByteArray() << notReached << bad;
    QTest::newRow("two-digit status")
        << QByteArray("HTTP/1.1 20 OK\r\n\r\nbody") << QByteArray() << QByteArray() << notReached << bad;
    QTest::newRow("four-digit status")
        << QByteArray("HTTP/1.1 2000 OK\r\n\r\nbody") << QByteArray() << QByteArray() << notReached << bad;
    QTest::newRow("status with letters")
        << QByteArray("HTTP/1.1 2x0 OK\r\n\r\nbody") << QByteArray() << QByteArray() << notReached << bad;
}

void TestHttpResponseReader::wholeResponse()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, location);
    QFETCH(int, code);
    QFETCH(QString, message);

    const Verdict verdict = readWhole(raw);
    QCOMPARE(verdict.body, body);
    QCOMPARE(verdict.location, location);
    QCOMPARE(verdict.code.value_or(0), code);
    QCOMPARE(verdict.message, message);
}

void TestHttpResponseReader::atEveryReadBoundary_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");

    QTest::newRow("announced body complete")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nab\r\ncd") << QByteArray("ab\r\ncd")
        << QString();
    QTest::newRow("one byte short of its Content-Length")
        << QByteArray("HTTP/1.1 200 OK\r\ncontent-length:  7 \r\n\r\nab\r\ncd") << QByteArray("ab\r\ncd")
        << QStringLiteral("Connection closed before the whole body arrived (6 of 7 bytes)");
    QTest::newRow("unreadable Content-Length is no announcement")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9x\r\n\r\nab") << QByteArray("ab") << QString();
    QTest::newRow("header without its empty line")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n") << QByteArray()
        << QStringLiteral("Bad response from server");
}

void TestHttpResponseReader::atEveryReadBoundary()
{
    QFETCH(QByteArray, raw);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);

    // The reads of a real connection may split the response anywhere.
    for (qsizetype split = 0; split <= raw.size(); ++split) {
        HttpResponseReader reader;
        QByteArray stored;
        QString failure;
        const auto sink = [&stored](QByteArrayView data) { stored += data.toByteArray(); };
        try {
            reader.takeBytes(QByteArrayView(raw).first(split), sink);
            reader.takeBytes(QByteArrayView(raw).sliced(split), sink);
            reader.takeEnd();
        } catch (const EHttpException& e) {
            failure = e.message();
        }
        QVERIFY2(stored == body, qPrintable(QStringLiteral("split at %1").arg(split)));
        QVERIFY2(failure == error, qPrintable(QStringLiteral("split at %1: %2").arg(split).arg(failure)));
    }
}

void TestHttpResponseReader::brokenConnection_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<int>("code"); // 0: the break is the failure

    QTest::newRow("error status read before the break wins")
        << QByteArray("HTTP/1.1 401 Unauthorized\r\nServer: x") << 401;
    QTest::newRow("success status leaves the break to fail")
        << QByteArray("HTTP/1.1 200 OK\r\n\r\npart of a page") << 0;
    QTest::newRow("nothing read leaves the break to fail") << QByteArray() << 0;
}

void TestHttpResponseReader::brokenConnection()
{
    QFETCH(QByteArray, raw);
    QFETCH(int, code);

    HttpResponseReader reader;
    int failed = 0;
    try {
        reader.takeBytes(raw, [](QByteArrayView) {});
        reader.failOnErrorStatus();
    } catch (const EHttpException& e) {
        failed = e.code();
    }
    QCOMPARE(failed, code);
}

QTEST_APPLESS_MAIN(TestHttpResponseReader)
#include "test_httpresponsereader.moc"
