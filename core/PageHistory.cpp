/*
 * Stores replaced pages as files in day folders and lists them back, with the file system as the
 * only index. keepReplaced() decides whether a page is worth storing, keep() writes it, and
 * removeOverLimit() then makes room. Listing, pruning and the size limit all start from entries(),
 * which rebuilds the sorted list from the names on each call and deletes symbolic links on the
 * way, so even the const methods can change the disk. Folders are opened as descriptors without
 * following a link at the history folder or below it, and copies are read and removed relative to
 * those descriptors.
 */
#include "core/PageHistory.h"

#include "core/CacheFile.h"
#include "core/CachedPage.h"
#include "core/LineDiff.h"
#include "core/PrevCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder descriptor that closes itself.
class Fd
{
public:
    // A negative number stands for a folder that did not open, so a chain of openings can pass a
    // failure down and be tested once at its end.
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Two owners of one number would close it twice, and by then it might belong to another open
    // file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The names in a folder, "." and ".." left out.
QList<QByteArray> namesIn(int dirFd)
{
    QList<QByteArray> names;
    // closedir() also closes the descriptor handed to fdopendir(), so a duplicate is given away
    // and the caller's stays usable. Both share one read position: a second listing through the
    // same descriptor would start where the first ended, so callers pass a freshly opened folder.
    const int dup = ::dup(dirFd);
    if (dup < 0)
        return names;
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        ::close(dup);
        return names;
    }
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    return names;
}

// Checks the form only: "20241399" passes here and is refused by copyTime(), so it yields no
// copies but may still be removed as an empty day folder.
bool isDayName(const QByteArray& name)
{
    return name.size() == 8
        && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The fetch time a copy's names give, invalid for a name the history never made.
QDateTime copyTime(const QByteArray& day, const QByteArray& file)
{
    // Six time digits, a dash and at least one character of name: "20240305" with "142530-a" gives
    // 5 March 2024, 14:25:30 local time.
    if (!isDayName(day) || file.size() < 8 || file.at(6) != '-')
        return {};
    const QDate date = QDate::fromString(QString::fromLatin1(day), u"yyyyMMdd");
    const QTime time = QTime::fromString(QString::fromLatin1(file.left(6)), u"HHmmss");
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

// Missing bytes and an empty file give blocks that look alike, so callers test the optional before
// they trust a comparison.
CachedPage::Block blockOf(const std::optional<QByteArray>& bytes)
{
    return bytes ? CachedPage::cutBlock(*bytes) : CachedPage::Block();
}

} // namespace

PageHistory::PageHistory(const QString& cacheFolder)
    : m_root(QDir::cleanPath(cacheFolder + QStringLiteral("/history")))
{
}

std::optional<QByteArray> PageHistory::readFile(int dirFd, const QByteArray& name)
{
    QFile file;
    if (!CacheFile::openPlain(file, dirFd, name))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll() returns what it got before a failure; without this test a cut-off page would pass
    // for a whole one.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

bool PageHistory::keepReplaced(const QString& cachePath)
{
    const QFileInfo current(cachePath);
    const QFileInfo prev(PrevCopy::pathFor(cachePath));
    const Fd cacheFd(
        ::open(QFile::encodeName(current.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const Fd prevFd(cacheFd.valid() ? PrevCopy::openFolder(cacheFd.get(), "prev", false) : -1);
    if (!prevFd.valid())
        return false;
    const QByteArray name = QFile::encodeName(current.fileName());
    const std::optional<QByteArray> replaced = readFile(prevFd.get(), name);
    const std::optional<QByteArray> now = readFile(cacheFd.get(), name);
    // Only the cut blocks are compared, so files that differ solely outside the block add no copy.
    if (!replaced || !now || blockOf(replaced).toLines() == blockOf(now).toLines())
        return false; // nothing replaced, or the same page again
    struct stat st
    {
    };
    if (::fstatat(prevFd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // The copy keeps the time it was fetched: the link to it in prev/ shares its file's times.
    const QDateTime fetched = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
    if (!keep(current.fileName(), *replaced, fetched))
        return false;
    removeOverLimit();
    return true;
}

bool PageHistory::keep(const QString& name, const QByteArray& bytes, const QDateTime& fetched)
{
    const QByteArray cache = QFile::encodeName(QFileInfo(m_root).path());
    const QByteArray day = fetched.toString(u"yyyyMMdd").toLatin1();
    const Fd cacheFd(::open(cache.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const Fd rootFd(cacheFd.valid() ? PrevCopy::openFolder(cacheFd.get(), "history", true) : -1);
    // Each level is opened relative to the one above and made when absent. After a failure the
    // later levels make no system call, so errno still tells the first cause.
    const Fd dayFd(rootFd.valid() ? PrevCopy::openFolder(rootFd.get(), day, true) : -1);
    if (!dayFd.valid()) {
        m_error = qt_error_string(errno);
        return false;
    }
    const QString path = m_root + QLatin1Char('/') + QString::fromLatin1(day) + QLatin1Char('/')
        + fetched.toString(u"HHmmss") + QLatin1Char('-') + name;
    // An empty text means success, so a good write also clears the error of an earlier one.
    m_error = CacheFile::replace(path, bytes);
    return m_error.isEmpty();
}

QList<PageHistory::Entry> PageHistory::entries() const
{
    QList<Entry> found;
    const Fd rootFd(
        ::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!rootFd.valid())
        return found;
    for (const QByteArray& day : namesIn(rootFd.get())) {
        struct stat st
        {
        };
        if (::fstatat(rootFd.get(), day.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            ::unlinkat(rootFd.get(), day.constData(), 0); // the link, never what it points at
            continue;
        }
        if (!S_ISDIR(st.st_mode) || !isDayName(day))
            continue;
        // The folder is opened without following links, so a name that became a link after the
        // check above is skipped.
        const Fd dayFd(PrevCopy::openFolder(rootFd.get(), day, false));
        if (!dayFd.valid())
            continue;
        for (const QByteArray& file : namesIn(dayFd.get())) {
            if (::fstatat(dayFd.get(), file.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISLNK(st.st_mode)) {
                ::unlinkat(dayFd.get(), file.constData(), 0);
                continue;
            }
            const QDateTime fetched = copyTime(day, file);
            // Anything else found here is left alone and does not count towards the size limit.
            if (S_ISREG(st.st_mode) && fetched.isValid())
                found.append({ fetched, day, file, qint64(st.st_size) });
        }
    }
    // Callers rely on oldest first; the file name settles copies of different pages fetched in the
    // same second.
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
        return a.fetched != b.fetched ? a.fetched < b.fetched : a.file < b.file;
    });
    return found;
}

QList<PageHistory::Copy> PageHistory::copiesOf(
    const QString& name, const QDate& day, const QString& currentPath) const
{
    const QByteArray suffix = '-' + QFile::encodeName(name);
    const Fd rootFd(
        ::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct Found
    {
        QDateTime fetched;
        QString path;
        std::optional<QByteArray> bytes;
        bool current = false;
    };
    QList<Found> found;
    const auto read = [&rootFd](const Entry& e) -> std::optional<QByteArray> {
        const Fd dayFd(rootFd.valid() ? PrevCopy::openFolder(rootFd.get(), e.day, false) : -1);
        return dayFd.valid() ? readFile(dayFd.get(), e.file) : std::nullopt;
    };
    // Points into the list below, which must stay alive and unchanged until the copy is read. As
    // the list ascends, the last one assigned is the newest.
    const Entry* newestBefore = nullptr; // the newest copy fetched before that day
    const QList<Entry> all = entries();
    for (const Entry& e : all) {
        // The exact length keeps a longer name with the same ending out: for "a.txt",
        // "142530-b-a.txt" ends in "-a.txt" but has 14 characters instead of 12.
        if (!e.file.endsWith(suffix) || e.file.size() != 6 + suffix.size() || e.fetched.date() > day)
            continue;
        if (e.fetched.date() < day) {
            newestBefore = &e;
            continue;
        }
        std::optional<QByteArray> bytes = read(e);
        // A copy that cannot be read is still listed, just without a comparison.
        found.append({ e.fetched,
            m_root + QLatin1Char('/') + QString::fromLatin1(e.day) + QLatin1Char('/')
                + QFile::decodeName(e.file),
            std::move(bytes) });
    }
    if (!currentPath.isEmpty()) {
        const QFileInfo info(currentPath);
        const Fd cacheFd(
            ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st
        {
        };
        const QByteArray file = QFile::encodeName(info.fileName());
        if (cacheFd.valid() && ::fstatat(cacheFd.get(), file.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(st.st_mode)) {
            const QDateTime fetched = QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
            if (fetched.date() == day)
                found.append({ fetched, currentPath, readFile(cacheFd.get(), file), true });
        }
    }
    // Only this one earlier copy is read, to give the day's first copy something to compare with.
    std::optional<QByteArray> before = newestBefore ? read(*newestBefore) : std::nullopt;
    QList<Copy> copies;
    for (const Found& f : found) {
        Copy copy { f.fetched, f.path, f.current };
        if (before && f.bytes) {
            copy.hasPrevious = true;
            copy.changedLines = LineDiff::compare(blockOf(before), blockOf(f.bytes)).changedCount;
        }
        copies.append(copy);
        // Set even when the bytes are missing, so an unreadable copy leaves the next one without a
        // previous rather than comparing it across the gap.
        before = f.bytes;
    }
    return copies;
}

void PageHistory::prune(const QDateTime& now)
{
    const QDateTime oldest = now.addDays(-KeptDays);
    const Fd rootFd(
        ::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!rootFd.valid())
        return;
    for (const Entry& e : entries()) {
        // A copy exactly seven days old stays: at 09:00 on 10 March, one fetched at 09:00 on 3
        // March is kept.
        if (e.fetched >= oldest)
            continue;
        const Fd dayFd(PrevCopy::openFolder(rootFd.get(), e.day, false));
        if (dayFd.valid())
            ::unlinkat(dayFd.get(), e.file.constData(), 0);
    }
    // Needed even when nothing was too old, since it also clears the day folders emptied above.
    removeOverLimit();
}

void PageHistory::removeOverLimit()
{
    const QList<Entry> all = entries();
    qint64 total = 0;
    for (const Entry& e : all)
        total += e.size;
    const Fd rootFd(
        ::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!rootFd.valid())
        return;
    for (const Entry& e : all) {
        // With a limit of 200 and sizes 90, 80 and 70 from the oldest, the total of 240 drops to
        // 150 after the first removal and the rest stay.
        if (total <= m_sizeLimit)
            break;
        const Fd dayFd(PrevCopy::openFolder(rootFd.get(), e.day, false));
        // The total falls only when the file is really gone; otherwise the next oldest has to make
        // the room.
        if (dayFd.valid() && ::unlinkat(dayFd.get(), e.file.constData(), 0) == 0)
            total -= e.size;
    }
    // A day folder left empty goes; one that still holds anything refuses.
    for (const QByteArray& day : namesIn(rootFd.get())) {
        // Reached within the limit too, because the break leaves only the loop above. AT_REMOVEDIR
        // fails on a folder with contents, so no copy can be lost here.
        if (isDayName(day))
            ::unlinkat(rootFd.get(), day.constData(), AT_REMOVEDIR);
    }
}
