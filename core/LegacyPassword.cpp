/*
 * Recovers a stored password by undoing three layers of Base64, dropping one filler byte before
 * the last. Damaged text raises no error: decoding stops at the bad group and keeps the bytes
 * already produced.
 */
#include "core/LegacyPassword.h"

namespace {

int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

QByteArray Base64Decode(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() / 4 * 3);
    char group[4];
    int filled = 0;
    for (const char c : text) {
        if (c == '\r' || c == '\n')
            continue;
        // A last group of fewer than four characters is never decoded.
        group[filled++] = c;
        if (filled < 4)
            continue;
        filled = 0;
        const int a = sextet(group[0]);
        const int b = sextet(group[1]);
        if (a < 0 || b < 0)
            break;
        // "TWFu" has the sextets 19, 22, 5, 46 and gives 77, 97, 110, "Man".
        out += char((a << 2) | (b >> 4));
        if (group[2] == '=')
            break; // one byte ends the data
        const int c2 = sextet(group[2]);
        if (c2 < 0)
            break;
        out += char(((b & 0x0F) << 4) | (c2 >> 2));
        if (group[3] == '=')
            break; // two bytes end the data
        const int d = sextet(group[3]);
        if (d < 0)
            break;
        out += char(((c2 & 0x03) << 6) | d);
    }
    return out;
}

QByteArray DecodeStoredPassword(const QByteArray& text)
{
    // Line breaks count towards this length, although Base64Decode skips them.
    if (text.isEmpty() || text.size() % 4 != 0)
        return {};
    QByteArray inner = Base64Decode(Base64Decode(text));
    // An empty result stays empty here.
    inner.chop(1); // the filler byte, whatever it is
    return Base64Decode(inner);
}
