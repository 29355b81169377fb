#pragma once

#include <QString>

// The copy a successful download replaces, kept as "prev/<name>" beside the cache file. The old
// copy is hard-linked (or copied) aside before the new one is renamed over it, and only put in
// place as the previous copy after that rename: a crash at any moment leaves the current copy
// whole and never renames it away.
class PrevCopy
{
public:
    explicit PrevCopy(const QString& currentPath);
    // A staged copy that was never kept is removed.
    ~PrevCopy();
    PrevCopy(const PrevCopy&) = delete;
    PrevCopy& operator=(const PrevCopy&) = delete;

    // Where the previous copy of a cache file is kept.
    static QString pathFor(const QString& currentPath);

    // Step 1, before the new copy replaces the current one: links the current copy into prev/
    // under a temporary name. With no current copy (or an empty one that a failed first fetch
    // left, or a link) there is nothing to keep, and a previous copy left from earlier goes; so
    // it does when prev/ cannot be made. Whatever stands where prev/ belongs and is no real
    // folder is removed, never followed.
    void stage();
    // Step 2, once the new copy is in place: the staged copy becomes the previous copy.
    void keep();

    // A folder of the cache below parent (a folder's descriptor, or AT_FDCWD with a path),
    // opened without following a link. With make, whatever else stands at the name (a link
    // above all) is removed, the name itself and never its target, and the folder is made and
    // set 0700. Returns the open descriptor, or -1.
    static int openFolder(int parent, const QByteArray& name, bool make);

private:
    // prev/ as a real folder of its own, 0700; false when it cannot be made.
    static bool makeFolder(const QByteArray& dir);
    static bool isRealFolder(const QByteArray& dir);
    static bool isStoredPage(const QString& path);
    static int linkCount(const QString& path);

    QString m_current;
    QString m_prev;
    QString m_staged; // empty when nothing is staged
};
