/*
 * Mounts a size-limited tmpfs over a temporary directory and fills it through one filler file. If
 * the mount fails, the object stays usable but unmounted, with the reason in m_skipReason.
 */
#include "tests/support/SmallTmpfs.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

SmallTmpfs::SmallTmpfs(int kibibytes)
{
    if (::geteuid() != 0) {
        m_skipReason = QStringLiteral("mounting a small tmpfs needs root");
        return;
    }
    const QByteArray options = "size=" + QByteArray::number(kibibytes) + "k,mode=0755";
    const QByteArray target = QFile::encodeName(m_dir.path());
    if (::mount("tmpfs", target.constData(), "tmpfs", 0, options.constData()) != 0) {
        m_skipReason
            = QStringLiteral("cannot mount a tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_mounted = true;
}

SmallTmpfs::~SmallTmpfs()
{
    // Runs before m_dir removes the directory; MNT_DETACH lets the unmount succeed even while a
    // file there is open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

bool SmallTmpfs::fill() const
{
    const int fd = ::open(QFile::encodeName(fillerPath()).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'x');
    // Whole pages first, then single bytes for what a page no longer fits.
    for (const qsizetype chunk : { qsizetype(4096), qsizetype(1) }) {
        // Ends at the first short or failed write. A single byte cannot be written in part, so the
        // last round ends in an error that sets errno.
        while (::write(fd, block.constData(), size_t(chunk)) == chunk) { }
    }
    // Read before close(), which may change errno.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

bool SmallTmpfs::unfill() const
{
    return QFile::remove(fillerPath());
}
