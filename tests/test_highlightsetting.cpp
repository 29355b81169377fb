/*
 * Checks how the Highlight setting is read from a settings file and written back. Each data row
 * gives the file's content, the value expected on reading, the value then set and the entry
 * expected after writing. The rule behind the rows is that off adds no entry to a file that lacks
 * the key, but is written as 0 where the key exists.
 */
#include "core/CredentialStore.h"
#include "core/IniFile.h"
#include "core/PageTable.h"
#include "core/Settings.h"
#include "tests/support/TempSettings.h"

#include <QTest>

#include <optional>

class TestHighlightSetting : public QObject
{
    Q_OBJECT
private slots:
    void readAndWritten_data();
    void readAndWritten();
};

void TestHighlightSetting::readAndWritten_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("readsOn");
    QTest::addColumn<bool>("setOn");
    QTest::addColumn<QByteArray>("stored"); // [View] Highlight after the close; "<none>": no entry
    const QByteArray older("[Version]\r\nBuild=36\r\n[GET]\r\nW=1\r\n");
    QTest::newRow("older file without the key reads as off and stays without it")
        << older << false << false << QByteArray("<none>");
    QTest::newRow("turned on: written as 1") << older << false << true << QByteArray("1");
    QTest::newRow("stored 1 reads as on") << older + "[View]\r\nHighlight=1\r\n"
                                          << true << true << QByteArray("1");
    QTest::newRow("turned off after being on: written as 0") << older + "[View]\r\nHighlight=1\r\n"
                                                             << true << false << QByteArray("0");
    QTest::newRow("key in another case still read") << older + "[view]\r\nHIGHLIGHT=1\r\n"
                                                    << true << true << QByteArray("1");
    // The key exists here, so the unreadable text is replaced by 0 instead of being left alone.
    QTest::newRow("unreadable number reads as off") << older + "[View]\r\nHighlight=yes\r\n"
                                                    << false << false << QByteArray("0");
    QTest::newRow("missing file reads as off")
        << QByteArray("<none>") << false << false << QByteArray("<none>");
}

void TestHighlightSetting::readAndWritten()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, readsOn);
    QFETCH(bool, setOn);
    QFETCH(QByteArray, stored);
    TempSettings temp;
    if (file != "<none>")
        temp.write(file);
    const IniFile ini(temp.path());
    CredentialStore store(TempSettings::uniqueService());
    Settings settings(ini, store);
    PageTable pages;
    FontSetting font { QByteArray("IPAGothic"), -12 };
    settings.read(pages, font, 96);
    QCOMPARE(settings.Highlight, readsOn);
    // Set after read(), which would otherwise overwrite it.
    settings.Highlight = setOn;
    settings.write(pages, font, 96);
    // Looked up through the IniFile made before the write, so it has to see what write() stored
    // since. The optional keeps a missing entry apart from an empty one.
    const std::optional<QByteArray> value = ini.value("View", "Highlight");
    QCOMPARE(value.value_or("<none>"), stored);
    // Every other entry of an older file stays as it was.
    if (file != "<none>")
        QVERIFY(temp.read().startsWith("[Version]\r\nBuild=36\r\n[GET]\r\nW=1\r\n"));
}

QTEST_GUILESS_MAIN(TestHighlightSetting)
#include "test_highlightsetting.moc"
