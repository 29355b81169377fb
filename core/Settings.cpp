#include "core/Settings.h"

#include "core/CredentialStore.h"
#include "core/IniFile.h"
#include "core/LegacyPassword.h"
#include "core/PageTable.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <utility>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

Settings::Settings(const IniFile& file, CredentialStore& store)
    : m_file(file)
    , m_store(store)
{
}

QByteArray Settings::defaultBaseUrl()
{
    return QByteArrayLiteral("https://www.nibora.example/");
}

namespace {

bool sameFolder(const QString& a, const QString& b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    const QString cb = QFileInfo(b).canonicalFilePath();
    if (!ca.isEmpty() && !cb.isEmpty())
        return ca == cb;
    return QDir::cleanPath(QDir(a).absolutePath()) == QDir::cleanPath(QDir(b).absolutePath());
}

} // namespace

SettingsPlace Settings::settingsPlace(const QString& executablePath, const QString& instanceName,
    const QString& installBinDir, const QString& configHome,
    const std::function<bool(const QString& dir)>& writable)
{
    const QFileInfo exe(executablePath);
    QString name = exe.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    const QString dir = exe.absolutePath();
    const QString beside = dir + QLatin1Char('/') + name + QStringLiteral(".INI");
    // An installed copy's folder belongs to the system: even where it could be written (root,
    // a prefix in the home folder) the settings are the user's own.
    const bool installed = !installBinDir.isEmpty() && sameFolder(dir, installBinDir);
    if (!installed && writable(dir))
        return { beside, QString() };
    const QString config = configHome + QLatin1Char('/') + instanceName + QLatin1Char('/') + instanceName
        + QStringLiteral(".INI");
    // A file beside the executable (one from the Windows version, say) is not lost.
    return { config, QFileInfo::exists(beside) ? beside : QString() };
}

SettingsPlace Settings::settingsPlace(const QString& executablePath, const QString& instanceName)
{
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    SettingsPlace place
        = settingsPlace(executablePath, instanceName, QStringLiteral(NIBORA_INSTALL_BINDIR), configHome,
            [](const QString& dir) { return ::access(QFile::encodeName(dir).constData(), W_OK) == 0; });
    if (place.file.startsWith(configHome + QLatin1Char('/')))
        QDir().mkpath(QFileInfo(place.file).absolutePath()); // a failure shows at the first write
    return place;
}

void Settings::read(PageTable& pages, FontSetting& font, int pixelsPerInch)
{
    font.name = m_file.readString("Font", "Name", font.name);
    const int designSize = FontSizeFromHeight(font.height, pixelsPerInch);
    int size = m_file.readInteger("Font", "Size", designSize);
    if (size > MaxFontSize || size < -MaxFontSize)
        size = designSize; // no font could be shown at that size; taken as no valid number
    UserName = m_file.readString("User", "Name", QByteArray());
    m_legacyPass = m_file.readString("User", "Pass", QByteArray());
    BaseUrl = m_file.readString("URL", "HP", defaultBaseUrl());
    if (m_file.readInteger("Version", "Build", 1) >= Build) {
        for (int i = 0; i < PageTable::size(); ++i)
            pages[i].UrlTemplate = m_file.readString("URL", pages[i].Key, pages[i].UrlTemplate);
    }
    for (const int first : PageTable::groupStarts())
        pages.setGroupEnabled(first, quint8(m_file.readInteger("GET", PageTable::groupKey(first), 1)));
    m_highlightStored = m_file.value("View", "Highlight").has_value();
    Highlight = m_file.readInteger("View", "Highlight", 0) != 0;

    font.height = FontHeightRead(size, pixelsPerInch);
}

const QByteArray& Settings::password()
{
    if (m_passwordState != PasswordState::NotRead)
        return Password; // also while an earlier call still waits for the store
    m_passwordState = PasswordState::Reading;
    takePasswordRead(m_store.read());
    return Password;
}

void Settings::takePasswordRead(const CredentialStore::ReadResult& stored)
{
    if (m_passwordState != PasswordState::Reading)
        return; // a late answer: the password is known by now
    const QByteArray typed = Password;
    const QByteArray legacy = m_legacyPass.isEmpty() ? QByteArray() : DecodeStoredPassword(m_legacyPass);
    switch (stored.status) {
    case CredentialStore::Status::Found:
        Password = stored.password;
        m_storeHolds = true;
        m_passwordState = PasswordState::Read;
        break;
    case CredentialStore::Status::NoEntry:
        Password = legacy;
        m_storeHolds = legacy.isEmpty();
        m_passwordState = PasswordState::Read;
        break;
    case CredentialStore::Status::Unreachable:
        Password = legacy;
        m_storeError = stored.error;
        m_passwordState = PasswordState::Unreadable;
        break;
    }
    m_passwordAsRead = Password;
    if (std::exchange(m_passwordSetWhileReading, false))
        Password = typed;
}

void Settings::storePassword()
{
    // The legacy entry can only be moved once the store has said what it holds.
    if (m_passwordState == PasswordState::NotRead && !m_legacyPass.isEmpty())
        password();
    const bool changed = Password != m_passwordAsRead;
    if (m_passwordState != PasswordState::Read && !changed)
        return; // never read, or unreadable: whatever the store holds stays
    if (!changed && m_storeHolds) {
        m_file.deleteKey("User", "Pass");
        return;
    }
    if (!m_store.write(Password)) {
        m_storeError = m_store.lastError();
        m_passwordNotStored = true;
        return; // the legacy entry stays, so a moved password is not lost
    }
    m_passwordNotStored = false;
    m_passwordAsRead = Password;
    m_storeHolds = true;
    m_passwordState = PasswordState::Read;
    m_file.deleteKey("User", "Pass");
}

void Settings::write(const PageTable& pages, const FontSetting& font, int pixelsPerInch)
{
    m_file.writeInteger("Version", "Build", Build);
    m_file.writeString("Font", "Name", font.name);
    m_file.writeInteger("Font", "Size", FontSizeToWrite(font.height, pixelsPerInch));
    m_file.writeString("User", "Name", UserName);
    storePassword();
    m_file.writeString("URL", "HP", BaseUrl);
    for (int i = 0; i < PageTable::size(); ++i)
        m_file.writeString("URL", pages[i].Key, pages[i].UrlTemplate);
    for (const int first : PageTable::groupStarts())
        m_file.writeInteger("GET", PageTable::groupKey(first), pages[first].Enabled);
    // A file that never had the option on stays as it was, byte for byte.
    if (Highlight || m_highlightStored)
        m_file.writeInteger("View", "Highlight", Highlight ? 1 : 0);
}
