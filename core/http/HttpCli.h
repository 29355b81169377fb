#pragma once

#include "core/http/HttpError.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;

// HTTP/1.0 client that sends exactly its own request lines, one request per
// connection, and hands the body to the receive stream unchanged.
class THttpCli : public QObject
{
    Q_OBJECT
public:
    THttpCli();
    ~THttpCli() override;
    THttpCli(const THttpCli&) = delete;
    THttpCli& operator=(const THttpCli&) = delete;

    void setURL(const QByteArray& url) { m_url = url; }
    void setUsername(const QByteArray& user) { m_username = user; }
    void setPassword(const QByteArray& password) { m_password = password; }
    void setAgent(const QByteArray& agent) { m_options.agent = agent; }
    void setAccept(const QByteArray& accept) { m_options.accept = accept; }
    void setNoCache(bool noCache) { m_options.noCache = noCache; }

    // Not owned; receives the final response's body as it arrives, on the calling thread.
    void setRcvdStream(QIODevice* stream) { m_rcvdStream = stream; }

    // A stalled server fails as "Connection timed out (Error #10060)".
    void setConnectTimeout(std::chrono::milliseconds timeout) { m_options.connectTimeout = timeout; }
    void setIdleTimeout(std::chrono::milliseconds timeout) { m_options.idleTimeout = timeout; }
    // A GET ends this long after it starts however steadily bytes arrive, since a server that
    // drips a byte now and then keeps the idle timer alive for ever.
    void setTotalTimeout(std::chrono::milliseconds timeout) { m_totalTimeout = timeout; }
    // No GET runs past this moment, the one in progress included; both fail as a time-out.
    void setDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);
    int maxRedirects() const { return m_options.maxRedirects; }

    // Extra trust anchors (PEM) for https on top of the system store; tests use a private CA.
    void setExtraCaFile(const QString& path) { m_options.extraCaFile = path; }

    // Asynchronous GET: returns at once, and finished() comes (queued) when the request has
    // ended; the body reaches the receive stream on the calling thread meanwhile. Throws at once
    // only when no request could start: EHttpException "HTTP component is busy" (code 1), or
    // EError for an address that cannot be requested.
    void start();
    // After finished(): returns when the GET succeeded, else throws what it failed with:
    // EHttpException when the server is not reached or answers with an error status,
    // EHttpStreamError when the receive stream refuses a write, EError for anything else.
    void checkResult() const;

    // Synchronous GET, built on start(): runs the calling thread's event loop until the request
    // has ended, then throws as checkResult() does.
    void Get();
    bool busy() const { return m_busy; }

signals:
    void finished();

private:
    struct Transfer;
    struct Worker;
    void endTransfer();

    // What every request of a GET is sent with; a GET takes its own copy, so a setter called
    // while it runs applies from the next one.
    struct Options
    {
        QByteArray agent = "Nibora/1.1";
        QByteArray accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
        bool noCache = true;
        std::chrono::milliseconds connectTimeout { 30000 };
        std::chrono::milliseconds idleTimeout { 60000 };
        QString extraCaFile;
        int maxRedirects = 20;
    };

    QByteArray m_url;
    QByteArray m_username;
    QByteArray m_password;
    Options m_options;
    QIODevice* m_rcvdStream = nullptr;
    std::chrono::milliseconds m_totalTimeout { 120000 };
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    std::unique_ptr<Worker> m_worker; // runs every GET of this client, started with the first
    std::unique_ptr<Transfer> m_transfer; // the GET in progress
    std::exception_ptr m_result; // the last GET's failure, empty on success
    bool m_busy = false;
};
