/*
 * Tests the Chat and Phrase model without a core or reply reader: a default Chat holds nothing,
 * authorName looks an id up in the Authors lines, and samePhrase and Chat::hasPhrase decide when
 * two lines are the same. Each parameterised suite runs one fixed Authors list or one fixed Phrase
 * against every case, so a case gives only its input and the answer it expects.
 */
#include "core/chat_model.h"

#include <gtest/gtest.h>

TEST(Chat, NewChatIsEmpty)
{
    const Chat chat;
    EXPECT_EQ(chat.ChatId, 0);
    EXPECT_TRUE(chat.Authors.isEmpty());
    EXPECT_TRUE(chat.Phrases.isEmpty());
    EXPECT_EQ(chat.Window, nullptr);
    EXPECT_TRUE(chat.authorName(-1).isEmpty()); // no "System Event" line yet
    EXPECT_TRUE(chat.authorName(0).isEmpty());
}

namespace {

// One lookup: the id handed to authorName and the name expected back, where an empty string means
// no line should match.
struct AuthorCase
{
    int id;
    const char *name;
};

class AuthorName : public testing::TestWithParam<AuthorCase>
{
};

} // namespace

// The first line whose text before "=" is the id in decimal names the author.
TEST_P(AuthorName, FirstLineForTheIdWins)
{
    Chat chat;
    // The same list serves every case; id 99 has no line at all, so that case shows the empty
    // result for an unknown id.
    chat.Authors = QStringList{
        QStringLiteral("01=Leading zero"), // not id 1
        QStringLiteral("0=Anna"),
        QStringLiteral("1=Bob"),
        QStringLiteral("0=Ann"),           // later line for id 0: ignored
        QStringLiteral("-1=System Event"),
        QStringLiteral("10=Ten"),
        QStringLiteral("2"),               // no "=": names nobody
        QStringLiteral("3=a=b"),           // the name keeps its own "="
        QStringLiteral("4="),              // an empty name
        QStringLiteral(" 5=Spaced"),       // not id 5
    };
    const AuthorCase &c = GetParam();
    // The id goes into the failure message so a failing instance shows which lookup went wrong.
    EXPECT_EQ(chat.authorName(c.id), QString::fromUtf8(c.name)) << "id " << c.id;
}

INSTANTIATE_TEST_SUITE_P(Cases, AuthorName,
                         testing::Values(AuthorCase{0, "Anna"}, AuthorCase{1, "Bob"},
                                         AuthorCase{-1, "System Event"}, AuthorCase{10, "Ten"},
                                         AuthorCase{2, ""}, AuthorCase{3, "a=b"}, AuthorCase{4, ""},
                                         AuthorCase{5, ""}, AuthorCase{99, ""}));

namespace {

// Describes phrase b, which is compared with the fixed phrase a built in the test; same is the
// expected answer in both argument orders.
struct PhraseCase
{
    const char *name;
    int authorB;
    const char *timestampB;
    const char *textB;
    bool same;
};

class SamePhrase : public testing::TestWithParam<PhraseCase>
{
};

} // namespace

TEST_P(SamePhrase, TimestampAuthorAndTextMustAllMatchExactly)
{
    Phrase a;
    a.Author = 3;
    a.Timestamp = QStringLiteral("20240611123000");
    a.Text = QStringLiteral("Hello there");
    const PhraseCase &c = GetParam();
    Phrase b;
    b.Author = c.authorB;
    b.Timestamp = QString::fromUtf8(c.timestampB);
    b.Text = QString::fromUtf8(c.textB);
    // Both orders are checked, so the comparison has to be symmetric.
    EXPECT_EQ(samePhrase(a, b), c.same) << c.name;
    EXPECT_EQ(samePhrase(b, a), c.same) << c.name;
    // The chat's index of its lines answers as the comparison does.
    Chat chat;
    // make_unique copy-constructs a new Phrase from a, so the chat's index is built from an equal
    // value owned by the list, not from a itself.
    chat.Phrases.Add(std::make_unique<Phrase>(a));
    EXPECT_EQ(chat.hasPhrase(b), c.same) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SamePhrase,
    testing::Values(
        PhraseCase{"identical", 3, "20240611123000", "Hello there", true},
        PhraseCase{"one second later", 3, "20240611123001", "Hello there", false},
        PhraseCase{"same instant with milliseconds", 3, "2024061112300000", "Hello there", false},
        PhraseCase{"other author", 0, "20240611123000", "Hello there", false},
        PhraseCase{"letter case", 3, "20240611123000", "hello there", false},
        PhraseCase{"trailing blank", 3, "20240611123000", "Hello there ", false},
        PhraseCase{"other text", 3, "20240611123000", "Hello", false}));
