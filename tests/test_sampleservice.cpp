/*
 * Tests the sample HTTP service from outside, over real sockets. initTestCase starts one service
 * that most tests share through m_service and m_port; changesOverTime starts a second one whose
 * pages change, and compares the two. Every request goes through get, which returns a Reply that
 * the tests take apart as raw bytes, because line ends, encoding and column positions are part of
 * what is checked.
 */
#include "tests/support/SampleServiceProcess.h"

#include <QDate>
#include <QSet>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTest>

namespace {

// A status of 0 means no usable answer: no connection, no blank line after the headers, or a
// status line that is not HTTP/1.0. The head keeps the line end of its last header.
struct Reply
{
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// The default date is worked out at each call, so paths follow the clock even if the run passes
// midnight.
QByteArray memberPath(const char* tail, QDate date = QDate::currentDate())
{
    return "/member/" + date.toString(u"yyyyMMdd").toLatin1() + "/nibora/" + tail;
}

// Basic authentication ends the user name at the first colon, so a password may itself contain
// colons.
QByteArray basic(const QByteArray& userColonPassword)
{
    return "Basic " + userColonPassword.toBase64();
}

// Names match in any letter case and the first match wins. The colon is part of the comparison, so
// a name that is only the start of a longer one does not match. trimmed also drops the carriage
// return left by splitting at the line feed; a missing header gives an empty value.
QByteArray headerValue(const QByteArray& head, const QByteArray& name)
{
    for (const QByteArray& line : head.split('\n'))
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    return {};
}

// Shift-JIS walk: lead bytes 0x81-0x9F and 0xE0-0xFC start a two-byte, two-column character.
bool isLeadByte(uchar b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

} // namespace

class TestSampleService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void page_data();
    void page();
    void pagesDiffer();
    void refusal_data();
    void refusal();
    void changesOverTime_data();
    void changesOverTime();

private:
    // The request as the program sends it: HTTP/1.0, its own header lines, one per connection;
    // to this test's service unless another port is given.
    Reply get(const QByteArray& path, const QByteArray& authorization, quint16 port = 0);

    SampleServiceProcess m_service;
    // Set once the service has started; get falls back on it when its port argument is 0.
    quint16 m_port = 0;
};

void TestSampleService::initTestCase()
{
    // A non-default account, so that a service ignoring --user/--password is caught.
    QVERIFY2(m_service.start({ "--user", "tester", "--password", "pa:ss word", "--quiet" }),
        qPrintable(m_service.error()));
    m_port = m_service.port();
}

void TestSampleService::cleanupTestCase()
{
    QVERIFY(m_service.stop());
}

// Blocks until the server closes the connection. The five seconds limit each wait, not the whole
// exchange.
Reply TestSampleService::get(const QByteArray& path, const QByteArray& authorization, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port ? port : m_port);
    if (!socket.waitForConnected(5000))
        return {};
    QByteArray request = "GET " + path
        + " HTTP/1.0\r\n"
          "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
          "User-Agent: Nibora/1.1\r\nHost: 127.0.0.1\r\nPragma: no-cache\r\n";
    if (!authorization.isEmpty())
        request += "Authorization: " + authorization + "\r\n";
    socket.write(request + "\r\n");
    QByteArray raw;
    // HTTP/1.0: the server closing the connection ends the answer.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        raw += socket.readAll();
    // Picks up bytes that were still buffered when the loop saw the connection closed.
    raw += socket.readAll();
    Reply reply;
    const qsizetype split = raw.indexOf("\r\n\r\n");
    if (split < 0)
        return reply;
    // Adding 2 keeps the last header's line end, so a head with only a status line still contains
    // one. For "HTTP/1.0 200 OK" split is 15, the head is 17 bytes and the body starts at byte 19.
    reply.head = raw.left(split + 2);
    reply.body = raw.mid(split + 4);
    const QList<QByteArray> statusLine = reply.head.left(reply.head.indexOf("\r\n")).split(' ');
    if (statusLine.size() >= 2 && statusLine[0] == "HTTP/1.0")
        reply.status = statusLine[1].toInt();
    return reply;
}

// Path and date travel together because page looks for the row's date in the text. One day either
// side of today must be served; refusal_data holds the first day beyond that.
void TestSampleService::page_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QDate>("date");
    const QDate today = QDate::currentDate();
    QTest::newRow("West last-minute") << memberPath("t_w.html") << today;
    QTest::newRow("West paddock below p_p") << memberPath("p_p/padock_w.html") << today;
    QTest::newRow("East last-minute") << memberPath("t_e.html") << today;
    QTest::newRow("East paddock below p_p") << memberPath("p_p/padock_e.html") << today;
    QTest::newRow("Local last-minute") << memberPath("t_l.html") << today;
    QTest::newRow("yesterday, for a run that crossed midnight")
        << memberPath("t_w.html", today.addDays(-1)) << today.addDays(-1);
    QTest::newRow("tomorrow, when the service's clock is behind")
        << memberPath("t_e.html", today.addDays(1)) << today.addDays(1);
}

void TestSampleService::page()
{
    QFETCH(QByteArray, path);
    QFETCH(QDate, date);
    const Reply reply = get(path, basic("tester:pa:ss word"));
    QCOMPARE(reply.status, 200);
    QCOMPARE(headerValue(reply.head, "Content-Type"), QByteArray("text/html; charset=Shift_JIS"));
    QCOMPARE(headerValue(reply.head, "Content-Length"), QByteArray::number(reply.body.size()));

    QStringDecoder decoder("windows-31j");
    const QString text = decoder.decode(reply.body);
    QVERIFY2(!decoder.hasError(), "body is not Shift-JIS");
    // Equal counts mean that no line feed stands without its carriage return.
    QCOMPARE(reply.body.count('\n'), reply.body.count("\r\n"));
    QVERIFY(reply.body.endsWith("\r\n"));
    // Month and day are padded to two digits, so month 3 appears as 03.
    QVERIFY(text.contains(QStringLiteral("%1年%2月%3日")
                              .arg(date.year())
                              .arg(date.month(), 2, 10, QChar(u'0'))
                              .arg(date.day(), 2, 10, QChar(u'0'))));

    // Splitting at the line feed leaves the carriage return on each line, hence the "\r" in the
    // two searches. As the body ends with a line end, the last element is empty: with 10 elements,
    // index 8 is the last real line, so close may be 7 at most.
    const QList<QByteArray> lines = reply.body.split('\n');
    const qsizetype open = lines.indexOf("<PRE>\r");
    const qsizetype close = lines.indexOf("</PRE>\r");
    QVERIFY2(open > 0, "no line before the <PRE> line");
    QVERIFY(close > open);
    QVERIFY2(close < lines.size() - 2, "no line after the </PRE> line");

    // Every horse row has a weight like "480(+4)"; its "(" must sit in the same column in every
    // row, which holds only when names were padded by display width with full-width = 2.
    static const QRegularExpression weight(QStringLiteral("\\d{3}\\([+-]?\\d+\\)"));
    QSet<qsizetype> weightColumns;
    int rows = 0;
    bool fullWidth = false;
    bool halfWidthKana = false;
    for (qsizetype i = open + 1; i < close; ++i) {
        const QByteArray& line = lines[i];
        // Lines without a weight, such as headings, are skipped. The match runs on decoded text,
        // while the column below is taken from the bytes.
        if (!weight.match(QStringDecoder("windows-31j").decode(line)).hasMatch())
            continue;
        ++rows;
        // A byte offset works as a display column here: a full-width character is two bytes and
        // two columns, a half-width kana one byte and one column.
        weightColumns << line.indexOf('('); // "(" is never a Shift-JIS trail byte
        for (qsizetype b = 0; b < line.size(); ++b) {
            const uchar c = uchar(line[b]);
            if (isLeadByte(c)) {
                fullWidth = true;
                // Skips the trail byte, which may lie in 0xA1-0xDF and would otherwise count as
                // half-width kana.
                ++b;
            } else if (c >= 0xA1 && c <= 0xDF) {
                halfWidthKana = true;
            }
        }
    }
    QVERIFY2(rows >= 8, "too few horse rows");
    // Both widths must occur, or the single-column check below would say little about padding.
    QVERIFY(fullWidth);
    QVERIFY(halfWidthKana);
    QCOMPARE(weightColumns.size(), 1);
}

// Equal bodies collapse into one set entry, so any two pages that match bring the count below 5.
void TestSampleService::pagesDiffer()
{
    QSet<QByteArray> bodies;
    for (const char* tail : { "t_w.html", "p_p/padock_w.html", "t_e.html", "p_p/padock_e.html", "t_l.html" })
        bodies << get(memberPath(tail), basic("tester:pa:ss word")).body;
    QCOMPARE(bodies.size(), 5);
}

// Each 401 row asks for a page that exists, so only the credentials can cause the refusal; each
// 404 row sends good credentials, so only the path can.
void TestSampleService::refusal_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("status");
    const QByteArray good = basic("tester:pa:ss word");
    QTest::newRow("no credentials") << memberPath("t_w.html") << QByteArray() << 401;
    QTest::newRow("wrong password") << memberPath("t_w.html") << basic("tester:pa:ss") << 401;
    QTest::newRow("default demo account when another is set")
        << memberPath("t_w.html") << basic("demo:demo") << 401;
    QTest::newRow("scheme other than Basic")
        << memberPath("t_w.html") << QByteArray("Digest " + QByteArray("tester:pa:ss word").toBase64())
        << 401;
    QTest::newRow("unknown page") << memberPath("t_x.html") << good << 404;
    QTest::newRow("paddock page outside p_p") << memberPath("padock_w.html") << good << 404;
    QTest::newRow("date two days ahead")
        << memberPath("t_w.html", QDate::currentDate().addDays(2)) << good << 404;
    QTest::newRow("site root") << QByteArray("/") << good << 404;
}

void TestSampleService::refusal()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, authorization);
    QFETCH(int, status);
    const Reply reply = get(path, authorization);
    QCOMPARE(reply.status, status);
    QCOMPARE(headerValue(reply.head, "Content-Length"), QByteArray::number(reply.body.size()));
    if (status == 401) {
        QVERIFY(reply.head.startsWith("HTTP/1.0 401 Authorization Required\r\n"));
        QVERIFY(headerValue(reply.head, "WWW-Authenticate").startsWith("Basic realm="));
    } else {
        QVERIFY(reply.head.startsWith("HTTP/1.0 404 Not Found\r\n"));
    }
}

void TestSampleService::changesOverTime_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::newRow("last-minute page: odds change") << QByteArray("t_w.html");
    QTest::newRow("paddock page: weights change") << QByteArray("p_p/padock_e.html");
}

void TestSampleService::changesOverTime()
{
    QFETCH(QByteArray, tail);
    const QByteArray auth = basic("tester:pa:ss word");
    SampleServiceProcess changing;
    QVERIFY2(
        changing.start({ "--user", "tester", "--password", "pa:ss word", "--quiet", "--change-every", "1" }),
        qPrintable(changing.error()));
    // Fetched straight after the start, since the next check needs the page as it was before any
    // change.
    const QByteArray first = get(memberPath(tail), auth, changing.port()).body;
    // Generation 0 is the page a service without the option serves.
    QCOMPARE(first, get(memberPath(tail), auth).body);
    QByteArray later;
    // The macro evaluates its expression again on each try, so every poll sends a new request and
    // later ends up holding the first body that differs.
    QTRY_VERIFY_WITH_TIMEOUT((later = get(memberPath(tail), auth, changing.port()).body) != first, 15000);
    QVERIFY(changing.stop());

    QStringDecoder decoder("windows-31j");
    decoder.decode(later);
    QVERIFY2(!decoder.hasError(), "changed page is not Shift-JIS");
    const QList<QByteArray> before = first.split('\n');
    const QList<QByteArray> after = later.split('\n');
    // Lines are compared by index below, which needs equal counts.
    QCOMPARE(after.size(), before.size());
    const qsizetype open = before.indexOf("<PRE>\r");
    const qsizetype close = before.indexOf("</PRE>\r");
    int differing = 0;
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (before.at(i) == after.at(i))
            continue;
        ++differing;
        QVERIFY2(i > open && i < close, "a line outside the <PRE> block changed");
        // The row keeps its columns: horse number and name as they were.
        QCOMPARE(after.at(i).left(30), before.at(i).left(30));
    }
    // A line or two each second; a slow poll may have let a second change by.
    QVERIFY2(differing >= 1 && differing <= 4, qPrintable(QString::number(differing)));
}

QTEST_GUILESS_MAIN(TestSampleService)
#include "test_sampleservice.moc"
