#pragma once

#include <QByteArray>
#include <QString>

// Replaces a file's contents as a whole: the old file stays in place until every byte of the
// new one has been written, so a full disk or a failing device never leaves it cut or empty.
// A link at the path is written through to its target, as a user's own file expects; the page
// cache never is (CacheFile).
class AtomicFile
{
public:
    // Returns an empty string on success, else the system's reason ("No space left on device").
    static QString write(const QString& path, const QByteArray& bytes);
};
