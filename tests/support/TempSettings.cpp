/*
 * Keeps one settings file as raw bytes in its own temporary folder, without line-end translation,
 * and makes keyring entry names from random UUIDs.
 */
#include "tests/support/TempSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QUuid>

TempSettings::TempSettings() = default;

void TempSettings::write(const QByteArray& bytes) const
{
    // Opening for writing empties the file first, so nothing of earlier contents remains.
    QFile file(path());
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path()));
}

QByteArray TempSettings::read() const
{
    QFile file(path());
    // A missing file reads like an empty one; exists() tells them apart.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool TempSettings::exists() const
{
    return QFile::exists(path());
}

QString TempSettings::uniqueService()
{
    return QStringLiteral("nibora-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}
