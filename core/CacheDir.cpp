#include "core/CacheDir.h"

#include "core/PageTable.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CacheDir::CacheDir(const QString& path)
    : m_prefix(path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'))
{
}

CacheDir CacheDir::compute(const QString& instanceName, const QString& executablePath)
{
    // A per-user 0700 directory: fixed names in a shared /tmp could be planted as links.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!base.isEmpty()) {
        const QString dir = base + QLatin1Char('/') + instanceName;
        QDir().mkpath(base);
        const QByteArray native = QFile::encodeName(dir);
        if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST) {
            // Opened without following a link; a folder found wider (an earlier version's, a
            // user's chmod) is made 0700 again, as it holds a member's pages.
            const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat st
            {
            };
            const bool ours
                = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::fchmod(fd, 0700) == 0;
            if (fd >= 0)
                ::close(fd);
            if (ours)
                return CacheDir(dir);
        }
    }
    return CacheDir(QFileInfo(executablePath).absolutePath());
}

QString CacheDir::fileOf(const PageEntry& page) const
{
    return m_prefix + QString::fromLocal8Bit(page.FileName);
}
