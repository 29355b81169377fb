#include "Application.h"

#include "Error.h"

#include <QFont>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    installFontSubstitutes();
    // Dialogs and boxes outside the main window use the same Japanese face, so no other
    // family needs loading.
    QFont font(QStringLiteral("ＭＳ Ｐゴシック"));
    font.setPixelSize(12);
    setFont(font);
    // The program speaks Japanese whatever the locale; Qt's own buttons and dialogs should too.
    auto* translator = new QTranslator(this);
    if (translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(translator);
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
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

void TApplication::showException(const std::exception& error)
{
    const auto* own = dynamic_cast<const EError*>(&error);
    const QString message = own ? own->message() : QString::fromLocal8Bit(error.what());
    QMessageBox box(QMessageBox::Critical, title(), reportText(message), QMessageBox::Ok, activeWindow());
    box.exec();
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
