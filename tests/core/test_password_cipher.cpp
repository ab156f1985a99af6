#include "core/password_cipher.h"

#include "platform/codec.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace {

TEST(PasswordCipher, PassPhraseIsTheBuiltInOne)
{
    const QByteArray phrase = passwordPassPhrase();
    EXPECT_EQ(phrase.size(), 59);
    for (char ch : phrase)
        EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'));
}

class PasswordRoundTrip : public ::testing::TestWithParam<QString>
{
};

TEST_P(PasswordRoundTrip, DeciphersToThePassword)
{
    const QString password = GetParam();
    const QString stored = encipherPassword(password);

    // As many enciphered bytes as the password has, in padded Base64.
    const QByteArray raw = QByteArray::fromBase64(stored.toLatin1());
    EXPECT_EQ(raw.size(), Codec::toLocal8(password).size());
    EXPECT_EQ(stored.size(), (raw.size() + 2) / 3 * 4);
    if (!password.isEmpty())
        EXPECT_NE(raw, Codec::toLocal8(password));

    const std::optional<QString> back = decipherPassword(stored);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, password);

    // The cipher starts afresh each time: the same password, the same text.
    EXPECT_EQ(encipherPassword(password), stored);
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, PasswordRoundTrip,
    ::testing::Values(QString(), QStringLiteral("a"), QStringLiteral("secret"),
                      QStringLiteral("p@ss word 12345!"), QStringLiteral("пароль"),
                      QStringLiteral("Смешанный mixed ёЁ №"), QString(300, QLatin1Char('x')),
                      QString(64, QChar(0x0416)))); // Cyrillic capital Zhe

TEST(PasswordCipher, EmptyPasswordIsStoredAsEmptyText)
{
    EXPECT_EQ(encipherPassword(QString()), QString());
    EXPECT_EQ(decipherPassword(QString()), std::optional<QString>(QString()));
}

TEST(PasswordCipher, FeedbackCarriesEarlierBytes)
{
    // In cipher feedback a changed byte changes what follows it, so passwords
    // with the same tail do not share the tail's ciphertext.
    const QByteArray a = QByteArray::fromBase64(encipherPassword(QStringLiteral("Xsame")).toLatin1());
    const QByteArray b = QByteArray::fromBase64(encipherPassword(QStringLiteral("Ysame")).toLatin1());
    ASSERT_EQ(a.size(), 5);
    ASSERT_EQ(b.size(), 5);
    EXPECT_NE(a.mid(1), b.mid(1));
    // ...and the first byte depends only on the initial vector.
    EXPECT_EQ(quint8(a[0]) ^ quint8('X'), quint8(b[0]) ^ quint8('Y'));
}

TEST(PasswordCipher, KnownAnswers)
{
    // Computed once with this program's RC6 (which is checked against the
    // cipher's published vectors) and cross-checked with a separate
    // implementation of RC6 and CFB-8 written for the purpose. A change of
    // key, initial vector, feedback or encoding shows here.
    EXPECT_EQ(encipherPassword(QStringLiteral("secret")), QStringLiteral("iznvgsF2"));
    EXPECT_EQ(encipherPassword(QStringLiteral("пароль")), QStringLiteral("FwdnUulw"));
    EXPECT_EQ(decipherPassword(QStringLiteral("iznvgsF2")), QStringLiteral("secret"));
}

TEST(PasswordCipher, RejectsTextThatIsNotBase64)
{
    const QString valid = encipherPassword(QStringLiteral("secret"));
    const QString invalid[] = {
        QStringLiteral("!!!!"),
        QStringLiteral("abc*"),
        QStringLiteral("YWJj ZA=="),
        QStringLiteral("YWJjZA==\n"),
        valid + QLatin1Char('#'),
        QStringLiteral("YW=j"),
        QStringLiteral("YWJjZA="),
        QStringLiteral("YWJjZA==YQ=="),
        // Unpadded or truncated groups: what is stored is always padded.
        QStringLiteral("YWI"),
        QStringLiteral("Y"),
        QStringLiteral("пароль"),
        QStringLiteral("YWJ\u00e9"),
    };
    for (const QString &text : invalid)
        EXPECT_FALSE(decipherPassword(text).has_value()) << text.toStdString();
}

} // namespace
