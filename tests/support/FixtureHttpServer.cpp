/*
 * Collects each socket's bytes in m_pending until the empty line that ends a request header, then
 * records the request, picks its answer and either sends it or parks it in m_held until release().
 * It all runs from socket and timer signals, so the owning thread must keep its event loop turning
 * while a client waits. answer() is the one place where bytes leave and a connection ends, and a
 * dripped answer comes back to it for its ending.
 */
#include "tests/support/FixtureHttpServer.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

#include <sys/socket.h>

FixtureHttpServer::FixtureHttpServer(QObject* parent)
    : QObject(parent)
{
}

FixtureHttpServer::~FixtureHttpServer() = default;

bool FixtureHttpServer::listen(const QString& certFile, const QString& keyFile)
{
    delete m_server;
    m_tls = !certFile.isEmpty();
    if (m_tls) {
        QFile cert(certFile);
        QFile key(keyFile);
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
            return false;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(&cert, QSsl::Pem));
        config.setPrivateKey(QSslKey(&key, QSsl::Rsa, QSsl::Pem));
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        auto* server = new QSslServer(this);
        server->setSslConfiguration(config);
        m_server = server;
    } else {
        m_server = new QTcpServer(this);
    }
    // With TLS a socket joins the pending queue only after its handshake, which newConnection does
    // not wait for; this signal suits both kinds of server.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection())
            takeConnection(socket);
    });
    return m_server->listen(QHostAddress::LocalHost);
}

quint16 FixtureHttpServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

QByteArray FixtureHttpServer::url(const QByteArray& path, const QByteArray& host) const
{
    return (m_tls ? "https://" : "http://") + host + ':' + QByteArray::number(port()) + path;
}

void FixtureHttpServer::setAnswer(const QByteArray& path, const Answer& answer)
{
    m_answers.insert(path, answer);
}

void FixtureHttpServer::queueAnswer(const QByteArray& path, const Answer& answer)
{
    m_queued[path].append(answer);
}

void FixtureHttpServer::release()
{
    // The list is emptied before anything is sent, so an answer held meanwhile waits for the next
    // release(). A client that has left shows as a null pointer and is skipped.
    const auto held = std::exchange(m_held, {});
    for (const auto& [socket, heldAnswer] : held) {
        if (socket) {
            Answer released = heldAnswer;
            released.hold = false;
            answer(socket, released);
        }
    }
}

QByteArray FixtureHttpServer::response(
    int status, const QByteArray& reason, const QByteArray& body, const QList<QByteArray>& headers)
{
    // No length header is added: response(200, "OK", "hi") is "HTTP/1.0 200 OK", two line ends and
    // "hi", and the close of the connection marks the end of the body.
    QByteArray raw = "HTTP/1.0 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    for (const QByteArray& header : headers)
        raw += header + "\r\n";
    return raw + "\r\n" + body;
}

FixtureHttpServer::Answer FixtureHttpServer::redirect(const QByteArray& location, int status)
{
    return { response(status, "Moved", "moved elsewhere", { "Location: " + location }) };
}

void FixtureHttpServer::takeConnection(QTcpSocket* socket)
{
    // A pending socket starts as a child of the QTcpServer and would be deleted with it when
    // listen() is called again.
    socket->setParent(this);
    m_pending.insert(socket, {});
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_pending.remove(socket);
        socket->deleteLater();
    });
    // Bytes that came before readyRead was connected bring no signal of their own, so they are
    // read here; with none, this only waits.
    readRequest(socket);
}

void FixtureHttpServer::readRequest(QTcpSocket* socket)
{
    auto pending = m_pending.find(socket);
    // No entry means the request was already taken, so later bytes on the connection are ignored.
    if (pending == m_pending.end())
        return;
    *pending += socket->readAll();
    // The search covers all bytes so far, so an ending split between two reads is found. What
    // follows it, such as a request body, is not kept.
    const qsizetype end = pending->indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QByteArray request = pending->left(end + 4);
    m_pending.erase(pending);
    m_requests.append(request);

    // "GET /a HTTP/1.0" gives "/a" as its second word; a line without a second word gives an empty
    // path instead of failing.
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    const QByteArray path = words.value(1);
    // Queued answers win over the fixed one, and that over the default: with A fixed and B, C
    // queued, four requests get B, C, A, A.
    Answer chosen = m_defaultAnswer;
    if (auto queued = m_queued.find(path); queued != m_queued.end() && !queued->isEmpty())
        chosen = queued->takeFirst();
    else if (auto fixed = m_answers.find(path); fixed != m_answers.end())
        chosen = *fixed;

    // The answer is already chosen here, so a slot that sets another one for this path changes the
    // next request, not this one.
    emit requestReceived(request);
    if (chosen.hold)
        m_held.append({ socket, chosen });
    else
        answer(socket, chosen);
}

void FixtureHttpServer::answer(QTcpSocket* socket, const Answer& answer)
{
    // With 10 raw bytes, closeAfter 4 sends the first 4, 0 sends none and -1 sends them all.
    const QByteArray bytes = answer.closeAfter >= 0 ? answer.raw.left(answer.closeAfter) : answer.raw;
    if (answer.dripMs > 0) {
        // The timer belongs to the socket, so a client that gives up ends the drip too.
        auto* timer = new QTimer(socket);
        // The count is shared because the lambda's own captures are constant between ticks.
        auto sent = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [this, socket, timer, bytes, sent, answer] {
            if (*sent < bytes.size()) {
                socket->write(bytes.mid((*sent)++, 1));
                return;
            }
            timer->stop();
            // One tick after the last byte, an empty answer without drip goes through answer()
            // again, so reset and skipTlsClose still decide the ending. Three bytes at 10 ms leave
            // at about 10, 20 and 30 ms, and the ending follows at 40.
            Answer rest = answer;
            rest.raw.clear();
            rest.closeAfter = -1;
            rest.dripMs = 0;
            this->answer(socket, rest);
        });
        timer->start(answer.dripMs);
        return;
    }
    socket->write(bytes);
    if (answer.skipTlsClose) {
        // Shutting down the descriptor below QSslSocket ends the stream without its closing
        // message, so the bytes still buffered must be flushed first.
        socket->flush();
        ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
        return;
    }
    if (answer.reset) {
        socket->flush();
        // Linger on with zero seconds makes the close send a reset instead of an orderly end.
        const linger abortive { 1, 0 };
        ::setsockopt(
            static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        socket->abort();
    } else {
        socket->disconnectFromHost();
    }
}
