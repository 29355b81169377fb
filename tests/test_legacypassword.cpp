/*
 * Checks the two decoding steps for passwords in the old settings format with tables of input and
 * expected bytes. Base64Decode() is tested for what it keeps of irregular text,
 * DecodeStoredPassword() for whole stored values. Both take and return bytes, so no character set
 * comes into play.
 */
#include "core/LegacyPassword.h"

#include <QTest>

class TestLegacyPassword : public QObject
{
    Q_OBJECT
private slots:
    void base64_data();
    void base64();
    void stored_data();
    void stored();
};

void TestLegacyPassword::base64_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("RFC 4648 f") << QByteArray("Zg==") << QByteArray("f");
    QTest::newRow("RFC 4648 fo") << QByteArray("Zm8=") << QByteArray("fo");
    QTest::newRow("RFC 4648 foobar") << QByteArray("Zm9vYmFy") << QByteArray("foobar");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("CR LF between groups skipped") << QByteArray("Zm9v\r\nYmFy") << QByteArray("foobar");
    QTest::newRow("all bits") << QByteArray("+/+/") << QByteArray("\xfb\xff\xbf");
    // "Zm9v" is a whole group and gives "foo"; the two characters left over are dropped, although
    // they could yield another byte.
    QTest::newRow("short last group dropped") << QByteArray("Zm9vYm") << QByteArray("foo");
    QTest::newRow("byte outside alphabet stops") << QByteArray("Zm9v*mFy") << QByteArray("foo");
    QTest::newRow("padding in first places stops") << QByteArray("==Zm") << QByteArray();
    // The decoder must never read past the text it was given, even with a NUL inside it.
    QTest::newRow("embedded NUL stops") << QByteArray("Zm9v\0mFy", 8) << QByteArray("foo");
}

void TestLegacyPassword::base64()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(Base64Decode(text), bytes);
}

void TestLegacyPassword::stored_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("plain password") << QByteArray("WXcHA7HcPiYBdmR7") << QByteArray("secret");
    QTest::newRow("filler byte is whatever it is") << QByteArray("WXmTU0TgUcWUyeN0") << QByteArray("secret");
    QTest::newRow("colon inside") << QByteArray("WTBkR2VtTjZjRE5pTTBwcmVBPT0=") << QByteArray("pass:word");
    QTest::newRow("one byte") << QByteArray("V1ZFOVBYZz0=") << QByteArray("a");
    // The bytes must come back as they are, not converted to another encoding.
    QTest::newRow("Shift-JIS password") << QByteArray("WnpORFJGZEJQVDE0") << QByteArray("\x83\x70\x83\x58");
    QTest::newRow("encoded empty password") << QByteArray("ZUE9PQ==") << QByteArray();
    QTest::newRow("empty text") << QByteArray() << QByteArray();
    // The first row's text without its last character. Base64Decode() would keep the whole groups
    // before the gap; here the entire value is refused. An empty result therefore means either an
    // empty password or an unusable text.
    QTest::newRow("length not a multiple of four") << QByteArray("WXpKV2FtTnRWakI") << QByteArray();
    QTest::newRow("damaged inside") << QByteArray("!!!!!!!!") << QByteArray();
}

void TestLegacyPassword::stored()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, password);
    QCOMPARE(DecodeStoredPassword(text), password);
}

QTEST_GUILESS_MAIN(TestLegacyPassword)
#include "test_legacypassword.moc"
