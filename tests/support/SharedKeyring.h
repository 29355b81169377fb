#pragma once

#include <QString>

// The session's own Secret Service, which scripts/with-keyring gives the suite.
namespace SharedKeyring {

// Empty when a probe entry can be written, read back and removed there; otherwise why not, in
// one line. Asked once per process.
QString unavailableReason();

} // namespace SharedKeyring

// In a test function that needs the session's Secret Service: skips it, saying why in one line.
#define NIBORA_REQUIRE_SHARED_KEYRING()                                                                      \
    do {                                                                                                     \
        const QString nibora_keyringMissing = SharedKeyring::unavailableReason();                            \
        if (!nibora_keyringMissing.isEmpty())                                                                \
            QSKIP(qPrintable(nibora_keyringMissing));                                                        \
    } while (false)
