#pragma once

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CacheFile;

// Puts complete cache files in place off the caller's thread: each file is synced to disk as soon
// as it is handed over (two at a time), then, one after the other in the order given, the copy
// it replaces is kept in prev/ and it is renamed over its name. Once a file cannot be put in
// place, those handed over after it are dropped (their earlier copies stay) until resume(), so
// that no page is replaced after one that failed. stored() comes, queued, on the caller's thread
// for each file in turn.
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
    // Files handed over from now on are put in place again.
    void resume();

    // Syncs file, keeps the copy it replaces and renames file over path, on the calling thread.
    // Returns an empty string on success, else the system's reason; the earlier copy then stays.
    static QString storeNow(CacheFile& file, const QString& path);

signals:
    // reason is empty when the new copy is in place; dropped: not tried, after an earlier failure.
    void stored(int tag, const QString& path, const QString& reason, bool dropped);

private:
    struct Job
    {
        std::unique_ptr<CacheFile> file;
        QString path;
        int tag = 0;
        std::future<bool> synced;
    };
    struct SyncTask
    {
        CacheFile* file = nullptr;
        std::promise<bool> done;
    };
    void work();
    void syncFiles();
    void tell(
        std::unique_ptr<CacheFile> file, const QString& path, int tag, const QString& reason, bool dropped);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    std::condition_variable m_syncWake;
    std::deque<SyncTask> m_syncTasks;
    bool m_failed = false; // a file could not be put in place: later ones are dropped
    bool m_stopping = false;
    std::thread m_worker; // started with the first file
    std::vector<std::thread> m_syncers; // likewise
};
