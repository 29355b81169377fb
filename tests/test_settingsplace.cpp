#include "core/Error.h"
#include "core/IniFile.h"
#include "core/Settings.h"
#include "tests/support/TestData.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

// Where the settings file lies for a copy in the install folder or elsewhere, and how a file
// beside an installed executable is carried over into the user's folder.
class TestSettingsPlace : public QObject
{
    Q_OBJECT
private slots:
    void place_data();
    void place();
    void formerFileCarriedOverAtTheFirstWrite_data();
    void formerFileCarriedOverAtTheFirstWrite();
    void formerFileNotReadOnceTheFileExists();
    void unreadableFormerFileRefusesTheWrite();
};

void TestSettingsPlace::place_data()
{
    QTest::addColumn<QString>("exeDir"); // below the test's folder
    QTest::addColumn<QString>("installBinDir"); // below the test's folder
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("besidePresent");
    QTest::addColumn<bool>("inConfig"); // else beside the executable
    QTest::addColumn<bool>("formerBeside");

    struct Where
    {
        const char* name;
        const char* exeDir;
        const char* binDir;
        bool installed;
    };
    const Where places[] = {
        { "installed", "usr/bin", "usr/bin", true },
        { "installed, bin folder named through a link", "usr/bin", "bin", true },
        { "installed, bin folder with a trailing slash", "usr/bin", "usr/bin/", true },
        { "elsewhere", "opt/nibora", "usr/bin", false },
        { "below the bin folder", "usr/bin/old", "usr/bin", false },
        { "no install folder known", "usr/bin", "", false },
    };
    for (const Where& w : places) {
        for (const bool writable : { true, false }) {
            for (const bool present : { true, false }) {
                const bool inConfig = w.installed || !writable;
                QTest::addRow("%s, %s, file beside %s", w.name, writable ? "writable" : "read-only",
                    present ? "present" : "absent")
                    << w.exeDir << w.binDir << writable << present << inConfig << (inConfig && present);
            }
        }
    }
}

void TestSettingsPlace::place()
{
    QFETCH(QString, exeDir);
    QFETCH(QString, installBinDir);
    QFETCH(bool, writable);
    QFETCH(bool, besidePresent);
    QFETCH(bool, inConfig);
    QFETCH(bool, formerBeside);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString top = root.path() + QLatin1Char('/');
    QVERIFY(QDir().mkpath(top + QStringLiteral("usr/bin/old")));
    QVERIFY(QDir().mkpath(top + QStringLiteral("opt/nibora")));
    QVERIFY(QFile::link(QStringLiteral("usr/bin"), top + QStringLiteral("bin")));
    const QString exe = top + exeDir + QStringLiteral("/nibora");
    QVERIFY(writeTestFile(exe, "#!/bin/sh\n"));
    const QString beside = top + exeDir + QStringLiteral("/nibora.INI");
    if (besidePresent)
        QVERIFY(writeTestFile(beside, "[User]\r\nName=member\r\n"));
    const QString configHome = top + QStringLiteral("home/.config");

    QStringList asked;
    const SettingsPlace place = Settings::settingsPlace(exe, QStringLiteral("nibora"),
        installBinDir.isEmpty() ? QString() : top + installBinDir, configHome, [&](const QString& dir) {
            asked << dir;
            return writable;
        });
    QCOMPARE(place.file, inConfig ? configHome + QStringLiteral("/nibora/nibora.INI") : beside);
    QCOMPARE(place.former, formerBeside ? beside : QString());
    // Only the executable's own folder is ever in question.
    for (const QString& dir : std::as_const(asked))
        QCOMPARE(dir, top + exeDir);
}

void TestSettingsPlace::formerFileCarriedOverAtTheFirstWrite_data()
{
    QTest::addColumn<bool>("batched");
    QTest::newRow("each change written at once") << false;
    // As the window's close writes: every change but the last would start again from the former file.
    QTest::newRow("all changes in one batch") << true;
}

void TestSettingsPlace::formerFileCarriedOverAtTheFirstWrite()
{
    QFETCH(bool, batched);
    QTemporaryDir root;
    const QString former = root.path() + QStringLiteral("/usr/bin/nibora.INI");
    const QString file = root.path() + QStringLiteral("/config/nibora/nibora.INI");
    // A file from the Windows version: LF-less last line, entries the program does not know.
    const QByteArray windows = "[Pos]\r\nFormMain=10,20,600,400,0\r\n[User]\r\nName=\x83\x65\x83\x58\r\n"
                               "[GET]\r\nW=0\r\n[Other]\r\nKey=\x82\xa0";
    QVERIFY(writeTestFile(former, windows));
    QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/config/nibora")));

    const IniFile ini(file, former);
    QCOMPARE(ini.readString("User", "Name", "(none)"), QByteArray("\x83\x65\x83\x58"));
    QCOMPARE(ini.readInteger("GET", "W", 1), 0);
    QCOMPARE(ini.readString("Pos", "FormMain", "(none)"), QByteArray("10,20,600,400,0"));
    QVERIFY(!QFile::exists(file)); // reading writes nothing

    std::optional<IniFile::Batch> batch;
    if (batched)
        batch.emplace(file);
    ini.writeString("Pos", "FormMain", "30,40,700,500,0");
    ini.writeInteger("GET", "E", 0);
    if (batch) {
        QVERIFY(!QFile::exists(file)); // nothing before the commit
        batch->commit();
    }
    QCOMPARE(readTestFile(file),
        QByteArray("[Pos]\r\nFormMain=30,40,700,500,0\r\n[User]\r\nName=\x83\x65\x83\x58\r\n"
                   "[GET]\r\nW=0\r\nE=0\r\n[Other]\r\nKey=\x82\xa0"));
    QCOMPARE(readTestFile(former), windows);
}

void TestSettingsPlace::formerFileNotReadOnceTheFileExists()
{
    QTemporaryDir root;
    const QString former = root.path() + QStringLiteral("/nibora-beside.INI");
    const QString file = root.path() + QStringLiteral("/nibora.INI");
    QVERIFY(writeTestFile(former, "[User]\r\nName=old\r\nPass=WXpKV2FtTnRWakI0\r\n"));
    QVERIFY(writeTestFile(file, "[User]\r\nName=new\r\n"));

    const IniFile ini(file, former);
    QCOMPARE(ini.readString("User", "Name", "(none)"), QByteArray("new"));
    // Nothing to delete in the file itself: the former one's entry stays where it is.
    ini.deleteKey("User", "Pass");
    QCOMPARE(readTestFile(file), QByteArray("[User]\r\nName=new\r\n"));
    QCOMPARE(readTestFile(former), QByteArray("[User]\r\nName=old\r\nPass=WXpKV2FtTnRWakI0\r\n"));
}

void TestSettingsPlace::unreadableFormerFileRefusesTheWrite()
{
    QTemporaryDir root;
    // A folder where the former file would be: it exists and cannot be read as a file.
    const QString former = root.path() + QStringLiteral("/nibora-beside.INI");
    QVERIFY(QDir().mkpath(former));
    const QString file = root.path() + QStringLiteral("/nibora.INI");
    const IniFile ini(file, former);
    QCOMPARE(ini.readString("User", "Name", "(default)"), QByteArray("(default)"));
    try {
        ini.writeString("User", "Name", "x");
        QFAIL("the write went through");
    } catch (const EError& e) {
        QCOMPARE(e.message(), file + QStringLiteral(" に書き込めません"));
    }
    QVERIFY(!QFile::exists(file)); // never written over as if the former file were empty
}

QTEST_GUILESS_MAIN(TestSettingsPlace)

#include "test_settingsplace.moc"
