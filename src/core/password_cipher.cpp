#include "password_cipher.h"

#include "platform/codec.h"
#include "platform/rc6.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>

namespace {

const char PassPhrase[] = "Uh3bSiaB9pgXwDr0xGj0nYgFf1wQEsc6lSePs0rRr0StSxVz9OzYeTh4Qpa";

enum class Direction { Encipher, Decipher };

// 8-bit cipher feedback, in place. The cipher is set up afresh from the pass
// phrase each time, and every piece of key material and of the shift
// register is wiped before returning.
void runCfb8(QByteArray &data, Direction direction)
{
    QByteArray key = QCryptographicHash::hash(QByteArrayView(PassPhrase, sizeof PassPhrase - 1),
                                              QCryptographicHash::Sha1);
    Rc6 cipher;
    cipher.setKey(key);
    wipeBytes(key.data(), std::size_t(key.size()));

    quint8 shiftRegister[Rc6::BlockSize] = {};
    quint8 keyStream[Rc6::BlockSize];
    cipher.encryptBlock(shiftRegister, shiftRegister); // the initial vector

    for (qsizetype i = 0; i < data.size(); ++i) {
        cipher.encryptBlock(shiftRegister, keyStream);
        const quint8 in = quint8(data[i]);
        const quint8 out = in ^ keyStream[0];
        const quint8 cipherByte = direction == Direction::Encipher ? out : in;
        std::copy(shiftRegister + 1, shiftRegister + Rc6::BlockSize, shiftRegister);
        shiftRegister[Rc6::BlockSize - 1] = cipherByte;
        data[i] = char(out);
    }

    wipeBytes(shiftRegister, sizeof shiftRegister);
    wipeBytes(keyStream, sizeof keyStream);
    cipher.wipe();
}

} // namespace

QByteArray passwordPassPhrase()
{
    return QByteArray(PassPhrase, sizeof PassPhrase - 1);
}

QString encipherPassword(const QString &password)
{
    QByteArray bytes = Codec::toLocal8(password);
    runCfb8(bytes, Direction::Encipher);
    const QString stored = QString::fromLatin1(bytes.toBase64());
    wipeBytes(bytes.data(), std::size_t(bytes.size()));
    return stored;
}

std::optional<QString> decipherPassword(const QString &stored)
{
    // Stored text is always padded to whole groups of four ASCII characters.
    if (stored.size() % 4 != 0)
        return std::nullopt;
    for (QChar ch : stored) {
        if (ch.unicode() > 0x7f)
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(stored.toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QByteArray bytes = std::move(*decoded);
    runCfb8(bytes, Direction::Decipher);
    QString password = Codec::fromLocal8(bytes);
    wipeBytes(bytes.data(), std::size_t(bytes.size()));
    return password;
}
