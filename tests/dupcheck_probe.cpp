// Runs only the guard, the way the program starts, and reports what the guard saw on stdout.
#include "app/DupCheck.h"
#include "core/Error.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    try {
        TDupCheck guard(QCoreApplication::applicationFilePath());
        guard.setApplicationTitle(QStringLiteral("Kizamino"));
        QObject::connect(&guard, &TDupCheck::raiseRequested, [] {
            std::fputs("raiseRequested\n", stdout);
            std::fflush(stdout);
        });
        if (!guard.isFirstInstance())
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        return app.exec();
    } catch (const EError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
