#pragma once

#include <QIcon>

// The program's twelve 16 by 16 images, drawn rather than shipped.
class TImageList
{
public:
    enum Index {
        OpenFolder,
        ClosedFolder,
        HelpBook,
        Question,
        Door,
        Floppy,
        Start,
        Tools,
        Choku,
        Pa,
        Printer,
        Stop,
        Count
    };
    static QIcon icon(int index);
};
