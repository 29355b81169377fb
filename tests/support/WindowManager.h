#pragma once

#include <QProcess>
#include <QString>

// Openbox on the test's X display, so tool windows get real title bars and close buttons; and
// xdotool for pointer input that goes through the X server and the window manager.
class WindowManager
{
public:
    ~WindowManager();

    // Starts openbox and waits until it manages the screen; false (with error()) otherwise.
    bool start();
    const QString& error() const { return m_error; }

    // Real pointer actions at screen coordinates; they return once xdotool has sent them, so the
    // caller lets the event loop run before looking at the outcome.
    static bool click(int x, int y);
    static bool press(int x, int y);
    static bool moveTo(int x, int y);
    static bool release();

private:
    static bool xdotool(const QStringList& arguments);

    QProcess m_process;
    QString m_error;
};
