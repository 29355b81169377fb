/*
 * Takes a write only if all of it fits; a refused one leaves written unchanged, so a smaller one
 * may still succeed.
 */
#include "tests/support/FullDevice.h"

FullDevice::FullDevice(qint64 room)
    : m_room(room)
{
    open(QIODevice::WriteOnly);
}

qint64 FullDevice::writeData(const char*, qint64 size)
{
    if (written + size > m_room) {
        setErrorString(QStringLiteral("No space left on device"));
        ++refused;
        return -1;
    }
    written += size;
    return size;
}
