/*
 * Runs one blocking GET while the calling thread keeps handling events. Get fills a Transfer and
 * starts a worker thread, where run follows redirects, hop opens a connection for each request and
 * exchange passes what it reads through ResponseReader. Body bytes come back through a queue
 * guarded by a mutex, and drain writes them to the receive stream on the calling thread, so the
 * worker does not touch the stream. A failure on the worker is stored and rethrown by Get once the
 * worker is joined.
 */
#include "HttpCli.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QIODevice>
#include <QPointer>
#include <QScopeGuard>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

// With this token an awaited operation returns its error_code in a tuple instead of throwing, so
// the code below can tell a timeout from a close and choose the text to report.
constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);

// One place a request goes to.
struct Target
{
    bool tls = false;
    QByteArray host; // as written in the address, brackets of an IPv6 literal included
    quint16 port = 80;
    QByteArray path = "/";
    // Set even when the user part is empty. It tells Get and run that the address brought its own
    // credentials, which are then not replaced.
    bool hasUserInfo = false;
    QByteArray user;
    QByteArray password;

    QByteArray scheme() const { return tls ? "https" : "http"; }
    // The host without IPv6 brackets, as name lookup, address parsing and the certificate check
    // need it: "[::1]" becomes "::1".
    std::string resolvableHost() const
    {
        const bool bracketed = host.startsWith('[') && host.endsWith(']');
        return (bracketed ? host.mid(1, host.size() - 2) : host).toStdString();
    }
    bool sameOrigin(const Target& other) const
    {
        return tls == other.tls && port == other.port && host.compare(other.host, Qt::CaseInsensitive) == 0;
    }
};

// The part before "://" when it is a scheme name, so that "://" inside a query is no scheme.
qsizetype schemeLength(QByteArrayView url)
{
    const qsizetype end = url.indexOf("://");
    const bool letters = end > 0 && std::all_of(url.begin(), url.begin() + end, [](char c) {
        return std::isalpha(static_cast<unsigned char>(c));
    });
    return letters ? end : -1;
}

// Splits an address into its parts and throws EError when one is unusable. Without a scheme the
// address is taken as http; without a path, the path stays "/".
Target parseUrl(const QByteArray& url)
{
    // Host and path are copied unescaped into the request, where a CR or LF would start a new
    // header line, so control characters are refused first. The message shows them
    // percent-encoded.
    for (const char c : url) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            throw EError(QStringLiteral("Invalid character in URL: %1")
                             .arg(QString::fromLatin1(url.toPercentEncoding("/:@?&=#%"))));
    }
    Target target;
    QByteArrayView rest = url;
    const qsizetype schemeEnd = schemeLength(url);
    if (schemeEnd >= 0) {
        const QByteArray scheme = rest.first(schemeEnd).toByteArray().toLower();
        if (scheme == "https")
            target.tls = true;
        else if (scheme != "http")
            throw EError(QStringLiteral("Unsupported URL scheme \"%1\" in %2")
                             .arg(QString::fromLatin1(scheme), QString::fromLatin1(url)));
        rest = rest.sliced(schemeEnd + 3);
    }
    target.port = target.tls ? 443 : 80;

    const qsizetype slash = rest.indexOf('/');
    QByteArrayView authority = slash >= 0 ? rest.first(slash) : rest;
    if (slash >= 0)
        target.path = rest.sliced(slash).toByteArray();

    // The last '@' ends the user info and the first ':' inside it ends the user name: "u:p@q@host"
    // gives user "u", password "p@q" and host "host". Decoding comes after the split, so an
    // encoded separator does not act as one.
    const qsizetype at = authority.lastIndexOf('@');
    if (at >= 0) {
        const QByteArrayView userInfo = authority.first(at);
        const qsizetype colon = userInfo.indexOf(':');
        target.hasUserInfo = true;
        target.user = QByteArray::fromPercentEncoding(
            userInfo.first(colon >= 0 ? colon : userInfo.size()).toByteArray());
        if (colon >= 0)
            target.password = QByteArray::fromPercentEncoding(userInfo.sliced(colon + 1).toByteArray());
        authority = authority.sliced(at + 1);
    }

    // A colon counts as the port separator only behind the closing bracket. In "[::1]:8080" the
    // bracket is at 4 and the last colon at 5, so the port is 8080; in "[::1]" the last colon is
    // at 2 and belongs to the address. With neither present both are -1 and there is no port.
    const qsizetype bracket = authority.lastIndexOf(']');
    const qsizetype portColon = authority.lastIndexOf(':');
    QByteArrayView host = authority;
    if (portColon > bracket) {
        host = authority.first(portColon);
        const QByteArrayView portText = authority.sliced(portColon + 1);
        // An empty port, as in "host:", keeps the scheme's default.
        if (!portText.isEmpty()) {
            bool ok = false;
            const uint port = portText.toUInt(&ok);
            // toUInt accepts a leading '+', so that is refused separately.
            if (!ok || port == 0 || port > 65535 || portText.front() == '+')
                throw EError(QStringLiteral("Invalid port \"%1\" in URL").arg(QString::fromLatin1(portText)));
            target.port = static_cast<quint16>(port);
        }
    }
    if (host.isEmpty())
        throw EError(QStringLiteral("DNS lookup: invalid host name."));
    target.host = host.toByteArray();
    return target;
}

// A Location value: an absolute address, a scheme-relative one, a path, or relative to the current path.
Target resolveLocation(const Target& base, const QByteArray& location)
{
    // Any parse error in here becomes an EHttpException with code 404, so a bad Location reaches
    // the caller like a failed connection rather than like a bad address of its own.
    try {
        if (schemeLength(location) > 0)
            return parseUrl(location);
        if (location.startsWith("//"))
            return parseUrl(base.scheme() + ':' + location);
        Target target = base;
        // The copy of base still carries its user and password. Clearing the flag makes run decide
        // anew whether they may go along.
        target.hasUserInfo = false;
        if (location.startsWith('/')) {
            target.path = location;
        } else {
            QByteArray dir = base.path.left(base.path.indexOf('?'));
            dir.truncate(dir.lastIndexOf('/') + 1);
            target.path = dir + location;
        }
        parseUrl(target.scheme() + "://x" + target.path); // same checks on the path as for an address
        return target;
    } catch (const EError& e) {
        throw EHttpException(404,
            QStringLiteral("Bad redirect location \"%1\": %2")
                .arg(QString::fromLatin1(location), e.message()));
    }
}

// Asks with HTTP/1.0 and no keep-alive, so the server marks the end of the body by closing the
// connection and sends no chunked encoding. exchange relies on this: it reads until the close and
// decodes nothing.
QByteArray requestBytes(const Target& target, const QByteArray& accept, const QByteArray& agent, bool noCache)
{
    QByteArray request = "GET " + target.path + " HTTP/1.0\r\n";
    request += "Accept: " + accept + "\r\n";
    request += "User-Agent: " + agent + "\r\n";
    request += "Host: " + target.host + "\r\n";
    if (noCache)
        request += "Pragma: no-cache\r\n";
    // Without a user name no credentials are sent, even if a password is set.
    if (!target.user.isEmpty())
        request += "Authorization: Basic " + (target.user + ':' + target.password).toBase64() + "\r\n";
    request += "\r\n";
    return request;
}

// Reads status line and header of one response; everything after the empty line is body.
class ResponseReader
{
public:
    // Longest accepted status or header line, in bytes, without its line ending.
    static constexpr qsizetype maxLineLength = 16384;

    // Takes the next bytes of the response and gives back the part of them that is body.
    QByteArrayView feed(QByteArrayView data)
    {
        // A line may be spread over several calls: m_line collects its pieces until the LF
        // arrives. One call can also finish several lines and run on into the body.
        while (m_state == State::StatusLine || m_state == State::Header) {
            const qsizetype newline = data.indexOf('\n');
            m_line += newline >= 0 ? data.first(newline) : data;
            // Checked before the line is complete, so a line without an end cannot grow m_line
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
            // The first check lets one extra byte through for a CR. A line of 16385 bytes without
            // a CR gets past it and is caught here.
            if (m_line.size() > maxLineLength)
                m_state = State::Malformed;
            else
                takeLine();
            m_line.clear();
        }
        // The view points into the caller's data, so it is valid only as long as that buffer is
        // unchanged.
        return m_state == State::Body ? data : QByteArrayView();
    }

    bool headerDone() const { return m_state == State::Body; }
    bool malformed() const { return m_state == State::Malformed; }
    int status() const { return m_status; }
    const QByteArray& reason() const { return m_reason; }
    const QByteArray& location() const { return m_location; }

private:
    enum class State { StatusLine, Header, Body, Malformed };

    // Handles one complete line with its ending removed. The empty line after the header switches
    // to Body, and the first Location with a value is the one kept.
    void takeLine()
    {
        if (m_state == State::StatusLine) {
            m_state = takeStatusLine() ? State::Header : State::Malformed;
        } else if (m_line.isEmpty()) {
            m_state = State::Body;
        } else {
            const qsizetype colon = m_line.indexOf(':');
            if (colon > 0 && m_location.isEmpty()
                && m_line.first(colon).trimmed().compare("Location", Qt::CaseInsensitive) == 0)
                m_location = m_line.sliced(colon + 1).trimmed();
        }
    }

    // Takes "HTTP/1.1 404 Not Found" apart: after the 8 bytes of version and the spaces, 404 is
    // the status and the text from offset 4 is the reason. "HTTP/1.1 200" is valid with an empty
    // reason; "HTTP/1.1 2000" is refused because a fourth digit follows.
    bool takeStatusLine()
    {
        if (!m_line.startsWith("HTTP/1.0") && !m_line.startsWith("HTTP/1.1"))
            return false;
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

    State m_state = State::StatusLine;
    QByteArray m_line;
    // Stays 0 until a valid status line has been read; failOnErrorStatus lets 0 pass like any
    // other value below 400.
    int m_status = 0;
    QByteArray m_reason;
    QByteArray m_location;
};

// What the read loop does next: More reads on, Done ends the response, and Redirect ends it with a
// Location to follow.
enum class HopStep { More, Done, Redirect };

// Turns a status of 400 or more into an exception with the server's reason as its text. It is
// called when the header completes, when the header is malformed and when the connection ends, so
// a status already received is reported even if the rest of the header is not usable.
void failOnErrorStatus(const ResponseReader& reader)
{
    if (reader.status() >= 400)
        throw EHttpException(static_cast<quint16>(reader.status()), QString::fromLatin1(reader.reason()));
}

// One read's bytes through the reader: body to the sink, or the end of the hop.
template <class Sink> HopStep takeBytes(ResponseReader& reader, QByteArrayView data, Sink&& sink)
{
    // Remembered before feed changes the state: it tells the read that completes the header, where
    // redirect and status are judged, from later reads that bring only body.
    const bool inBody = reader.headerDone();
    const QByteArrayView body = reader.feed(data);
    if (reader.malformed()) {
        failOnErrorStatus(reader);
        return HopStep::Done;
    }
    if (!reader.headerDone())
        return HopStep::More;
    // A Location decides before the status is looked at, and body bytes that came with it are
    // dropped.
    if (!inBody && !reader.location().isEmpty())
        return HopStep::Redirect;
    // The sink comes before the status check, so the part of an error page that arrived together
    // with the header is still delivered before the exception.
    if (!body.isEmpty())
        sink(body);
    if (!inBody)
        failOnErrorStatus(reader);
    return HopStep::More;
}

// The connection closed or broke: the response ends here.
void takeEnd(const ResponseReader& reader)
{
    failOnErrorStatus(reader);
}

// err is the platform's errno value to match; number and description are what the user sees in its
// place.
struct SocketError
{
    int err;
    int number;
    const char* description;
};

// Errors are reported with the Windows socket numbers and texts the users know from the old client.
constexpr SocketError socketErrors[] = {
    { EINTR, 10004, "Interrupted system call" },
    { EBADF, 10009, "Bad file descriptor" },
    { EPERM, 10013, "Permission denied" },
    { EACCES, 10013, "Permission denied" },
    { EFAULT, 10014, "Bad address" },
    { EINVAL, 10022, "Invalid argument" },
    { ENFILE, 10024, "Too many open files" },
    { EMFILE, 10024, "Too many open files" },
    { EWOULDBLOCK, 10035, "Operation would block" },
    { EINPROGRESS, 10036, "Operation now in progress" },
    { EALREADY, 10037, "Operation already in progress" },
    { ENOTSOCK, 10038, "Socket operation on non-socket" },
    { EDESTADDRREQ, 10039, "Destination address required" },
    { EMSGSIZE, 10040, "Message too long" },
    { EPROTOTYPE, 10041, "Protocol wrong type for socket" },
    { ENOPROTOOPT, 10042, "Protocol not available" },
    { EPROTONOSUPPORT, 10043, "Protocol not supported" },
    { ESOCKTNOSUPPORT, 10044, "Socket type not supported" },
    { EOPNOTSUPP, 10045, "Operation not supported" },
    { EPFNOSUPPORT, 10046, "Protocol family not supported" },
    { EAFNOSUPPORT, 10047, "Address family not supported by protocol" },
    { EADDRINUSE, 10048, "Address already in use" },
    { EADDRNOTAVAIL, 10049, "Cannot assign requested address" },
    { ENETDOWN, 10050, "Network is down" },
    { ENETUNREACH, 10051, "Network is unreachable" },
    { ENETRESET, 10052, "Network dropped connection on reset" },
    { ECONNABORTED, 10053, "Software caused connection abort" },
    { ECONNRESET, 10054, "Connection reset by peer" },
    { ENOBUFS, 10055, "No buffer space available" },
    { EISCONN, 10056, "Transport endpoint is already connected" },
    { ENOTCONN, 10057, "Transport endpoint is not connected" },
    { ESHUTDOWN, 10058, "Cannot send after transport endpoint shutdown" },
    { ETOOMANYREFS, 10059, "Too many references" },
    { ETIMEDOUT, 10060, "Connection timed out" },
    { ECONNREFUSED, 10061, "Connection refused" },
    { ELOOP, 10062, "Too many levels of symbolic links" },
    { ENAMETOOLONG, 10063, "File name too long" },
    { EHOSTDOWN, 10064, "Host is down" },
    { EHOSTUNREACH, 10065, "No route to host" },
};

// ECONNREFUSED, for example, reads "Connection refused (Error #10061)". An error not in the table
// keeps the library's own text and value.
QString describe(const error_code& ec)
{
    if (ec == beast::error::timeout)
        return QStringLiteral("Connection timed out (Error #10060)");
    // Error values are unique only within a category. Without this check, a value from another
    // category could match an unrelated errno in the table.
    if (ec.category() == asio::error::get_system_category()) {
        for (const SocketError& known : socketErrors) {
            if (known.err == ec.value())
                return QStringLiteral("%1 (Error #%2)")
                    .arg(QLatin1String(known.description))
                    .arg(known.number);
        }
    }
    return QStringLiteral("%1 (Error #%2)").arg(QString::fromStdString(ec.message())).arg(ec.value());
}

// A connection that fails has no HTTP status, so it is reported under code 404 with the socket
// error as text.
EHttpException connectionFailure(const error_code& ec)
{
    return EHttpException(404, describe(ec));
}

// Only parses the text; no name lookup takes place.
bool isIpLiteral(const std::string& host)
{
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

} // namespace

// The state one GET shares between its worker thread and the calling thread.
struct THttpCli::Transfer
{
    // Set up by Get() before the worker starts, read-only afterwards.
    Target first;
    QByteArray accept;
    QByteArray agent;
    bool noCache = true;
    std::chrono::milliseconds connectTimeout {};
    std::chrono::milliseconds idleTimeout {};
    QString extraCaFile;
    int maxRedirects = 20;
    // Get's local loop. It also serves as the target of queued calls, which therefore run on the
    // calling thread.
    QEventLoop* loop = nullptr;

    // The hint 1 promises that a single thread runs this context, which is the worker.
    asio::io_context ioc { 1 };
    std::exception_ptr error; // written by the worker, read after join

    // Guards chunks, drainPosted and finished, the three members both threads change during the
    // transfer.
    std::mutex mutex;
    std::deque<QByteArray> chunks;
    bool drainPosted = false;
    bool finished = false;

    // Calling thread only.
    QPointer<QIODevice> stream;
    // A QPointer is null both when no stream was set and when the stream has since been deleted.
    // This flag keeps the two apart: the first discards the body, the second is a write failure.
    bool hadStream = false;
    bool done = false;
    bool writeFailed = false;
    QString writeError;

    // The worker thread's body. ioc.run returns when the coroutine has ended or failWrite has
    // stopped the context, and only then is finished set, so no chunk can follow it.
    void work()
    {
        asio::co_spawn(ioc, run(), [this](std::exception_ptr e) { error = std::move(e); });
        ioc.run();
        std::lock_guard lock(mutex);
        finished = true;
        postDrain();
    }

    // Copies the bytes, because body points into the buffer that exchange reuses for its next
    // read.
    void deliver(QByteArrayView body)
    {
        std::lock_guard lock(mutex);
        chunks.emplace_back(body.toByteArray());
        postDrain();
    }

    // Needs the mutex held; one queued call at a time keeps the caller's queue short.
    void postDrain()
    {
        if (drainPosted)
            return;
        drainPosted = true;
        QMetaObject::invokeMethod(
            loop, [this] { drain(); }, Qt::QueuedConnection);
    }

    // Takes the whole queue in one swap and writes with the mutex released, so a slow stream does
    // not hold up the worker. drainPosted is cleared under the same lock: a chunk added afterwards
    // posts a new call and none is left behind.
    void drain()
    {
        std::deque<QByteArray> ready;
        bool allDone = false;
        {
            std::lock_guard lock(mutex);
            ready.swap(chunks);
            drainPosted = false;
            allDone = finished;
        }
        for (const QByteArray& chunk : ready)
            write(chunk);
        // finished was read together with the last chunks, which have now been written. No further
        // call is queued after this one, so Get may let the Transfer go.
        if (allDone) {
            done = true;
            loop->quit();
        }
    }

    void write(const QByteArray& chunk)
    {
        // After a failure the remaining chunks are dropped, which also keeps the first error text.
        if (writeFailed || (!hadStream && !stream))
            return;
        if (!stream) {
            failWrite(QStringLiteral("the receive stream was closed"));
            return;
        }
        // A short write counts as a failure too, since the rest of the chunk would be missing from
        // the stream.
        if (stream->write(chunk) != chunk.size())
            failWrite(stream->errorString());
    }

    void failWrite(const QString& why)
    {
        writeFailed = true;
        writeError = why;
        // Ends the worker's ioc.run without waiting for the network. stop may be called from
        // another thread.
        ioc.stop();
    }

    // Follows redirects until a response has no Location. The first request is not counted, so a
    // limit of 20 allows 21 requests, and a Location in the last of them throws.
    asio::awaitable<void> run()
    {
        Target target = first;
        for (int redirects = 0;; ++redirects) {
            const std::optional<QByteArray> location = co_await hop(target);
            if (!location)
                co_return;
            if (redirects == maxRedirects)
                throw EHttpException(
                    404, QStringLiteral("Too many redirects (more than %1)").arg(maxRedirects));
            Target next = resolveLocation(target, *location);
            // Credentials stay with the origin they were given for.
            if (!next.hasUserInfo) {
                // Compared with the first address, not the previous one: a chain from a to b and
                // back to a sends the credentials to a again, but not to b.
                next.user = next.sameOrigin(first) ? first.user : QByteArray();
                next.password = next.sameOrigin(first) ? first.password : QByteArray();
            }
            target = std::move(next);
        }
    }

    // One request on its own connection; gives the Location to follow, if any.
    asio::awaitable<std::optional<QByteArray>> hop(const Target& target)
    {
        const auto executor = co_await asio::this_coro::executor;
        std::vector<tcp::endpoint> endpoints;
        error_code literalError;
        const auto literal = asio::ip::make_address(target.resolvableHost(), literalError);
        if (!literalError) {
            // An address needs no lookup, and skipping it spares the resolver's own thread.
            endpoints.emplace_back(literal, target.port);
        } else {
            tcp::resolver resolver(executor);
            // connectTimeout does not cover the lookup; its deadline is set only after this.
            const auto [resolveError, results] = co_await resolver.async_resolve(
                target.resolvableHost(), std::to_string(target.port), tcp::resolver::numeric_service, asTuple);
            if (resolveError || results.empty())
                throw EHttpException(404, QStringLiteral("can't resolve hostname to IP address"));
            for (const auto& entry : results)
                endpoints.push_back(entry.endpoint());
        }

        beast::tcp_stream tcp(executor);
        // Set once before the loop, so all addresses of the host share a single connect deadline.
        tcp.expires_after(connectTimeout);
        error_code connectError;
        for (const auto& endpoint : endpoints) {
            error_code openError;
            // Opening the socket explicitly separates a local failure, such as no free descriptor,
            // from a refused connection. It ends the hop at once instead of trying the next
            // address.
            tcp.socket().open(endpoint.protocol(), openError);
            if (openError)
                throw EHttpException(404, QStringLiteral("can't connect: ") + describe(openError));
            std::tie(connectError) = co_await tcp.async_connect(endpoint, asTuple);
            // After a timeout the shared deadline has passed, so further addresses would fail as
            // well.
            if (!connectError || connectError == beast::error::timeout)
                break;
            // The next address may be of the other IP family and needs a newly opened socket.
            tcp.socket().close();
        }
        if (connectError)
            throw connectionFailure(connectError);

        if (!target.tls)
            co_return co_await exchange(tcp, target);

        ssl::context context(ssl::context::tls_client);
        // The system's certificates are loaded first; the extra CA file adds to them and does not
        // replace them.
        context.set_default_verify_paths();
        if (!extraCaFile.isEmpty()) {
            error_code caError;
            context.load_verify_file(extraCaFile.toStdString(), caError);
            if (caError)
                throw EError(QStringLiteral("Can't load the CA file %1: %2")
                                 .arg(extraCaFile, QString::fromStdString(caError.message())));
        }
        // This checks the certificate chain only. That the certificate belongs to this host is
        // checked through the address or name set below, which must happen before the handshake.
        context.set_verify_mode(ssl::verify_peer);
        beast::ssl_stream<beast::tcp_stream> stream(std::move(tcp), context);
        const std::string host = target.resolvableHost();
        if (isIpLiteral(host)) {
            // An address is matched against the certificate's IP entries. No server name is sent
            // for it, as that TLS extension carries only host names.
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream.native_handle()), host.c_str());
        } else {
            SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
            SSL_set1_host(stream.native_handle(), host.c_str());
        }
        // Replaces the connect deadline, which would otherwise go on running during the handshake.
        beast::get_lowest_layer(stream).expires_after(idleTimeout);
        const auto [handshakeError] = co_await stream.async_handshake(ssl::stream_base::client, asTuple);
        // Reported apart, so that a silent server reads as a timed-out connection and not as a TLS
        // failure.
        if (handshakeError == beast::error::timeout)
            throw connectionFailure(handshakeError);
        if (handshakeError) {
            // The handshake error itself is general; the verify result names the reason, for
            // example an expired certificate.
            const long verify = SSL_get_verify_result(stream.native_handle());
            const QString why = verify != X509_V_OK
                ? QStringLiteral("certificate verify failed (%1)")
                      .arg(QString::fromUtf8(X509_verify_cert_error_string(verify)))
                : QString::fromStdString(handshakeError.message());
            throw EHttpException(404, QStringLiteral("TLS handshake failed: ") + why);
        }
        co_return co_await exchange(stream, target);
    }

    // Sends the request and reads the response over a plain or a TLS stream. get_lowest_layer
    // reaches the tcp_stream in both cases, which is where the timeouts are kept.
    template <class Stream>
    asio::awaitable<std::optional<QByteArray>> exchange(Stream& stream, const Target& target)
    {
        // Must stay alive until async_write completes, because asio::buffer only refers to its
        // bytes.
        const QByteArray request = requestBytes(target, accept, agent, noCache);
        beast::get_lowest_layer(stream).expires_after(idleTimeout);
        const auto [writeError, written]
            = co_await asio::async_write(stream, asio::buffer(request.data(), request.size()), asTuple);
        if (writeError)
            throw connectionFailure(writeError);

        ResponseReader reader;
        // Reads as large as curl's keep a 1 MiB page to a few dozen hand-overs.
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            // Renewed before each read, so the limit applies to silence between reads and not to
            // the length of the whole download.
            beast::get_lowest_layer(stream).expires_after(idleTimeout);
            const auto [readError, size] = co_await stream.async_read_some(asio::buffer(buffer), asTuple);
            // Handled before readError, so bytes that arrive together with an error still count.
            if (size > 0) {
                const HopStep step = takeBytes(reader, QByteArrayView(buffer.data(), size),
                    [this](QByteArrayView body) { deliver(body); });
                if (step == HopStep::Redirect)
                    co_return reader.location();
                if (step == HopStep::Done)
                    co_return std::nullopt;
            }
            if (readError == beast::error::timeout)
                throw connectionFailure(readError);
            // A close, a reset or a TLS stream cut short all end the response, as the old client did.
            if (readError) {
                takeEnd(reader);
                co_return std::nullopt;
            }
        }
    }
};

THttpCli::THttpCli() = default;

THttpCli::~THttpCli() = default;

// Returns when the response has ended and its body is written, or throws. Slots can run meanwhile,
// because the wait is an event loop; one that calls Get on this object again gets the exception
// with code 1.
void THttpCli::Get()
{
    if (m_busy)
        throw EHttpException(1, QStringLiteral("HTTP component is busy"));
    // Parsed before m_busy is set, so a bad address throws with nothing started.
    Target target = parseUrl(m_url);
    // Credentials in the address win over the ones set on the client.
    if (!target.hasUserInfo) {
        target.user = m_username;
        target.password = m_password;
    }

    m_busy = true;
    const auto idle = qScopeGuard([this] { m_busy = false; });
    try {
        QEventLoop loop;
        // Declared after loop and so destroyed before it, as Transfer keeps a pointer to the loop.
        Transfer transfer;
        transfer.first = std::move(target);
        transfer.accept = m_accept;
        transfer.agent = m_agent;
        transfer.noCache = m_noCache;
        transfer.connectTimeout = m_connectTimeout;
        transfer.idleTimeout = m_idleTimeout;
        transfer.extraCaFile = m_extraCaFile;
        transfer.maxRedirects = maxRedirects();
        transfer.loop = &loop;
        transfer.stream = m_rcvdStream;
        transfer.hadStream = m_rcvdStream != nullptr;
        {
            // The jthread joins at the end of this block. Reading transfer.error below is correct
            // only after that.
            std::jthread worker([&transfer] { transfer.work(); });
            while (!transfer.done) {
                loop.exec();
                // An application that is quitting ends every loop at once; keep serving the transfer anyway.
                if (!transfer.done)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
        }
        // Checked first, because failWrite stops the worker, which may then have no error of its
        // own to report.
        if (transfer.writeFailed)
            throw EHttpException(
                HttpStreamWriteFailed, QStringLiteral("受信データを書き込めません: ") + transfer.writeError);
        if (transfer.error)
            std::rethrow_exception(transfer.error);
    } catch (const EError&) {
        throw;
    } catch (const std::exception& e) {
        // Out of descriptors or threads, say: still one of our errors, so the caller can show it.
        throw EError(QString::fromLocal8Bit(e.what()));
    }
}

// Runs the response parser over bytes in memory, without a network: 10 bytes with chunkSize 4 are
// fed as 4, 4 and 2. The result is the status, or 0 if no valid status line came. body must not be
// null if the response has body bytes.
int THttpCli::readRawResponse(const QByteArray& raw, qsizetype chunkSize, QIODevice* body)
{
    ResponseReader reader;
    const Target base = parseUrl("http://fuzz.invalid/dir/page.html");
    // A chunk size of 0 or less would keep the loop from advancing.
    chunkSize = std::max<qsizetype>(chunkSize, 1);
    try {
        for (qsizetype offset = 0; offset < raw.size(); offset += chunkSize) {
            const QByteArrayView chunk
                = QByteArrayView(raw).sliced(offset, std::min(chunkSize, raw.size() - offset));
            const HopStep step = takeBytes(
                reader, chunk, [body](QByteArrayView data) { body->write(data.data(), data.size()); });
            // The resolved target is not used; this only runs the Location through its checks. A
            // bad one throws EHttpException, which is caught below.
            if (step == HopStep::Redirect)
                resolveLocation(base, reader.location());
            if (step != HopStep::More)
                return reader.status();
        }
        takeEnd(reader);
    } catch (const EHttpException&) {
    }
    return reader.status();
}
