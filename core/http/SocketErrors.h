#pragma once

#include <QString>

// Errors are reported with the Windows socket numbers and texts the users know from the old client.
class SocketErrors
{
public:
    // "Text (Error #N)" with the Windows number for a known errno value; empty for any other.
    static QString describe(int err);

    // The same form for an error the table does not know.
    static QString format(const QString& text, int number);
};
