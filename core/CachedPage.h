#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <vector>

// Reading a page cache file: its lines, the pre-formatted block between the "<PRE>" line and
// the "</PRE>" line, and the fetch time text. Bytes stay Shift-JIS; nothing is converted.
class CachedPage
{
public:
    // Lines held in one buffer: line i is bytes[starts[i], starts[i + 1]), its line end dropped.
    struct Block
    {
        QByteArray bytes;
        std::vector<qsizetype> starts { 0 };

        qsizetype size() const { return qsizetype(starts.size()) - 1; }
        bool isEmpty() const { return size() == 0; }
        QByteArrayView line(qsizetype i) const
        {
            return QByteArrayView(bytes).sliced(starts[i], starts[i + 1] - starts[i]);
        }
        static Block fromLines(const QList<QByteArray>& lines);
        QList<QByteArray> toLines() const;
    };

    // Cuts at CR, LF and CR LF; a NUL ends the text; no empty last line after a final line end.
    static QList<QByteArray> cutLines(QByteArrayView bytes);

    // Marker test on code page 932 character boundaries, ASCII letters folded.
    static bool containsMarker(QByteArrayView line, QByteArrayView marker);

    // The lines strictly between the start and end marker lines; all lines when either is missing.
    static QList<QByteArray> preBlock(QList<QByteArray> lines);

    // The block of a whole page, cut in place in the page's own buffer.
    static Block cutBlock(QByteArray bytes);

    // Reads the file and returns its block; throws EError "ファイル %s は開けません".
    static Block loadBlock(const QString& path);
    static QList<QByteArray> readBlock(const QString& path) { return loadBlock(path).toLines(); }

    // Local time, seconds rounded down to even, short date, then " " and the long time unless
    // it is 0:00:00. Throws EError outside the years 1980 to 2107.
    static QString fetchTimeText(const QDateTime& lastWrite, const QLocale& locale = QLocale::system());

    // The file's last-write time as text; throws EError when it is gone or out of range.
    static QString fileFetchTimeText(const QString& path, const QLocale& locale = QLocale::system());
};
