#include "app/DupCheck.h"

#include "core/Error.h"
#include "core/ShiftJis.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace {

// Room the window search gives a title: 79 bytes with the terminating NUL.
constexpr qsizetype MaxTitle = 78;
// The whole search of a second start, so a stuck first instance never holds it up for long.
constexpr int SearchMillis = 1500;
// A client that neither asks nor leaves is dropped after this.
constexpr int ClientMillis = 5000;
constexpr char RaiseRequest[] = "RAISE\n";

const QString MutexError = QStringLiteral("Can not Create Mutex");

bool isPrivateDir(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat st;
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0
        && ::access(native.constData(), W_OK | X_OK) == 0;
}

// Only a directory no other user can enter: a shared one would let them squat on our lock.
QString runtimeDir()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isPrivateDir(xdg))
        return xdg;
    const QString fallback = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (isPrivateDir(fallback))
        return fallback;
    return {};
}

// Names too long for a file name or a socket address become a digest, still exact in case.
QString fileStem(const QString& dir, const QString& name)
{
    const QByteArray bytes = QFile::encodeName(name);
    const qsizetype socketPath = QFile::encodeName(dir).size() + 1 + bytes.size() + 5;
    if (!bytes.isEmpty() && bytes.size() + 5 <= NAME_MAX
        && socketPath < qsizetype(sizeof(sockaddr_un::sun_path)))
        return name;
    return QStringLiteral("nibora-")
        + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32));
}

sockaddr_un socketAddress(const QByteArray& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size())); // fileStem keeps it short
    return address;
}

// Waits until fd is ready for events or the deadline passes.
bool waitFor(int fd, short events, const QDeadlineTimer& deadline)
{
    pollfd p { fd, events, 0 };
    int rc;
    do {
        rc = ::poll(&p, 1, int(qMax<qint64>(0, deadline.remainingTime())));
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

} // namespace

TDupCheck::TDupCheck(const QString& executablePath, QObject* parent)
    : QObject(parent)
    , m_title(initialTitle(executablePath))
{
    const QString name = instanceName(executablePath);
    const QString dir = runtimeDir();
    if (dir.isEmpty())
        throw EError(MutexError);
    const QString stem = fileStem(dir, name);
    const QByteArray lockPath = QFile::encodeName(dir + u'/' + stem + QStringLiteral(".lock"));
    const QByteArray socketPath = QFile::encodeName(dir + u'/' + stem + QStringLiteral(".sock"));

    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw EError(MutexError);
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (err != EWOULDBLOCK)
            throw EError(MutexError);
        searchFirst(socketPath, QFile::encodeName(name));
        return;
    }
    m_lockFd = fd;
    m_first = true;
    listen(socketPath);
}

TDupCheck::~TDupCheck()
{
    if (m_serverFd >= 0) {
        delete m_server;
        m_server = nullptr;
        ::close(m_serverFd);
        // Only the lock holder listens, so the socket file it removes is its own.
        ::unlink(m_socketPath.constData());
    }
    if (m_lockFd >= 0) {
        ::flock(m_lockFd, LOCK_UN);
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

QString TDupCheck::instanceName(const QString& executablePath)
{
    const QString fileName = QFileInfo(executablePath).fileName();
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot < 0 ? fileName : fileName.left(dot);
}

QString TDupCheck::initialTitle(const QString& executablePath)
{
    const QString fileName = QFileInfo(executablePath).fileName();
    const qsizetype dot = fileName.indexOf(u'.');
    const QString cut = dot < 0 ? fileName : fileName.left(dot);
    if (cut.isEmpty())
        return cut;
    const qsizetype first = (cut.size() > 1 && cut.at(0).isHighSurrogate()) ? 2 : 1;
    return cut.left(first) + cut.mid(first).toLower();
}

bool TDupCheck::titleMatches(const QByteArray& title, const QByteArray& instanceName)
{
    return ShiftJis::equalsNoCase(title.left(MaxTitle), instanceName);
}

void TDupCheck::listen(const QByteArray& socketPath)
{
    // Plain AF_UNIX sockets: the guard is all the program would load Qt Network for.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    // A socket left by a killed holder; we hold the lock, so no live instance owns it.
    ::unlink(socketPath.constData());
    const sockaddr_un address = socketAddress(socketPath);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::chmod(socketPath.constData(), 0600) != 0 || ::listen(fd, 8) != 0) {
        // The guard still works as a lock; only the search for this instance will find nothing.
        qWarning("TDupCheck: cannot listen on %s: %s", socketPath.constData(), std::strerror(errno));
        ::close(fd);
        ::unlink(socketPath.constData());
        return;
    }
    m_serverFd = fd;
    m_socketPath = socketPath;
    m_server = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_server, &QSocketNotifier::activated, this, &TDupCheck::answerClient);
}

void TDupCheck::answerClient()
{
    for (;;) {
        const int client = ::accept4(m_serverFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0)
            return;
        QByteArray answer = QFile::encodeName(m_title);
        answer.append('\0');
        // A few bytes into a fresh socket's empty buffer: the write never blocks or splits.
        if (::send(client, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL) != answer.size()) {
            ::close(client);
            continue;
        }
        auto* readable = new QSocketNotifier(client, QSocketNotifier::Read, this);
        const auto done = std::make_shared<bool>(false);
        const auto finish = [readable, client, done] {
            if (std::exchange(*done, true))
                return; // the time-out and the request may both come before the deletion
            readable->setEnabled(false);
            readable->deleteLater();
            ::close(client);
        };
        // A client that neither asks nor leaves is dropped.
        QTimer::singleShot(ClientMillis, readable, finish);
        connect(readable, &QSocketNotifier::activated, this, [this, client, finish] {
            char request[sizeof(RaiseRequest)] = {};
            const ssize_t n = ::recv(client, request, sizeof(RaiseRequest) - 1, 0);
            if (n == ssize_t(sizeof(RaiseRequest) - 1) && std::memcmp(request, RaiseRequest, size_t(n)) == 0)
                emit raiseRequested();
            finish();
        });
    }
}

void TDupCheck::searchFirst(const QByteArray& socketPath, const QByteArray& name)
{
    const QDeadlineTimer deadline(SearchMillis);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    const sockaddr_un address = socketAddress(socketPath);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN)
            return;
        int error = 0;
        socklen_t length = sizeof(error);
        if (!waitFor(fd, POLLOUT, deadline) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0
            || error)
            return;
    }
    QByteArray title;
    char buffer[MaxTitle + 1];
    while (!title.contains('\0') && title.size() <= MaxTitle) {
        if (!waitFor(fd, POLLIN, deadline))
            break;
        const ssize_t n = ::recv(fd, buffer, size_t(MaxTitle + 1 - title.size()), 0);
        if (n <= 0)
            break;
        title.append(buffer, n);
    }
    const qsizetype end = title.indexOf('\0');
    if (end >= 0)
        title.truncate(end);
    else if (title.size() <= MaxTitle)
        return; // the answer never came whole
    if (titleMatches(title, name) && waitFor(fd, POLLOUT, deadline))
        ::send(fd, RaiseRequest, sizeof(RaiseRequest) - 1, MSG_NOSIGNAL);
}
