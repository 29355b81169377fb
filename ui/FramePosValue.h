#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// The stored forms of the window and tool-bar entries of section "Pos", without any widget:
// splitting a stored value into its fields and writing one back.
class FramePosValue
{
public:
    // Splits at commas; blanks around a field are skipped and a blank also ends a field; a field
    // in double quotes may hold commas and blanks ("" stands for one quote). At most nine fields.
    static QList<QByteArray> split(const QByteArray& value);

    // A field read as an integer, the settings' integer rule; nullopt when missing or invalid.
    static std::optional<int> number(const QList<QByteArray>& fields, int index);
    static int number(const QList<QByteArray>& fields, int index, int fallback);
    // Visible and docked flags: only the low eight bits count.
    static bool flag(const QList<QByteArray>& fields, int index, bool fallback);

    static constexpr int FieldCount = 9;

    // The window entry: normal rectangle (right and bottom one past the last pixel), minimised
    // and maximised positions, state 0 normal, 1 minimised, 2 maximised.
    struct Form
    {
        int left = 0, top = 0, right = 0, bottom = 0;
        int minX = 0, minY = 0, maxX = 0, maxY = 0;
        int state = 0;
    };
    static QByteArray format(const Form& form);

    struct ToolBar
    {
        bool visible = true;
        bool docked = true;
        int top = 0, left = 0;
        int undockedWidth = 0, undockedHeight = 0;
        int dockedWidth = 0, dockedHeight = 0;
        QByteArray site;
    };
    static QByteArray format(const ToolBar& bar);
};
