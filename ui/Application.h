#pragma once

#include <QApplication>
#include <QFont>
#include <QMessageBox>

#include <exception>
#include <functional>

// The one place where an error that leaves a command is caught and shown.
class TApplication : public QApplication
{
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Every command handler runs through here, so that no error crosses Qt's signal and event
    // code: an error that leaves the handler is shown by showException.
    static void runHandler(const std::function<void()>& handler) noexcept;

    // A message box with the application title, an error icon and OK; "." is appended when the
    // message's last character sorts after ".".
    static void showException(const std::exception& error);
    static QString reportText(const QString& message);

    // The program's message boxes: centred on the main window (or on parent), dialog-style, plain
    // text buttons, shown through ModalDialog. Returns the button pressed (escapeButton for the
    // close box).
    static QMessageBox::StandardButton messageBox(QMessageBox::Icon icon, const QString& caption,
        const QString& text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
        QMessageBox::StandardButton escapeButton, QWidget* parent = nullptr);

    // The same box without waiting: done gets the button pressed, and the box deletes itself.
    static QMessageBox* openMessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
        QMessageBox::StandardButton escapeButton, QWidget* parent, bool windowModal,
        std::function<void(QMessageBox::StandardButton)> done);

    // SIGTERM, SIGHUP and SIGINT ask window to close (its closing steps run, then the program
    // ends); a signal after that ends the program at once, also when the close was refused.
    static void closeOnTerminationSignals(QWidget* window);

    // A second start's request: back to the foreground, a minimised window back to the state it
    // had before, maximised included.
    static void restoreWindow(QWidget* window);

    // Maps the Windows face names the settings carry onto the installed Japanese faces.
    static void installFontSubstitutes();

    static QString title() { return QStringLiteral("Kizamino"); }
    // The Windows face the windows and dialogs are drawn in, at a pixel size.
    static QFont windowFace(int pixels = 12);
};
