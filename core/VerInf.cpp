/*
 * Pulls version strings out of a named section of a 64-bit ELF file and sorts them by key.
 * elfSection walks the section headers and returns the section's raw bytes; read splits those into
 * name and value lines, then uses the translation entry to build the full name of each wanted key.
 * A failure along the way gives an empty array, and read leaves Valid false for that.
 */
#include "core/VerInf.h"

#include <QFile>
#include <QHash>
#include <QList>

#include <elf.h>

#include <cstring>

namespace {

// A section holding more than this is no version information of ours.
constexpr qint64 MaxInfoSize = 64 * 1024;

template <typename T> bool readAt(QFile& file, qint64 offset, T& out)
{
    return offset >= 0 && offset + qint64(sizeof(T)) <= file.size() && file.seek(offset)
        && file.read(reinterpret_cast<char*>(&out), sizeof(T)) == qint64(sizeof(T));
}

QByteArray readBytes(QFile& file, qint64 offset, qint64 size)
{
    // The size is held against the file's size first, so the subtraction cannot go negative and
    // offset + size, which could overflow, is never formed.
    if (offset < 0 || size < 0 || size > file.size() || offset > file.size() - size || !file.seek(offset))
        return {};
    QByteArray bytes = file.read(size);
    return bytes.size() == size ? bytes : QByteArray();
}

} // namespace

QByteArray TVerInf::elfSection(const QString& path, const QByteArray& name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Elf64_Ehdr header;
    // The entry size must match because sectionHeader steps through the table by
    // sizeof(Elf64_Shdr).
    if (!readAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0
        || header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)
        || header.e_shstrndx >= header.e_shnum)
        return {};
    const auto sectionHeader = [&](int index, Elf64_Shdr& out) {
        return readAt(file, qint64(header.e_shoff) + qint64(index) * qint64(sizeof(Elf64_Shdr)), out);
    };
    Elf64_Shdr names;
    if (!sectionHeader(header.e_shstrndx, names) || names.sh_size > quint64(MaxInfoSize))
        return {};
    const QByteArray table = readBytes(file, qint64(names.sh_offset), qint64(names.sh_size));
    for (int i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        if (!sectionHeader(i, section))
            return {};
        // sh_name is an offset into the name table; past its end there is no name to compare. A
        // SHT_NOBITS section has no bytes in the file.
        if (section.sh_name >= quint64(table.size()) || section.sh_type == SHT_NOBITS)
            continue;
        if (QByteArray(table.constData() + section.sh_name) != name)
            continue;
        if (section.sh_size > quint64(MaxInfoSize))
            return {};
        return readBytes(file, qint64(section.sh_offset), qint64(section.sh_size));
    }
    return {};
}

TVerInf::TVerInf(const QString& path)
{
    read(elfSection(path, SectionName));
}

TVerInf TVerInf::fromInfo(const QByteArray& info)
{
    TVerInf v;
    v.read(info);
    return v;
}

void TVerInf::read(const QByteArray& info)
{
    // A value ends at its line's end or at the first zero byte.
    QHash<QByteArray, QByteArray> values;
    for (const QByteArray& line : info.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        QByteArray value = line.mid(eq + 1);
        if (const qsizetype nul = value.indexOf('\0'); nul >= 0)
            value.truncate(nul);
        if (value.endsWith('\r'))
            value.chop(1);
        // A name that comes twice keeps its last value.
        values.insert(line.left(eq), value);
    }
    // The first entry of the translation list: code page digits, then language digits.
    const QByteArray translation = values.value("\\VarFileInfo\\Translation").split(',').first().trimmed();
    if (translation.isEmpty())
        return;
    // A lost leading zero is put back before the halves are swapped: "3a40411" becomes "03A40411",
    // and the pair is "041103A4".
    const QByteArray entry = translation.toUpper().rightJustified(8, '0');
    const QByteArray pair = entry.right(4) + entry.left(4);
    for (int i = 0; i < int(Keys.size()); ++i)
        Values[i] = QString::fromUtf8(values.value("\\StringFileInfo\\" + pair + '\\' + Keys[i]));
    // The translation entry alone decides this; each of the Values may still be empty.
    Valid = true;
}
