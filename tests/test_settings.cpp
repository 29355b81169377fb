/*
 * Runs the settings code against temporary INI files: bytes are written to a file, Settings reads
 * them into a page table, a font and its own fields, writes them back, and the result is compared
 * as raw bytes or as single lines. The password takes a second path, from a legacy file entry into
 * a credential store, and two environment variables decide which of its tests run and what they
 * expect. Slots ending in _data supply the rows on which QtTest runs the slot of the same name.
 * The keyring fault tests share one daemon, so each has to leave it running and answering for the
 * next.
 */
#include "core/CredentialStore.h"
#include "core/Error.h"
#include "core/IniFile.h"
#include "core/PageTable.h"
#include "core/Settings.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/SharedKeyring.h"
#include "tests/support/SmallTmpfs.h"
#include "tests/support/TempSettings.h"
#include "tests/support/TestData.h"

#include <QFile>
#include <QTest>

#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// "ＭＳ ゴシック" as the settings file holds it.
const QByteArray MsGothic("\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e");

// "secret" in the legacy form of the settings file.
const QByteArray LegacySecret("WXcHA7HcPiYBdmR7");

// Only the exact text "0" says no. An unset variable counts as yes, so a run without a Secret
// Service has to say so itself.
bool keyringExpected()
{
    return qgetenv("NIBORA_EXPECT_KEYRING") != "0";
}

// Set in the runs that bring their own Secret Service (which they stop, freeze and lock).
bool privateKeyringRun()
{
    // The default is the opposite of keyringExpected(): an unset variable means no, and the tests
    // that stop or freeze the daemon skip themselves.
    return qgetenv("NIBORA_PRIVATE_KEYRING") == "1";
}

// Reduces the store's answer to "there is a password" or "there is none". An unreachable store
// also gives nullopt, so a check for absence cannot tell the two apart; the warning printed here
// is the only trace of the difference.
std::optional<QByteArray> storedPassword(CredentialStore& store)
{
    const auto result = store.read();
    if (result.status == CredentialStore::Status::Unreachable)
        qWarning("store unreachable: %s", qPrintable(result.error));
    return result.status == CredentialStore::Status::Found ? std::optional(result.password) : std::nullopt;
}

// The order of the members matters: ini takes its path from temp, and settings is built over ini
// and store. They are destroyed in reverse, so settings goes before the objects it was given.
struct Fixture
{
    TempSettings temp;
    IniFile ini { temp.path() };
    CredentialStore store { TempSettings::uniqueService() };
    std::unique_ptr<Settings> settings = std::make_unique<Settings>(ini, store);
    PageTable pages;
    FontSetting font { MsGothic, -12 };

    // An entry in the keyring would outlive the test process. The destructor also runs when a
    // check fails, because a failed check leaves the test function and the fixture goes out of
    // scope.
    ~Fixture() { store.remove(); }
    void read(int pixelsPerInch = 96) { settings->read(pages, font, pixelsPerInch); }
    void write(int pixelsPerInch = 96) { settings->write(pages, font, pixelsPerInch); }
    // The next start of the program: fresh settings over the same file and store.
    void restart()
    {
        // Whatever the old object held and did not write is gone after this, so a value seen later
        // can only come from the file or the store. Pages and font are reset for the same reason:
        // a leftover would look like a value that was read.
        settings = std::make_unique<Settings>(ini, store);
        pages = PageTable();
        font = { MsGothic, -12 };
        read();
    }
};

// Runs the rest of a scope with the file permissions of "nobody" when the test runs as root,
// whom permissions would not stop.
class AsNobody
{
public:
    // Public because the test for an unreadable file first gives the file and its directory to
    // these ids. After that the owner's permission bits are the ones that apply to the switched
    // process.
    static constexpr uid_t Uid = 65534;
    static constexpr gid_t Gid = 65534;
    AsNobody()
        : m_switched(::geteuid() == 0)
    {
        // The group goes first, since a process that has given up user 0 may no longer change its
        // group. Only the effective ids change; the real user stays root, which is what lets the
        // destructor switch back.
        if (m_switched && (::setegid(Gid) != 0 || ::seteuid(Uid) != 0))
            qFatal("cannot switch to nobody");
    }
    ~AsNobody()
    {
        // The reverse order: user 0 has to be back before the group can be set. A failure aborts
        // the whole run, as later tests would otherwise continue with the wrong rights.
        if (m_switched && (::seteuid(0) != 0 || ::setegid(0) != 0))
            qFatal("cannot switch back to root");
    }

private:
    // Decided once, before the switch. The destructor could not ask geteuid() again, which by then
    // answers with the id of nobody.
    bool m_switched;
};

} // namespace

// QtTest runs the private slots in the order they are declared, apart from the names it treats
// specially: initTestCase runs before the first test wherever it stands, and a _data slot runs
// just before its test.
class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void integers_data();
    void integers();
    void groupFlags_data();
    void groupFlags();
    void oldBuildIgnoresTemplates();
    void build36ReadsTemplates();
    void fontSizeRoundsToEvenHeight();
    void noFileGivesDefaultsAndCloseCreatesAll();
    void writeKeepsUnknownEntries();
    void readOnlyFileRefusesTheClose();
    void batchWritesOnceAtCommit_data();
    void batchWritesOnceAtCommit();
    void legacyPasswordMigrates();
    void passwordRoundTripsThroughStore();
    void lineEndsKept_data();
    void lineEndsKept();
    void fontSize_data();
    void fontSize();
    void fontSizeWrittenReadsBack();
    void zoomSteps_data();
    void zoomSteps();
    void fontHeightShown_data();
    void fontHeightShown();
    void fullDiskKeepsTheFile_data();
    void fullDiskKeepsTheFile();
    void unreadableFileRefusesTheClose();
    void passwordReadWhenFirstNeeded();

    // Runs that bring their own Secret Service.
    void initTestCase();
    void keyringDown_data();
    void keyringDown();
    void silentStore_data();
    void silentStore();
    void lockedStore();

private:
    // Null unless the run brings its own Secret Service. The tests that use it must skip on
    // privateKeyringRun() before they touch it. It lives as long as the test object, so one daemon
    // serves all of them.
    std::unique_ptr<PrivateKeyring> m_keyring;
};

void TestSettings::batchWritesOnceAtCommit_data()
{
    QTest::addColumn<QString>("end"); // how the batch ends
    QTest::addColumn<bool>("written");
    QTest::newRow("commit writes every change") << QStringLiteral("commit") << true;
    QTest::newRow("dropped, nothing is written") << QStringLiteral("drop") << false;
    QTest::newRow("read-only file refuses the commit") << QStringLiteral("read-only") << false;
}

void TestSettings::batchWritesOnceAtCommit()
{
    QFETCH(QString, end);
    QFETCH(bool, written);
    Fixture f;
    const QByteArray before("[User]\r\nName=member\r\nOld=x\r\n");
    f.temp.write(before);
    {
        // While this object lives, changes made through an IniFile on the path are held back, and
        // reads see them already. The checks below cover three sources: the settings' own write, a
        // second IniFile and a deletion through the first one.
        IniFile::Batch batch(f.temp.path());
        f.read();
        f.write();
        IniFile(f.temp.path()).writeString("Pos", "Left", "197"); // another IniFile on the same path
        f.ini.deleteKey("User", "Old");
        // Read back from the batch, while the file is as it was.
        QCOMPARE(f.ini.readString("Pos", "Left", "none"), QByteArray("197"));
        QCOMPARE(f.ini.readString("User", "Old", "none"), QByteArray("none"));
        QCOMPARE(f.temp.read(), before);
        // For "drop" neither branch runs: the batch leaves its scope without a commit and its
        // changes go with it.
        if (end == QLatin1String("commit")) {
            batch.commit();
        } else if (end == QLatin1String("read-only")) {
            QVERIFY(QFile::setPermissions(f.temp.path(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
            QVERIFY_THROWS_EXCEPTION(EError, batch.commit());
            // Writable again before the scope ends, because the last write of this test has to
            // reach the file in every row.
            QVERIFY(QFile::setPermissions(f.temp.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        }
    }
    const QByteArray after = f.temp.read();
    QCOMPARE(after != before, written);
    if (written) {
        QVERIFY2(after.contains("[Pos]\r\nLeft=197\r\n"), after.constData());
        // The file had no [GET] section, so these are the defaults, all on.
        QVERIFY2(after.contains("[GET]\r\nW=1\r\nE=1\r\nL=1\r\n"), after.constData());
        QVERIFY2(!after.contains("Old="), after.constData());
    }
    // With the batch gone, a change goes to the file at once again.
    f.ini.writeString("Pos", "Top", "108");
    QVERIFY(f.temp.read().contains("Top=108"));
}

void TestSettings::fontHeightShown_data()
{
    QTest::addColumn<int>("kept"); // the height as read
    QTest::addColumn<int>("drawn"); // the pixel size the view is drawn at
    QTest::addColumn<int>("shown"); // the height that is written back
    QTest::newRow("character height kept") << -12 << 12 << -12;
    QTest::newRow("cell height keeps its sign") << 12 << 12 << 12;
    // The view is drawn at 16 where -12 alone would give 12, so the kept height no longer applies.
    // The drawn size comes back as a character height, which is the negative one.
    QTest::newRow("another size chosen: its character height") << -12 << 16 << -16;
    QTest::newRow("a tiny height is drawn at 2 pixels and kept") << 0 << 2 << 0;
}

void TestSettings::fontHeightShown()
{
    QFETCH(int, kept);
    QFETCH(int, drawn);
    QFETCH(int, shown);
    QCOMPARE(FontHeightShown(drawn, kept), shown);
    // Drawn at the size its own height gives, a height comes back unchanged.
    QCOMPARE(FontHeightShown(FontPixelSize(kept), kept), kept);
    // A size chosen in points and a size read from the file give the same even height.
    QCOMPARE(FontHeightOfSize(10, 96), FontHeightRead(10, 96));
}

// -7 is the fallback passed to readInteger, and no valid row has it as its value, so -7 in a row
// means that the text was rejected.
void TestSettings::integers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("decimal") << QByteArray("36") << 36;
    QTest::newRow("negative") << QByteArray("-12") << -12;
    QTest::newRow("0x hexadecimal") << QByteArray("0x1") << 1;
    QTest::newRow("0X hexadecimal") << QByteArray("0X1f") << 31;
    QTest::newRow("dollar hexadecimal") << QByteArray("$ff") << 255;
    QTest::newRow("bare 0x is no number") << QByteArray("0x") << -7;
    QTest::newRow("letters") << QByteArray("abc") << -7;
    QTest::newRow("trailing junk") << QByteArray("12a") << -7;
    QTest::newRow("empty") << QByteArray() << -7;
    // One more than the largest int. The decimal form is rejected here, while the hexadecimal form
    // in the next row is taken as a 32-bit pattern and may come out negative: $FFFFFFFF is -1.
    QTest::newRow("decimal overflow") << QByteArray("2147483648") << -7;
    QTest::newRow("hexadecimal full pattern") << QByteArray("$FFFFFFFF") << -1;
    // Hexadecimal only for a text that begins with its mark; a sign before it is no decimal either.
    QTest::newRow("signed 0x is no decimal") << QByteArray("-0x100") << -7;
    QTest::newRow("plus-signed 0x is no decimal") << QByteArray("+0x1") << -7;
    QTest::newRow("signed dollar is no decimal") << QByteArray("-$10") << -7;
    QTest::newRow("plus-signed decimal") << QByteArray("+12") << 12;
}

void TestSettings::integers()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    TempSettings temp;
    temp.write("[GET]\r\nW=" + text + "\r\n");
    // The section and key are asked for in lower case while the file has [GET] and W, so every row
    // also checks that names match without regard to case.
    QCOMPARE(IniFile(temp.path()).readInteger("get", "w", -7), value);
}

void TestSettings::groupFlags_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("enabled");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("0 is off") << QByteArray("0") << 0 << QByteArray("W=0");
    // 256 is 0x100, whose low 8 bits are all 0.
    QTest::newRow("256 keeps only the low 8 bits, off") << QByteArray("256") << 0 << QByteArray("W=0");
    QTest::newRow("2 is on and written back as 2") << QByteArray("2") << 2 << QByteArray("W=2");
    QTest::newRow("hexadecimal 0x1") << QByteArray("0x1") << 1 << QByteArray("W=1");
    QTest::newRow("invalid takes the default on") << QByteArray("yes") << 1 << QByteArray("W=1");
    // This row tells rejection from parsing: read as a number, -0x100 would have low 8 bits of 0
    // and switch the pages off. On means that the text was refused and the default taken.
    QTest::newRow("hand-edited -0x100 takes the default on")
        << QByteArray("-0x100") << 1 << QByteArray("W=1");
}

void TestSettings::groupFlags()
{
    QFETCH(QByteArray, value);
    QFETCH(int, enabled);
    QFETCH(QByteArray, written);
    Fixture f;
    f.temp.write("[GET]\r\nW=" + value + "\r\nE=0\r\n");
    f.read();
    // Five pages share three keys: W switches pages 0 and 1, E pages 2 and 3, and L page 4. L is
    // missing from this file, so page 4 shows the default.
    QCOMPARE(int(f.pages[0].Enabled), enabled);
    QCOMPARE(int(f.pages[1].Enabled), enabled);
    QCOMPARE(int(f.pages[2].Enabled), 0);
    QCOMPARE(int(f.pages[3].Enabled), 0);
    QCOMPARE(int(f.pages[4].Enabled), 1);
    f.write();
    // The line ends on both sides make this match a whole line, so that W=2 would not be found in
    // W=25.
    QVERIFY2(f.temp.read().contains("\r\n" + written + "\r\n"), f.temp.read().constData());
}

// A file marked Build=35 has its templates passed over in favour of the built-in ones. The write
// then stores those together with Build=36, and from then on the templates in the file are the
// ones that count.
void TestSettings::oldBuildIgnoresTemplates()
{
    Fixture f;
    f.temp.write("[Version]\r\nBuild=35\r\n[URL]\r\nT_W=old/%D.html\r\n");
    f.read();
    QCOMPARE(f.pages[0].UrlTemplate, QByteArray("member/%D/nibora/t_w.html"));
    f.write();
    const QByteArray after = f.temp.read();
    QVERIFY(after.contains("Build=36\r\n"));
    for (const char* line : { "T_W=member/%D/nibora/t_w.html\r\n",
             "P_W=member/%D/nibora/p_p/padock_w.html\r\n", "T_E=member/%D/nibora/t_e.html\r\n",
             "P_E=member/%D/nibora/p_p/padock_e.html\r\n", "T_L=member/%D/nibora/t_l.html\r\n" })
        QVERIFY2(after.contains(line), line);

    // The next start reads them back.
    PageTable again;
    FontSetting font { MsGothic, -12 };
    // Reads into a table of its own, because f.pages already holds this template from the first
    // read and would prove nothing.
    f.settings->read(again, font, 96);
    QCOMPARE(again[0].UrlTemplate, QByteArray("member/%D/nibora/t_w.html"));
}

void TestSettings::build36ReadsTemplates()
{
    Fixture f;
    f.temp.write("[version]\r\nbuild=36\r\n[url]\r\nt_w=changed/%d/w.html\r\nHP=http://127.0.0.1:8080/\r\n");
    f.read();
    QCOMPARE(f.pages[0].UrlTemplate, QByteArray("changed/%d/w.html"));
    // The file has no P_W entry. The fallback works key by key, so one changed template leaves the
    // others at their built-in values.
    QCOMPARE(f.pages[1].UrlTemplate, QByteArray("member/%D/nibora/p_p/padock_w.html"));
    QCOMPARE(f.settings->BaseUrl, QByteArray("http://127.0.0.1:8080/"));
}

void TestSettings::fontSizeRoundsToEvenHeight()
{
    Fixture f;
    f.temp.write("[Font]\r\nName=IPAGothic\r\nSize=10\r\n");
    f.read();
    QCOMPARE(f.font.name, QByteArray("IPAGothic"));
    QCOMPARE(f.font.height, -12); // 10 pt is -13 px at 96 dpi, made even toward zero
    f.write();
    // The size changes from 10 to 9 but the font does not: 12 * 72 / 96 is 9, and 9 pt reads as 12
    // px again.
    QVERIFY(f.temp.read().contains("Size=9\r\n"));
    // FontHeightFromSize does not make the height even: 9 * 120 / 72 is 15 and stays 15. The
    // settings read does, and gets -14 from the same size, as the rows of fontSize show.
    QCOMPARE(FontHeightFromSize(9, 120), -15);
    // 15 * 72 / 96 is 11.25 and the next one, 14 * 72 / 96, is 10.5. Both end at 11, one rounded
    // down and the other up.
    QCOMPARE(FontSizeFromHeight(-15, 96), 11); // 11.25
    QCOMPARE(FontSizeFromHeight(-14, 96), 11); // 10.5: halves away from zero
}

void TestSettings::noFileGivesDefaultsAndCloseCreatesAll()
{
    Fixture f;
    QVERIFY(!f.temp.exists());
    f.read();
    QCOMPARE(f.settings->BaseUrl, Settings::defaultBaseUrl());
    QVERIFY(f.settings->UserName.isEmpty());
    QVERIFY(f.settings->password().isEmpty());
    QCOMPARE(f.font.height, -12);
    for (int i = 0; i < PageTable::size(); ++i)
        QCOMPARE(int(f.pages[i].Enabled), 1);
    f.write();
    // Compared as a whole, so this fixes the order in which sections and keys are created as well
    // as their values. There is no Pass line: with no password, none is written.
    const QByteArray expected = "[Version]\r\nBuild=36\r\n"
                                "[Font]\r\nName="
        + MsGothic
        + "\r\nSize=9\r\n"
          "[User]\r\nName=\r\n"
          "[URL]\r\nHP="
        + Settings::defaultBaseUrl()
        + "\r\nT_W=member/%D/nibora/t_w.html\r\nP_W=member/%D/nibora/p_p/padock_w.html\r\n"
          "T_E=member/%D/nibora/t_e.html\r\nP_E=member/%D/nibora/p_p/padock_e.html\r\n"
          "T_L=member/%D/nibora/t_l.html\r\n"
          "[GET]\r\nW=1\r\nE=1\r\nL=1\r\n";
    QCOMPARE(f.temp.read(), expected);
}

void TestSettings::writeKeepsUnknownEntries()
{
    Fixture f;
    const QByteArray before
        = "; written by hand\r\n[Pos]\r\nLeft=10\r\n\r\n[User]\r\nName=\x83\x65\x83\x58\r\n"
          "Extra=keep me\r\n\r\n[Other]\r\nKey=\x82\xa0\r\n";
    f.temp.write(before);
    f.read();
    // The name comes back as the bytes in the file, without any conversion of the text.
    QCOMPARE(f.settings->UserName, QByteArray("\x83\x65\x83\x58"));
    f.write();
    const QByteArray after = f.temp.read();
    // A comparison of the start only, because the sections this file lacks, such as [Version] and
    // [Font], are added after the last one. All that was there before has to stay in front,
    // including the comment, the blank lines and the unknown entries.
    QVERIFY(
        after.startsWith("; written by hand\r\n[Pos]\r\nLeft=10\r\n\r\n[User]\r\nName=\x83\x65\x83\x58\r\n"
                         "Extra=keep me\r\n\r\n[Other]\r\nKey=\x82\xa0\r\n"));
}

void TestSettings::readOnlyFileRefusesTheClose()
{
    Fixture f;
    const QByteArray before = "[User]\r\nName=someone\r\n";
    f.temp.write(before);
    QVERIFY(QFile::setPermissions(f.temp.path(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    f.read();
    // Written out as try and catch because the text of the message is checked as well. QFAIL
    // leaves the test if the write does not throw.
    try {
        f.write();
        QFAIL("the write went through");
    } catch (const EError& e) {
        QCOMPARE(e.message(), f.temp.path() + QStringLiteral(" に書き込めません"));
    }
    QCOMPARE(f.temp.read(), before);

    // A path that can never be a file fails the same way.
    IniFile blocked(f.temp.dir());
    QVERIFY_THROWS_EXCEPTION(EError, blocked.writeString("User", "Name", "x"));
}

// A password in the legacy form is usable at once, and the close moves it into the store. Only
// when the store has taken it may the Pass line leave the file; otherwise the file would lose the
// only copy.
void TestSettings::legacyPasswordMigrates()
{
    if (keyringExpected())
        NIBORA_REQUIRE_SHARED_KEYRING();
    Fixture f;
    f.temp.write("[User]\r\nName=member\r\nPass=WXcHA7HcPiYBdmR7\r\n");
    f.read();
    QCOMPARE(f.settings->password(), QByteArray("secret"));
    f.write();
    if (keyringExpected()) {
        QVERIFY2(!f.temp.read().contains("Pass="), f.temp.read().constData());
        QCOMPARE(storedPassword(f.store).value_or("none"), QByteArray("secret"));
        // Replaces the file with one that has no Pass line at all, so the restarted settings can
        // get the password only from the store.
        f.temp.write("[User]\r\nName=member\r\n");
        f.restart();
        QCOMPARE(f.settings->password(), QByteArray("secret"));
    } else {
        // Nowhere safe to put it: the legacy entry stays so the password is not lost.
        QVERIFY(f.temp.read().contains("Pass=WXcHA7HcPiYBdmR7\r\n"));
        QVERIFY(!storedPassword(f.store));
        // True although password() gave the right answer above: the flag speaks of the store, not
        // of whether a password is at hand.
        QVERIFY(f.settings->passwordUnreadable());
    }
}

void TestSettings::passwordRoundTripsThroughStore()
{
    if (!keyringExpected())
        QSKIP("needs the Secret Service");
    NIBORA_REQUIRE_SHARED_KEYRING();
    Fixture f;
    f.read();
    // The result is not needed. The first use reads the store, so the change below is made to a
    // password that has already been read.
    f.settings->password();
    // Bytes outside ASCII and a colon, which all have to come back unchanged.
    f.settings->setPassword("\x83\x70\x83\x58:word");
    f.write();
    QVERIFY(!f.temp.read().contains("\x83\x70"));
    f.restart();
    QCOMPARE(f.settings->password(), QByteArray("\x83\x70\x83\x58:word"));
    // An empty password deletes the entry.
    f.settings->setPassword({});
    f.write();
    QVERIFY(!storedPassword(f.store));
}

void TestSettings::lineEndsKept_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value"); // null: the entry is deleted
    QTest::addColumn<QByteArray>("after");
    // The rule behind these rows: a line that exists keeps its own end, even none at all, and only
    // lines that are added get CR LF.
    QTest::newRow("Windows file without a final line end gets none")
        << QByteArray("[User]\r\nName=a\r\n[GET]\r\nW=1") << QByteArray("GET") << QByteArray("W")
        << QByteArray("0") << QByteArray("[User]\r\nName=a\r\n[GET]\r\nW=0");
    QTest::newRow("LF file keeps LF on the changed and the untouched lines")
        << QByteArray("[User]\nName=a\n[URL]\nHP=x\n") << QByteArray("User") << QByteArray("Name")
        << QByteArray("b") << QByteArray("[User]\nName=b\n[URL]\nHP=x\n");
    QTest::newRow("CR-only lines stay CR-only")
        << QByteArray("[User]\rName=a\r[GET]\rW=1\r") << QByteArray("User") << QByteArray("Name")
        << QByteArray("b") << QByteArray("[User]\rName=b\r[GET]\rW=1\r");
    QTest::newRow("mixed line ends each kept")
        << QByteArray("[User]\nName=a\r\n\r\n[GET]\rW=1") << QByteArray("GET") << QByteArray("W")
        << QByteArray("2") << QByteArray("[User]\nName=a\r\n\r\n[GET]\rW=2");
    // The new entry goes after the last entry of its section and before the blank line, so the gap
    // in front of [GET] stays.
    QTest::newRow("new entry in an LF section ends in CR LF")
        << QByteArray("[User]\nName=a\n\n[GET]\nW=1\n") << QByteArray("User") << QByteArray("Extra")
        << QByteArray("x") << QByteArray("[User]\nName=a\nExtra=x\r\n\n[GET]\nW=1\n");
    // The last line first gets the end it lacked. Without that the new entry would be joined to it
    // as W=1E=0.
    QTest::newRow("new entry after a last line without an end")
        << QByteArray("[GET]\r\nW=1") << QByteArray("GET") << QByteArray("E") << QByteArray("0")
        << QByteArray("[GET]\r\nW=1\r\nE=0\r\n");
    QTest::newRow("new section after a last line without an end")
        << QByteArray("[GET]\nW=1") << QByteArray("URL") << QByteArray("HP") << QByteArray("x")
        << QByteArray("[GET]\nW=1\r\n[URL]\r\nHP=x\r\n");
    QTest::newRow("deleted entry takes only its own line")
        << QByteArray("[User]\nName=a\r\nPass=abc\nX=1") << QByteArray("User") << QByteArray("Pass")
        << QByteArray() << QByteArray("[User]\nName=a\r\nX=1");
    // Only the bytes of the value are replaced. The section keeps its lower case, and the key its
    // indent and the spaces around the equals sign.
    QTest::newRow("hand-written key spelling and spacing kept")
        << QByteArray("[user]\r\n  name = a\r\n") << QByteArray("User") << QByteArray("Name")
        << QByteArray("b") << QByteArray("[user]\r\n  name = b\r\n");
}

void TestSettings::lineEndsKept()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);
    TempSettings temp;
    temp.write(before);
    const IniFile ini(temp.path());
    // The test is for null, not for empty: a row with an empty but non-null value would write an
    // empty entry instead of deleting it.
    if (value.isNull())
        ini.deleteKey(section, key);
    else
        ini.writeString(section, key, value);
    QCOMPARE(temp.read(), after);
    if (!value.isNull())
        QCOMPARE(ini.readString(section, key, "none"), value);
}

void TestSettings::fontSize_data()
{
    QTest::addColumn<QByteArray>("size");
    QTest::addColumn<int>("pixelsPerInch");
    QTest::addColumn<int>("height");
    QTest::addColumn<QByteArray>("written");
    // The height is size * dpi / 72, rounded and then made even toward zero, with the sign turned:
    // a positive size gives a negative character height. If nothing is left, the design font of 9
    // pt takes its place.
    QTest::newRow("0 is the design font, not a 1-pixel one")
        << QByteArray("0") << 96 << -12 << QByteArray("Size=9");
    QTest::newRow("1 pt rounds to no height: the design font")
        << QByteArray("1") << 96 << -12 << QByteArray("Size=9");
    QTest::newRow("-1 pt likewise") << QByteArray("-1") << 96 << -12 << QByteArray("Size=9");
    QTest::newRow("negative size is a cell height") << QByteArray("-9") << 96 << 12 << QByteArray("Size=-9");
    // 10 * 96 / 72 is 13.3, rounded to 13 and made even as 12. Written back, 12 px is 9, and the
    // minus sign stays because this is a cell height.
    QTest::newRow("odd cell height made even toward zero")
        << QByteArray("-10") << 96 << 12 << QByteArray("Size=-9");
    // 20 pt is 26.7 px, rounded to 27 and made even as 26. Back again, 26 * 72 / 96 is 19.5, which
    // rounds away from zero to 20.
    QTest::newRow("large cell height round trip") << QByteArray("-20") << 96 << 26 << QByteArray("Size=-20");
    // 9 pt is 15 px, made even as 14. Plain arithmetic back gives 8.4, so 8, and 8 pt would read
    // as 12 px at the next start. The size written is therefore one that reads as 14 again, which
    // is 9.
    QTest::newRow("9 pt at 120 dpi does not shrink at every start")
        << QByteArray("9") << 120 << -14 << QByteArray("Size=9");
    QTest::newRow("design font at 120 dpi") << QByteArray("0") << 120 << -14 << QByteArray("Size=9");
    QTest::newRow("size past any font is no valid number")
        << QByteArray("2147483647") << 96 << -12 << QByteArray("Size=9");
}

void TestSettings::fontSize()
{
    QFETCH(QByteArray, size);
    QFETCH(int, pixelsPerInch);
    QFETCH(int, height);
    QFETCH(QByteArray, written);
    Fixture f;
    f.temp.write("[Font]\r\nName=IPAGothic\r\nSize=" + size + "\r\n");
    f.read(pixelsPerInch);
    QCOMPARE(f.font.height, height);
    f.write(pixelsPerInch);
    QVERIFY2(f.temp.read().contains("\r\n" + written + "\r\n"), f.temp.read().constData());
    // A height of 0 that no row expects, so the second read cannot pass on what the first one left
    // behind.
    f.font = { MsGothic, 0 };
    f.read(pixelsPerInch);
    QCOMPARE(f.font.height, height);
}

void TestSettings::fontSizeWrittenReadsBack()
{
    // Every height a size can give, at the screens people have, is written as a size that
    // gives it again: the font never drifts from start to start.
    for (const int pixelsPerInch : { 72, 96, 120, 144, 192, 288 }) {
        for (int size = -100; size <= 100; ++size) {
            const int height = FontHeightRead(size, pixelsPerInch);
            const int written = FontSizeToWrite(height, pixelsPerInch);
            // Heights are compared, not sizes, since several sizes can share a height: at 96 dpi
            // 10 is written back as 9, and both read as -12.
            if (FontHeightRead(written, pixelsPerInch) != height)
                QFAIL(qPrintable(
                    QStringLiteral("%1 dpi: size %2 reads as %3 px, written as %4, which reads as %5 px")
                        .arg(pixelsPerInch)
                        .arg(size)
                        .arg(height)
                        .arg(written)
                        .arg(FontHeightRead(written, pixelsPerInch))));
        }
    }
}

void TestSettings::zoomSteps_data()
{
    QTest::addColumn<int>("pixelsPerInch");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("larger");
    QTest::addColumn<int>("zoomed");
    // At 96 dpi 10 points also reads as 12 px: the next step is 11 points, 14 px.
    QTest::newRow("9 pt up skips 10 pt, which reads as 12 px too") << 96 << -12 << true << -14;
    // 12 pt is exactly 16 px. The 14 px came from 11 pt, which is 14.7, rounded to 15 and made
    // even.
    QTest::newRow("14 px up") << 96 << -14 << true << -16;
    // 13 pt is 17.3 px and ends at 16 again, which would be no step at all. 14 pt is 18.7 px,
    // rounded to 19 and made even as 18.
    QTest::newRow("16 px up skips 13 pt") << 96 << -16 << true << -18;
    QTest::newRow("12 px down") << 96 << -12 << false << -10;
    QTest::newRow("14 px down to 9 pt") << 96 << -14 << false << -12;
    QTest::newRow("4 px down to 2 px") << 96 << -4 << false << -2;
    QTest::newRow("2 px is the smallest: 1 pt would read as the design font") << 96 << -2 << false << -2;
    QTest::newRow("the largest size a view shows stays")
        << 96 << FontHeightRead(1638, 96) << true << FontHeightRead(1638, 96);
    // 9 pt is 15 px made 14, and 10 pt is 16.7, rounded to 17 and made 16.
    QTest::newRow("120 dpi: 15 px made 14 steps to 16") << 120 << -14 << true << -16;
    // At 144 dpi a point is exactly 2 px, so every whole size is even already and each step moves
    // by one point.
    QTest::newRow("144 dpi: 18 px up to 20") << 144 << -18 << true << -20;
    QTest::newRow("144 dpi: 18 px down to 16") << 144 << -18 << false << -16;
}

void TestSettings::zoomSteps()
{
    QFETCH(int, pixelsPerInch);
    QFETCH(int, height);
    QFETCH(bool, larger);
    QFETCH(int, zoomed);
    QCOMPARE(FontHeightZoomed(height, larger, pixelsPerInch), zoomed);
    // Every step is a height the settings file keeps as it is.
    QCOMPARE(FontHeightRead(FontSizeToWrite(zoomed, pixelsPerInch), pixelsPerInch), zoomed);
}

void TestSettings::fullDiskKeepsTheFile_data()
{
    QTest::addColumn<bool>("tmpfs"); // else a file size limit, which needs no root
    QTest::newRow("filled tmpfs") << true;
    QTest::newRow("file size limit") << false;
}

void TestSettings::fullDiskKeepsTheFile()
{
    QFETCH(bool, tmpfs);
    SmallTmpfs disk;
    TempSettings temp;
    // Only the tmpfs row depends on the mount. The row with the size limit runs either way.
    if (tmpfs && !disk.isMounted())
        QSKIP(qPrintable(disk.skipReason()));
    const QString path = tmpfs ? disk.path() + QStringLiteral("/nibora.INI") : temp.path();
    // The 3000 bytes of padding put the limit of half the file's size at more than 1500 bytes, so
    // a write could get part of the way before it fails. The Pass line is there because the close
    // wants to move it, and a failed close must not lose it.
    const QByteArray before = "[Version]\r\nBuild=36\r\n[User]\r\nName=member\r\nPass=" + LegacySecret
        + "\r\n[URL]\r\nHP=http://127.0.0.1:1/\r\n[Other]\r\nKey=" + QByteArray(3000, 'k') + "\r\n";
    QVERIFY(writeTestFile(path, before));
    const IniFile ini(path);
    // There is no Fixture here, since the file may lie on the small disk. The entry in the store
    // is therefore removed by hand at the end.
    CredentialStore store(TempSettings::uniqueService());
    Settings settings(ini, store);
    PageTable pages;
    FontSetting font { MsGothic, -12 };
    settings.read(pages, font, 96);
    {
        // Set only in the row without the tmpfs. It ends with this scope, before the file is
        // checked and the second close is tried.
        std::optional<FileSizeLimit> limit;
        if (tmpfs)
            QVERIFY(disk.fill());
        else
            limit.emplace(before.size() / 2);
        try {
            settings.write(pages, font, 96);
            QFAIL("the close went through on a full disk");
        } catch (const EError& e) {
            QCOMPARE(e.message(), path + QStringLiteral(" に書き込めません"));
        }
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The old file has to be there in full, neither cut short nor half replaced.
    QCOMPARE(file.readAll(), before);
    file.close();

    // Room again: the next close goes through.
    if (tmpfs)
        QVERIFY(disk.unfill());
    // The same Settings object is used again, so a failed write must leave it fit for another try.
    settings.write(pages, font, 96);
    QVERIFY(ini.readString("User", "Name", {}) == "member");
    store.remove();
}

void TestSettings::unreadableFileRefusesTheClose()
{
    Fixture f;
    // Values that differ from the defaults, such as W=0. A close that took the unreadable file for
    // an empty one would replace them with defaults.
    const QByteArray before
        = "[Version]\r\nBuild=36\r\n[User]\r\nName=member\r\n[URL]\r\nHP=http://127.0.0.1:1/\r\n"
          "[GET]\r\nW=0\r\n[Pos]\r\nLeft=10\r\n";
    f.temp.write(before);
    // Root passes over permissions, so the test has to run as another user. That user gets the
    // directory as well as the file, which leaves the mode of the file as the only obstacle.
    if (::geteuid() == 0) {
        QCOMPARE(::chown(QFile::encodeName(f.temp.dir()).constData(), AsNobody::Uid, AsNobody::Gid), 0);
        QCOMPARE(::chown(QFile::encodeName(f.temp.path()).constData(), AsNobody::Uid, AsNobody::Gid), 0);
    }
    // Writable but not readable: opening the file for writing could succeed, so the refusal has to
    // come from the failed read.
    QVERIFY(QFile::setPermissions(f.temp.path(), QFileDevice::WriteOwner)); // mode 0200
    {
        AsNobody nobody;
        // Does not throw on the unreadable file. The error is due only at the close, when the
        // contents are at stake.
        f.read();
        try {
            f.write();
            QFAIL("the close went through on a file it could not read");
        } catch (const EError& e) {
            QCOMPARE(e.message(), f.temp.path() + QStringLiteral(" に書き込めません"));
        }
    }
    QVERIFY(QFile::setPermissions(f.temp.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(f.temp.read(), before);
}

void TestSettings::passwordReadWhenFirstNeeded()
{
    if (!keyringExpected())
        QSKIP("needs the Secret Service");
    NIBORA_REQUIRE_SHARED_KEYRING();
    Fixture f;
    QVERIFY(f.store.write("secret"));
    f.temp.write("[User]\r\nName=member\r\n");
    f.read();
    // Another program changes the entry after the start: the first use sees it.
    QVERIFY(f.store.write("changed"));
    QCOMPARE(f.settings->password(), QByteArray("changed"));
    QCOMPARE(f.settings->password(), QByteArray("changed"));

    // A close without any use leaves the entry as it is, whatever it became meanwhile.
    f.restart();
    QVERIFY(f.store.write("third"));
    // No password() call since the restart, so the settings have nothing to store. Writing back an
    // empty or earlier password would replace or delete "third".
    f.write();
    QCOMPARE(storedPassword(f.store).value_or("none"), QByteArray("third"));
}

// If this fails, QtTest runs none of the tests. In a run without its own keyring it returns early
// and m_keyring stays null.
void TestSettings::initTestCase()
{
    if (!privateKeyringRun())
        return;
    m_keyring = std::make_unique<PrivateKeyring>();
    if (!m_keyring->start())
        QFAIL(qPrintable(m_keyring->error()));
}

void TestSettings::keyringDown_data()
{
    QTest::addColumn<QByteArray>("prior"); // in the store before the start; empty: no entry
    QTest::addColumn<QByteArray>("legacy"); // "Pass" in the file
    QTest::addColumn<bool>("readWhileUp");
    QTest::addColumn<bool>("readWhileDown");
    QTest::addColumn<QByteArray>("changeTo"); // null: not changed
    QTest::addColumn<QByteArray>("storeAfter");
    QTest::addColumn<bool>("passKept");
    // The failed read gives an empty password, and an empty password normally deletes the entry at
    // the close. With the store back up, the settings still have to know that this one was never
    // read.
    QTest::newRow("down at the first use, up again at the close: entry kept")
        << QByteArray("secret") << QByteArray() << false << true << QByteArray() << QByteArray("secret")
        << false;
    QTest::newRow("down at the close after a read: nothing written")
        << QByteArray("secret") << QByteArray() << true << false << QByteArray() << QByteArray("secret")
        << false;
    // The new password is lost with this run. The store keeps the old one, and passwordNotStored()
    // is what reports it.
    QTest::newRow("down at the close with a changed password: entry kept")
        << QByteArray("secret") << QByteArray() << true << false << QByteArray("new") << QByteArray("secret")
        << false;
    QTest::newRow("down with a legacy entry: it stays in the file")
        << QByteArray() << LegacySecret << false << true << QByteArray() << QByteArray() << true;
    QTest::newRow("down at the close with a legacy entry never used: it stays")
        << QByteArray() << LegacySecret << false << false << QByteArray() << QByteArray() << true;
}

void TestSettings::keyringDown()
{
    if (!privateKeyringRun())
        QSKIP("run by test_settings_keyringfaults, on a Secret Service of its own");
    QFETCH(QByteArray, prior);
    QFETCH(QByteArray, legacy);
    QFETCH(bool, readWhileUp);
    QFETCH(bool, readWhileDown);
    QFETCH(QByteArray, changeTo);
    QFETCH(QByteArray, storeAfter);
    QFETCH(bool, passKept);

    Fixture f;
    // Limits how long each call waits for a daemon that is not there.
    f.store.setTimeout(2000);
    if (!prior.isEmpty())
        QVERIFY(f.store.write(prior));
    f.temp.write("[User]\r\nName=member\r\n" + (legacy.isEmpty() ? QByteArray() : "Pass=" + legacy + "\r\n"));
    f.read();
    if (readWhileUp)
        QCOMPARE(f.settings->password(), prior);
    m_keyring->stopDaemon();
    if (readWhileDown) {
        f.settings->password();
        QVERIFY(f.settings->passwordUnreadable());
        QVERIFY(!f.settings->passwordStoreError().isEmpty());
        // The legacy entry still serves the run; without one there is no password.
        QCOMPARE(f.settings->password(), legacy.isEmpty() ? QByteArray() : QByteArray("secret"));
    }
    if (!changeTo.isNull())
        f.settings->setPassword(changeTo);
    // The daemon comes back before the close in the rows that read while it was down, and after it
    // in the others. Each row thus meets the outage at one of the two points.
    if (readWhileDown)
        QVERIFY(m_keyring->startDaemon());
    f.write();
    // Needed for the check of the store below, and for the next row, which uses the same daemon.
    if (!readWhileDown)
        QVERIFY(m_keyring->startDaemon());

    // Without a legacy entry the search is for "Pass=" alone, so this also fails if a password
    // that could not be stored was put into the file instead.
    QCOMPARE(f.temp.read().contains("Pass=" + legacy), passKept);
    QCOMPARE(f.settings->passwordNotStored(), !changeTo.isNull());
    QCOMPARE(storedPassword(f.store).value_or(QByteArray()), storeAfter);
}

void TestSettings::silentStore_data()
{
    QTest::addColumn<QByteArray>("legacy");
    QTest::addColumn<bool>("readBeforeClose");
    QTest::newRow("no answer at the first use") << QByteArray() << true;
    QTest::newRow("no answer at the close that moves a legacy entry") << LegacySecret << false;
}

// A frozen daemon is a different case from a stopped one: it is still there but never answers, so
// calls end by timeout and may still be carried out later.
void TestSettings::silentStore()
{
    if (!privateKeyringRun())
        QSKIP("run by test_settings_keyringfaults, on a Secret Service of its own");
    QFETCH(QByteArray, legacy);
    QFETCH(bool, readBeforeClose);

    Fixture f;
    QVERIFY(f.store.write("secret"));
    // Shortened only after the entry is stored, so the preparation has the usual time.
    f.store.setTimeout(1000);
    f.temp.write("[User]\r\nName=member\r\n" + (legacy.isEmpty() ? QByteArray() : "Pass=" + legacy + "\r\n"));
    f.read();
    m_keyring->freezeDaemon();
    if (readBeforeClose) {
        f.settings->password();
        QVERIFY(f.settings->passwordUnreadable());
    }
    f.write();
    // In the first row the flag is still set from the failed use. In the second nothing had asked
    // for the password, so the failure comes from the close itself, which tried to move the legacy
    // entry.
    QVERIFY(f.settings->passwordUnreadable());
    QCOMPARE(f.temp.read().contains("Pass=" + legacy), !legacy.isEmpty());

    // What was asked of the frozen daemon reaches it once it wakes: nothing of it may delete.
    m_keyring->thawDaemon();
    // The daemon may first have to work through what was queued, so the short timeout no longer
    // fits.
    f.store.setTimeout(CredentialStore::DefaultTimeout);
    // This read reaches the daemon after what was queued there before, on the same connection:
    // its answer is the round trip that proves none of that deleted the entry.
    QCOMPARE(storedPassword(f.store).value_or("none"), QByteArray("secret"));
}

void TestSettings::lockedStore()
{
    if (!privateKeyringRun())
        QSKIP("run by test_settings_keyringfaults, on a Secret Service of its own");
    Fixture f;
    QVERIFY(f.store.write("secret"));
    f.store.setTimeout(2000);
    f.temp.write("[User]\r\nName=member\r\n");
    f.read();
    // Locked after read() and before the first password(), so the first use meets a locked
    // collection.
    QVERIFY(m_keyring->lockCollection());
    // There is no prompt to unlock it with: the answer is a failure, never "no entry".
    QCOMPARE(f.settings->password(), QByteArray());
    QVERIFY2(f.settings->passwordUnreadable(), qPrintable(f.settings->passwordStoreError()));
    // The read that does not wait tells the same, from the event loop.
    const auto readWithoutWaiting = [&f] {
        std::optional<CredentialStore::ReadResult> result;
        QObject context;
        f.store.readAsync(&context, [&result](const CredentialStore::ReadResult& r) { result = r; });
        const bool answeredAtOnce = result.has_value();
        QTest::qWaitFor([&result] { return result.has_value(); }, 10000);
        return answeredAtOnce ? std::nullopt : result;
    };
    const auto locked = readWithoutWaiting();
    QVERIFY(locked.has_value());
    QCOMPARE(locked->status, CredentialStore::Status::Unreachable);
    QCOMPARE(locked->error, QStringLiteral("The keyring that holds the password is locked"));
    // A close after a failed read: the empty password returned above must not reach the store as a
    // deletion. The reads after the restart of the daemon show that the entry is still there.
    f.write();
    // A start of the daemon unlocks it again, with the entry in it.
    m_keyring->stopDaemon();
    QVERIFY(m_keyring->startDaemon());
    QCOMPARE(storedPassword(f.store).value_or("none"), QByteArray("secret"));
    // The same helper on an unlocked store, so the locked answer above is known to come from the
    // lock and not from the helper.
    const auto found = readWithoutWaiting();
    QVERIFY(found.has_value());
    QCOMPARE(found->status, CredentialStore::Status::Found);
    QCOMPARE(found->password, QByteArray("secret"));
}

// Runs with a QCoreApplication, so no display is needed, yet there is an event loop for the
// asynchronous read. The moc include below is needed because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
