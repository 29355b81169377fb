#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

// Reads status line and header of one response; everything after the empty line is body.
class HttpResponseReader
{
public:
    static constexpr qsizetype maxLineLength = 16384;

    // What one read means for the request it answers.
    enum class Step { More, Redirect };

    // Takes the next bytes of the response and gives back the part of them that is body.
    QByteArrayView feed(QByteArrayView data);

    // One read's bytes: body to the sink, or the end of the hop.
    // Throws EHttpException once an error status is known, or when the answer is no response.
    Step takeBytes(QByteArrayView data, const std::function<void(QByteArrayView)>& sink);

    // The server closed the connection in order: the response ends here.
    // Throws EHttpException unless a whole response arrived.
    void takeEnd() const;

    // The connection broke: an error status read before still wins over the break.
    void failOnErrorStatus() const;

    bool headerDone() const { return m_state == State::Body; }
    bool malformed() const { return m_state == State::Malformed; }
    // Every byte a "Content-Length" announced has arrived; true when none was announced.
    bool bodyComplete() const { return m_contentLength < 0 || m_bodyBytes >= m_contentLength; }
    bool hasContentLength() const { return m_contentLength >= 0; }
    int status() const { return m_status; }
    // The reason phrase read as code page 932, like every text of the pages.
    QString reasonText() const;
    const QByteArray& location() const { return m_location; }

private:
    enum class State { StatusLine, Header, Body, Malformed };

    void takeLine();
    void takeHeaderLine();
    bool takeStatusLine();

    State m_state = State::StatusLine;
    QByteArray m_line;
    int m_status = 0;
    QByteArray m_reason;
    QByteArray m_location;
    qint64 m_contentLength = -1;
    qint64 m_bodyBytes = 0;
};
