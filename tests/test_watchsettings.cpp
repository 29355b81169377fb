/*
 * Checks how WatchSettings moves its values between memory and the [Watch] section of a real
 * temporary ini file. The order in each test is read(), then perhaps confirm(), then write():
 * missing or unusable entries read as defaults, and a file without the section stays untouched
 * until confirm() has been called. Round trips compare both values and bytes, and the last test
 * makes the file read-only to see the failure reach the caller.
 */
#include "core/Error.h"
#include "core/IniFile.h"
#include "core/WatchSettings.h"
#include "tests/support/TempSettings.h"

#include <QTest>

#include <sys/stat.h>

Q_DECLARE_METATYPE(WatchValues)

namespace {

// A file from before the automatic fetch existed: other sections, LF line ends, no final end.
const QByteArray OlderFile("[Version]\r\nBuild=36\r\n[URL]\nHP=http://127.0.0.1/\n[View]\r\nHighlight=1");

// Every field differs from its default, so one that is lost in writing or reading comes back as
// the default and fails the comparison. 5 is the lowest interval accepted, and the hours run past
// midnight.
WatchValues changedValues()
{
    WatchValues v;
    v.Enabled = true;
    v.IntervalMinutes = 5;
    v.From = QTime(22, 30);
    v.To = QTime(1, 15);
    v.Days = { false, true, false, true, false, false, false };
    v.Notify = false;
    return v;
}

} // namespace

class TestWatchSettings : public QObject
{
    Q_OBJECT

private slots:
    void defaultsWhenMissing();
    void read_data();
    void read();
    void untouchedUntilConfirmed_data();
    void untouchedUntilConfirmed();
    void roundTrip_data();
    void roundTrip();
    void refusedWriteTold();
};

// The file has other sections but no [Watch], so each value here comes from the defaults.
void TestWatchSettings::defaultsWhenMissing()
{
    TempSettings temp;
    temp.write(OlderFile);
    const IniFile ini(temp.path());
    WatchSettings watch(ini);
    watch.read();
    const WatchValues& v = watch.values();
    QCOMPARE(v.Enabled, false);
    QCOMPARE(v.IntervalMinutes, 10);
    QCOMPARE(v.From, QTime(9, 0));
    QCOMPARE(v.To, QTime(17, 0));
    QCOMPARE(WatchSettings::daysText(v.Days), QByteArray("1000001")); // 日 and 土
    QCOMPARE(v.Notify, true);
}

// Each row holds the lines below the [Watch] header, which read() puts in front. An entry a row
// leaves out shows its default in the expected text.
void TestWatchSettings::read_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("expected"); // Enabled Interval From To Days Notify, as written back

    const QByteArray defaults = "0 10 09:00 17:00 1000001 1";
    // Each entry differs from its default, so none can pass by being ignored; 120 is the highest
    // interval accepted.
    QTest::newRow("all set") << QByteArray(
        "Enabled=1\r\nInterval=120\r\nFrom=06:05\r\nTo=23:59\r\nDays=0111110\r\nNotify=0\r\n")
                             << QByteArray("1 120 06:05 23:59 0111110 0");
    QTest::newRow("section name in other case")
        << QByteArray("ENABLED=1\r\n") << QByteArray("1 10 09:00 17:00 1000001 1");
    // Out of range means the default, not the nearest limit: 4 gives 10 and not 5.
    QTest::newRow("interval below 5 taken as 10") << QByteArray("Interval=4\r\n") << defaults;
    QTest::newRow("interval above 120 taken as 10") << QByteArray("Interval=121\r\n") << defaults;
    QTest::newRow("interval not a number") << QByteArray("Interval=ten\r\n") << defaults;
    // A leading $ marks hexadecimal, as in Pascal: 1E is 16 + 14 = 30, which is within the limits.
    QTest::newRow("interval in hexadecimal as the file's integers may be")
        << QByteArray("Interval=$1E\r\n") << QByteArray("0 30 09:00 17:00 1000001 1");
    // Each flag falls back to its own default, Enabled to 0 and Notify to 1.
    QTest::newRow("flag other than 0 or 1") << QByteArray("Enabled=yes\r\nNotify=2\r\n") << defaults;
    QTest::newRow("hour 24") << QByteArray("From=24:00\r\n") << defaults;
    QTest::newRow("minute 60") << QByteArray("To=12:60\r\n") << defaults;
    QTest::newRow("time without two digits") << QByteArray("From=9:00\r\n") << defaults;
    // Entries are judged one by one, so the bad From gives 09:00 while To keeps its 18:30.
    QTest::newRow("one bad time leaves the other")
        << QByteArray("From=xx:yy\r\nTo=18:30\r\n") << QByteArray("0 10 09:00 18:30 1000001 1");
    // The text must have exactly seven characters; a short one is dropped as a whole, not filled
    // up.
    QTest::newRow("six days") << QByteArray("Days=100000\r\n") << defaults;
    QTest::newRow("days with another letter") << QByteArray("Days=100000x\r\n") << defaults;
    // Seven zeros are well formed and kept, unlike the malformed texts above that bring back the
    // weekend.
    QTest::newRow("no day at all is a choice")
        << QByteArray("Days=0000000\r\n") << QByteArray("0 10 09:00 17:00 0000000 1");
}

void TestWatchSettings::read()
{
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, expected);
    TempSettings temp;
    temp.write("[Watch]\r\n" + section);
    const IniFile ini(temp.path());
    WatchSettings watch(ini);
    watch.read();
    const WatchValues& v = watch.values();
    // Joins the six values into one line in the order of the expected column, so a failure shows
    // them all at once.
    const QByteArray got = QByteArray::number(int(v.Enabled)) + ' ' + QByteArray::number(v.IntervalMinutes)
        + ' ' + WatchSettings::timeText(v.From) + ' ' + WatchSettings::timeText(v.To) + ' '
        + WatchSettings::daysText(v.Days) + ' ' + QByteArray::number(int(v.Notify));
    QCOMPARE(got, expected);
}

// One file lacks a final line end and the other has no content: the two cases that decide what
// goes in front of an added section.
void TestWatchSettings::untouchedUntilConfirmed_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::newRow("file from before the automatic fetch") << OlderFile;
    QTest::newRow("empty file") << QByteArray();
}

void TestWatchSettings::untouchedUntilConfirmed()
{
    QFETCH(QByteArray, before);
    TempSettings temp;
    temp.write(before);
    const IniFile ini(temp.path());
    WatchSettings watch(ini);
    watch.read();
    // Nothing was read from a [Watch] section and nothing confirmed, so this call must leave the
    // file byte for byte as it was.
    watch.write();
    QCOMPARE(temp.read(), before);

    // Confirmed with the defaults unchanged still writes: the member chose them.
    watch.confirm(WatchValues());
    watch.write();
    const QByteArray after = temp.read();
    // The new section is added at the end; what stood before keeps its bytes, including its mixed
    // line ends.
    QVERIFY(after.startsWith(before));
    // The line break in front is expected only where the old text does not end with one: the older
    // file ends in "Highlight=1" and needs it, the empty file starts directly with the section.
    QCOMPARE(after.mid(before.size()),
        QByteArray(before.isEmpty() || before.endsWith('\n') ? "" : "\r\n")
            + "[Watch]\r\nEnabled=0\r\nInterval=10\r\nFrom=09:00\r\nTo=17:00\r\nDays=1000001\r\nNotify="
              "1\r\n");
}

void TestWatchSettings::roundTrip_data()
{
    QTest::addColumn<WatchValues>("values");
    QTest::newRow("defaults") << WatchValues();
    QTest::newRow("every value changed, hours across midnight") << changedValues();
}

void TestWatchSettings::roundTrip()
{
    QFETCH(WatchValues, values);
    TempSettings temp;
    temp.write(OlderFile);
    const IniFile ini(temp.path());
    {
        // The first object lives in a scope of its own, so the second can get the values only by
        // reading them.
        WatchSettings watch(ini);
        watch.read();
        watch.confirm(values);
        watch.write();
    }
    const QByteArray written = temp.read();
    WatchSettings next(ini);
    next.read();
    QCOMPARE(next.values(), values);
    // A section read from the file is written back as read, byte for byte.
    next.write();
    QCOMPARE(temp.read(), written);
}

void TestWatchSettings::refusedWriteTold()
{
    TempSettings temp;
    temp.write(OlderFile);
    // Takes away write permission while the file can still be read, so read() works and write() is
    // what fails.
    QVERIFY(::chmod(QFile::encodeName(temp.path()).constData(), 0444) == 0);
    const IniFile ini(temp.path());
    WatchSettings watch(ini);
    watch.read();
    // Needed for the test: without a confirmation write() would leave this file alone and nothing
    // would be refused.
    watch.confirm(changedValues());
    QVERIFY_THROWS_EXCEPTION(EError, watch.write());
    // The failed write must not have emptied or half written the file.
    QCOMPARE(temp.read(), OlderFile);
}

QTEST_GUILESS_MAIN(TestWatchSettings)
#include "test_watchsettings.moc"
