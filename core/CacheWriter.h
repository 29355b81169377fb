#pragma once

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class CacheFile;

// Puts complete cache files in place on a thread of its own, one after the other in the order
// given: each is synced to disk, the copy it replaces kept in prev/, then renamed over its name.
// The caller goes on meanwhile (the next page's request); stored() comes, queued, on the
// caller's thread for each file in turn.
class CacheWriter : public QObject
{
    Q_OBJECT
public:
    CacheWriter();
    // Waits for every file handed over: no page is left half in place.
    ~CacheWriter() override;
    CacheWriter(const CacheWriter&) = delete;
    CacheWriter& operator=(const CacheWriter&) = delete;

    // file holds the whole new copy of path; tag comes back with the outcome.
    void store(std::unique_ptr<CacheFile> file, const QString& path, int tag);

    // Syncs file, keeps the copy it replaces and renames file over path, on the calling thread.
    // Returns an empty string on success, else the system's reason; the earlier copy then stays.
    static QString storeNow(CacheFile& file, const QString& path);

signals:
    // reason is empty when the new copy is in place.
    void stored(int tag, const QString& path, const QString& reason);

private:
    struct Job
    {
        std::unique_ptr<CacheFile> file;
        QString path;
        int tag = 0;
    };
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::thread m_worker; // started with the first file
};
