/*
 * Gives one test a window with its own settings file, cache folder, keyring service and local
 * server. The constructors only write the settings; create() then builds the window from paths(),
 * and show(), fetch() and cacheFile() need that window. Page answers must be in place before the
 * fetch that asks for them.
 */
#include "tests/support/MainWindowFixture.h"

#include "core/CredentialStore.h"
#include "core/PageTable.h"
#include "tests/support/TestData.h"

#include <QSignalSpy>
#include <QTest>

bool runFetch(TFormMain& window, int timeoutMs)
{
    // The spy is connected before the trigger, so a run that ends within the trigger itself still
    // counts.
    QSignalSpy ended(&window.fetchRun(), &FetchRun::ended);
    window.ActionExecGet->trigger();
    return QTest::qWaitFor([&] { return !ended.isEmpty(); }, timeoutMs);
}

MainWindowFixture::MainWindowFixture(const QByteArray& extraSettings)
{
    // The settings name the server's port, which is known only once it listens.
    server.listen();
    settings.write("[URL]\r\nHP=" + server.url("/") + "\r\n[User]\r\nName=member\r\n" + extraSettings);
}

MainWindowFixture::AsGiven MainWindowFixture::closedPort()
{
    return { "[URL]\r\nHP=http://127.0.0.1:9/\r\n[User]\r\nName=member\r\n" };
}

MainWindowFixture::MainWindowFixture(const AsGiven& settingsFile)
{
    settings.write(settingsFile.text);
}

MainWindowFixture::~MainWindowFixture()
{
    window.reset();
    CredentialStore(service).remove();
}

void MainWindowFixture::answerPages(const std::function<QByteArray(int)>& body)
{
    // The bodies are built here, once per page, so later changes to what body returns do not reach
    // the server.
    for (int i = 0; i < PageTable::size(); ++i)
        server.setAnswer(memberPagePath(i), { FixtureHttpServer::response(200, "OK", body(i)) });
}

void MainWindowFixture::create()
{
    window = std::make_unique<TFormMain>(paths());
}

bool MainWindowFixture::show()
{
    window->show();
    return QTest::qWaitForWindowExposed(window.get());
}

ProgramPaths MainWindowFixture::paths() const
{
    return { settings.dir() + QStringLiteral("/nibora"), service, settings.path(),
        settings.dir() + QLatin1Char('/') };
}

QString MainWindowFixture::cacheFile(int index) const
{
    return settings.dir() + QLatin1Char('/') + QString::fromLatin1(window->pages()[index].FileName);
}

bool MainWindowFixture::writeCacheFile(int index, const QByteArray& bytes) const
{
    return writeTestFile(cacheFile(index), bytes);
}
