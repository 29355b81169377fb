#pragma once

#include <QString>
#include <QTemporaryDir>

// A small tmpfs mounted on a fresh directory, where a test can fill the disk for real.
// Mounting needs root; skipReason() says why it could not be had.
class SmallTmpfs
{
public:
    explicit SmallTmpfs(int kibibytes = 256);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool isMounted() const { return m_mounted; }
    const QString& skipReason() const { return m_skipReason; }
    QString path() const { return m_dir.path(); }

    // Takes every free byte, so that the next write that needs room fails with ENOSPC.
    bool fill() const;
    // Gives the room back.
    bool unfill() const;

private:
    QString fillerPath() const { return path() + QStringLiteral("/filler"); }

    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_skipReason;
};
