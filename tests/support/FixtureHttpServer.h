#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

class QTcpServer;
class QTcpSocket;

// A one-request-per-connection HTTP server on 127.0.0.1 for tests: it records every request's
// exact bytes and answers with raw bytes chosen per path, optionally over TLS.
class FixtureHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Answer
    {
        QByteArray raw; // sent as it is, status line and header included
        qsizetype closeAfter = -1; // send only this many bytes of raw, then close
        bool hold = false; // wait for release() before answering; never released = a stall
        bool reset = false; // end with a TCP reset instead of an orderly close
        int dripMs = 0; // send one byte every this many milliseconds: a server that drips
        bool skipTlsClose = false; // TLS: end the TCP stream without the TLS close, as if cut
    };

    explicit FixtureHttpServer(QObject* parent = nullptr);
    ~FixtureHttpServer() override;

    // Listens on 127.0.0.1, port chosen by the system; with certificate and key (PEM), speaks TLS.
    bool listen(const QString& certFile = {}, const QString& keyFile = {});
    quint16 port() const;
    // "http://host:port" + path, or https in TLS mode.
    QByteArray url(const QByteArray& path = "/", const QByteArray& host = "127.0.0.1") const;

    // The answer for a request path as written in the request line; others get the default.
    void setAnswer(const QByteArray& path, const Answer& answer);
    // Used once, before the path's fixed answer; queued ones come in order.
    void queueAnswer(const QByteArray& path, const Answer& answer);
    void setDefaultAnswer(const Answer& answer) { m_defaultAnswer = answer; }
    // Sends every answer held so far.
    void release();

    const QList<QByteArray>& requests() const { return m_requests; }
    QByteArray lastRequest() const { return m_requests.isEmpty() ? QByteArray() : m_requests.last(); }
    void clearRequests() { m_requests.clear(); }

    // A raw answer: status line, the given header lines, an empty line, then body.
    static QByteArray response(int status, const QByteArray& reason, const QByteArray& body = {},
        const QList<QByteArray>& headers = {});
    static Answer redirect(const QByteArray& location, int status = 302);

signals:
    // Emitted with the request's bytes before it is answered.
    void requestReceived(const QByteArray& request);

private:
    void takeConnection(QTcpSocket* socket);
    void readRequest(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Answer& answer);

    QTcpServer* m_server = nullptr;
    bool m_tls = false;
    Answer m_defaultAnswer { response(200, "OK") };
    QHash<QByteArray, Answer> m_answers;
    QHash<QByteArray, QList<Answer>> m_queued;
    QHash<QTcpSocket*, QByteArray> m_pending;
    QList<QPair<QPointer<QTcpSocket>, Answer>> m_held;
    QList<QByteArray> m_requests;
};
