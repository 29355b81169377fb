#pragma once

#include "core/CachedPage.h"
#include "core/LineDiff.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <optional>

class TMemoOrvex;

// Compares the page the view shows with its previous copy on a thread of its own, so that a large
// page shows as fast with highlighting on as off; the marks follow once the comparison is done.
// One comparison runs at a time: a page shown meanwhile cancels the running one and waits for it
// to end, and a page passed over before its turn is never compared.
class ChangeMarker : public QObject
{
    Q_OBJECT
public:
    explicit ChangeMarker(TMemoOrvex* memo, QObject* parent = nullptr);
    // Cancels the running comparison and waits for it, which it ends at once.
    ~ChangeMarker() override;

    // Starts comparing the view's block with the previous copy of the cache file at path.
    void compare(const QString& path);
    // Starts comparing the view's block, an earlier copy, with the copy at previousPath.
    void compareWith(const QString& path, const QString& previousPath);
    // No marks; a comparison still running is cancelled.
    void clear();
    // A comparison running or waiting is cancelled; the view keeps its marks.
    void cancel();
    // A comparison whose marks are wanted has not yet put them on the view.
    bool pending() const { return m_next.has_value() || (m_running && m_runningGeneration == m_generation); }
    bool running() const { return m_running; }

signals:
    // A comparison of the cache file at path has been handed to the comparing thread.
    void started(const QString& path);
    // The comparison started for path has ended, to its end or cancelled.
    void finished(const QString& path, bool cancelled);
    // The marks are on the view; changedCount and hasPrevious tell what was found.
    void compared(int changedCount, bool hasPrevious);

private:
    struct Request
    {
        QString path;
        QString previousPath; // empty: the cache file's previous copy
        CachedPage::Block block;
        quint64 generation = 0;
    };
    void start(Request request);

    TMemoOrvex* m_memo;
    QThreadPool m_pool;
    quint64 m_generation = 0;
    bool m_running = false;
    quint64 m_runningGeneration = 0;
    std::shared_ptr<std::atomic<bool>> m_cancel; // of the running comparison
    std::optional<Request> m_next; // waits for the running one to end
};
