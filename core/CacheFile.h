#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A file of the page cache, written as a whole: a new file in the same folder, owner-only (0600),
// synced to disk and renamed over the name once complete. rename() replaces whatever stands at
// the name, a link included, so nothing outside the cache folder is ever written or chmod-ed
// (QSaveFile writes through a link to its target by design).
class CacheFile : public QFile
{
public:
    explicit CacheFile(const QString& path);
    // A new file that was never committed is removed; the name keeps what it had.
    ~CacheFile() override;
    CacheFile(const CacheFile&) = delete;
    CacheFile& operator=(const CacheFile&) = delete;

    // Creates the new file beside the name, write-only and unbuffered, so that a refused write
    // shows in write()'s own result and never at a late flush.
    bool open(OpenMode mode = WriteOnly) override;
    // Syncs the new file to disk ahead of commit(), which then does not sync it again; false
    // (errorString() says why) when a write was refused or the sync failed: commit() then fails.
    bool sync();
    // Puts the new file in place; false (errorString() says why) leaves the name as it was.
    bool commit();
    void cancelWriting();

    // The whole of bytes put at path. Returns an empty string on success, else the system's reason ("No space
    // left on device").
    static QString replace(const QString& path, const QByteArray& bytes);

    // Opens file for reading on the plain file at name, in the folder dirFd (AT_FDCWD for a path):
    // a link there is not followed, and a pipe or a device is refused at once rather than waited
    // on, so a read never leaves the cache folder nor holds its caller. False when no plain file.
    static bool openPlain(QFile& file, int dirFd, const QByteArray& name);

private:
    void discard();

    QString m_path;
    QByteArray m_newName; // the new file while it is open; empty otherwise
    bool m_synced = false;
    QString m_syncError; // why sync() failed
};
