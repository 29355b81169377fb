#pragma once

#include <QByteArray>

// The window-system plugin the program asks Qt for, decided before the application object exists.
// A Wayland client cannot place its own windows, so on a Wayland desktop that offers an X server
// (Xwayland) the program runs on that, where its window and tool-bar places work; without one it
// runs on Wayland itself, keeping sizes and the maximised state while the compositor places it.
class QpaPlatform
{
public:
    struct Environment
    {
        QByteArray qpaPlatform; // QT_QPA_PLATFORM
        QByteArray display; // DISPLAY
        QByteArray waylandDisplay; // WAYLAND_DISPLAY
        QByteArray sessionType; // XDG_SESSION_TYPE
    };

    // The value for QT_QPA_PLATFORM, or empty to leave Qt's own choice (or the user's) alone.
    static QByteArray choose(const Environment& env);
    static Environment current();
    // Sets QT_QPA_PLATFORM as choose() decides for this process's environment.
    static void apply();
};
