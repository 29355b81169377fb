// One GET as the program makes it, for test_tlsmodule: prints how it ended, whether the TLS
// module was loaded and whether OpenSSL is mapped into the process.
// Usage: tls_probe URL [CAFILE]
#include "core/Error.h"
#include "core/http/HttpCli.h"
#include "core/http/TlsLibrary.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QBuffer body;
    body.open(QIODevice::WriteOnly);
    THttpCli client;
    client.setURL(argv[1]);
    client.setRcvdStream(&body);
    client.setIdleTimeout(std::chrono::milliseconds(10000));
    if (argc > 2)
        client.setExtraCaFile(QString::fromLocal8Bit(argv[2]));
    QString result = QStringLiteral("ok");
    try {
        client.Get();
    } catch (const EError& e) {
        result = e.message();
    }
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return 3;
    const bool mapped = maps.readAll().contains("/libssl.so");
    std::printf("%s\n%s\n%s\n%s\n", qPrintable(result), TlsLibrary::isLoaded() ? "loaded" : "not loaded",
        mapped ? "mapped" : "not mapped", body.data().constData());
    return 0;
}
