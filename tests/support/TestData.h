#pragma once

#include <QByteArray>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

// A file below tests/data, e.g. "tls/ca.pem"; CTest passes the folder in NIBORA_TEST_DATA.
inline QString testDataFile(const QString& relative)
{
    return qEnvironmentVariable("NIBORA_TEST_DATA") + QLatin1Char('/') + relative;
}

// The path the member site serves page 0 to 4 at for a date, written out rather than derived
// from the program's own templates.
inline QByteArray memberPagePath(int page, const QDate& date = QDate::currentDate())
{
    static const char* const tails[]
        = { "t_w.html", "p_p/padock_w.html", "t_e.html", "p_p/padock_e.html", "t_l.html" };
    return "/member/" + date.toString(u"yyyyMMdd").toLatin1() + "/nibora/" + tails[page];
}

// A file's bytes, or "<missing>" when it cannot be read, so a comparison shows which.
inline QByteArray readTestFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Writes a test's input file whole, its folder made first; false when any of it did not land.
inline bool writeTestFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write(bytes) == bytes.size() && file.flush();
}
