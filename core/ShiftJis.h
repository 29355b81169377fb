#pragma once

#include <QByteArrayView>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Byte rules for the program's texts, which stay code page 932 bytes and are compared as bytes.
namespace ShiftJis {

// A byte that starts a two-byte character together with the byte after it.
constexpr bool isLeadByte(uchar b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Bit i set where byte i of the n (at most 64) at `bytes` is in a lead byte's range; `whole` says 64
// bytes may be read there even when fewer are asked about.
inline quint64 leadRange(const uchar* bytes, int n, bool whole)
{
#ifdef __SSE2__
    if (whole) {
        // Flipping the top bit puts both ranges, 0x81-0x9F and 0xE0-0xFC, in signed order.
        const __m128i flip = _mm_set1_epi8(char(0x80));
        quint64 mask = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v
                = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k)), flip);
            const __m128i low = _mm_and_si128(
                _mm_cmpgt_epi8(v, _mm_set1_epi8(0x00)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
            const __m128i high = _mm_and_si128(
                _mm_cmpgt_epi8(v, _mm_set1_epi8(0x5F)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x7D)));
            mask |= quint64(quint16(_mm_movemask_epi8(_mm_or_si128(low, high)))) << (16 * k);
        }
        return n == 64 ? mask : mask & ((quint64(1) << n) - 1);
    }
#endif
    quint64 mask = 0;
    for (int i = 0; i < n; ++i)
        mask |= quint64(isLeadByte(bytes[i])) << i;
    return mask;
}

// Which of 64 bytes are trail bytes, given which are in a lead byte's range (bit i for byte i) and
// whether the first is the trail of a pair begun before them. A run of lead-range bytes begins at
// a character, so its bytes alternate lead and trail, and the byte after a run of odd length is a
// trail too: the runs are told apart by the parity of their first bit, found by letting an
// addition at each start on an even bit carry through its run.
constexpr quint64 trailBytes(quint64 leadRange, bool firstIsTrail)
{
    constexpr quint64 even = 0x5555555555555555;
    const quint64 carry = firstIsTrail ? 1 : 0;
    leadRange &= ~carry;
    const quint64 runStarts = leadRange & ~(leadRange << 1);
    const quint64 evenRuns = leadRange & ~(leadRange + (runStarts & even));
    const quint64 oddRuns = leadRange & ~evenRuns;
    return ((evenRuns << 1) & ~even) | ((oddRuns << 1) & even) | carry;
}

constexpr bool isAsciiLetter(uchar b)
{
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// ASCII letters to capitals; every other byte stays as it is.
constexpr uchar foldAscii(uchar b)
{
    return (b >= 'a' && b <= 'z') ? uchar(b - ('a' - 'A')) : b;
}

// Equal byte for byte once ASCII letters are folded.
constexpr bool equalsNoCase(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (foldAscii(uchar(a[i])) != foldAscii(uchar(b[i])))
            return false;
    }
    return true;
}

} // namespace ShiftJis
