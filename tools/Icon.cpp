// Writes the program's icon for installation: nibora.svg and <n>x<n>/nibora.png for each size.
#include "ui/controls/AppIcon.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

// Returns 2 for wrong arguments and 1 at the first file that fails; files written before it stay.
int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: nibora-icon OUTPUT-DIRECTORY\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QFile svg(out + QStringLiteral("/nibora.svg"));
    const QByteArray text = AppIcon::svg();
    // The order matters: the directory must exist before the file is opened. QFile buffers, so
    // flush() is what brings out a full disk here.
    if (!QDir().mkpath(out) || !svg.open(QIODevice::WriteOnly) || svg.write(text) != text.size()
        || !svg.flush()) {
        std::fprintf(stderr, "nibora-icon: cannot write %s\n", qPrintable(svg.fileName()));
        return 1;
    }
    for (const int size : AppIcon::Sizes) {
        const QString dir = out + QStringLiteral("/%1x%1").arg(size);
        const QString png = dir + QStringLiteral("/nibora.png");
        // mkpath() also succeeds for a directory that already exists, so the program can be run
        // again.
        if (!QDir().mkpath(dir) || !AppIcon::image(size).save(png, "PNG")) {
            std::fprintf(stderr, "nibora-icon: cannot write %s\n", qPrintable(png));
            return 1;
        }
    }
    return 0;
}
