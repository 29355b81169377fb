#pragma once

#include <QString>

#include <functional>

// Finding a text in decoded lines, one line at a time: ASCII letters match either case, every
// other character only itself (full-width and half-width forms stay apart).
class FindInLines
{
public:
    // A place in the lines: line and UTF-16 offset in it.
    struct Match
    {
        qsizetype line = -1;
        qsizetype from = 0;
        qsizetype to = 0;
        bool wrapped = false; // reached by going round past the end (or the start)
        bool found() const { return line >= 0; }
    };
    using LineText = std::function<QString(qsizetype)>;

    // The first match at or after (line, offset) going forward, or the last one starting before
    // it going backward; round past the end to the place itself when nothing lies that way.
    static Match find(qsizetype lineCount, const LineText& lineText, const QString& query, qsizetype line,
        qsizetype offset, bool backward);

    // Where query stands in text at or after `from` (forward) or starting before `from` (backward).
    static qsizetype indexIn(const QString& text, const QString& query, qsizetype from, bool backward);
};
