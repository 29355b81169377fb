#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringView>

#include <string_view>

// Made-up Shift-JIS member pages: last-minute information and paddock reports.
class SamplePages
{
public:
    static constexpr int Count = 5;

    // The page's path below "/member/YYYYMMDD/nibora/", e.g. "p_p/padock_w.html".
    static const char* pathSuffix(int page);
    // The page whose suffix is exactly this, or -1.
    static int pageForSuffix(std::string_view suffix);

    // The whole body in Shift-JIS with CR LF line ends; padKib > 0 grows the table
    // until the body reaches about that many KiB. Each generation after 0 changes one or two
    // horse rows of the one before (odds, or the weight on a paddock page), as the day's news
    // does. Throws std::runtime_error when a text has no Shift-JIS form.
    static QByteArray build(int page, QDate date, int padKib = 0, int generation = 0);

    // Columns on a terminal: ASCII and half-width katakana take one, everything else two.
    static int displayWidth(QStringView text);
    static QString padRight(const QString& text, int width);
    static QString padLeft(const QString& text, int width);
};
