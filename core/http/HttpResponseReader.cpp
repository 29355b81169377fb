/*
 * Turns the raw bytes of one response into status, reason, redirect location and body, however the
 * network splits them. takeBytes() hands each read to feed(), which gathers header lines in m_line
 * and moves m_state from status line to header to body, or to malformed. Nothing resets that
 * state, so each response needs a fresh reader. Once the server closes, takeEnd() decides whether
 * a whole response arrived.
 */
#include "core/http/HttpResponseReader.h"

#include "core/SjisCodec.h"
#include "core/http/HttpError.h"

#include <algorithm>

namespace {

EHttpException badResponse()
{
    return EHttpException(HttpStatus::notReached, QStringLiteral("Bad response from server"));
}

bool isDigits(QByteArrayView text)
{
    return !text.isEmpty()
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

QByteArrayView HttpResponseReader::feed(QByteArrayView data)
{
    while (m_state == State::StatusLine || m_state == State::Header) {
        const qsizetype newline = data.indexOf('\n');
        m_line += newline >= 0 ? data.first(newline) : data;
        // Runs for an unfinished line too, so a line that never ends cannot keep growing m_line
        // from read to read.
        if (m_line.size() > maxLineLength + 1) { // +1: the CR before the LF
            m_state = State::Malformed;
            break;
        }
        if (newline < 0)
            return {};
        data = data.sliced(newline + 1);
        if (m_line.endsWith('\r'))
            m_line.chop(1);
        if (m_line.size() > maxLineLength)
            m_state = State::Malformed;
        else
            takeLine();
        m_line.clear();
    }
    if (m_state != State::Body)
        return {};
    m_bodyBytes += data.size();
    return data;
}

HttpResponseReader::Step HttpResponseReader::takeBytes(
    QByteArrayView data, const std::function<void(QByteArrayView)>& sink)
{
    // Taken before feed() can change the state: the redirect and status checks below belong to the
    // one read that completes the header.
    const bool inBody = headerDone();
    const QByteArrayView body = feed(data);
    if (malformed()) {
        failOnErrorStatus();
        // No status line, or a header the client cannot read: nothing of it may replace a page.
        throw badResponse();
    }
    if (!headerDone())
        return Step::More;
    // A Location decides this whatever the status is, and before the sink sees the body bytes of
    // this read.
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
    // The error status goes first, so a 404 cut short is reported as 404 and not as missing bytes.
    failOnErrorStatus();
    if (!headerDone())
        throw badResponse();
    if (!bodyComplete())
        throw EHttpException(HttpStatus::notReached,
            QStringLiteral("Connection closed before the whole body arrived (%1 of %2 bytes)")
                .arg(m_bodyBytes)
                .arg(m_contentLength));
}

void HttpResponseReader::takeLine()
{
    if (m_state == State::StatusLine)
        m_state = takeStatusLine() ? State::Header : State::Malformed;
    else if (m_line.isEmpty())
        m_state = State::Body;
    else
        takeHeaderLine();
}

void HttpResponseReader::takeHeaderLine()
{
    const qsizetype colon = m_line.indexOf(':');
    if (colon <= 0)
        return;
    const QByteArray name = m_line.first(colon).trimmed();
    const QByteArray value = m_line.sliced(colon + 1).trimmed();
    if (m_location.isEmpty() && name.compare("Location", Qt::CaseInsensitive) == 0) {
        m_location = value;
    } else if (m_contentLength < 0 && name.compare("Content-Length", Qt::CaseInsensitive) == 0
        && isDigits(value)) {
        bool ok = false;
        // A number too big for 64 bits leaves the length at -1, as if none was announced.
        const qint64 length = value.toLongLong(&ok);
        if (ok)
            m_contentLength = length;
    }
}

bool HttpResponseReader::takeStatusLine()
{
    if (!m_line.startsWith("HTTP/1.0") && !m_line.startsWith("HTTP/1.1"))
        return false;
    QByteArrayView rest = QByteArrayView(m_line).sliced(8);
    if (rest.isEmpty() || rest.front() != ' ')
        return false;
    while (!rest.isEmpty() && rest.front() == ' ')
        rest = rest.sliced(1);
    if (rest.size() < 3 || !isDigits(rest.first(3)))
        return false;
    // "HTTP/1.1 404 Not Found" gives 404 and "Not Found"; a code of 2000 is refused, not cut to
    // 200.
    if (rest.size() > 3 && rest[3] != ' ')
        return false;
    m_status = rest.first(3).toInt();
    m_reason = rest.size() > 4 ? rest.sliced(4).toByteArray() : QByteArray();
    return true;
}

QString HttpResponseReader::reasonText() const
{
    return SjisCodec::decode(m_reason);
}

void HttpResponseReader::failOnErrorStatus() const
{
    // The status is 0 until a status line was read, so nothing is thrown before that.
    if (m_status >= 400)
        throw EHttpException(static_cast<quint16>(m_status), reasonText());
}
