#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <vector>

// Reading a page cache file: its lines, the pre-formatted block between the "<PRE>" line and
// the "</PRE>" line, and the fetch time text. Bytes stay Shift-JIS; nothing is converted.
class CachedPage
{
public:
    // Lines held in one buffer: line i is bytes[start(i), start(i + 1)), its line end dropped.
    struct Block
    {
        QByteArray bytes;
        // Four bytes a line: the low 32 bits of where each line starts (and of where the last one
        // ends), and the lines from which one more 4 GiB is to be added, each as often as it is.
        std::vector<quint32> starts { 0 };
        std::vector<qsizetype> wraps;

        qsizetype size() const { return qsizetype(starts.size()) - 1; }
        bool isEmpty() const { return size() == 0; }
        qsizetype start(qsizetype i) const
        {
            if (wraps.empty())
                return starts[i];
            const auto above = std::upper_bound(wraps.cbegin(), wraps.cend(), i) - wraps.cbegin();
            return (qsizetype(above) << 32) | starts[i];
        }
        QByteArrayView line(qsizetype i) const
        {
            const qsizetype begin = start(i);
            return QByteArrayView(bytes).sliced(begin, start(i + 1) - begin);
        }
        // Ends the line being held at byte `end` of the buffer.
        void endLine(qsizetype end)
        {
            if (Q_UNLIKELY(quint64(end) > quint32(-1)))
                return endLineAbove4GiB(end);
            starts.push_back(quint32(end));
        }
        void endLineAbove4GiB(qsizetype end);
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
