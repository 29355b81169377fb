#include "core/http/HttpCli.h"

#include "core/http/HttpResponseReader.h"
#include "core/http/HttpTarget.h"
#include "core/http/SocketErrors.h"
#include "core/http/TlsChannel.h"
#include "core/http/TlsLibrary.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QIODevice>
#include <QPointer>
#include <QScopeGuard>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto asTuple = asio::as_tuple(asio::use_awaitable);

const QString timedOut = QStringLiteral("Connection timed out (Error #10060)");

QString describe(const error_code& ec)
{
    if (ec == beast::error::timeout)
        return timedOut;
    if (ec.category() == asio::error::get_system_category()) {
        const QString known = SocketErrors::describe(ec.value());
        if (!known.isEmpty())
            return known;
    }
    return SocketErrors::format(QString::fromStdString(ec.message()), ec.value());
}

EHttpException connectionFailure(const error_code& ec)
{
    return EHttpException(HttpStatus::notReached, describe(ec));
}

bool isIpLiteral(const std::string& host)
{
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

asio::awaitable<std::vector<tcp::endpoint>> lookup(const HttpTarget& target)
{
    error_code literalError;
    const auto literal = asio::ip::make_address(target.resolvableHost(), literalError);
    if (!literalError) {
        // An address needs no lookup, and skipping it spares the resolver's own thread.
        co_return std::vector<tcp::endpoint> { tcp::endpoint(literal, target.port) };
    }
    tcp::resolver resolver(co_await asio::this_coro::executor);
    const auto [resolveError, results] = co_await resolver.async_resolve(
        target.resolvableHost(), std::to_string(target.port), tcp::resolver::numeric_service, asTuple);
    if (resolveError || results.empty())
        throw EHttpException(HttpStatus::notReached, QStringLiteral("can't resolve hostname to IP address"));
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : results)
        endpoints.push_back(entry.endpoint());
    co_return endpoints;
}

// Tries the target's addresses in turn; a time-out ends the attempt at once.
asio::awaitable<beast::tcp_stream> connectTo(const HttpTarget& target, std::chrono::milliseconds timeout)
{
    const std::vector<tcp::endpoint> endpoints = co_await lookup(target);
    beast::tcp_stream tcp(co_await asio::this_coro::executor);
    tcp.expires_after(timeout);
    error_code connectError;
    for (const auto& endpoint : endpoints) {
        error_code openError;
        tcp.socket().open(endpoint.protocol(), openError);
        if (openError)
            throw EHttpException(
                HttpStatus::notReached, QStringLiteral("can't connect: ") + describe(openError));
        std::tie(connectError) = co_await tcp.async_connect(endpoint, asTuple);
        if (!connectError || connectError == beast::error::timeout)
            break;
        tcp.socket().close();
    }
    if (connectError)
        throw connectionFailure(connectError);
    co_return tcp;
}

// A connection without TLS, shaped as TlsChannel is for the exchange.
class PlainChannel
{
public:
    explicit PlainChannel(beast::tcp_stream& tcp)
        : m_tcp(tcp)
    {
    }

    beast::tcp_stream& next_layer() { return m_tcp; }

    asio::awaitable<std::tuple<error_code, std::size_t>> readSome(asio::mutable_buffer buffer)
    {
        co_return co_await m_tcp.async_read_some(buffer, asTuple);
    }

    asio::awaitable<error_code> writeAll(asio::const_buffer buffer)
    {
        const auto [ec, written] = co_await asio::async_write(m_tcp, buffer, asTuple);
        co_return ec;
    }

    QString describe(const error_code&) const { return QString(); }

private:
    beast::tcp_stream& m_tcp;
};

template <class Channel> EHttpException connectionFailure(const Channel& channel, const error_code& ec)
{
    const QString own = channel.describe(ec);
    return own.isEmpty() ? connectionFailure(ec) : EHttpException(HttpStatus::notReached, own);
}

asio::awaitable<void> handshake(TlsChannel& channel, std::chrono::milliseconds timeout)
{
    channel.next_layer().expires_after(timeout);
    const error_code handshakeError = co_await channel.handshake();
    if (handshakeError == beast::error::timeout)
        throw connectionFailure(handshakeError);
    if (handshakeError) {
        // The library's own failure names a refused certificate; anything else as the socket says.
        const QString why = handshakeError == TlsChannel::failed()
            ? channel.failure()
            : QString::fromStdString(handshakeError.message());
        throw EHttpException(HttpStatus::notReached, QStringLiteral("TLS handshake failed: ") + why);
    }
}

} // namespace

// The state one GET shares between its worker thread and the calling thread.
struct THttpCli::Transfer
{
    Transfer(HttpTarget first, const Options& options, std::chrono::steady_clock::time_point limit,
        THttpCli* owner, QIODevice* stream)
        : first(std::move(first))
        , options(options)
        , limit(limit)
        , owner(owner)
        , stream(stream)
        , hadStream(stream != nullptr)
    {
    }

    // Read-only once the worker runs.
    const HttpTarget first;
    const Options options;
    const std::chrono::steady_clock::time_point limit;
    THttpCli* const owner; // drains run as its queued calls, so none outlives it

    asio::io_context ioc { 1 };
    std::exception_ptr error; // written by the worker, read once it has finished
    asio::steady_timer limitTimer { ioc }; // worker thread only
    bool ended = false; // worker thread only
    bool limitReached = false; // written by the worker, read once it has finished

    std::mutex mutex;
    std::deque<QByteArray> chunks;
    bool drainPosted = false;
    bool finished = false;

    // Calling thread only.
    QPointer<QIODevice> stream;
    bool hadStream = false;
    bool done = false;
    bool writeFailed = false;
    QString writeError;

    std::condition_variable finishedWake;

    ~Transfer()
    {
        // Only a client destroyed mid-request gets here with the worker still in the transfer.
        ioc.stop();
        std::unique_lock lock(mutex);
        finishedWake.wait(lock, [this] { return finished; });
    }

    void work()
    {
        armLimit(limit);
        asio::co_spawn(ioc, run(), [this](std::exception_ptr e) {
            error = std::move(e);
            ended = true;
            limitTimer.cancel();
        });
        ioc.run();
        // The last this thread touches of the transfer: the calling thread may free it from here.
        std::lock_guard lock(mutex);
        finished = true;
        postDrain();
        finishedWake.notify_all();
    }

    // Worker thread: at the limit the transfer is dropped wherever it stands, a lookup included.
    void armLimit(std::chrono::steady_clock::time_point when)
    {
        if (ended)
            return;
        limitTimer.expires_at(when);
        limitTimer.async_wait([this](const error_code& ec) {
            if (ec || ended)
                return; // moved, or the transfer ended as the limit came
            limitReached = true;
            ioc.stop();
        });
    }

    // Calling thread: a new limit for the transfer in progress.
    void moveLimit(std::chrono::steady_clock::time_point when)
    {
        asio::post(ioc, [this, when] { armLimit(when); });
    }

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
            owner,
            [owner = owner, transfer = this] {
                if (transfer->drain())
                    owner->endTransfer();
            },
            Qt::QueuedConnection);
    }

    // Calling thread: true once the transfer has ended and every byte is written.
    bool drain()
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
        if (allDone)
            done = true;
        return done;
    }

    void write(const QByteArray& chunk)
    {
        if (writeFailed || (!hadStream && !stream))
            return;
        if (!stream) {
            failWrite(QStringLiteral("the receive stream was closed"));
            return;
        }
        // A disk that fills up takes part of a write without an error; the next write says why.
        for (qsizetype done = 0; done < chunk.size();) {
            const qint64 written = stream->write(chunk.constData() + done, chunk.size() - done);
            if (written <= 0) {
                failWrite(stream->errorString());
                return;
            }
            done += written;
        }
    }

    void failWrite(const QString& why)
    {
        writeFailed = true;
        writeError = why;
        ioc.stop();
    }

    asio::awaitable<void> run()
    {
        HttpTarget target = first;
        for (int redirects = 0;; ++redirects) {
            const std::optional<QByteArray> location = co_await hop(target);
            if (!location)
                co_return;
            if (redirects == options.maxRedirects)
                throw EHttpException(HttpStatus::notReached,
                    QStringLiteral("Too many redirects (more than %1)").arg(options.maxRedirects));
            HttpTarget next = target.resolveLocation(*location);
            // Credentials stay with the origin they were given for.
            if (!next.hasUserInfo) {
                next.user = next.sameOrigin(first) ? first.user : QByteArray();
                next.password = next.sameOrigin(first) ? first.password : QByteArray();
            }
            target = std::move(next);
        }
    }

    // One request on its own connection; gives the Location to follow, if any.
    asio::awaitable<std::optional<QByteArray>> hop(const HttpTarget& target)
    {
        beast::tcp_stream tcp = co_await connectTo(target, options.connectTimeout);
        if (!target.tls) {
            PlainChannel plain(tcp);
            co_return co_await exchange(plain, target);
        }
        // The certificate must name the host as the address wrote it, an IP literal included.
        const std::string host = target.resolvableHost();
        TlsChannel tls(tcp, TlsLibrary::open(host, isIpLiteral(host), options.extraCaFile));
        co_await handshake(tls, options.idleTimeout);
        co_return co_await exchange(tls, target);
    }

    template <class Stream>
    asio::awaitable<std::optional<QByteArray>> exchange(Stream& stream, const HttpTarget& target)
    {
        const QByteArray request = target.requestBytes(options.accept, options.agent, options.noCache);
        beast::get_lowest_layer(stream).expires_after(options.idleTimeout);
        const error_code writeError = co_await stream.writeAll(asio::buffer(request.data(), request.size()));
        if (writeError)
            throw connectionFailure(stream, writeError);

        HttpResponseReader reader;
        // Reads as large as curl's keep a 1 MiB page to a few dozen hand-overs.
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            beast::get_lowest_layer(stream).expires_after(options.idleTimeout);
            const auto [readError, size] = co_await stream.readSome(asio::buffer(buffer));
            if (size > 0) {
                const HttpResponseReader::Step step = reader.takeBytes(
                    QByteArrayView(buffer.data(), size), [this](QByteArrayView body) { deliver(body); });
                if (step == HttpResponseReader::Step::Redirect)
                    co_return reader.location();
            }
            if (!readError)
                continue;
            // Only an orderly close ends a response; a TLS peer that skips its close is
            // forgiven when every byte its "Content-Length" announced is in.
            if (readError == asio::error::eof
                || (readError == TlsChannel::cutShort() && reader.hasContentLength()
                    && reader.bodyComplete())) {
                reader.takeEnd();
                co_return std::nullopt;
            }
            reader.failOnErrorStatus();
            throw connectionFailure(stream, readError);
        }
    }
};

// One thread for the client's GETs, one after the other: a page asked for right after another
// starts without a new thread.
struct THttpCli::Worker
{
    std::mutex mutex;
    std::condition_variable wake;
    Transfer* next = nullptr;
    bool stopping = false;
    std::jthread thread { [this] { loop(); } }; // last, so that it starts once the rest is made

    ~Worker()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        thread.join();
    }

    void run(Transfer* transfer)
    {
        {
            std::lock_guard lock(mutex);
            next = transfer;
        }
        wake.notify_one();
    }

    void loop()
    {
        for (;;) {
            Transfer* transfer = nullptr;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || next != nullptr; });
                if (!next)
                    return;
                transfer = std::exchange(next, nullptr);
            }
            transfer->work();
        }
    }
};

THttpCli::THttpCli() = default;

THttpCli::~THttpCli() = default;

void THttpCli::setDeadline(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    m_deadline = deadline;
    if (m_transfer && deadline)
        m_transfer->moveLimit(std::min(m_transfer->limit, *deadline));
}

void THttpCli::start()
{
    if (m_busy)
        throw EHttpException(HttpStatus::busy, QStringLiteral("HTTP component is busy"));
    HttpTarget target = HttpTarget::parse(m_url);
    if (!target.hasUserInfo) {
        target.user = m_username;
        target.password = m_password;
    }
    auto limit = std::chrono::steady_clock::now() + m_totalTimeout;
    if (m_deadline)
        limit = std::min(limit, *m_deadline);
    try {
        // The worker first: a transfer, once made, waits at its end for a worker to have run it.
        if (!m_worker)
            m_worker = std::make_unique<Worker>();
        auto transfer = std::make_unique<Transfer>(std::move(target), m_options, limit, this, m_rcvdStream);
        m_worker->run(transfer.get());
        m_transfer = std::move(transfer);
    } catch (const std::exception& e) {
        // Out of threads, say: still one of our errors, so the caller can show it.
        throw EError(QString::fromLocal8Bit(e.what()));
    }
    m_result = nullptr;
    m_busy = true;
}

void THttpCli::endTransfer()
{
    // Drained to the end: the worker has left the transfer.
    std::unique_ptr<Transfer> transfer = std::move(m_transfer);
    if (transfer->writeFailed)
        m_result = std::make_exception_ptr(EHttpStreamError(transfer->writeError));
    else if (transfer->limitReached)
        m_result = std::make_exception_ptr(EHttpException(HttpStatus::notReached, timedOut));
    else
        m_result = transfer->error;
    transfer.reset();
    m_busy = false;
    emit finished();
}

void THttpCli::checkResult() const
{
    if (!m_result)
        return;
    try {
        std::rethrow_exception(m_result);
    } catch (const EError&) {
        throw;
    } catch (const std::exception& e) {
        // Out of descriptors, say: still one of our errors, so the caller can show it.
        throw EError(QString::fromLocal8Bit(e.what()));
    }
}

void THttpCli::Get()
{
    start();
    QEventLoop loop;
    connect(this, &THttpCli::finished, &loop, &QEventLoop::quit);
    while (m_busy) {
        loop.exec();
        // An application that is quitting ends every loop at once; keep serving the transfer anyway.
        if (m_busy)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    checkResult();
}
