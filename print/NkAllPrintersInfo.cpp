#include "print/NkAllPrintersInfo.h"

#include <QScopeGuard>
#include <QStringList>

#include <thread>

#include <dlfcn.h>

namespace {

// The leading fields of libcups' cups_dest_t, which its ABI keeps; only the names are read.
struct CupsDest
{
    char* name;
    char* instance;
    int isDefault;
    int numOptions;
    void* options;
};
using GetDests = int (*)(CupsDest**);
using FreeDests = void (*)(int, CupsDest*);

// The CUPS destinations as Qt's print dialog names them: the queue, "/" and the instance if any.
// libcups is loaded for the call and let go after it, so that it and its TLS and Kerberos libraries
// are not held while nothing prints; without libcups there are no queues, as in Qt without it.
QStringList cupsDestinations()
{
    void* cups = ::dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!cups)
        return {};
    const auto close = qScopeGuard([cups] { ::dlclose(cups); });
    const auto getDests = reinterpret_cast<GetDests>(::dlsym(cups, "cupsGetDests"));
    const auto freeDests = reinterpret_cast<FreeDests>(::dlsym(cups, "cupsFreeDests"));
    if (!getDests || !freeDests)
        return {};
    QStringList names;
    // On a thread of its own: libcups keeps state per thread, freed as the thread ends, which has to
    // happen while the library is still loaded.
    std::thread([&] {
        CupsDest* dests = nullptr;
        const int count = getDests(&dests);
        for (int i = 0; i < count; ++i) {
            QString name = QString::fromLocal8Bit(dests[i].name);
            if (dests[i].instance)
                name += QLatin1Char('/') + QString::fromLocal8Bit(dests[i].instance);
            names.append(name);
        }
        freeDests(count, dests);
    }).join();
    return names;
}

} // namespace

TNkAllPrintersInfo TNkAllPrintersInfo::fromSystem()
{
    QList<Entry> entries;
    // CUPS hides no queue from the print dialog, so no entry carries Hidden.
    for (const QString& name : cupsDestinations())
        entries.append({ name, 0 });
    entries.append({ fileOutputName(), 0 });
    return TNkAllPrintersInfo(std::move(entries));
}
