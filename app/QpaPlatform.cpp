#include "app/QpaPlatform.h"

#include <QtGlobal>

QByteArray QpaPlatform::choose(const Environment& env)
{
    // A platform asked for by name is the user's choice.
    if (!env.qpaPlatform.isEmpty() || env.display.isEmpty())
        return {};
    const bool wayland = !env.waylandDisplay.isEmpty() || env.sessionType.toLower() == "wayland";
    if (!wayland)
        return {}; // an X session: Qt takes xcb anyway
    // Should the X server not answer after all, Wayland itself is the next best.
    return QByteArrayLiteral("xcb;wayland");
}

QpaPlatform::Environment QpaPlatform::current()
{
    return { qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"),
        qgetenv("XDG_SESSION_TYPE") };
}

void QpaPlatform::apply()
{
    const QByteArray platform = choose(current());
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
}
