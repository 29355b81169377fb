#include "ui/ChangeMarker.h"

#include "ui/controls/MemoOrvex.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <memory>

ChangeMarker::ChangeMarker(TMemoOrvex* memo, QObject* parent)
    : QObject(parent)
    , m_memo(memo)
{
}

void ChangeMarker::clear()
{
    m_applied = ++m_generation;
    m_memo->setChangeMarks({});
}

void ChangeMarker::compare(const QString& path)
{
    const quint64 generation = ++m_generation;
    m_memo->setChangeMarks({});
    auto promise = std::make_shared<QPromise<LineChanges>>();
    auto* watcher = new QFutureWatcher<LineChanges>(this);
    ++m_running;
    connect(watcher, &QFutureWatcher<LineChanges>::finished, this, [this, watcher, generation] {
        --m_running;
        watcher->deleteLater();
        if (generation != m_generation || watcher->future().resultCount() == 0)
            return; // another page or the option changed meanwhile
        LineChanges changes = watcher->future().result();
        if (qsizetype(changes.changed.size()) > m_memo->block().size())
            return;
        m_applied = generation;
        const int count = changes.changedCount;
        const bool hasPrevious = changes.hasPrevious;
        m_memo->setChangeMarks(std::move(changes));
        emit compared(count, hasPrevious);
    });
    watcher->setFuture(promise->future());
    // The block is shared, not copied: its bytes are implicitly shared and never change in place.
    QThreadPool::globalInstance()->start([promise, path, block = m_memo->block()] {
        promise->start();
        try {
            promise->addResult(LineDiff::sincePrevious(path, block));
        } catch (...) {
            // Out of memory on a huge page: the page shows without marks.
        }
        promise->finish();
    });
}
