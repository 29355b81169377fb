#include "core/AtomicFile.h"

#include <QSaveFile>

QString AtomicFile::write(const QString& path, const QByteArray& bytes)
{
    // Unbuffered: a buffered QSaveFile can report commit() as done although its last flush failed.
    QSaveFile file(path);
    return writeWhole(file, bytes);
}
