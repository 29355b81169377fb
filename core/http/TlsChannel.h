#pragma once

#include "core/http/TlsSession.h"

#include <QString>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <array>
#include <memory>
#include <span>
#include <tuple>

// A TLS connection over a TCP stream: moves a TlsSession's records to and from the socket, as
// Asio's SSL stream does, so that the client itself never calls OpenSSL. The stream's expiry
// applies to every socket operation underneath.
class TlsChannel
{
public:
    TlsChannel(boost::beast::tcp_stream& tcp, std::unique_ptr<TlsSession> session);
    TlsChannel(const TlsChannel&) = delete; // holds a view of its own buffer
    TlsChannel& operator=(const TlsChannel&) = delete;

    // The TCP stream, for beast::get_lowest_layer.
    boost::beast::tcp_stream& next_layer() { return m_tcp; }

    boost::asio::awaitable<boost::system::error_code> handshake();
    boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> readSome(
        boost::asio::mutable_buffer buffer);
    boost::asio::awaitable<boost::system::error_code> writeAll(boost::asio::const_buffer buffer);

    // The transport ended without the peer's TLS close.
    static boost::system::error_code cutShort();
    // The library refused a step; failure() says why.
    static boost::system::error_code failed();
    QString failure() const;
    // The text for an error this channel gave; empty for one from the socket.
    QString describe(const boost::system::error_code& ec) const;

private:
    template <class Operation>
    boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> io(Operation operation);
    boost::system::error_code ended(boost::system::error_code ec) const;

    boost::beast::tcp_stream& m_tcp;
    std::unique_ptr<TlsSession> m_session;
    // A whole TLS record fits each way.
    std::array<char, 17 * 1024> m_inputSpace {};
    std::array<char, 17 * 1024> m_outputSpace {};
    std::span<const char> m_input; // received, not yet taken by the session
};
