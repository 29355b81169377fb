#include "Settings.h"

#include "CredentialStore.h"
#include "IniFile.h"
#include "LegacyPassword.h"
#include "PageTable.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>
#include <unistd.h>

namespace {

int roundHalfAway(double v)
{
    return int(std::lround(v));
}

} // namespace

int FontHeightFromSize(int size, int pixelsPerInch)
{
    return -roundHalfAway(double(size) * pixelsPerInch / 72.0);
}

int FontSizeFromHeight(int height, int pixelsPerInch)
{
    return -roundHalfAway(double(height) * 72.0 / pixelsPerInch);
}

Settings::Settings(const IniFile& file, CredentialStore& store)
    : m_file(file)
    , m_store(store)
{
}

QByteArray Settings::defaultBaseUrl()
{
    return QByteArrayLiteral("https://www.nibora.example/");
}

QString Settings::settingsFilePath(const QString& executablePath, const QString& instanceName)
{
    const QFileInfo exe(executablePath);
    QString name = exe.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    const QString dir = exe.absolutePath();
    if (::access(QFile::encodeName(dir).constData(), W_OK) == 0)
        return dir + QLatin1Char('/') + name + QStringLiteral(".INI");
    // An installed copy cannot write beside itself, and could then never be closed.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QLatin1Char('/') + instanceName;
    QDir().mkpath(config);
    return config + QLatin1Char('/') + instanceName + QStringLiteral(".INI");
}

void Settings::read(PageTable& pages, FontSetting& font, int pixelsPerInch)
{
    font.name = m_file.readString("Font", "Name", font.name);
    const int size = m_file.readInteger("Font", "Size", FontSizeFromHeight(font.height, pixelsPerInch));
    font.height = FontHeightFromSize(size, pixelsPerInch);
    UserName = m_file.readString("User", "Name", QByteArray());
    const QByteArray legacyPass = m_file.readString("User", "Pass", QByteArray());
    BaseUrl = m_file.readString("URL", "HP", defaultBaseUrl());
    if (m_file.readInteger("Version", "Build", 1) >= Build) {
        for (int i = 0; i < PageTable::size(); ++i)
            pages[i].UrlTemplate = m_file.readString("URL", pages[i].Key, pages[i].UrlTemplate);
    }
    pages.setGroupEnabled(0, quint8(m_file.readInteger("GET", "W", 1)));
    pages.setGroupEnabled(2, quint8(m_file.readInteger("GET", "E", 1)));
    pages.setGroupEnabled(4, quint8(m_file.readInteger("GET", "L", 1)));

    font.height = font.height / 2 * 2;

    if (const auto stored = m_store.read())
        Password = *stored;
    else if (!legacyPass.isEmpty())
        Password = DecodeStoredPassword(legacyPass);
    else
        Password.clear();
}

void Settings::write(const PageTable& pages, const FontSetting& font, int pixelsPerInch)
{
    m_file.writeInteger("Version", "Build", Build);
    m_file.writeString("Font", "Name", font.name);
    m_file.writeInteger("Font", "Size", FontSizeFromHeight(font.height, pixelsPerInch));
    m_file.writeString("User", "Name", UserName);
    // Keep the legacy entry until the store really holds the password, so it is never lost.
    if (m_store.write(Password))
        m_file.deleteKey("User", "Pass");
    m_file.writeString("URL", "HP", BaseUrl);
    for (int i = 0; i < PageTable::size(); ++i)
        m_file.writeString("URL", pages[i].Key, pages[i].UrlTemplate);
    m_file.writeInteger("GET", "W", pages[0].Enabled);
    m_file.writeInteger("GET", "E", pages[2].Enabled);
    m_file.writeInteger("GET", "L", pages[4].Enabled);
}
