#pragma once

#include "core/http/TlsSession.h"

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/detail/engine.hpp>

// A TLS client connection on OpenSSL, through Asio's SSL engine: the module's only class.
class OpenSslSession final : public TlsSession
{
public:
    // Throws std::exception (its what() the reason) when the trust store, the CA file or the host
    // cannot be set.
    OpenSslSession(const std::string& host, bool hostIsAddress, const std::string& extraCaFile);

    Step handshake() noexcept override;
    Step write(const char* data, std::size_t size) noexcept override;
    Step read(char* data, std::size_t size) noexcept override;
    std::size_t takeOutput(char* data, std::size_t size) noexcept override;
    std::size_t putInput(const char* data, std::size_t size) noexcept override;
    Fault transportEnded() const noexcept override;
    std::string failure() const override;
    int failureCode() const noexcept override;

private:
    Step finish(boost::asio::ssl::detail::engine::want want, boost::system::error_code ec,
        std::size_t bytes) noexcept;

    boost::asio::ssl::context m_context; // before the engine, which holds a connection made from it
    boost::asio::ssl::detail::engine m_engine;
    boost::system::error_code m_failure;
};
