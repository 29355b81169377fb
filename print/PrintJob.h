#pragma once

#include <QByteArray>
#include <QFont>

#include <functional>

class TNkPrinter;

// The shown page on one sheet: the view's display lines as an 80-column block, centred, 15 mm down.
class TPrintJob
{
public:
    // What the print command takes from the text view; its colours stay on the screen.
    struct Source
    {
        QFont font;
        int lineCount = 0;
        // Display line i as Shift-JIS bytes.
        std::function<QByteArray(int index)> line;
    };

    static QString title() { return QStringLiteral("Nibora"); }
    // The ten digits eight times: the block's width.
    static QString measuringString() { return QStringLiteral("1234567890").repeated(8); }

    // One job of one page; an error on the way aborts the job and is thrown on.
    static void print(TNkPrinter& printer, const Source& source);
};
