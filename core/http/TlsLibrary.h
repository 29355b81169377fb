#pragma once

#include "core/http/TlsSession.h"

#include <QString>

#include <memory>
#include <string>

// The TLS module, opened at the first https page: a program that fetches over plain http never
// maps OpenSSL. Found by name through the program's library path, as its other libraries are.
class TlsLibrary
{
public:
    // A session for one connection; throws EError when the module cannot be loaded or the
    // session not set up (a CA file that cannot be read, say).
    static std::unique_ptr<TlsSession> open(
        const std::string& host, bool hostIsAddress, const QString& extraCaFile);

    // Whether this process has loaded the module.
    static bool isLoaded();
};
