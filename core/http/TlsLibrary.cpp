/*
 * Loads the TLS module on the first call to open and asks its provider for a new session on each
 * call. The load runs once and its outcome is kept, so after a failed load later calls throw with
 * the same error text instead of trying again.
 */
#include "core/http/TlsLibrary.h"

#include "core/Error.h"

#include <dlfcn.h>

#include <atomic>

namespace {

// The folder comes from the program's library path.
constexpr char moduleName[] = "nibora-tls.so";

// Kept apart from module(), so that isLoaded can answer without starting the load itself.
std::atomic<bool> loaded { false };

struct Module
{
    TlsProvider* provider = nullptr;
    QString error;
};

// Loaded once and never unloaded: sessions and their code stay valid for the process's life.
const Module& module()
{
    static const Module once = [] {
        Module result;
        // RTLD_NOW resolves the module's functions here, so an unresolved one fails the load
        // rather than a later connection.
        void* const handle = ::dlopen(moduleName, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            result.error = QString::fromLocal8Bit(::dlerror());
            return result;
        }
        const auto entry = reinterpret_cast<NiboraTlsEntry>(::dlsym(handle, NIBORA_TLS_ENTRY));
        if (!entry) {
            result.error = QString::fromLocal8Bit(::dlerror());
            return result;
        }
        result.provider = entry();
        loaded = true;
        return result;
    }();
    return once;
}

} // namespace

std::unique_ptr<TlsSession> TlsLibrary::open(
    const std::string& host, bool hostIsAddress, const QString& extraCaFile)
{
    const Module& tls = module();
    if (!tls.provider)
        throw EError(QStringLiteral("TLS cannot be used: %1").arg(tls.error));
    std::string error;
    std::unique_ptr<TlsSession> session
        = tls.provider->open(host, hostIsAddress, extraCaFile.toStdString(), error);
    if (!session)
        throw EError(QString::fromStdString(error));
    return session;
}

bool TlsLibrary::isLoaded()
{
    return loaded;
}
