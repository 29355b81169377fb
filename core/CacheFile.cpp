/*
 * Writes new contents to a temporary file beside the target, flushes them to disk and renames them
 * over the path, so a reader finds the old contents or the new, never a mix. The order is open(),
 * the writes, optionally sync(), then commit(). m_newName is set only while a temporary file
 * awaits its rename, and commit(), sync() and discard() go by it. openPlain() is separate and
 * opens an existing file for reading.
 */
#include "core/CacheFile.h"

#include "core/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CacheFile::CacheFile(const QString& path)
    : m_path(path)
{
}

CacheFile::~CacheFile()
{
    discard();
}

bool CacheFile::open(OpenMode mode)
{
    if (isOpen() || (mode & ReadOnly)) {
        setErrorString(QStringLiteral("A cache file is opened once, for writing only"));
        return false;
    }
    // mkostemp creates the name exclusively (never through a link) and gives it mode 0600.
    QByteArray name = QFile::encodeName(m_path) + ".XXXXXX";
    // mkostemp fills in the X's in place, so name then holds the real file name.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        setErrorString(qt_error_string(errno));
        return false;
    }
    if (!QFile::open(fd, WriteOnly | Unbuffered, AutoCloseHandle)) {
        ::close(fd);
        ::unlink(name.constData());
        return false;
    }
    m_newName = name;
    return true;
}

bool CacheFile::commit()
{
    if (m_newName.isEmpty()) {
        setErrorString(QStringLiteral("No new file to put in place"));
        return false;
    }
    // A write refused earlier leaves the new file short: it never replaces the name.
    const QString earlier = !m_syncError.isEmpty() ? m_syncError
        : error() == NoError                       ? QString()
                                                   : errorString();
    // The flush comes before the rename, or a crash could leave the path naming a file whose data
    // never reached the disk.
    const bool synced = earlier.isEmpty() && (m_synced || ::fsync(handle()) == 0);
    // Saved now because closing may overwrite errno.
    const int syncError = errno;
    QFile::close();
    if (!earlier.isEmpty() || !synced) {
        const QString reason = earlier.isEmpty() ? qt_error_string(syncError) : earlier;
        discard();
        setErrorString(reason);
        return false;
    }
    if (::rename(m_newName.constData(), QFile::encodeName(m_path).constData()) != 0) {
        const QString reason = qt_error_string(errno);
        discard();
        setErrorString(reason);
        return false;
    }
    // Cleared so that the destructor's discard() has nothing to unlink.
    m_newName.clear();
    return true;
}

bool CacheFile::sync()
{
    if (m_newName.isEmpty() || !m_syncError.isEmpty())
        return false;
    if (error() != NoError) {
        // Kept so that commit() fails with this first reason, even if a later fsync would succeed.
        m_syncError = errorString();
        return false;
    }
    if (::fsync(handle()) != 0) {
        m_syncError = qt_error_string(errno);
        return false;
    }
    // commit() then skips its own fsync, so sync() belongs after the last write.
    m_synced = true;
    return true;
}

void CacheFile::cancelWriting()
{
    discard();
}

void CacheFile::discard()
{
    if (isOpen())
        QFile::close();
    if (!m_newName.isEmpty())
        ::unlink(m_newName.constData());
    m_newName.clear();
}

QString CacheFile::replace(const QString& path, const QByteArray& bytes)
{
    CacheFile file(path);
    return AtomicFile::writeWhole(file, bytes);
}

bool CacheFile::openPlain(QFile& file, int dirFd, const QByteArray& name)
{
    // O_NONBLOCK keeps a FIFO without a writer from hanging the open; the S_ISREG test then
    // rejects it.
    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}
