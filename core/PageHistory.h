#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The day's copies of the pages, kept under the cache folder as "history/YYYYMMDD/HHMMSS-<name>"
// (folders 0700, files 0600), named after the time each copy was fetched. A copy joins it when a
// download replaced it with a page that differs. Links found anywhere in it are removed, never
// followed; copies past seven days go at start, and the oldest go first beyond the size limit.
class PageHistory
{
public:
    explicit PageHistory(const QString& cacheFolder);

    struct Copy
    {
        QDateTime fetched;
        QString path;
        bool current = false; // the cache file itself, the newest copy
        bool hasPrevious = false; // there is a copy before it to compare with
        int changedLines = 0; // against the copy before it, counted as the view counts them
    };

    // After a download replaced the cache file and its previous copy was kept beside it: the
    // replaced copy joins the history when its block differs from the new one. True when kept.
    bool keepReplaced(const QString& cachePath);
    // Keeps bytes as the copy of name fetched at that moment; false (lastError() says why)
    // when it could not be written.
    bool keep(const QString& name, const QByteArray& bytes, const QDateTime& fetched);

    // The copies of name fetched on day, oldest first, then the cache file at currentPath when
    // it was fetched that day.
    QList<Copy> copiesOf(const QString& name, const QDate& day, const QString& currentPath = QString()) const;

    // Removes copies fetched before now less the days kept, then the oldest until the whole
    // history fits the size limit; links and empty day folders go too.
    void prune(const QDateTime& now);

    void setSizeLimit(qint64 bytes) { m_sizeLimit = bytes; }
    const QString& lastError() const { return m_error; }
    QString folder() const { return m_root; }

    static constexpr int KeptDays = 7;
    static constexpr qint64 SizeLimit = 200LL * 1024 * 1024;

private:
    struct Entry
    {
        QDateTime fetched;
        QByteArray day; // the day folder's name
        QByteArray file; // the file's name in it
        qint64 size = 0;
    };
    // Every copy kept, oldest first; links met on the way are removed.
    QList<Entry> entries() const;
    void removeOverLimit();
    static std::optional<QByteArray> readFile(int dirFd, const QByteArray& name);

    QString m_root; // ends without "/"
    qint64 m_sizeLimit = SizeLimit;
    QString m_error;
};
