#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A settings file in a fresh directory, written and read back as raw bytes.
class TempSettings
{
public:
    TempSettings();

    QString path() const { return m_dir.path() + QStringLiteral("/nibora.INI"); }
    QString dir() const { return m_dir.path(); }
    void write(const QByteArray& bytes) const;
    QByteArray read() const;
    bool exists() const;

    // A keyring entry name that no other test run shares.
    static QString uniqueService();

private:
    QTemporaryDir m_dir;
};
