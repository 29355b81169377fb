/*
 * Compares the view's block with an earlier copy on a pool thread and puts the resulting marks on
 * the view. A request goes from compareWith to start, at once or after waiting in m_next; the
 * watcher's finished handler then applies the result and starts the request that waits. The
 * generation number ties the two ends together: cancel raises it, so an older result is still
 * reported as finished but sets no marks.
 */
#include "ui/ChangeMarker.h"

#include "ui/controls/MemoOrvex.h"

#include <QFutureWatcher>
#include <QPromise>

ChangeMarker::ChangeMarker(TMemoOrvex* memo, QObject* parent)
    : QObject(parent)
    , m_memo(memo)
{
    m_pool.setMaxThreadCount(1);
}

ChangeMarker::~ChangeMarker()
{
    cancel();
    m_pool.waitForDone();
}

void ChangeMarker::cancel()
{
    // Also covers a comparison that ended before it saw the flag: started as 4, it no longer
    // matches 5, and its marks are dropped.
    ++m_generation;
    m_next.reset();
    if (m_cancel)
        m_cancel->store(true, std::memory_order_relaxed);
}

void ChangeMarker::clear()
{
    cancel();
    m_memo->setChangeMarks({});
}

void ChangeMarker::compare(const QString& path)
{
    compareWith(path, QString());
}

void ChangeMarker::compareWith(const QString& path, const QString& previousPath)
{
    cancel();
    m_memo->setChangeMarks({});
    // The block is shared, not copied: its bytes are implicitly shared and never change in place.
    Request request { path, previousPath, m_memo->block(), m_generation };
    // m_running stays true after cancel until the finished handler has run, so the pool never gets
    // a second comparison while one is going.
    if (m_running)
        m_next = std::move(request); // started once the cancelled one has ended
    else
        start(std::move(request));
}

void ChangeMarker::start(Request request)
{
    m_running = true;
    m_runningGeneration = request.generation;
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    auto promise = std::make_shared<QPromise<LineChanges>>();
    auto* watcher = new QFutureWatcher<LineChanges>(this);
    const quint64 generation = request.generation;
    const QString path = request.path;
    connect(watcher, &QFutureWatcher<LineChanges>::finished, this, [this, watcher, generation, path] {
        watcher->deleteLater();
        m_running = false;
        m_cancel.reset();
        // A comparison that threw leaves no result, and result() may only be called when there is
        // one.
        const bool ended = watcher->future().resultCount() > 0;
        LineChanges changes = ended ? watcher->future().result() : LineChanges {};
        emit finished(path, ended && changes.cancelled);
        if (ended && !changes.cancelled && generation == m_generation
            && qsizetype(changes.changed.size()) <= m_memo->block().size()) {
            const int count = changes.changedCount;
            const bool hasPrevious = changes.hasPrevious;
            m_memo->setChangeMarks(std::move(changes));
            emit compared(count, hasPrevious);
        }
        if (m_next) {
            Request next = std::move(*m_next);
            m_next.reset();
            start(std::move(next));
        }
    });
    watcher->setFuture(promise->future());
    // The task touches no member: it holds its own request and its own share of the promise and
    // the flag.
    m_pool.start([promise, request = std::move(request), cancel = m_cancel] {
        promise->start();
        try {
            const LineDiff::Cancel cancelled = [&cancel] { return cancel->load(std::memory_order_relaxed); };
            if (request.previousPath.isEmpty())
                promise->addResult(LineDiff::sincePrevious(request.path, request.block, cancelled));
            else
                promise->addResult(
                    LineDiff::compare(CachedPage::loadBlock(request.previousPath), request.block, cancelled));
        } catch (...) {
            // Out of memory on a huge page: the page shows without marks.
        }
        promise->finish();
    });
    emit started(path);
}
