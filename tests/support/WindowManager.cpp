#include "tests/support/WindowManager.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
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
    // openbox runs its startup command once it has taken the screen and framed what was there.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return false;
    }
    const QString started = m_dir.filePath(QStringLiteral("started"));
    m_process.setProgram(QStringLiteral("openbox"));
    m_process.setArguments(
        { QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("touch ") + started });
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("openbox did not start: ") + m_process.errorString();
        return false;
    }
    // Managing: the root window names the window manager's check window.
    for (int i = 0; i < 200; ++i) {
        QProcess probe;
        probe.start(
            QStringLiteral("xprop"), { QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK") });
        probe.waitForFinished(3000);
        // The check window comes before openbox's first pass over the screen: a window mapped
        // during that pass can stay unmapped, so it is the startup command that says ready.
        if (probe.readAllStandardOutput().contains("window id") && QFile::exists(started))
            return true;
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

namespace {

QByteArray output(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

// The client's rectangle on the root window and the manager's frame around it, if it has one.
bool lookAt(quintptr window, WindowManager::Placement* placement)
{
    const QString id = QString::number(window);
    const QString info
        = QString::fromLatin1(output(QStringLiteral("xwininfo"), { QStringLiteral("-id"), id }));
    auto field = [&info](const char* name, bool* ok) {
        const QRegularExpressionMatch m
            = QRegularExpression(QLatin1String(name) + QStringLiteral(":\\s*(-?\\d+)")).match(info);
        *ok = *ok && m.hasMatch();
        return m.captured(1).toInt();
    };
    bool ok = true;
    const QRect client(field("Absolute upper-left X", &ok), field("Absolute upper-left Y", &ok),
        field("Width", &ok), field("Height", &ok));
    const QRegularExpressionMatch extents
        = QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"))
              .match(QString::fromLatin1(output(QStringLiteral("xprop"),
                  { QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS") })));
    if (!ok || !extents.hasMatch())
        return false;
    const int left = extents.captured(1).toInt();
    const int right = extents.captured(2).toInt();
    const int top = extents.captured(3).toInt();
    const int bottom = extents.captured(4).toInt();
    placement->client = client;
    placement->frame = client.adjusted(-left, -top, right, bottom);
    return left + right + top + bottom > 0;
}

} // namespace

bool WindowManager::settled(quintptr window, Placement* placement, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    Placement last;
    bool seen = false;
    while (!deadline.hasExpired()) {
        Placement now;
        const bool framed = lookAt(window, &now);
        if (framed && seen && now.frame == last.frame && now.client == last.client) {
            *placement = now;
            return true;
        }
        seen = framed;
        last = now;
        // The program may still be answering the manager's last move.
        QTest::qWait(150);
    }
    return false;
}
