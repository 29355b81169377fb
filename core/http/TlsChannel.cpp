/*
 * Runs TLS over a TCP stream the caller already connected, with a session object doing the
 * protocol work and this code moving its bytes. Handshake, read and write each wrap one session
 * call and pass it to io(), which repeats the call while feeding it socket input and sending its
 * output. Undecoded input stays in the channel between calls, so operations must follow one
 * another, handshake first. No time limit is set here: the caller arms the stream's expiry before
 * each call, and a time-out comes back as the socket's error.
 */
#include "core/http/TlsChannel.h"

#include "core/http/SocketErrors.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);

// Values start at 1 because an error_code of 0 means success.
enum class TlsError { cutShort = 1, failed };

class TlsErrorCategory final : public boost::system::error_category
{
public:
    const char* name() const noexcept override { return "nibora.tls"; }
    std::string message(int value) const override
    {
        return value == int(TlsError::cutShort) ? "stream truncated" : "TLS failure";
    }
};

// Codes match by category as well as number, so every code made here must refer to this one
// object.
const TlsErrorCategory tlsCategory;

error_code make(TlsError error)
{
    return error_code(int(error), tlsCategory);
}

} // namespace

TlsChannel::TlsChannel(boost::beast::tcp_stream& tcp, std::unique_ptr<TlsSession> session)
    : m_tcp(tcp)
    , m_session(std::move(session))
{
}

error_code TlsChannel::cutShort()
{
    return make(TlsError::cutShort);
}

error_code TlsChannel::failed()
{
    return make(TlsError::failed);
}

QString TlsChannel::failure() const
{
    return QString::fromStdString(m_session->failure());
}

QString TlsChannel::describe(const error_code& ec) const
{
    if (ec == make(TlsError::cutShort))
        return QStringLiteral("Connection cut short: the TLS stream ended without its close");
    if (ec == make(TlsError::failed))
        return SocketErrors::format(failure(), m_session->failureCode());
    // Empty tells the caller to word the error itself, as for a plain socket error.
    return QString();
}

asio::awaitable<error_code> TlsChannel::handshake()
{
    const auto [ec, bytes] = co_await io([this] { return m_session->handshake(); });
    co_return ec;
}

asio::awaitable<std::tuple<error_code, std::size_t>> TlsChannel::readSome(asio::mutable_buffer buffer)
{
    char* const data = static_cast<char*>(buffer.data());
    const std::size_t size = buffer.size();
    co_return co_await io([this, data, size] { return m_session->read(data, size); });
}

asio::awaitable<error_code> TlsChannel::writeAll(asio::const_buffer buffer)
{
    const char* data = static_cast<const char*>(buffer.data());
    // A write may take only part: with 10 bytes left and 4 taken, the next round offers the
    // remaining 6.
    for (std::size_t left = buffer.size(); left > 0;) {
        const auto [ec, written] = co_await io([this, data, left] { return m_session->write(data, left); });
        if (ec)
            co_return ec;
        data += written;
        left -= written;
    }
    co_return error_code();
}

// Asio's SSL stream loop: the session says what it needs, the socket gives or takes it, and the
// step is tried again until it is done or fails.
template <class Operation>
asio::awaitable<std::tuple<error_code, std::size_t>> TlsChannel::io(Operation operation)
{
    for (;;) {
        const TlsSession::Step step = operation();
        error_code ec;
        if (step.fault == TlsSession::Fault::End)
            ec = asio::error::eof;
        else if (step.fault == TlsSession::Fault::CutShort)
            ec = make(TlsError::cutShort);
        else if (step.fault == TlsSession::Fault::Failed)
            ec = make(TlsError::failed);

        switch (step.want) {
        case TlsSession::Want::InputThenRetry:
            // The socket is read only once earlier input is used up; waiting for more while some
            // is held could stall.
            if (m_input.empty()) {
                const auto [readError, size]
                    = co_await m_tcp.async_read_some(asio::buffer(m_inputSpace), asTuple);
                m_input = std::span<const char>(m_inputSpace.data(), size);
                // A fault the session already reported outranks the socket's error.
                if (!ec)
                    ec = readError;
            }
            // If 5000 bytes came in and the session takes 3000, the other 2000 wait for the next
            // round.
            m_input = m_input.subspan(m_session->putInput(m_input.data(), m_input.size()));
            break;
        case TlsSession::Want::OutputThenRetry:
        case TlsSession::Want::Output: {
            const std::size_t size = m_session->takeOutput(m_outputSpace.data(), m_outputSpace.size());
            const auto [writeError, written]
                = co_await asio::async_write(m_tcp, asio::buffer(m_outputSpace.data(), size), asTuple);
            if (!ec)
                ec = writeError;
            // Here the operation itself is complete, so its byte count is returned once the output
            // is sent; OutputThenRetry goes round again.
            if (step.want == TlsSession::Want::Output)
                co_return std::tuple(ended(ec), step.bytes);
            break;
        }
        case TlsSession::Want::Nothing:
            co_return std::tuple(ended(ec), step.bytes);
        }
        if (ec)
            co_return std::tuple(ended(ec), std::size_t(0));
    }
}

// The socket's end is the connection's end only after the peer's TLS close.
error_code TlsChannel::ended(error_code ec) const
{
    if (ec == asio::error::eof && m_session->transportEnded() == TlsSession::Fault::CutShort)
        return make(TlsError::cutShort);
    return ec;
}
