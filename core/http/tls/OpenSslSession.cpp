/*
 * Runs the client side of TLS in memory through Asio's SSL engine, touching no socket. The
 * exported entry point hands out one provider, whose open builds a session with its own trust
 * store and host check. The caller repeats handshake, write or read as the returned step asks,
 * carrying records across with takeOutput and putInput in between.
 */
#include "core/http/tls/OpenSslSession.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace ssl = boost::asio::ssl;
using boost::system::error_code;
using Engine = ssl::detail::engine;

namespace {

// The system's trust store, and the extra anchors when there are any.
ssl::context clientContext(const std::string& extraCaFile)
{
    ssl::context context(ssl::context::tls_client);
    context.set_default_verify_paths();
    if (!extraCaFile.empty()) {
        error_code caError;
        context.load_verify_file(extraCaFile, caError);
        if (caError)
            throw std::runtime_error("Can't load the CA file " + extraCaFile + ": " + caError.message());
    }
    // Set before the engine is built, because a connection copies the verify mode when it is made.
    // Without it an OpenSSL client completes the handshake even when the certificate fails the
    // check.
    context.set_verify_mode(ssl::verify_peer);
    return context;
}

} // namespace

OpenSslSession::OpenSslSession(const std::string& host, bool hostIsAddress, const std::string& extraCaFile)
    : m_context(clientContext(extraCaFile))
    , m_engine(m_context.native_handle())
{
    // The certificate must name the host as the address wrote it, an IP literal included.
    SSL* const connection = m_engine.native_handle();
    // An address is matched against the certificate's IP entries and sends no server name, which
    // TLS allows for DNS names only. A DNS name is set twice: to be sent, and to be matched.
    const bool named = hostIsAddress
        ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(connection), host.c_str()) == 1
        : SSL_set_tlsext_host_name(connection, host.c_str()) == 1
            && SSL_set1_host(connection, host.c_str()) == 1;
    if (!named)
        throw boost::system::system_error(
            error_code(static_cast<int>(ERR_get_error()), boost::asio::error::get_ssl_category()),
            "can't set the host to check");
}

TlsSession::Step OpenSslSession::handshake() noexcept
{
    error_code ec;
    const Engine::want want = m_engine.handshake(ssl::stream_base::client, ec);
    return finish(want, ec, 0);
}

TlsSession::Step OpenSslSession::write(const char* data, std::size_t size) noexcept
{
    error_code ec;
    std::size_t written = 0;
    // Asio's engine allows partial writes, so written can be less than size and the caller goes on
    // with the rest.
    const Engine::want want = m_engine.write(boost::asio::const_buffer(data, size), ec, written);
    return finish(want, ec, written);
}

TlsSession::Step OpenSslSession::read(char* data, std::size_t size) noexcept
{
    error_code ec;
    std::size_t taken = 0;
    const Engine::want want = m_engine.read(boost::asio::mutable_buffer(data, size), ec, taken);
    return finish(want, ec, taken);
}

std::size_t OpenSslSession::takeOutput(char* data, std::size_t size) noexcept
{
    return m_engine.get_output(boost::asio::mutable_buffer(data, size)).size();
}

std::size_t OpenSslSession::putInput(const char* data, std::size_t size) noexcept
{
    // put_input returns the part not taken: of 1000 bytes with 200 left over, 800 is reported.
    return size - m_engine.put_input(boost::asio::const_buffer(data, size)).size();
}

TlsSession::Fault OpenSslSession::transportEnded() const noexcept
{
    // The engine leaves eof alone only if the peer's close arrived and no received bytes wait;
    // otherwise it becomes a truncation error.
    error_code ec = boost::asio::error::eof;
    m_engine.map_error_code(ec);
    return ec == boost::asio::error::eof ? Fault::End : Fault::CutShort;
}

std::string OpenSslSession::failure() const
{
    // Asked first, since it says what was wrong with the certificate, where m_failure holds only
    // the general error.
    const long verify = SSL_get_verify_result(const_cast<Engine&>(m_engine).native_handle());
    if (verify != X509_V_OK)
        return std::string("certificate verify failed (") + X509_verify_cert_error_string(verify) + ")";
    return m_failure.message();
}

int OpenSslSession::failureCode() const noexcept
{
    return m_failure.value();
}

TlsSession::Step OpenSslSession::finish(Engine::want want, error_code ec, std::size_t bytes) noexcept
{
    // want and fault are set independently: a failed step can still ask for Output, such as an
    // alert for the peer.
    Step step;
    step.bytes = bytes;
    switch (want) {
    case Engine::want_input_and_retry:
        step.want = Want::InputThenRetry;
        break;
    case Engine::want_output_and_retry:
        step.want = Want::OutputThenRetry;
        break;
    case Engine::want_output:
        step.want = Want::Output;
        break;
    default:
        step.want = Want::Nothing;
        break;
    }
    if (ec == boost::asio::error::eof) {
        // The peer's close; with bytes still unread it is a cut, as the engine says.
        step.fault = transportEnded();
    } else if (ec) {
        m_failure = ec;
        step.fault = Fault::Failed;
    }
    return step;
}

namespace {

class OpenSslProvider final : public TlsProvider
{
public:
    std::unique_ptr<TlsSession> open(const std::string& host, bool hostIsAddress,
        const std::string& extraCaFile, std::string& error) noexcept override
    {
        try {
            return std::make_unique<OpenSslSession>(host, hostIsAddress, extraCaFile);
        } catch (const std::exception& e) {
            // An exception leaving this noexcept function would end the process, so its text goes
            // out through error beside a null session.
            error = e.what();
        }
        return nullptr;
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) TlsProvider* nibora_tls_provider_v1()
{
    // Owned by the module; callers get a plain pointer and cannot delete it, as TlsProvider's
    // destructor is protected.
    static OpenSslProvider provider;
    return &provider;
}
