#pragma once

#include <cstddef>
#include <memory>
#include <string>

// One TLS connection's state, as the client sees it: records in and out as plain bytes. The
// client moves them between the socket and the session, so that OpenSSL lives in a module
// of its own that is loaded only when a page is first asked for over https.
class TlsSession
{
public:
    // What a step needs next, as Asio's SSL engine says it.
    enum class Want { Nothing, Output, OutputThenRetry, InputThenRetry };
    // How a step ended: End is the peer's orderly TLS close (or a transport end the session
    // takes for one), CutShort a transport end without that close.
    enum class Fault { None, End, CutShort, Failed };
    struct Step
    {
        Want want = Want::Nothing;
        Fault fault = Fault::None;
        std::size_t bytes = 0; // plain bytes read or written
    };

    virtual ~TlsSession() = default;

    virtual Step handshake() noexcept = 0;
    virtual Step write(const char* data, std::size_t size) noexcept = 0;
    virtual Step read(char* data, std::size_t size) noexcept = 0;
    // Records to send; returns how many bytes it put in data.
    virtual std::size_t takeOutput(char* data, std::size_t size) noexcept = 0;
    // Records received; returns how many bytes it took.
    virtual std::size_t putInput(const char* data, std::size_t size) noexcept = 0;
    // The transport has ended: an orderly end only after the peer's close, else CutShort.
    virtual Fault transportEnded() const noexcept = 0;
    // Why the last Failed step failed; a certificate the check refused is named.
    virtual std::string failure() const = 0;
    // The library's number for it.
    virtual int failureCode() const noexcept = 0;
};

// What the module hands out: one session per connection, its certificate checked against the
// system's trust store, the extra anchors (PEM) when a path is given, and the host as written.
class TlsProvider
{
public:
    virtual std::unique_ptr<TlsSession> open(const std::string& host, bool hostIsAddress,
        const std::string& extraCaFile, std::string& error) noexcept = 0;

protected:
    ~TlsProvider() = default;
};

// The module's one entry point; its name carries the interface's version, so that a module from
// another build of the program is refused rather than called.
#define NIBORA_TLS_ENTRY "nibora_tls_provider_v1"
extern "C" {
using NiboraTlsEntry = TlsProvider* (*)();
}
