#pragma once

#include <QString>

#include <functional>

// The application's hint-change handler: where the hint of the control under the pointer goes
// (the main window's status panel 0). A dialog may take it away while it is open.
class HintHandler
{
public:
    using Handler = std::function<void(const QString& hint)>;

    static Handler current();
    static void set(Handler handler);
    // Hands a changed hint to the handler; without one the hint goes nowhere.
    static void show(const QString& hint);
};
