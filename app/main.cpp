#include "ui/Main.h"
#include "app/DupCheck.h"
#include "app/QpaPlatform.h"
#include "core/CoreDumps.h"
#include "core/Error.h"
#include "core/Settings.h"
#include "print/NkPrinter.h"
#include "ui/Application.h"
#include "ui/Cfg.h"
#include "ui/Ver.h"
#include "ui/controls/AppIcon.h"

#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <future>
#include <malloc.h>
#include <memory>

#ifdef NIBORA_QUIT_AFTER_FIRST_PAINT
namespace {

class QuitAfterFirstPaint : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        }
        return false;
    }
};

} // namespace
#endif

int main(int argc, char* argv[])
{
    // The few threads this program runs allocate little: they share the one heap rather than each
    // mapping an arena of its own, which the start-up's printer thread would otherwise add.
    mallopt(M_ARENA_MAX, 1);
    // Before anything can hold the member's password: a crash must not write it to disk.
    if (!CoreDumps::turnOff())
        std::fputs("nibora: core dumps could not be turned off\n", stderr);
    QpaPlatform::apply();
    // The printer list is read while Qt starts and the windows are made; it is waited for before any shows.
    std::future<TNkAllPrintersInfo> printers
        = std::async(std::launch::async | std::launch::deferred, &TNkAllPrintersInfo::fromSystem);
    TApplication app(argc, argv);
    app.setWindowIcon(AppIcon::icon());
    // Desktops match the window to its entry nibora.desktop by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("nibora"));
    const QString executable = QCoreApplication::applicationFilePath();

    std::unique_ptr<TDupCheck> guard;
    try {
        guard = std::make_unique<TDupCheck>(executable);
    } catch (const EError& error) {
        TApplication::messageBox(QMessageBox::Critical, TDupCheck::initialTitle(executable), error.message(),
            QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok);
        return 1;
    }
    // No application display name: Qt would append it to every window title on X11.
    guard->setApplicationTitle(TApplication::title());

    ProgramPaths paths;
    paths.executable = executable;
    paths.instanceName = TDupCheck::instanceName(executable);
    const SettingsPlace settings = Settings::settingsPlace(executable, paths.instanceName);
    paths.settingsFile = settings.file;
    paths.formerSettingsFile = settings.former;

    // The printer wrapper outlives every window, so it is declared first.
    std::unique_ptr<TNkPrinter> printer;
    std::unique_ptr<TFormMain> formMain;
    try {
        formMain = std::make_unique<TFormMain>(paths);
    } catch (const std::exception& error) {
        TApplication::showException(error);
        return 1;
    }
    TFormVer formVer(formMain.get());
    TFormCfg formCfg(formMain.get());

    // Without a printer list there is no program: it ends before any window has shown.
    try {
        printer = std::make_unique<TNkPrinter>(
            [&printers] { return printers.valid() ? printers.get() : TNkAllPrintersInfo::fromSystem(); });
    } catch (const std::exception& error) {
        TApplication::showException(error);
        return 1;
    }
    NkPrinter = printer.get();
    // What the printer list and the set-up have freed goes back before the window draws its frame.
    malloc_trim(0);

    QObject::connect(guard.get(), &TDupCheck::raiseRequested, formMain.get(),
        [window = formMain.get()] { TApplication::restoreWindow(window); });

    if (!guard->isFirstInstance()) {
        // A second start has read the settings; it ends without showing or writing anything.
        // exit(), not quit(): quit() would close the windows and so write the settings.
        QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
        return app.exec();
    }
    TApplication::closeOnTerminationSignals(formMain.get());
    // The program ends when the window has closed and a fetch run going then has had its grace,
    // not when the last window goes.
    app.setQuitOnLastWindowClosed(false);
    QObject::connect(
        formMain.get(), &TFormMain::closingDone, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    formMain->show();
#ifdef NIBORA_QUIT_AFTER_FIRST_PAINT
    // Start-up to the first painted frame is what is measured: leave then, without the closing's writes.
    QuitAfterFirstPaint quit;
    formMain->installEventFilter(&quit);
#endif
    return app.exec();
}
