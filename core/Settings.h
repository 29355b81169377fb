#pragma once

#include <QByteArray>
#include <QString>

class CredentialStore;
class IniFile;
class PageTable;

// The text view's font as the settings see it: the face name as stored (Shift-JIS bytes) and the
// height in pixels (negative: character height, as the size in points gives it).
struct FontSetting
{
    QByteArray name;
    int height = 0;
};

// Converts between points and pixel heights at a screen's pixels per inch, halves away from zero.
int FontHeightFromSize(int size, int pixelsPerInch);
int FontSizeFromHeight(int height, int pixelsPerInch);

// The settings kept between runs: read once when the main window is created, written once
// when it closes.
class Settings
{
public:
    Settings(const IniFile& file, CredentialStore& store);

    // Fills the values, the page templates and flags, and the font; normalises the font height
    // to an even number and takes the password from the store or the legacy entry.
    void read(PageTable& pages, FontSetting& font, int pixelsPerInch);

    // Writes every entry; throws EError "<path> に書き込めません" at the first failing write.
    // The legacy password entry goes only once the store holds the password.
    void write(const PageTable& pages, const FontSetting& font, int pixelsPerInch);

    QByteArray BaseUrl;
    QByteArray UserName;
    QByteArray Password;

    static constexpr int Build = 36;
    static QByteArray defaultBaseUrl();

    // The executable's path with its extension replaced by ".INI"; when the executable's
    // directory is not writable, "<instance>.INI" in the per-user configuration directory.
    static QString settingsFilePath(const QString& executablePath, const QString& instanceName);

private:
    const IniFile& m_file;
    CredentialStore& m_store;
};
