/*
 * Splits one HTTP/1.x response, arriving in pieces of any size, into status, reason, Location and
 * body. takeBytes passes each read to feed, which gathers lines in m_line for takeLine until the
 * empty line sets Body; later bytes pass straight through. Body and Malformed are final states, so
 * another response needs a fresh reader.
 */
#include "HttpResponseReader.h"

#include "HttpCli.h"

#include <QString>

#include <algorithm>

QByteArrayView HttpResponseReader::feed(QByteArrayView data)
{
    while (m_state == State::StatusLine || m_state == State::Header) {
        const qsizetype newline = data.indexOf('\n');
        m_line += newline >= 0 ? data.first(newline) : data;
        if (m_line.size() > maxLineLength + 1) { // +1: the CR before the LF
            m_state = State::Malformed;
            break;
        }
        // The unfinished line stays in m_line, and the next call continues it.
        if (newline < 0)
            return {};
        data = data.sliced(newline + 1);
        if (m_line.endsWith('\r'))
            m_line.chop(1);
        // A line of 16385 bytes gets past the first check because it may end in CR; without one it
        // fails here.
        if (m_line.size() > maxLineLength)
            m_state = State::Malformed;
        else
            takeLine();
        m_line.clear();
    }
    return m_state == State::Body ? data : QByteArrayView();
}

HttpResponseReader::Step HttpResponseReader::takeBytes(
    QByteArrayView data, const std::function<void(QByteArrayView)>& sink)
{
    // Taken before feed changes the state, so redirect and error status are judged only on the
    // read that completes the header.
    const bool inBody = headerDone();
    const QByteArrayView body = feed(data);
    if (malformed()) {
        failOnErrorStatus();
        return Step::Done;
    }
    if (!headerDone())
        return Step::More;
    if (!inBody && !m_location.isEmpty())
        return Step::Redirect;
    if (!body.isEmpty())
        sink(body);
    if (!inBody)
        failOnErrorStatus();
    return Step::More;
}

void HttpResponseReader::takeEnd() const
{
    // Without a parsed status line m_status is still 0, so nothing is thrown.
    failOnErrorStatus();
}

void HttpResponseReader::takeLine()
{
    if (m_state == State::StatusLine) {
        m_state = takeStatusLine() ? State::Header : State::Malformed;
    } else if (m_line.isEmpty()) {
        m_state = State::Body;
    } else {
        const qsizetype colon = m_line.indexOf(':');
        // The first non-empty Location wins.
        if (colon > 0 && m_location.isEmpty()
            && m_line.first(colon).trimmed().compare("Location", Qt::CaseInsensitive) == 0)
            m_location = m_line.sliced(colon + 1).trimmed();
    }
}

bool HttpResponseReader::takeStatusLine()
{
    if (!m_line.startsWith("HTTP/1.0") && !m_line.startsWith("HTTP/1.1"))
        return false;
    // "HTTP/1.1 404 Not Found" leaves "404 Not Found" after the spaces: status 404, reason from
    // index 4.
    QByteArrayView rest = QByteArrayView(m_line).sliced(8);
    if (rest.isEmpty() || rest.front() != ' ')
        return false;
    while (!rest.isEmpty() && rest.front() == ' ')
        rest = rest.sliced(1);
    if (rest.size() < 3
        || !std::all_of(rest.begin(), rest.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    if (rest.size() > 3 && rest[3] != ' ')
        return false;
    m_status = rest.first(3).toInt();
    m_reason = rest.size() > 4 ? rest.sliced(4).toByteArray() : QByteArray();
    return true;
}

void HttpResponseReader::failOnErrorStatus() const
{
    if (m_status >= 400)
        throw EHttpException(static_cast<quint16>(m_status), QString::fromLatin1(m_reason));
}
