#pragma once

#include <QProcess>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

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

    // The window's place as the X server has it, not as the toolkit last heard it: the toolkit can
    // keep the margins of a frame the manager had not sized yet. Runs the event loop until the
    // window is framed and has not moved between two looks; false when that does not come.
    struct Placement
    {
        QRect frame;
        QRect client;
    };
    static bool settled(quintptr window, Placement* placement, int timeoutMs = 10000);

private:
    static bool xdotool(const QStringList& arguments);

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_error;
};
