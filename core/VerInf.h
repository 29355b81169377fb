#pragma once

#include <QByteArray>
#include <QString>

#include <array>

// The version information a program of ours carries in its ELF section ".nibora.version":
// lines "<name>=<value>" naming values as a Windows version resource does
// ("\VarFileInfo\Translation", "\StringFileInfo\041103A4\FileVersion").
class TVerInf
{
public:
    // Reads the information of the file at path at once; nothing stays open afterwards.
    explicit TVerInf(const QString& path);
    // The same from the section's bytes.
    static TVerInf fromInfo(const QByteArray& info);

    // Whether version information with a translation entry was found.
    bool Valid = false;
    // Indexed as Keys; empty where the key was not found.
    std::array<QString, 10> Values;

    static constexpr std::array<const char*, 10> Keys { "CompanyName", "FileDescription", "FileVersion",
        "InternalName", "LegalCopyright", "LegalTradeMarks", "OriginalFilename", "ProductName",
        "ProductVersion", "Comments" };
    enum Index {
        CompanyName,
        FileDescription,
        FileVersion,
        InternalName,
        LegalCopyright,
        LegalTradeMarks,
        OriginalFilename,
        ProductName,
        ProductVersion,
        Comments
    };

    static constexpr const char* SectionName = ".nibora.version";
    // The named section of an ELF file, empty when the file has none or is no ELF file.
    static QByteArray elfSection(const QString& path, const QByteArray& name);

private:
    TVerInf() = default;
    void read(const QByteArray& info);
};
