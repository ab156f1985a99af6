#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The operator password as the account store keeps it (the "Zd6g" value):
// RC6 keyed with the SHA-1 digest of a pass phrase built into the program,
// 8-bit cipher feedback over the password's Windows-1251 bytes, started from
// the encryption of a zero block, stored as Base64 text with "=" padding.
// This hides the password from a casual look; it is not a secret from anyone
// who has the program.

// The Base64 text for the password; an empty password gives empty text.
QString encipherPassword(const QString &password);

// The password back from its stored text: empty text gives an empty
// password; text that is not Base64 gives nullopt.
std::optional<QString> decipherPassword(const QString &stored);

// The built-in pass phrase (exposed for tests).
QByteArray passwordPassPhrase();
