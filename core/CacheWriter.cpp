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
    if (m_worker.joinable())
        m_worker.join();
}

void CacheWriter::store(std::unique_ptr<CacheFile> file, const QString& path, int tag)
{
    Job job { std::move(file), path, tag, {} };
    try {
        // Syncs take the device's time, not the processor's: they overlap one another.
        job.synced = std::async(std::launch::async, [f = job.file.get()] { return f->sync(); });
    } catch (const std::system_error&) {
        // No thread to spare: the file is synced in turn.
    }
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    if (!m_worker.joinable())
        m_worker = std::thread([this] { work(); });
    m_wake.notify_one();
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
        }
        if (job.synced.valid())
            job.synced.wait(); // its file is ours alone from here
        QString reason;
        if (!drop) {
            reason = storeNow(*job.file, job.path);
            if (!reason.isEmpty()) {
                std::lock_guard lock(m_mutex);
                m_failed = true;
            }
        }
        // The file goes on the thread that made it, with the outcome.
        std::shared_ptr<CacheFile> file(job.file.release());
        QMetaObject::invokeMethod(
            this,
            [this, file = std::move(file), path = job.path, tag = job.tag, reason, drop]() mutable {
                file.reset();
                emit stored(tag, path, reason, drop);
            },
            Qt::QueuedConnection);
    }
}

// Its own object, so that a program using only the fetch run does not pull in every core class.
#include "moc_CacheWriter.cpp"
