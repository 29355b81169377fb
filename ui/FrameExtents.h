#pragma once

#include <QMargins>

#include <optional>

class QWidget;

// The frame a window manager will put round a window, asked of it before the window is first
// mapped, so a stored outer rectangle can be given as the exact client rectangle it stands for.
class FrameExtents
{
public:
    // The normal-state frame margins in the window's own (device independent) pixels; nullopt on a
    // platform or under a window manager that does not tell them in time.
    static std::optional<QMargins> ask(QWidget* window, int timeoutMs);
};
