#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

// Reading a page cache file: its lines, the pre-formatted block between the "<PRE>" line and
// the "</PRE>" line, and the fetch time text. Bytes stay Shift-JIS; nothing is converted.
class PageView
{
public:
    // Cuts at CR, LF and CR LF; a NUL ends the text; no empty last line after a final line end.
    static QList<QByteArray> cutLines(QByteArrayView bytes);

    // A byte that starts a two-byte code page 932 character together with the byte after it.
    static bool isLeadByte(uchar b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

    // Marker test on code page 932 character boundaries, ASCII letters folded.
    static bool containsMarker(QByteArrayView line, QByteArrayView marker);

    // The lines strictly between the start and end marker lines; all lines when either is missing.
    static QList<QByteArray> preBlock(QList<QByteArray> lines);

    // Reads the file and returns its block; throws EError "ファイル %s は開けません".
    static QList<QByteArray> readBlock(const QString& path);

    // Local time, seconds rounded down to even, short date, then " " and the long time unless
    // it is 0:00:00. Throws EError outside the years 1980 to 2107.
    static QString fetchTimeText(const QDateTime& lastWrite, const QLocale& locale = QLocale::system());

    // The file's last-write time as text; throws EError when it is gone or out of range.
    static QString fileFetchTimeText(const QString& path, const QLocale& locale = QLocale::system());
};
