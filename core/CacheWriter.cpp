#include "core/CacheWriter.h"

#include "core/CacheFile.h"
#include "core/PrevCopy.h"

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
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back({ std::move(file), path, tag });
    }
    if (!m_worker.joinable())
        m_worker = std::thread([this] { work(); });
    m_wake.notify_one();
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
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return; // stopping, and every file is in place
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        const QString reason = storeNow(*job.file, job.path);
        // The file goes on the thread that made it, with the outcome.
        std::shared_ptr<CacheFile> file(job.file.release());
        QMetaObject::invokeMethod(
            this,
            [this, file = std::move(file), path = job.path, tag = job.tag, reason]() mutable {
                file.reset();
                emit stored(tag, path, reason);
            },
            Qt::QueuedConnection);
    }
}

// Its own object, so that a program using only the fetch run does not pull in every core class.
#include "moc_CacheWriter.cpp"
