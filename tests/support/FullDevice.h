#pragma once

#include <QIODevice>

// A write-only device with room for a number of bytes: a write that does not fit fails whole
// with "No space left on device", as a full disk's does.
class FullDevice : public QIODevice
{
public:
    explicit FullDevice(qint64 room);

    qint64 written = 0;
    int refused = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    qint64 m_room;
};
