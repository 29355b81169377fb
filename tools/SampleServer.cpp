#include "tools/SampleServer.h"

#include "tools/SamplePages.h"

#include <QDate>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Size limit of the session's read buffer. A head that fills it without an empty line ends the
// read with not_found, which onRead() answers with a 400.
constexpr std::size_t maxRequestBytes = 16 * 1024;
// One budget for the TLS handshake, the read and the write together: the timer is set in start()
// and not again until finish().
constexpr auto requestTime = 10s;
constexpr auto closingTime = 2s;
constexpr int maxConnections = 64;

// read_until condition: the head ends at the first empty line, CR LF or bare LF.
struct HeadEnd
{
    using Iterator = asio::buffers_iterator<asio::streambuf::const_buffers_type>;
    using result_type = std::pair<Iterator, bool>; // marks this as a match condition for asio

    result_type operator()(Iterator begin, Iterator end) const
    {
        for (Iterator it = begin; it != end; ++it) {
            if (*it != '\n')
                continue;
            // At the newline ending a line, look past an optional CR for a second newline. In "GET
            // / HTTP/1.0\r\n\r\n" the first LF is followed by CR LF, so the match ends just after
            // the last LF.
            Iterator next = it;
            ++next;
            if (next != end && *next == '\r')
                ++next;
            if (next != end && *next == '\n')
                return { ++next, true };
        }
        return { end, false };
    }
};

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    // The casts matter: std::tolower is undefined for negative values, which a plain char can hold
    // for bytes above 0x7F.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i]))
            != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // CR counts as trailing blank because callers cut lines at LF, which leaves the CR of a CR LF
    // end on the line.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

const char* reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Authorization Required";
    case 404:
        return "Not Found";
    default:
        return "Not Implemented";
    }
}

// Keeps the log readable whatever bytes a client sends.
std::string printable(std::string_view s)
{
    std::string out;
    // Looks at the first 200 bytes at most and turns control and non-ASCII bytes into '?', so a
    // request cannot break the log line or send escape codes to a terminal.
    for (char c : s.substr(0, 200))
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
}

} // namespace

struct SampleServer::Impl
{
    // The initialisers rely on the order of the fields: options is filled before expectedAuth
    // reads it, and io exists before the acceptor is built on it.
    explicit Impl(SampleServerOptions o)
        : options(std::move(o))
        , acceptor(io)
        , expectedAuth(options.user + ':' + options.password)
    {
    }

    void accept();
    SampleResponse respond(std::string_view requestHead);
    std::shared_ptr<const QByteArray> page(int index, QDate date);
    std::shared_ptr<const QByteArray> errorBody(int status);
    void log(std::string_view request, const SampleResponse& response) const;

    SampleServerOptions options;
    asio::io_context io;
    tcp::acceptor acceptor;
    // Empty when serving plain HTTP; accept() picks the session type by it.
    std::optional<asio::ssl::context> tls;
    // The decoded "user:password" form, compared with what a client's base64 text decodes to.
    QByteArray expectedAuth;
    struct Built
    {
        int generation = 0;
        std::shared_ptr<const QByteArray> body;
    };
    // Bodies by date, then by page index. Entries more than a day from today are dropped in
    // page(), so the map does not grow over a long run.
    std::map<QDate, std::array<Built, SamplePages::Count>> pages;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::map<int, std::shared_ptr<const QByteArray>> errorBodies;
    // Counts living Session objects, including those still closing; changed by their constructor
    // and destructor.
    int activeConnections = 0;
};

namespace {

// One connection: read one request head, answer it, close. Both phases are time-bounded.
template <typename Stream> class Session : public std::enable_shared_from_this<Session<Stream>>
{
public:
    static constexpr bool isTls = !std::is_same_v<Stream, tcp::socket>;

    // A plain session passes on just the accepted socket, a TLS session the socket and the TLS
    // context.
    template <typename... Args>
    Session(SampleServer::Impl& impl, Args&&... streamArgs)
        : m_impl(impl)
        , m_stream(std::forward<Args>(streamArgs)...)
        , m_timer(impl.io)
        , m_buffer(maxRequestBytes)
    {
        ++m_impl.activeConnections;
    }
    ~Session() { --m_impl.activeConnections; }

    // Separate from the constructor because shared_from_this() works only once a shared_ptr owns
    // the session. From here on the pending handlers hold the references that keep it alive.
    void start()
    {
        arm(requestTime);
        if constexpr (isTls) {
            m_stream.async_handshake(asio::ssl::stream_base::server,
                [self = this->shared_from_this()](boost::system::error_code ec) {
                    if (ec)
                        return self->close();
                    self->read();
                });
        } else {
            read();
        }
    }

private:
    tcp::socket& socket()
    {
        if constexpr (isTls)
            return m_stream.next_layer();
        else
            return m_stream;
    }

    void arm(std::chrono::steady_clock::duration limit)
    {
        // Setting a new expiry cancels the earlier wait. Its handler then gets an error and leaves
        // the connection open, so finish() can swap the request limit for the closing one.
        m_timer.expires_after(limit);
        m_timer.async_wait([self = this->shared_from_this()](boost::system::error_code ec) {
            if (!ec)
                self->close();
        });
    }

    void read()
    {
        asio::async_read_until(m_stream, m_buffer, HeadEnd {},
            [self = this->shared_from_this()](
                boost::system::error_code ec, std::size_t n) { self->onRead(ec, n); });
    }

    void onRead(boost::system::error_code ec, std::size_t n)
    {
        // An empty head has no request line, so respond() turns it into a 400. Other errors, such
        // as the client hanging up early, close without an answer.
        if (ec == asio::error::not_found) {
            // The head outgrew the buffer: answer once instead of reading on.
            m_response = m_impl.respond("");
        } else if (ec) {
            return close();
        } else {
            // n counts the bytes up to and including the empty line; the buffer may hold more
            // after it, which is left out of the head.
            const std::string head(
                asio::buffers_begin(m_buffer.data()), asio::buffers_begin(m_buffer.data()) + n);
            m_response = m_impl.respond(head);
        }
        // These buffers only point at the bytes. m_response is a member so that head and body
        // outlive the asynchronous write, and its shared body survives a cache rebuild meanwhile.
        const std::array<asio::const_buffer, 2> buffers { asio::buffer(m_response.head),
            asio::buffer(m_response.body->constData(), std::size_t(m_response.body->size())) };
        asio::async_write(
            m_stream, buffers, [self = this->shared_from_this()](boost::system::error_code ec, std::size_t) {
                if (ec)
                    return self->close();
                self->finish();
            });
    }

    void finish()
    {
        // Bounds the goodbye: a peer that neither answers the TLS shutdown nor closes its side is
        // cut off after two seconds.
        arm(closingTime);
        if constexpr (isTls) {
            m_stream.async_shutdown(
                [self = this->shared_from_this()](boost::system::error_code) { self->close(); });
        } else {
            // Half-close and drain, so that unread request bytes cannot turn the close into a reset.
            boost::system::error_code ignored;
            socket().shutdown(tcp::socket::shutdown_send, ignored);
            drain();
        }
    }

    void drain()
    {
        // The bytes read are thrown away. The loop ends when the peer closes, on an error, or when
        // the timer closes the socket.
        socket().async_read_some(asio::buffer(m_drain),
            [self = this->shared_from_this()](boost::system::error_code ec, std::size_t) {
                if (ec)
                    return self->close();
                self->drain();
            });
    }

    // May run more than once, as errors from closing again are ignored. Closing the socket ends
    // its pending operations and cancelling the timer ends its wait; once those handlers have let
    // go of their references, the session is destroyed.
    void close()
    {
        boost::system::error_code ignored;
        socket().close(ignored);
        m_timer.cancel();
    }

    SampleServer::Impl& m_impl;
    Stream m_stream;
    asio::steady_timer m_timer;
    asio::streambuf m_buffer;
    SampleResponse m_response;
    std::array<char, 4096> m_drain;
};

} // namespace

SampleServer::SampleServer(SampleServerOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options)))
{
    Impl& d = *m_impl;
    if (!d.options.certFile.empty()) {
        d.tls.emplace(asio::ssl::context::tls_server);
        try {
            d.tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2
                | asio::ssl::context::no_sslv3);
            d.tls->use_certificate_chain_file(d.options.certFile);
            d.tls->use_private_key_file(d.options.keyFile, asio::ssl::context::pem);
        } catch (const boost::system::system_error& e) {
            throw std::runtime_error("cannot load certificate " + d.options.certFile + " / key "
                + d.options.keyFile + ": " + e.code().message());
        }
    }
    // Port 0 makes the system choose; port() reads the real number back from the bound socket.
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), d.options.port);
    try {
        d.acceptor.open(endpoint.protocol());
        // Lets a restarted server bind the same port while old connections still linger in the
        // system.
        d.acceptor.set_option(tcp::acceptor::reuse_address(true));
        d.acceptor.bind(endpoint);
        d.acceptor.listen();
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error(
            "cannot listen on 127.0.0.1:" + std::to_string(d.options.port) + ": " + e.code().message());
    }
    // Build today's pages now, so that the first requests measure serving, not generating.
    for (int i = 0; i < SamplePages::Count; ++i)
        d.page(i, QDate::currentDate());
}

SampleServer::~SampleServer() = default;

std::uint16_t SampleServer::port() const
{
    return m_impl->acceptor.local_endpoint().port();
}

void SampleServer::run()
{
    // The wait is registered before run() blocks. stop() makes io.run() return without waiting for
    // open connections to finish.
    asio::signal_set stopSignals(m_impl->io, SIGINT, SIGTERM);
    stopSignals.async_wait([this](boost::system::error_code, int) { m_impl->io.stop(); });
    m_impl->accept();
    m_impl->io.run();
}

void SampleServer::Impl::accept()
{
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted)
            return;
        // Above the limit no session takes the socket, so it closes when this handler returns. The
        // next accept is queued either way.
        if (!ec && activeConnections < maxConnections) {
            if (tls)
                std::make_shared<Session<asio::ssl::stream<tcp::socket>>>(*this, std::move(socket), *tls)
                    ->start();
            else
                std::make_shared<Session<tcp::socket>>(*this, std::move(socket))->start();
        }
        accept();
    });
}

SampleResponse SampleServer::respond(std::string_view requestHead)
{
    return m_impl->respond(requestHead);
}

SampleResponse SampleServer::Impl::respond(std::string_view requestHead)
{
    const std::string_view requestLine = trim(requestHead.substr(0, requestHead.find('\n')));
    const auto answer = [&](int status, std::shared_ptr<const QByteArray> body) {
        SampleResponse r;
        r.status = status;
        r.head = "HTTP/1.0 " + std::to_string(status) + ' ' + reasonPhrase(status) + "\r\n";
        if (status == 401)
            r.head += "WWW-Authenticate: Basic realm=\"Nibora members\"\r\n";
        r.head += "Content-Type: text/html; charset=Shift_JIS\r\nContent-Length: "
            + std::to_string(body->size()) + "\r\n\r\n";
        r.body = std::move(body);
        log(requestLine, r);
        return r;
    };

    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t lastSpace = requestLine.rfind(' ');
    // Two different spaces are needed, around the target. "GET /x" has one, so first and last
    // coincide and the answer is 400.
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace
        || !requestLine.substr(lastSpace + 1).starts_with("HTTP/"))
        return answer(400, errorBody(400));
    const std::string_view method = requestLine.substr(0, firstSpace);
    std::string_view target = trim(requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1));
    if (method != "GET")
        return answer(501, errorBody(501));

    bool authorized = false;
    // pos stands on the newline before the line to examine, so the request line itself is skipped;
    // the loop ends after the line with no newline behind it.
    for (std::size_t pos = requestHead.find('\n'); pos != std::string_view::npos;) {
        const std::size_t end = requestHead.find('\n', pos + 1);
        const std::string_view line = requestHead.substr(
            pos + 1, end == std::string_view::npos ? std::string_view::npos : end - pos - 1);
        pos = end;
        if (!startsWithNoCase(line, "authorization:"))
            continue;
        const std::string_view value = trim(line.substr(14));
        if (startsWithNoCase(value, "basic ")) {
            const std::string_view encoded = trim(value.substr(6));
            const QByteArray decoded
                = QByteArray::fromBase64(QByteArray(encoded.data(), qsizetype(encoded.size())));
            // With several Basic headers the last one decides; other schemes leave the result as
            // it was.
            authorized = decoded == expectedAuth;
        }
    }
    if (!authorized)
        return answer(401, errorBody(401));

    // An absolute-form target (as sent to a proxy) names the same path.
    for (std::string_view scheme : { "http://", "https://" }) {
        if (startsWithNoCase(target, scheme)) {
            const std::size_t slash = target.find('/', scheme.size());
            target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        }
    }
    target = target.substr(0, target.find('?'));

    constexpr std::string_view prefix = "/member/";
    constexpr std::string_view middle = "/nibora/";
    // The size test comes first so that the fixed offsets exist. In
    // "/member/20240105/nibora/p_p/padock_w.html" the date fills positions 8 to 15, the middle 16
    // to 23, and the page suffix starts at 24.
    if (target.starts_with(prefix) && target.size() > prefix.size() + 8 + middle.size()
        && target.substr(prefix.size() + 8, middle.size()) == middle) {
        const std::string_view day = target.substr(prefix.size(), 8);
        const QDate date
            = QDate::fromString(QString::fromLatin1(day.data(), qsizetype(day.size())), u"yyyyMMdd");
        const int index = SamplePages::pageForSuffix(target.substr(prefix.size() + 8 + middle.size()));
        const QDate today = QDate::currentDate();
        // Yesterday and tomorrow too, so that a run crossing midnight finds its pages.
        if (index >= 0 && date.isValid() && qAbs(today.daysTo(date)) <= 1)
            return answer(200, page(index, date));
    }
    return answer(404, errorBody(404));
}

std::shared_ptr<const QByteArray> SampleServer::Impl::page(int index, QDate date)
{
    const QDate today = QDate::currentDate();
    std::erase_if(pages, [&](const auto& entry) { return qAbs(today.daysTo(entry.first)) > 1; });
    int generation = 0;
    if (options.changeEverySeconds > 0) {
        const auto elapsed = std::chrono::steady_clock::now() - started;
        // Whole periods since the server started: with a period of 60, 150 seconds give generation
        // 2. Without a period it stays 0.
        generation = int(
            std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() / options.changeEverySeconds);
    }
    Built& slot = pages[date][std::size_t(index)];
    // A new slot has generation 0 but no body, hence both tests. Pages are rebuilt when asked for,
    // not as time passes, and a response still being sent keeps the old body.
    if (!slot.body || slot.generation != generation) {
        slot.body = std::make_shared<const QByteArray>(
            SamplePages::build(index, date, options.pageKib, generation));
        slot.generation = generation;
    }
    return slot.body;
}

std::shared_ptr<const QByteArray> SampleServer::Impl::errorBody(int status)
{
    // A reference into the map, so filling it below caches the body for later errors with the same
    // status.
    std::shared_ptr<const QByteArray>& slot = errorBodies[status];
    if (!slot) {
        const QByteArray title = QByteArray::number(status) + ' ' + reasonPhrase(status);
        slot = std::make_shared<const QByteArray>("<HTML><HEAD>\r\n<TITLE>" + title
            + "</TITLE>\r\n</HEAD><BODY>\r\n<H1>" + reasonPhrase(status) + "</H1>\r\n</BODY></HTML>\r\n");
    }
    return slot;
}

void SampleServer::Impl::log(std::string_view request, const SampleResponse& response) const
{
    if (options.quiet)
        return;
    std::fprintf(stderr, "\"%s\" %d %lld\n", printable(request).c_str(), response.status,
        static_cast<long long>(response.body->size()));
}
