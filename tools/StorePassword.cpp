// Puts a member password into the program's Secret Service entry, for scripts that set up
// an account: nibora-store-password INSTANCE-NAME < password
#include "core/CredentialStore.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: nibora-store-password INSTANCE-NAME < password\n", stderr);
        return 2;
    }
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return 2;
    QByteArray password = in.readAll();
    while (password.endsWith('\n') || password.endsWith('\r'))
        password.chop(1);
    CredentialStore store(QString::fromLocal8Bit(argv[1]));
    if (!store.write(password)) {
        std::fprintf(stderr, "nibora-store-password: %s\n", qPrintable(store.lastError()));
        return 1;
    }
    return 0;
}
