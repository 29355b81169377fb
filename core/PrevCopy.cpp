#include "core/PrevCopy.h"

#include "core/CacheFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

PrevCopy::PrevCopy(const QString& currentPath)
    : m_current(currentPath)
    , m_prev(pathFor(currentPath))
{
}

PrevCopy::~PrevCopy()
{
    if (!m_staged.isEmpty())
        QFile::remove(m_staged);
}

QString PrevCopy::pathFor(const QString& currentPath)
{
    const QFileInfo info(currentPath);
    return info.path() + QStringLiteral("/prev/") + info.fileName();
}

void PrevCopy::stage()
{
    const QByteArray dir = QFile::encodeName(QFileInfo(m_prev).path());
    const bool folder = makeFolder(dir);
    if (!folder || !isStoredPage(m_current)) {
        // Nothing to keep, or nowhere to keep it: a previous copy of some earlier page would be
        // compared with a page it never preceded. Only a real folder is looked into.
        if (isRealFolder(dir))
            QFile::remove(m_prev);
        return;
    }
    const QString staged = m_prev + QStringLiteral(".new");
    QFile::remove(staged); // left by a run that ended between the two steps
    // A file with another name elsewhere is copied, so that its mode is never set through this one.
    if (linkCount(m_current) != 1
        || ::link(QFile::encodeName(m_current).constData(), QFile::encodeName(staged).constData()) != 0) {
        // A file system without hard links gets a copy; the current one is only read.
        QFile in(m_current);
        const bool read = in.open(QIODevice::ReadOnly);
        const QByteArray bytes = read ? in.readAll() : QByteArray();
        if (!read || in.error() != QFileDevice::NoError || !CacheFile::replace(staged, bytes).isEmpty()) {
            QFile::remove(staged);
            QFile::remove(m_prev); // no stale previous copy when the new one cannot be kept
            return;
        }
    }
    m_staged = staged;
}

int PrevCopy::openFolder(int parent, const QByteArray& name, bool make)
{
    if (make) {
        struct stat st
        {
        };
        if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)
            && ::unlinkat(parent, name.constData(), 0) != 0)
            return -1;
        if (::mkdirat(parent, name.constData(), 0700) != 0 && errno != EEXIST)
            return -1;
    }
    // Opened without following a link, so the mode set is the folder's own.
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && make && ::fchmod(fd, 0700) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool PrevCopy::makeFolder(const QByteArray& dir)
{
    const int fd = openFolder(AT_FDCWD, dir, true);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool PrevCopy::isRealFolder(const QByteArray& dir)
{
    struct stat st
    {
    };
    return ::lstat(dir.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PrevCopy::isStoredPage(const QString& path)
{
    // A link is no page this cache stored, whatever it points at; an empty file is what a failed
    // first fetch left.
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

int PrevCopy::linkCount(const QString& path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_nlink) : 0;
}

void PrevCopy::keep()
{
    if (m_staged.isEmpty())
        return;
    // The staged name no longer shares the current copy's file, so its mode is ours to set.
    QFile::setPermissions(m_staged, ownerOnly);
    if (::rename(QFile::encodeName(m_staged).constData(), QFile::encodeName(m_prev).constData()) != 0) {
        QFile::remove(m_prev);
        return; // the destructor removes the staged copy
    }
    m_staged.clear();
}
