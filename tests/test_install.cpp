/*
 * Installs the build into a temporary prefix with cmake, then checks what landed there: the files
 * and icons, the desktop entry, a real start and close of the program, and the search path that
 * leads to its TLS module. Qt Test calls initTestCase() before the other slots, and they all read
 * the tree it filled through path(). External tools go through run(), whose merged output becomes
 * the text of a failed check. The slot that starts the program also changes permissions in the
 * shared tree.
 */
#include "tests/support/WindowManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The account an installed copy runs under when the test runs as root, for whom every folder
// is writable and the per-user fallback would never be taken.
constexpr uid_t Nobody = 65534;

// Blocks until the program ends. An exit code of -1 covers a program that could not be started,
// one that crashed and one that ran past 60 seconds, so callers need to compare with 0 only.
QString run(const QString& program, const QStringList& arguments, int* exitCode,
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(60000)) {
        p.kill();
        // Waits for the killed process to be gone, so that p is not destroyed while it still runs.
        p.waitForFinished();
        *exitCode = -1;
    } else {
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // Read after a timeout too: what the program printed until then still reaches the failure
    // message.
    return QString::fromLocal8Bit(p.readAll());
}

// Returns the value of the first matching line, whatever group it stands in. The '=' belongs to
// the prefix, so "Name" does not match a "Name[ja]=" line. A missing key and an empty value both
// give an empty array.
QByteArray desktopValue(const QByteArray& entry, const QByteArray& key)
{
    for (const QByteArray& line : entry.split('\n')) {
        if (line.startsWith(key + '='))
            return line.mid(key.size() + 1);
    }
    return {};
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void installedFiles_data();
    void installedFiles();
    void desktopEntry();
    void installedProgramKeepsItsSettingsInTheConfigFolder();
    void installedProgramFindsItsTlsModule();

private:
    // Lives as long as the test object and deletes the installed tree with it, which needs write
    // permission on the folders inside.
    QTemporaryDir m_prefix;
    QString path(const QString& relative) const { return m_prefix.path() + QLatin1Char('/') + relative; }
};

// A failure here makes Qt Test leave out the other slots, which would have no tree to look at.
void TestInstall::initTestCase()
{
    QVERIFY(m_prefix.isValid());
    int code = 0;
    const QString out = run(QStringLiteral(NIBORA_CMAKE),
        { QStringLiteral("--install"), QStringLiteral(NIBORA_BUILD_DIR), QStringLiteral("--prefix"),
            m_prefix.path() },
        &code);
    QVERIFY2(code == 0, qPrintable(out));
}

void TestInstall::installedFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("pixels"); // 0: no image
    QTest::newRow("executable") << "bin/nibora" << 0;
    QTest::newRow("desktop entry") << "share/applications/nibora.desktop" << 0;
    QTest::newRow("scalable icon") << "share/icons/hicolor/scalable/apps/nibora.svg" << 0;
    // Each size gives one row: 48 becomes the folder 48x48, the file
    // share/icons/hicolor/48x48/apps/nibora.png and an expected edge of 48 pixels.
    for (const int size : { 16, 22, 24, 32, 48, 64, 128, 256 }) {
        const QString dir = QStringLiteral("%1x%1").arg(size);
        QTest::newRow(qPrintable(QStringLiteral("icon ") + dir))
            << QStringLiteral("share/icons/hicolor/%1/apps/nibora.png").arg(dir) << size;
    }
}

void TestInstall::installedFiles()
{
    QFETCH(QString, file);
    QFETCH(int, pixels);
    const QFileInfo info(path(file));
    QVERIFY2(info.isFile(), qPrintable(info.filePath()));
    QVERIFY(info.size() > 0);
    if (file.startsWith(QLatin1String("bin/")))
        QVERIFY(info.isExecutable());
    if (pixels) {
        const QImage image(info.filePath());
        // An image that cannot be decoded has size 0x0 and fails here, before a pixel is read from
        // it. The pixel taken below lies near the bottom: for 16 it is x = 8, y = 16 - 2 - 1 - 1 =
        // 12; for 256 it is x = 128, y = 256 - 32 - 1 - 16 = 207.
        QCOMPARE(image.size(), QSize(pixels, pixels));
        // Drawn, not blank: the middle of the turf is opaque.
        QCOMPARE(qAlpha(image.pixel(pixels / 2, pixels - pixels / 8 - 1 - pixels / 16)), 255);
    }
    if (file.endsWith(QLatin1String(".svg"))) {
        QFile svg(info.filePath());
        QVERIFY(svg.open(QIODevice::ReadOnly));
        QVERIFY(svg.readAll().contains("<svg xmlns=\"http://www.w3.org/2000/svg\""));
    }
}

void TestInstall::desktopEntry()
{
    const QString entryPath = path(QStringLiteral("share/applications/nibora.desktop"));
    int code = 0;
    const QString out = run(QStringLiteral("desktop-file-validate"), { entryPath }, &code);
    // Silence is required besides exit code 0, so a mere remark from the validator fails the test
    // as well.
    QVERIFY2(code == 0 && out.trimmed().isEmpty(), qPrintable(out));

    QFile file(entryPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray entry = file.readAll();
    QCOMPARE(desktopValue(entry, "Type"), QByteArray("Application"));
    QCOMPARE(desktopValue(entry, "Name"), QByteArray("Nibora"));
    QVERIFY(!desktopValue(entry, "Name[ja]").isEmpty());
    QVERIFY(!desktopValue(entry, "Comment[ja]").isEmpty());
    QCOMPARE(desktopValue(entry, "Exec"), QByteArray("nibora"));
    QCOMPARE(desktopValue(entry, "Icon"), QByteArray("nibora"));
    // Split at the semicolons to compare whole categories; a longer name that merely contains
    // "Network" does not count.
    QVERIFY(desktopValue(entry, "Categories").split(';').contains("Network"));
}

// Runs the installed program under a home of its own, closes its window by keyboard and then looks
// at where the settings file went. The program's own folder must be unwritable for this to mean
// anything, and that is arranged in two ways: by another account when the test is root, by
// removing write permission otherwise.
void TestInstall::installedProgramKeepsItsSettingsInTheConfigFolder()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server");
    WindowManager wm;
    QVERIFY2(wm.start(), qPrintable(wm.error()));

    QTemporaryDir home;
    const QString config = home.path() + QStringLiteral("/.config");
    const QString runtime = home.path() + QStringLiteral("/run");
    QVERIFY(QDir().mkpath(runtime));
    const bool root = ::geteuid() == 0;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // The window has to be on the X display, where xdotool can find it, even if the environment of
    // the test names another platform.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // No keyring for this user: the password is simply not kept.
    env.insert(
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/nibora-no-bus"));
    QString program = path(QStringLiteral("bin/nibora"));
    QStringList arguments;
    if (root) {
        // Everything the other account needs: its home, the installed tree and the display's key.
        for (const QString& dir : { home.path(), runtime })
            QVERIFY(::chown(QFile::encodeName(dir).constData(), Nobody, Nobody) == 0);
        QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
        // QTemporaryDir creates its folder for the owner alone; without this the other account
        // could not reach the program inside.
        QVERIFY(::chmod(QFile::encodeName(m_prefix.path()).constData(), 0755) == 0);
        const QString cookie = home.path() + QStringLiteral("/Xauthority");
        if (const QString xauth = qEnvironmentVariable("XAUTHORITY"); !xauth.isEmpty()) {
            // A copy handed to the other account, since the original may be readable by its owner
            // only.
            QVERIFY(QFile::copy(xauth, cookie));
            QVERIFY(::chown(QFile::encodeName(cookie).constData(), Nobody, Nobody) == 0);
            env.insert(QStringLiteral("XAUTHORITY"), cookie);
        }
        // Takes the program's path before the variable is overwritten with setpriv below. The "--"
        // ends setpriv's own options. As setpriv replaces itself with the program, the exit status
        // checked later is nibora's.
        arguments = { QStringLiteral("--reuid=%1").arg(Nobody), QStringLiteral("--regid=%1").arg(Nobody),
            QStringLiteral("--clear-groups"), QStringLiteral("--"), program };
        program = QStringLiteral("setpriv");
    } else {
        // As an installed copy in a system folder: its own folder takes no files.
        QVERIFY(::chmod(QFile::encodeName(path(QStringLiteral("bin"))).constData(), 0555) == 0);
    }

    // Declared after home and wm, hence destroyed before them: a failed check ends the program
    // while its folders still exist.
    QProcess nibora;
    nibora.setProcessEnvironment(env);
    nibora.setProcessChannelMode(QProcess::ForwardedChannels);
    nibora.start(program, arguments);
    QVERIFY(nibora.waitForStarted());
    // The user closes the window as any other: activate it and press Alt+F4, openbox's close.
    // A key that arrives before the manager has taken the window is lost, so it is pressed again.
    bool finished = false;
    for (int attempt = 0; attempt < 10 && !finished; ++attempt) {
        int code = 0;
        const QString found = run(QStringLiteral("xdotool"),
            { QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                QStringLiteral("--name"), QStringLiteral("^Kizamino$"), QStringLiteral("windowactivate"),
                QStringLiteral("--sync"), QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                QStringLiteral("alt+F4") },
            &code);
        // The state is asked first because waitForFinished() returns false for a process that has
        // already ended. Otherwise the program gets 3 seconds to close before the next attempt.
        finished = nibora.state() == QProcess::NotRunning || nibora.waitForFinished(3000);
        // xdotool may fail because the window vanished under it, so its exit code matters only
        // while the program is still running.
        if (!finished && nibora.state() == QProcess::Running)
            QVERIFY2(code == 0, qPrintable(found));
    }
    QVERIFY(finished);
    QCOMPARE(nibora.exitStatus(), QProcess::NormalExit);
    QCOMPARE(nibora.exitCode(), 0);
    // Write permission comes back so that the temporary tree can be deleted.
    if (!root)
        ::chmod(QFile::encodeName(path(QStringLiteral("bin"))).constData(), 0755);

    QFile settings(config + QStringLiteral("/nibora/nibora.INI"));
    QVERIFY2(settings.open(QIODevice::ReadOnly), qPrintable(settings.fileName()));
    const QByteArray bytes = settings.readAll();
    // Looks at raw bytes, so the order of the sections and the CR LF line ends are part of the
    // check.
    QVERIFY2(bytes.startsWith("[Pos]\r\nFormMain="), bytes.constData());
    QVERIFY(bytes.contains("[Version]\r\nBuild=36\r\n"));
    QVERIFY(!QFile::exists(path(QStringLiteral("bin/nibora.INI"))));
}

// The module is opened by name through the program's own search path: the installed program's
// path must reach the installed module, and only it (an empty entry would be the working folder).
void TestInstall::installedProgramFindsItsTlsModule()
{
    int code = 0;
    const QString dynamic
        = run(QStringLiteral("readelf"), { QStringLiteral("-d"), path(QStringLiteral("bin/nibora")) }, &code);
    QVERIFY2(code == 0, qPrintable(dynamic));
    // Captures what stands between the brackets. A path listed as "Library rpath" does not match
    // and fails the check below.
    const QRegularExpressionMatch runpath
        = QRegularExpression(QStringLiteral("Library runpath: \\[([^\\]]*)\\]")).match(dynamic);
    QVERIFY2(runpath.hasMatch(), qPrintable(dynamic));
    QString folder = runpath.captured(1);
    // A colon separates entries, so its absence means there is exactly one, and that one is
    // relative to the program's folder.
    QVERIFY2(folder.startsWith(QLatin1String("$ORIGIN/")) && !folder.contains(QLatin1Char(':')),
        qPrintable(folder));
    // Does the loader's substitution by hand: $ORIGIN stands for the folder that holds the
    // executable.
    folder.replace(QLatin1String("$ORIGIN"), path(QStringLiteral("bin")));
    QVERIFY2(QFileInfo(folder + QStringLiteral("/nibora-tls.so")).isFile(), qPrintable(folder));
}

QTEST_MAIN(TestInstall)

#include "test_install.moc"
