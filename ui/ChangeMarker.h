#pragma once

#include "core/LineDiff.h"

#include <QObject>
#include <QString>

class TMemoOrvex;

// Compares the page the view shows with its previous copy on a pool thread, so that a large page
// shows as fast with highlighting on as off; the marks follow once the comparison is done.
class ChangeMarker : public QObject
{
    Q_OBJECT
public:
    explicit ChangeMarker(TMemoOrvex* memo, QObject* parent = nullptr);

    // Starts comparing the view's block with the previous copy of the cache file at path.
    void compare(const QString& path);
    // No marks; a comparison still running is dropped when it ends.
    void clear();
    bool pending() const { return m_running > 0 && m_applied != m_generation; }

signals:
    // The marks are on the view; changedCount and hasPrevious tell what was found.
    void compared(int changedCount, bool hasPrevious);

private:
    TMemoOrvex* m_memo;
    quint64 m_generation = 0;
    quint64 m_applied = 0;
    int m_running = 0;
};
