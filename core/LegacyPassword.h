#pragma once

#include <QByteArray>

// RFC 4648 Base64 with the standard alphabet. CR and LF are skipped; decoding stops at a byte
// outside the alphabet and drops a last group of fewer than four characters.
QByteArray Base64Decode(const QByteArray& text);

// The password an older version kept in the settings file: Base64 of (Base64 of the password plus
// one filler byte), encoded once more. Damaged text gives what it can and never fails.
QByteArray DecodeStoredPassword(const QByteArray& text);
