#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct SampleServerOptions
{
    std::uint16_t port = 0; // 0: let the system pick a free one
    QByteArray user = "demo";
    QByteArray password = "demo";
    std::string certFile; // both set: serve https
    std::string keyFile;
    int pageKib = 0;
    int changeEverySeconds = 0; // > 0: the pages change by a line or two each time this passes
    bool quiet = false;
};

// One answer as it goes on the wire: the head built here, the body shared with the page cache.
struct SampleResponse
{
    int status = 200;
    std::string head;
    std::shared_ptr<const QByteArray> body;
};

// The member site on 127.0.0.1: the five pages of yesterday, today and tomorrow behind basic auth.
class SampleServer
{
public:
    // Binds at once; throws std::runtime_error with a readable message when it cannot.
    explicit SampleServer(SampleServerOptions options);
    ~SampleServer();
    SampleServer(const SampleServer&) = delete;
    SampleServer& operator=(const SampleServer&) = delete;

    std::uint16_t port() const;
    // Serves until SIGTERM or SIGINT.
    void run();

    // The answer to one request head (request line and header lines, CR LF or LF ends).
    SampleResponse respond(std::string_view requestHead);

    struct Impl; // public only so that the connection sessions beside it can reach it

private:
    std::unique_ptr<Impl> m_impl;
};
