#pragma once

#include <QByteArray>
#include <QDate>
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
