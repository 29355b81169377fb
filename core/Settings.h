#pragma once

#include "core/CredentialStore.h"
#include "core/FontHeight.h"

#include <QByteArray>
#include <QString>

#include <functional>

class IniFile;
class PageTable;

// The text view's font as the settings see it: the face name as stored (Shift-JIS bytes) and the
// height in pixels (negative: character height, as the size in points gives it).
struct FontSetting
{
    QByteArray name;
    int height = 0;
};

// Where the settings file lies. former: a file beside the executable that is read while the
// settings file does not exist yet, and that the first write carries over (see IniFile).
struct SettingsPlace
{
    QString file;
    QString former;
};

// The settings kept between runs: read once when the main window is created, written once
// when it closes.
class Settings
{
public:
    Settings(const IniFile& file, CredentialStore& store);

    // Fills the values, the page templates and flags, and the font; normalises the font height
    // to an even number. The password is not read here (see password()).
    void read(PageTable& pages, FontSetting& font, int pixelsPerInch);

    // The password, read when first asked for: the store's entry, else the legacy entry decoded.
    // When the store cannot be reached it is the legacy entry (or empty) and the store is left
    // as it is; passwordStoreError() then tells why.
    const QByteArray& password();
    // The same read in two halves, for a caller that does not wait: the store is asked
    // (passwordReading() meanwhile) and its answer taken when it comes.
    bool passwordKnown() const { return m_passwordState == PasswordState::Read || passwordUnreadable(); }
    bool passwordReading() const { return m_passwordState == PasswordState::Reading; }
    void beginPasswordRead() { m_passwordState = PasswordState::Reading; }
    void takePasswordRead(const CredentialStore::ReadResult& stored);
    // Set while the store is still asked, it stands over what the store then answers.
    void setPassword(const QByteArray& password)
    {
        Password = password;
        m_passwordSetWhileReading = m_passwordState == PasswordState::Reading;
    }
    bool passwordUnreadable() const { return m_passwordState == PasswordState::Unreadable; }
    const QString& passwordStoreError() const { return m_storeError; }

    // Writes every entry; throws EError "<path> に書き込めません" at the first failing write.
    // The store gets the password only when it was read or changed: a password that was never
    // read or could not be read is left in the store as it is. The legacy entry is moved into
    // the store and goes from the file only once the store holds the password.
    void write(const PageTable& pages, const FontSetting& font, int pixelsPerInch);
    // After write(): the password was changed or moved but the store did not take it.
    bool passwordNotStored() const { return m_passwordNotStored; }

    QByteArray BaseUrl;
    QByteArray UserName;
    QByteArray Password; // valid once password() has been called
    bool Highlight = false; // [View] Highlight: tint what changed since the last fetch

    static constexpr int Build = 36;
    static QByteArray defaultBaseUrl();

    // A copy run from the folder the program is installed into (installBinDir) keeps its
    // settings in "<configHome>/<instance>/<instance>.INI". Any other copy keeps them beside the
    // executable, its extension replaced by ".INI", or in the same per-user file when its folder
    // is not writable. Wherever the file is not beside the executable, a file beside it is the
    // former place.
    static SettingsPlace settingsPlace(const QString& executablePath, const QString& instanceName,
        const QString& installBinDir, const QString& configHome,
        const std::function<bool(const QString& dir)>& writable);
    // The same for this program: its install folder as configured, $XDG_CONFIG_HOME (~/.config)
    // and the folder's permissions; makes the per-user folder when the file goes there.
    static SettingsPlace settingsPlace(const QString& executablePath, const QString& instanceName);

    static constexpr int DesignFontSize = 9;
    // Far past any font a view can show; keeps the pixel arithmetic in range.
    static constexpr int MaxFontSize = 1638;

private:
    void storePassword();

    enum class PasswordState {
        NotRead,
        Reading, // the store has been asked and not answered yet
        Read,
        Unreadable,
    };

    const IniFile& m_file;
    CredentialStore& m_store;
    QByteArray m_legacyPass;
    PasswordState m_passwordState = PasswordState::NotRead;
    QByteArray m_passwordAsRead; // to tell a password the user changed
    bool m_storeHolds = false; // the store holds m_passwordAsRead (no entry for an empty one)
    bool m_passwordNotStored = false;
    bool m_passwordSetWhileReading = false;
    bool m_highlightStored = false; // the file held [View] Highlight when read
    QString m_storeError;
};
