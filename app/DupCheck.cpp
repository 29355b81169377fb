#include "DupCheck.h"

#include "Error.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

char foldAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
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
    const QString socketPath = dir + u'/' + stem + QStringLiteral(".sock");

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
    if (m_server) {
        // Only the lock holder gets here, so the socket file it removes is its own.
        m_server->close();
        delete m_server;
        m_server = nullptr;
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
    const QByteArray read = title.left(MaxTitle);
    if (read.size() != instanceName.size())
        return false;
    for (qsizetype i = 0; i < read.size(); ++i) {
        if (foldAscii(read.at(i)) != foldAscii(instanceName.at(i)))
            return false;
    }
    return true;
}

void TDupCheck::listen(const QString& socketPath)
{
    m_server = new QLocalServer;
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a killed holder; we hold the lock, so no live instance owns it.
    QLocalServer::removeServer(socketPath);
    if (!m_server->listen(socketPath)) {
        // The guard still works as a lock; only the search for this instance will find nothing.
        qWarning("TDupCheck: cannot listen on %s: %s", qPrintable(socketPath),
            qPrintable(m_server->errorString()));
        delete m_server;
        m_server = nullptr;
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, &TDupCheck::answerClients);
}

void TDupCheck::answerClients()
{
    while (QLocalSocket* client = m_server->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        QTimer::singleShot(ClientMillis, client, [client] { client->abort(); });
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            const QByteArray request = client->read(sizeof(RaiseRequest));
            if (request == RaiseRequest)
                emit raiseRequested();
            client->abort();
        });
        QByteArray answer = QFile::encodeName(m_title);
        answer.append('\0');
        client->write(answer);
        client->flush();
    }
}

void TDupCheck::searchFirst(const QString& socketPath, const QByteArray& name)
{
    const QDeadlineTimer deadline(SearchMillis);
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(deadline.remainingTime()))
        return;
    QByteArray title;
    while (!title.contains('\0') && title.size() <= MaxTitle) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(deadline.remainingTime()))
            break;
        title += socket.read(MaxTitle + 1 - title.size());
    }
    const qsizetype end = title.indexOf('\0');
    if (end >= 0)
        title.truncate(end);
    else if (title.size() <= MaxTitle)
        return; // the answer never came whole
    if (titleMatches(title, name)) {
        socket.write(RaiseRequest);
        socket.waitForBytesWritten(deadline.remainingTime());
    }
    socket.disconnectFromServer();
}
