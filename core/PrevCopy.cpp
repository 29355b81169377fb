#include "core/PrevCopy.h"

#include "core/AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

PrevCopy::PrevCopy(const QString& currentPath)
    : m_current(currentPath)
    , m_prev(pathFor(currentPath))
{
}

PrevCopy::~PrevCopy()
{
    if (!m_staged.isEmpty())
        QFile::remove(m_staged);
}

QString PrevCopy::pathFor(const QString& currentPath)
{
    const QFileInfo info(currentPath);
    return info.path() + QStringLiteral("/prev/") + info.fileName();
}

void PrevCopy::stage()
{
    const QFileInfo current(m_current);
    if (!current.isFile() || current.size() == 0) {
        // A previous copy of some earlier page would be compared with a page it never preceded.
        QFile::remove(m_prev);
        return;
    }
    const QString dir = QFileInfo(m_prev).path();
    const QByteArray dirBytes = QFile::encodeName(dir);
    if (::mkdir(dirBytes.constData(), 0700) != 0 && errno != EEXIST)
        return;
    ::chmod(dirBytes.constData(), 0700);
    const QString staged = m_prev + QStringLiteral(".new");
    QFile::remove(staged); // left by a run that ended between the two steps
    if (::link(QFile::encodeName(m_current).constData(), QFile::encodeName(staged).constData()) != 0) {
        // A file system without hard links gets a copy; the current one is only read.
        QFile in(m_current);
        const bool read = in.open(QIODevice::ReadOnly);
        const QByteArray bytes = read ? in.readAll() : QByteArray();
        if (!read || in.error() != QFileDevice::NoError || !AtomicFile::write(staged, bytes).isEmpty()) {
            QFile::remove(staged);
            QFile::remove(m_prev); // no stale previous copy when the new one cannot be kept
            return;
        }
    }
    m_staged = staged;
}

void PrevCopy::keep()
{
    if (m_staged.isEmpty())
        return;
    // The staged name no longer shares the current copy's file, so its mode is ours to set.
    QFile::setPermissions(m_staged, ownerOnly);
    if (::rename(QFile::encodeName(m_staged).constData(), QFile::encodeName(m_prev).constData()) != 0) {
        QFile::remove(m_prev);
        return; // the destructor removes the staged copy
    }
    m_staged.clear();
}
