#pragma once

#include <QString>

struct PageEntry;

// The folder of the page cache files; a page's cache file is the folder's path, "/", its FileName.
class CacheDir
{
public:
    CacheDir() = default;
    explicit CacheDir(const QString& path);

    // The per-user folder for an instance, created 0700 when missing and made 0700 when found
    // wider; the executable's folder when that one cannot be made, is a link or is not ours.
    static CacheDir compute(const QString& instanceName, const QString& executablePath);

    // Ends in "/".
    const QString& prefix() const { return m_prefix; }
    QString fileOf(const PageEntry& page) const;

private:
    QString m_prefix;
};
