#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

// Reads status line and header of one response; everything after the empty line is body.
class HttpResponseReader
{
public:
    static constexpr qsizetype maxLineLength = 16384;

    // What one read means for the request it answers.
    enum class Step { More, Done, Redirect };

    // Takes the next bytes of the response and gives back the part of them that is body.
    QByteArrayView feed(QByteArrayView data);

    // One read's bytes: body to the sink, or the end of the hop.
    // Throws EHttpException once an error status is known.
    Step takeBytes(QByteArrayView data, const std::function<void(QByteArrayView)>& sink);

    // The connection closed or broke: the response ends here.
    void takeEnd() const;

    bool headerDone() const { return m_state == State::Body; }
    bool malformed() const { return m_state == State::Malformed; }
    int status() const { return m_status; }
    const QByteArray& reason() const { return m_reason; }
    const QByteArray& location() const { return m_location; }

private:
    enum class State { StatusLine, Header, Body, Malformed };

    void takeLine();
    bool takeStatusLine();
    void failOnErrorStatus() const;

    State m_state = State::StatusLine;
    QByteArray m_line;
    int m_status = 0;
    QByteArray m_reason;
    QByteArray m_location;
};
