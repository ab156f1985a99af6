// The password cipher's decoder of a stored value (the account store's text,
// which anyone who can write the settings file controls). The input is the
// stored text (UTF-8). A value that deciphers enciphers back to a value that
// deciphers to the same password.

#include "fuzz_support.h"

#include "core/password_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString stored = QString::fromUtf8(inputBytes(data, size));
    const std::optional<QString> password = decipherPassword(stored);
    if (stored.isEmpty())
        fuzzCheck(password.has_value() && password->isEmpty(), "empty text is not the empty password");
    if (!password)
        return 0;
    const QString again = encipherPassword(*password);
    fuzzCheck(decipherPassword(again) == password, "a password does not survive enciphering", stored);
    fuzzCheck(again.size() % 4 == 0, "stored text is not in groups of four");
    return 0;
}
