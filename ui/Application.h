#pragma once

#include <QApplication>

#include <exception>

// The one place where an error that leaves a command is caught and shown.
class TApplication : public QApplication
{
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // A message box with the application title, an error icon and OK; "." is appended when the
    // message's last character sorts after ".".
    static void showException(const std::exception& error);
    static QString reportText(const QString& message);

    // Maps the Windows face names the settings carry onto the installed Japanese faces.
    static void installFontSubstitutes();

    static QString title() { return QStringLiteral("Kizamino"); }
};
