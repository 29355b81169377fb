/*
 * Holds one shared callback; show() calls a copy of it, so a handler may replace itself while
 * running.
 */
#include "ui/HintHandler.h"

namespace {
HintHandler::Handler& handler()
{
    static HintHandler::Handler h;
    return h;
}
}

HintHandler::Handler HintHandler::current()
{
    return handler();
}

void HintHandler::set(Handler h)
{
    handler() = std::move(h);
}

void HintHandler::show(const QString& hint)
{
    if (const Handler h = handler())
        h(hint);
}
