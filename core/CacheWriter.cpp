#include "core/CacheWriter.h"

#include "core/CacheFile.h"
#include "core/PrevCopy.h"

#include <system_error>

CacheWriter::CacheWriter() = default;

CacheWriter::~CacheWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_syncWake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
    for (std::thread& syncer : m_syncers)
        syncer.join();
}

void CacheWriter::store(std::unique_ptr<CacheFile> file, const QString& path, int tag)
{
    SyncTask task { file.get(), {} };
    Job job { std::move(file), path, tag, task.done.get_future() };
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        m_syncTasks.push_back(std::move(task));
    }
    if (!m_worker.joinable()) {
        try {
            m_worker = std::thread([this] { work(); });
        } catch (const std::system_error& e) {
            // No thread to put it in place: the page fails with the reason, its earlier copy stays.
            std::lock_guard lock(m_mutex);
            Job failed = std::move(m_jobs.back());
            m_jobs.pop_back();
            m_syncTasks.pop_back();
            m_failed = true;
            tell(std::move(failed.file), failed.path, failed.tag, QString::fromLocal8Bit(e.what()), false);
            return;
        }
        // Syncs take the device's time, not the processor's: a few overlap one another. Without
        // them the worker syncs each file itself.
        try {
            for (int i = 0; i < 2; ++i)
                m_syncers.emplace_back([this] { syncFiles(); });
        } catch (const std::system_error&) {
        }
    }
    m_syncWake.notify_one();
    m_wake.notify_one();
}

void CacheWriter::syncFiles()
{
    for (;;) {
        SyncTask task;
        {
            std::unique_lock lock(m_mutex);
            m_syncWake.wait(lock, [this] { return m_stopping || !m_syncTasks.empty(); });
            if (m_syncTasks.empty())
                return; // stopping, and every file is synced
            task = std::move(m_syncTasks.front());
            m_syncTasks.pop_front();
        }
        task.done.set_value(task.file->sync());
    }
}

void CacheWriter::resume()
{
    std::lock_guard lock(m_mutex);
    m_failed = false;
}

QString CacheWriter::storeNow(CacheFile& file, const QString& path)
{
    // Only a whole new copy makes the current one the previous copy; a failed rename drops it again.
    PrevCopy prev(path);
    prev.stage();
    if (!file.commit())
        return file.errorString();
    prev.keep();
    return {};
}

void CacheWriter::work()
{
    for (;;) {
        Job job;
        bool drop = false;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return; // stopping, and every file is in place
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            drop = m_failed;
            // Its sync, if no syncer has taken it yet, is done here.
            if (!m_syncTasks.empty() && m_syncTasks.front().file == job.file.get()) {
                SyncTask own = std::move(m_syncTasks.front());
                m_syncTasks.pop_front();
                lock.unlock();
                own.done.set_value(own.file->sync());
            }
        }
        job.synced.wait(); // its file is ours alone from here
        QString reason;
        if (!drop) {
            reason = storeNow(*job.file, job.path);
            if (!reason.isEmpty()) {
                std::lock_guard lock(m_mutex);
                m_failed = true;
            }
        }
        tell(std::move(job.file), job.path, job.tag, reason, drop);
    }
}

void CacheWriter::tell(
    std::unique_ptr<CacheFile> file, const QString& path, int tag, const QString& reason, bool dropped)
{
    // The file goes on the thread that made it, with the outcome.
    std::shared_ptr<CacheFile> shared(file.release());
    QMetaObject::invokeMethod(
        this,
        [this, shared = std::move(shared), path, tag, reason, dropped]() mutable {
            shared.reset();
            emit stored(tag, path, reason, dropped);
        },
        Qt::QueuedConnection);
}

// Its own object, so that a program using only the fetch run does not pull in every core class.
#include "moc_CacheWriter.cpp"
