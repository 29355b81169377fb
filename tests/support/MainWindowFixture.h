#pragma once

#include "tests/support/FixtureHttpServer.h"
#include "tests/support/TempSettings.h"
#include "ui/Main.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// Chooses the fetch command and waits until the run has ended (false when it did not in time).
bool runFetch(TFormMain& window, int timeoutMs = 60000);

// A main window on a settings file of its own, naming a local server as its HP and "member" as its user.
struct MainWindowFixture
{
    TempSettings settings;
    FixtureHttpServer server;
    QString service = TempSettings::uniqueService();
    std::unique_ptr<TFormMain> window;

    // The settings file exactly as given, for a window that never fetches; the server does not listen.
    struct AsGiven
    {
        QByteArray text;
    };

    // HP on the discard port of this machine, where nothing answers, and the user.
    static AsGiven closedPort();

    // Listens and writes the settings; extraSettings follow the [User] section.
    explicit MainWindowFixture(const QByteArray& extraSettings = {});
    explicit MainWindowFixture(const AsGiven& settingsFile);
    // The window goes first, so that nothing it writes on its way out stays in the keyring.
    ~MainWindowFixture();

    // Each of the member pages answers 200 with body(index).
    void answerPages(const std::function<QByteArray(int)>& body);
    void create();
    // Shows the window and waits until it is on the screen.
    bool show();
    bool fetch() { return runFetch(*window); }
    ProgramPaths paths() const;
    QString cacheFile(int index) const;
    // Puts bytes in page index's cache file, as a fetch before this one left it.
    bool writeCacheFile(int index, const QByteArray& bytes) const;
};
