#include "ui/Application.h"

#include "core/Error.h"
#include "ui/ModalDialog.h"

#include <QAbstractButton>
#include <QFont>
#include <QLibraryInfo>
#include <QMainWindow>
#include <QPointer>
#include <QSocketNotifier>
#include <QTranslator>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int s_signalPipe[2] = { -1, -1 };
volatile std::sig_atomic_t s_closeRequested = 0;
QPointer<QWidget> s_closeTarget;

// Async-signal-safe: the first signal only wakes the event loop; a later one ends the process
// the way the signal would have without us.
extern "C" void onTerminationSignal(int signal)
{
    const int savedErrno = errno;
    if (s_closeRequested) {
        struct sigaction plain = {};
        plain.sa_handler = SIG_DFL;
        sigemptyset(&plain.sa_mask);
        ::sigaction(signal, &plain, nullptr);
        ::raise(signal); // delivered once this handler returns
    } else {
        s_closeRequested = 1;
        const char byte = char(signal);
        [[maybe_unused]] const ssize_t written = ::write(s_signalPipe[1], &byte, 1);
    }
    errno = savedErrno;
}

// The window message boxes centre on: the program's main window, else whatever is active.
QWidget* boxParent()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMainWindow*>(widget) && widget->isVisible())
            return widget;
    }
    return QApplication::activeWindow();
}

} // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    installFontSubstitutes();
    // Dialogs and boxes outside the main window use the same Japanese face, so no other
    // family needs loading.
    setFont(windowFace());
    // The program speaks Japanese whatever the locale; Qt's own buttons and dialogs should too.
    auto* translator = new QTranslator(this);
    if (translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);
}

QFont TApplication::windowFace(int pixels)
{
    QFont font(QStringLiteral("ＭＳ Ｐゴシック"));
    font.setPixelSize(pixels);
    return font;
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    // Last resort only: command handlers catch their own errors (runHandler), since an
    // exception through Qt's event code is undefined behaviour.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        showException(error);
    }
    return false;
}

QString TApplication::reportText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void TApplication::runHandler(const std::function<void()>& handler) noexcept
{
    try {
        handler();
    } catch (const std::exception& error) {
        showException(error);
    } catch (...) {
        showException(EError(QStringLiteral("Unknown error")));
    }
}

void TApplication::showException(const std::exception& error)
{
    const auto* own = dynamic_cast<const EError*>(&error);
    const QString message = own ? own->message() : QString::fromLocal8Bit(error.what());
    messageBox(QMessageBox::Critical, title(), reportText(message), QMessageBox::Ok, QMessageBox::Ok,
        QMessageBox::Ok);
}

namespace {

void fitBox(
    QMessageBox& box, QMessageBox::StandardButton defaultButton, QMessageBox::StandardButton escapeButton)
{
    box.setDefaultButton(defaultButton);
    box.setEscapeButton(escapeButton);
    // The style gives OK and Cancel an icon and the other buttons none: all plain, like the rest.
    for (QAbstractButton* button : box.buttons())
        button->setIcon(QIcon());
}

constexpr Qt::WindowFlags BoxFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
    | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

} // namespace

QMessageBox::StandardButton TApplication::messageBox(QMessageBox::Icon icon, const QString& caption,
    const QString& text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
    QMessageBox::StandardButton escapeButton, QWidget* parent)
{
    // A parent makes Qt centre the box on it and mark it as that window's dialog.
    QMessageBox box(icon, caption, text, buttons, parent ? parent : boxParent(), BoxFlags);
    fitBox(box, defaultButton, escapeButton);
    const int answer = ModalDialog::exec(box);
    return buttons.testFlag(QMessageBox::StandardButton(answer)) ? QMessageBox::StandardButton(answer)
                                                                 : escapeButton;
}

QMessageBox* TApplication::openMessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
    QMessageBox::StandardButton escapeButton, QWidget* parent, bool windowModal,
    std::function<void(QMessageBox::StandardButton)> done)
{
    auto* box = new QMessageBox(icon, caption, text, buttons, parent ? parent : boxParent(), BoxFlags);
    fitBox(*box, defaultButton, escapeButton);
    ModalDialog::open(*box, windowModal, [box, buttons, escapeButton, done = std::move(done)](int answer) {
        box->deleteLater();
        done(buttons.testFlag(QMessageBox::StandardButton(answer)) ? QMessageBox::StandardButton(answer)
                                                                   : escapeButton);
    });
    return box;
}

void TApplication::closeOnTerminationSignals(QWidget* window)
{
    s_closeTarget = window;
    s_closeRequested = 0;
    if (s_signalPipe[0] >= 0)
        return;
    if (::pipe2(s_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("TApplication: no pipe for termination signals: %s", std::strerror(errno));
        return;
    }
    auto* notifier = new QSocketNotifier(s_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        while (::read(s_signalPipe[0], bytes, sizeof(bytes)) > 0) { }
        // A refused close shows its error and leaves the window open; the next signal ends us.
        // A closed main window ends the program. With a modal dialog open, its command would go
        // on once the dialog returned (into a fetch, say) with the window gone: the closing steps
        // have run, so end here, as the platform would once the message loop had ended.
        if (s_closeTarget && s_closeTarget->close() && QApplication::activeModalWidget())
            ::_exit(0);
    });
    for (const int signal : { SIGTERM, SIGHUP, SIGINT }) {
        struct sigaction previous = {};
        ::sigaction(signal, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN)
            continue; // started under nohup, say: whoever started us wants it ignored
        struct sigaction action = {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

void TApplication::restoreWindow(QWidget* window)
{
    // showNormal() would also drop the maximised state the window manager keeps while minimised.
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

void TApplication::installFontSubstitutes()
{
    // IPAGothic is fixed-pitch with full-width glyphs exactly twice the half-width ones,
    // which is what keeps the pages' tables in columns.
    const QStringList fixed { QStringLiteral("IPAGothic"), QStringLiteral("IPAゴシック"),
        QStringLiteral("Noto Sans Mono CJK JP"), QStringLiteral("monospace") };
    const QStringList proportional { QStringLiteral("IPAPGothic"), QStringLiteral("IPA Pゴシック"),
        QStringLiteral("Noto Sans CJK JP"), QStringLiteral("sans-serif") };
    for (const QString& face : { QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic") })
        QFont::insertSubstitutions(face, fixed);
    for (const QString& face : { QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic") })
        QFont::insertSubstitutions(face, proportional);
}
