#include "CredentialStore.h"
#include "Error.h"
#include "IniFile.h"
#include "PageTable.h"
#include "Settings.h"
#include "TempSettings.h"

#include <QFile>
#include <QTest>

namespace {

// "ＭＳ ゴシック" as the settings file holds it.
const QByteArray MsGothic("\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e");

bool keyringExpected()
{
    return qgetenv("NIBORA_EXPECT_KEYRING") != "0";
}

struct Fixture
{
    TempSettings temp;
    IniFile ini { temp.path() };
    CredentialStore store { TempSettings::uniqueService() };
    Settings settings { ini, store };
    PageTable pages;
    FontSetting font { MsGothic, -12 };

    ~Fixture() { store.remove(); }
    void read() { settings.read(pages, font, 96); }
    void write() { settings.write(pages, font, 96); }
};

} // namespace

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
    void legacyPasswordMigrates();
    void passwordRoundTripsThroughStore();
};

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
    QTest::newRow("decimal overflow") << QByteArray("2147483648") << -7;
    QTest::newRow("hexadecimal full pattern") << QByteArray("$FFFFFFFF") << -1;
}

void TestSettings::integers()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    TempSettings temp;
    temp.write("[GET]\r\nW=" + text + "\r\n");
    QCOMPARE(IniFile(temp.path()).readInteger("get", "w", -7), value);
}

void TestSettings::groupFlags_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("enabled");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("0 is off") << QByteArray("0") << 0 << QByteArray("W=0");
    QTest::newRow("256 keeps only the low 8 bits, off") << QByteArray("256") << 0 << QByteArray("W=0");
    QTest::newRow("2 is on and written back as 2") << QByteArray("2") << 2 << QByteArray("W=2");
    QTest::newRow("hexadecimal 0x1") << QByteArray("0x1") << 1 << QByteArray("W=1");
    QTest::newRow("invalid takes the default on") << QByteArray("yes") << 1 << QByteArray("W=1");
}

void TestSettings::groupFlags()
{
    QFETCH(QByteArray, value);
    QFETCH(int, enabled);
    QFETCH(QByteArray, written);
    Fixture f;
    f.temp.write("[GET]\r\nW=" + value + "\r\nE=0\r\n");
    f.read();
    QCOMPARE(int(f.pages[0].Enabled), enabled);
    QCOMPARE(int(f.pages[1].Enabled), enabled);
    QCOMPARE(int(f.pages[2].Enabled), 0);
    QCOMPARE(int(f.pages[3].Enabled), 0);
    QCOMPARE(int(f.pages[4].Enabled), 1);
    f.write();
    QVERIFY2(f.temp.read().contains("\r\n" + written + "\r\n"), f.temp.read().constData());
}

void TestSettings::oldBuildIgnoresTemplates()
{
    Fixture f;
    f.temp.write("[Version]\r\nBuild=35\r\n[URL]\r\nT_W=old/%D.html\r\n");
    f.read();
    QCOMPARE(f.pages[0].UrlTemplate, QByteArray("member/%D/nibora/t_w.html"));
    f.write();
    const QByteArray after = f.temp.read();
    QVERIFY(after.contains("Build=36\r\n"));
    for (const char* line : { "T_W=member/%D/nibora/t_w.html\r\n", "P_W=member/%D/nibora/p_p/padock_w.html\r\n",
             "T_E=member/%D/nibora/t_e.html\r\n", "P_E=member/%D/nibora/p_p/padock_e.html\r\n",
             "T_L=member/%D/nibora/t_l.html\r\n" })
        QVERIFY2(after.contains(line), line);

    // The next start reads them back.
    PageTable again;
    FontSetting font { MsGothic, -12 };
    f.settings.read(again, font, 96);
    QCOMPARE(again[0].UrlTemplate, QByteArray("member/%D/nibora/t_w.html"));
}

void TestSettings::build36ReadsTemplates()
{
    Fixture f;
    f.temp.write("[version]\r\nbuild=36\r\n[url]\r\nt_w=changed/%d/w.html\r\nHP=http://127.0.0.1:8080/\r\n");
    f.read();
    QCOMPARE(f.pages[0].UrlTemplate, QByteArray("changed/%d/w.html"));
    QCOMPARE(f.pages[1].UrlTemplate, QByteArray("member/%D/nibora/p_p/padock_w.html"));
    QCOMPARE(f.settings.BaseUrl, QByteArray("http://127.0.0.1:8080/"));
}

void TestSettings::fontSizeRoundsToEvenHeight()
{
    Fixture f;
    f.temp.write("[Font]\r\nName=IPAGothic\r\nSize=10\r\n");
    f.read();
    QCOMPARE(f.font.name, QByteArray("IPAGothic"));
    QCOMPARE(f.font.height, -12); // 10 pt is -13 px at 96 dpi, made even toward zero
    f.write();
    QVERIFY(f.temp.read().contains("Size=9\r\n"));
    QCOMPARE(FontHeightFromSize(9, 120), -15);
    QCOMPARE(FontSizeFromHeight(-15, 96), 11); // 11.25
    QCOMPARE(FontSizeFromHeight(-14, 96), 11); // 10.5: halves away from zero
}

void TestSettings::noFileGivesDefaultsAndCloseCreatesAll()
{
    Fixture f;
    QVERIFY(!f.temp.exists());
    f.read();
    QCOMPARE(f.settings.BaseUrl, Settings::defaultBaseUrl());
    QVERIFY(f.settings.UserName.isEmpty());
    QVERIFY(f.settings.Password.isEmpty());
    QCOMPARE(f.font.height, -12);
    for (int i = 0; i < PageTable::size(); ++i)
        QCOMPARE(int(f.pages[i].Enabled), 1);
    f.write();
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
    const QByteArray before = "; written by hand\r\n[Pos]\r\nLeft=10\r\n\r\n[User]\r\nName=\x83\x65\x83\x58\r\n"
                              "Extra=keep me\r\n\r\n[Other]\r\nKey=\x82\xa0\r\n";
    f.temp.write(before);
    f.read();
    QCOMPARE(f.settings.UserName, QByteArray("\x83\x65\x83\x58"));
    f.write();
    const QByteArray after = f.temp.read();
    QVERIFY(after.startsWith("; written by hand\r\n[Pos]\r\nLeft=10\r\n\r\n[User]\r\nName=\x83\x65\x83\x58\r\n"
                             "Extra=keep me\r\n\r\n[Other]\r\nKey=\x82\xa0\r\n"));
}

void TestSettings::readOnlyFileRefusesTheClose()
{
    Fixture f;
    const QByteArray before = "[User]\r\nName=someone\r\n";
    f.temp.write(before);
    QVERIFY(QFile::setPermissions(f.temp.path(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    f.read();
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

void TestSettings::legacyPasswordMigrates()
{
    Fixture f;
    f.temp.write("[User]\r\nName=member\r\nPass=WXpKV2FtTnRWakI0\r\n");
    f.read();
    QCOMPARE(f.settings.Password, QByteArray("secret"));
    f.write();
    if (keyringExpected()) {
        QVERIFY2(!f.temp.read().contains("Pass="), f.temp.read().constData());
        QCOMPARE(f.store.read().value_or("none"), QByteArray("secret"));
        f.temp.write("[User]\r\nName=member\r\n");
        f.settings.Password.clear();
        f.read();
        QCOMPARE(f.settings.Password, QByteArray("secret"));
    } else {
        // Nowhere safe to put it: the legacy entry stays so the password is not lost.
        QVERIFY(f.temp.read().contains("Pass=WXpKV2FtTnRWakI0\r\n"));
        QVERIFY(!f.store.read());
    }
}

void TestSettings::passwordRoundTripsThroughStore()
{
    if (!keyringExpected())
        QSKIP("needs the Secret Service");
    Fixture f;
    f.read();
    f.settings.Password = "\x83\x70\x83\x58:word";
    f.write();
    QVERIFY(!f.temp.read().contains("\x83\x70"));
    f.settings.Password.clear();
    f.read();
    QCOMPARE(f.settings.Password, QByteArray("\x83\x70\x83\x58:word"));
    // An empty password deletes the entry.
    f.settings.Password.clear();
    f.write();
    QVERIFY(!f.store.read());
}

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
