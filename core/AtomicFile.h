#pragma once

#include <QByteArray>
#include <QIODevice>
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

    // The whole of bytes through a file that writes aside and commits (QSaveFile, CacheFile),
    // opened unbuffered so that a failing write shows in write()'s own result.
    template <class File> static QString writeWhole(File& file, const QByteArray& bytes)
    {
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return file.errorString();
        if (file.write(bytes) != bytes.size()) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return reason;
        }
        if (!file.commit())
            return file.errorString();
        return {};
    }
};
