/*
 * Runs table rows through SjisCodec in both directions. The decoding rows also hold the codec's
 * unit count and byte lookup against the decoded text. The encoding rows expect either exact bytes
 * or no value at all, and each text that has bytes is decoded again and must come back unchanged.
 */
#include "core/SjisCodec.h"

#include <QTest>

#include <optional>

// Lets the optional travel through QVariant, which the test table's columns and QFETCH rely on.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

// The one Shift-JIS codec: what bytes read as, and which texts have bytes at all.
class TestSjisCodec : public QObject
{
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void encode_data();
    void encode();
};

void TestSjisCodec::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // The decoder behind the codec swaps these three controls and reads unreadable bytes as 0x1A.
    QTest::newRow("0x1A reads as itself, not as 0x1C") << QByteArray("a\x1a") << QStringLiteral("a\x1a");
    QTest::newRow("0x1C reads as itself, not as DEL") << QByteArray("a\x1c") << QStringLiteral("a\x1c");
    QTest::newRow("DEL reads as itself, not as 0x1A") << QByteArray("a\x7f") << QStringLiteral("a\x7f");
    // The z shows that the character after an unreadable byte is not swallowed. It is no hex
    // digit, so the literal needs no split.
    QTest::newRow("0x80 is unreadable") << QByteArray("a\x80z") << QStringLiteral("a\uFFFDz");
    QTest::newRow("0xA0 is unreadable") << QByteArray("a\xa0z") << QStringLiteral("a\uFFFDz");
    QTest::newRow("0xFD is unreadable") << QByteArray("a\xfdz") << QStringLiteral("a\uFFFDz");
    QTest::newRow("lone lead byte at the end") << QByteArray("a\x81") << QStringLiteral("a\uFFFD");
    QTest::newRow("lone lead byte before a blank keeps the blank")
        << QByteArray("a\x81 z") << QStringLiteral("a\uFFFD z");
    // Ten bytes make eight characters: 0xDB is the second half of a pair here, while 0xB2 and 0xB8
    // stand alone as katakana.
    QTest::newRow("pair, half-width katakana and backslash")
        << QByteArray("\x8b\x91\x94\xdb \xb2\xb8 \\~") << QStringLiteral("拒否 ｲｸ \\~");
}

void TestSjisCodec::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(SjisCodec::decode(bytes), text);
    // One unit per character, so offsets on screen and in the accessible text agree.
    QCOMPARE(SjisCodec::unitCount(bytes, 0, bytes.size()), text.size());
    // The position after the last character is valid too: in the row with pairs, unit 8 lies at
    // byte 10.
    QCOMPARE(SjisCodec::byteOfUnit(bytes, text.size()), bytes.size());
}

void TestSjisCodec::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QByteArray>>("bytes");
    // No value means the text cannot be encoded, which differs from the empty bytes of the last
    // row.
    const std::optional<QByteArray> none;
    QTest::newRow("ASCII") << QStringLiteral("member 01") << std::optional<QByteArray>("member 01");
    QTest::newRow("Japanese name with a full-width blank") << QStringLiteral(
        "会員　太郎") << std::optional<QByteArray>("\x89\xef\x88\xf5\x81\x40\x91\xbe\x98\x59");
    // The sound mark is a character and a byte of its own, so three units give three bytes.
    QTest::newRow("half-width katakana")
        << QStringLiteral("ﾊﾟｽ") << std::optional<QByteArray>("\xca\xdf\xbd");
    // The decoder's swap must not come back as the encoder's: 0x1A would be stored as DEL.
    QTest::newRow("controls the decoder swaps are their own bytes")
        << QStringLiteral("\x1a\x1c\x7f") << std::optional<QByteArray>("\x1a\x1c\x7f");
    // One character without a code refuses the whole text, not just that character.
    QTest::newRow("umlauts have no code, never a stand-in") << QStringLiteral("pässwörd") << none;
    QTest::newRow("yen sign has no code of its own") << QStringLiteral("\u00a5100") << none;
    QTest::newRow("replacement character has no code") << QStringLiteral("a\uFFFD") << none;
    QTest::newRow("character beyond the BMP has no code") << QStringLiteral("key\U0001F511") << none;
    // CR and LF do have byte values, so this refusal is a rule of encode and not a gap in the
    // character set.
    QTest::newRow("line end has no place in a one-line text") << QStringLiteral("a\r\nb") << none;
    QTest::newRow("empty text is empty bytes") << QString() << std::optional<QByteArray>(QByteArray());
}

void TestSjisCodec::encode()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QByteArray>, bytes);
    const std::optional<QByteArray> encoded = SjisCodec::encode(text);
    // Compared first, because a mismatch ends the test here and both optionals can then be
    // dereferenced below.
    QCOMPARE(encoded.has_value(), bytes.has_value());
    if (bytes) {
        QCOMPARE(*encoded, *bytes);
        QCOMPARE(SjisCodec::decode(*encoded), text);
    }
}

QTEST_APPLESS_MAIN(TestSjisCodec)
#include "test_sjiscodec.moc"
