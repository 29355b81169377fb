/*
 * Feeds arbitrary bytes to CachedPage and compares its results with slow, plain versions of the
 * same rules, aborting on any difference. The lines from cutLines are checked first, because the
 * marker search and the expected block are then built from them. No state passes from one input to
 * the next.
 */
#include "core/CachedPage.h"

#include <cstdlib>
#include <vector>

namespace {

// Lead bytes of two-byte Shift-JIS characters. The parameter is unsigned because a signed char
// would make these values negative.
bool isLead(unsigned char b)
{
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// The characters of a line as the matching rule reads them, ASCII letters folded.
std::vector<QByteArray> characters(const QByteArray& line)
{
    std::vector<QByteArray> chars;
    for (qsizetype i = 0; i < line.size();) {
        // A lead byte that ends the line counts as a character by itself. Otherwise it takes the
        // next byte whatever that is, so 0x83 followed by '<' cannot open a marker.
        const qsizetype n = isLead(uchar(line.at(i))) && i + 1 < line.size() ? 2 : 1;
        QByteArray c = line.mid(i, n);
        if (n == 1 && c.at(0) >= 'a' && c.at(0) <= 'z')
            c[0] = char(c.at(0) - 'a' + 'A');
        chars.push_back(c);
        i += n;
    }
    return chars;
}

bool slowContains(const QByteArray& line, const QByteArray& marker)
{
    const std::vector<QByteArray> text = characters(line);
    const std::vector<QByteArray> want = characters(marker);
    // Adding on the left avoids an unsigned wrap when the line is shorter than the marker.
    for (size_t at = 0; at + want.size() <= text.size(); ++at) {
        size_t k = 0;
        while (k < want.size() && text[at + k] == want[k])
            ++k;
        if (k == want.size())
            return true;
    }
    return false;
}

// Line cutting one byte at a time, as plainly as the rule reads.
QList<QByteArray> slowCut(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    QByteArray line;
    bool open = false;
    // The text ends at the first zero byte. "a\r\n\nb" gives "a", "" and "b"; a final break adds
    // no empty line.
    for (qsizetype i = 0; i < bytes.size() && bytes.at(i) != '\0'; ++i) {
        const char c = bytes.at(i);
        if (c == '\r' || c == '\n') {
            lines.append(line);
            line.clear();
            open = false;
            if (c == '\r' && i + 1 < bytes.size() && bytes.at(i + 1) == '\n')
                ++i;
        } else {
            line.append(c);
            open = true;
        }
    }
    if (open)
        lines.append(line);
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> lines = CachedPage::cutLines(bytes);
    if (lines != slowCut(bytes))
        std::abort();

    qsizetype total = 0;
    qsizetype start = -1;
    qsizetype end = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        if (line.contains('\r') || line.contains('\n') || line.contains('\0'))
            std::abort();
        total += line.size();
        const bool hasStart = CachedPage::containsMarker(line, "<PRE>");
        const bool hasEnd = CachedPage::containsMarker(line, "</PRE>");
        if (hasStart != slowContains(line, "<PRE>") || hasEnd != slowContains(line, "</PRE>"))
            std::abort();
        if (start < 0 && hasStart)
            start = i;
        // Runs after the start test, so both markers may sit on one line; an end marker before the
        // start is ignored.
        if (start >= 0 && end < 0 && hasEnd)
            end = i;
    }
    if (total > bytes.size())
        std::abort();

    const QList<QByteArray> block = CachedPage::preBlock(lines);
    const QList<QByteArray> expected
        = (start >= 0 && end >= 0) ? lines.mid(start + 1, std::max<qsizetype>(0, end - start - 1)) : lines;
    if (block != expected)
        std::abort();
    // The block cut in place in one buffer is the same block.
    const CachedPage::Block cut = CachedPage::cutBlock(bytes);
    // The joined lines have no separators, so the buffer must hold no line breaks either.
    if (cut.toLines() != expected || cut.bytes != expected.join())
        std::abort();
    return 0;
}
