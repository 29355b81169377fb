#include "WindowManager.h"

#include <QThread>

WindowManager::~WindowManager()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
    }
}

bool WindowManager::start()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        m_error = QStringLiteral("no X display");
        return false;
    }
    // A manager that ran before may have left its check window named on the root window:
    // clear it, so the wait below sees this one take the screen.
    QProcess clear;
    clear.start(QStringLiteral("xprop"),
        { QStringLiteral("-root"), QStringLiteral("-remove"), QStringLiteral("_NET_SUPPORTING_WM_CHECK") });
    clear.waitForFinished(3000);
    m_process.setProgram(QStringLiteral("openbox"));
    m_process.setArguments({ QStringLiteral("--sm-disable") });
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("openbox did not start: ") + m_process.errorString();
        return false;
    }
    // Managing: the root window names the window manager's check window.
    for (int i = 0; i < 100; ++i) {
        QProcess probe;
        probe.start(
            QStringLiteral("xprop"), { QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK") });
        probe.waitForFinished(3000);
        if (probe.readAllStandardOutput().contains("window id")) {
            // The check window comes before openbox's first pass over the screen: a window
            // mapped during that pass can stay unmapped, so give the manager a moment.
            QThread::msleep(300);
            return true;
        }
        if (m_process.state() == QProcess::NotRunning)
            break;
        QThread::msleep(50);
    }
    m_error = QStringLiteral("openbox did not take the screen");
    return false;
}

bool WindowManager::xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

bool WindowManager::click(int x, int y)
{
    return xdotool({ "mousemove", QString::number(x), QString::number(y), "click", "1" });
}

bool WindowManager::press(int x, int y)
{
    return xdotool({ "mousemove", QString::number(x), QString::number(y), "mousedown", "1" });
}

bool WindowManager::moveTo(int x, int y)
{
    return xdotool({ "mousemove", QString::number(x), QString::number(y) });
}

bool WindowManager::release()
{
    return xdotool({ "mouseup", "1" });
}
