#include "core/CacheDir.h"

#include "core/PageTable.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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
            struct stat st
            {
            };
            if (::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
                return CacheDir(dir);
        }
    }
    return CacheDir(QFileInfo(executablePath).absolutePath());
}

QString CacheDir::fileOf(const PageEntry& page) const
{
    return m_prefix + QString::fromLocal8Bit(page.FileName);
}
