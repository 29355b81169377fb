// Arbitrary bytes as a settings file, and as a legacy password entry.
#include "core/IniFile.h"
#include "core/LegacyPassword.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const char* section : { "Font", "User", "URL", "GET", "Version" }) {
        for (const char* key : { "Name", "Size", "Pass", "HP", "T_W", "W", "Build" }) {
            const auto value = IniFile::valueIn(content, section, key);
            if (value && value->size() > IniFile::MaxValueLength)
                std::abort();
            if (value)
                IniFile::parseInteger(*value);
        }
    }
    // A change keeps the value it wrote readable, whatever surrounded it.
    const QByteArray written = IniFile::changed(content, "User", "Name", "member");
    if (IniFile::valueIn(written, "User", "Name") != QByteArray("member"))
        std::abort();
    IniFile::changed(content, "User", "Pass", std::nullopt);

    // Deleting what is not there gives back every byte as it was, line ends included.
    if (!IniFile::valueIn(content, "Nibora", "Absent")
        && IniFile::changed(content, "Nibora", "Absent", std::nullopt) != content)
        std::abort();

    Base64Decode(content);
    DecodeStoredPassword(content);
    return 0;
}
