// Reading the chat elements of poll replies: the chat counted once, the
// accepted invitation, authors, lines stored in the history and announced
// once, the chat window opened minimised and blinking, the character set,
// the typing state, the visitor's details, the chat link in the history,
// the window's reports back to the core, and the double-click's window.
// Most replies are fed to the core directly; the last tests poll the
// simulated service.
#include "fake_console_view.h"
#include "common/fake_chat_window.h"

#include "common/core_fixture.h"
#include "common/sim_fixture.h"

#include "core/console_core.h"
#include "core/reply_reader.h"
#include "core/text_utils.h"
#include "platform/account_store.h"
#include "platform/clock.h"

#include "simservice/sim_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// ---- building replies

QByteArray xmlEscaped(QByteArray text)
{
    // The ampersand is replaced first; if it came later it would turn the ampersands of &lt; and
    // &gt; into &amp;lt; and &amp;gt;.
    text.replace('&', "&amp;");
    text.replace('<', "&lt;");
    text.replace('>', "&gt;");
    return text;
}

// Escapes only the text; the tag name is used as given, and the other builders join their children
// raw, so nesting goes through them and not through el.
QByteArray el(const char *name, const QByteArray &text)
{
    return '<' + QByteArray(name) + '>' + xmlEscaped(text) + "</" + QByteArray(name) + '>';
}

QByteArray author(const QByteArray &id, const QByteArray &name)
{
    return "<author>" + el("id", id) + el("name", name) + "</author>";
}

QByteArray authors(const QByteArray &authorElements)
{
    return "<authors>" + authorElements + "</authors>";
}

// The timestamp is passed through as text, so tests can use any string the reader is meant to
// compare.
QByteArray phrase(const QByteArray &authorId, const QByteArray &ts, const QByteArray &text)
{
    return "<phrase>" + el("author", authorId) + el("ts", ts) + el("text", text) + "</phrase>";
}

QByteArray phrases(const QByteArray &phraseElements)
{
    return "<phrases>" + phraseElements + "</phrases>";
}

QByteArray chat(const QByteArray &children)
{
    return "<chat>" + children + "</chat>";
}

// A visitor who started at 08:59 service time, with its chat element.
QByteArray visitor(const QByteArray &id, const QByteArray &children = {})
{
    return "<sn>" + id + el("sid", id) + el("ip", "10.0.0.1") + el("ts", "20261212085900") + children + "</sn>";
}

// A reply at 09:00 service time (the operator's clock is two hours ahead).
QByteArray bql(const QByteArray &sessions, const QByteArray &head = {})
{
    return "<bql>" + el("ts", "20261212090000") + head + "<ss>" + sessions + "</ss></bql>";
}

// The usual chat of visitor "v": Ann (0) with operator Oleg (5), chat id 7.
const QByteArray AnnAndOleg = authors(author("0", "Ann") + author("5", "Oleg"));

// more goes between the id and the phrases, so extra elements such as ch or ut are read after the
// id and before any line.
QByteArray annChat(const QByteArray &phraseElements = {}, const QByteArray &more = {})
{
    return chat(AnnAndOleg + el("name", "Ann") + el("id", "7") + more + phrases(phraseElements));
}

// An operator-clock time on the day the replies use; with the two-hour lead, at(11, 0) matches the
// reply's 09:00.
DateTime at(int hour, int minute, int second = 0)
{
    return DateTime::fromDateAndTime(QDate(2026, 12, 12), QTime(hour, minute, second));
}

// One chatsTable row as the tests compare it; the defaulted == lets a whole QList<ChatRow> be
// checked with one EXPECT_EQ.
struct ChatRow
{
    qint64 chatId;
    QString author; // URL-decoded
    QString phrase; // URL-decoded
    QString timestamp;

    bool operator==(const ChatRow &) const = default;
};

// gtest finds this by argument-dependent lookup, so a failed comparison prints rows field by field
// instead of as raw bytes.
void PrintTo(const ChatRow &row, std::ostream *os)
{
    *os << "{" << row.chatId << ", " << row.author.toStdString() << ", " << row.phrase.toStdString() << ", "
        << row.timestamp.toStdString() << "}";
}

QList<ChatRow> chatRows(HistoryDatabase &database)
{
    // Ordering by rowid returns rows in insertion order, which the expected lists rely on.
    const QueryResult rows = database.query(QStringLiteral("SELECT * FROM chatsTable ORDER BY rowid"));
    QList<ChatRow> result;
    for (int i = 0; i < rows.rowCount(); ++i) {
        result.append({rows.integer(i, u"chatid"), UrlDecode(rows.text(i, u"author")),
                       UrlDecode(rows.text(i, u"phrase")), rows.text(i, u"phrasetimestamp")});
    }
    return result;
}

// A ".chr" file: its display name line, then the tables (unread here).
void writeCharSetFile(const QString &folder, const QString &fileName, const QByteArray &displayName)
{
    // mkpath also succeeds when the folder already exists, so several files can be written into
    // one folder.
    ASSERT_TRUE(QDir().mkpath(folder));
    // The CRLF ends the display-name line.
    writeFile(QDir(folder).filePath(fileName), displayName + "\r\n");
}

// ---- the fixture

class ChatReaderTest : public ::testing::Test
{
protected:
    // The core is not created here: each test calls createCore itself, after writing any files the
    // core reads at start, such as charset files.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_account = std::make_unique<AccountStore>(m_dir.filePath(QStringLiteral("account.conf")));
        // 11:00 on the operator clock, two hours ahead of the replies' 09:00.
        m_clock.set(at(11, 0));
    }

    void TearDown() override { m_core.reset(); }

    void createCore() { createFormedCore(m_core, m_dir.path(), {}, *m_account, m_clock, m_view, m_sounds); }

    // Returns processReply's result; the tests expect false only when the session-end check stops
    // a reply.
    bool apply(const QByteArray &xml) { return m_core->processReply(xml); }

    // Looked up on every call, not cached, because a reply can remove the session, after which
    // this returns null.
    Session *session(const char *id = "v") const { return m_core->findSession(QString::fromLatin1(id)); }
    // Null when the session is missing or has no chat yet.
    Chat *chatOf(const char *id = "v") const
    {
        Session *s = session(id);
        return s ? s->Chat.get() : nullptr;
    }
    // SessionChats is the counter the tests use to check that a chat is counted once.
    qint64 chatsCounted() const { return m_core->statistic().SessionChats; }

    // The new-message sound on, with a real file.
    void newMessageSoundOn()
    {
        Settings &s = m_core->settings();
        s.SoundsOn = true;
        s.UserLeftPlay = true; // the new-message switch
        s.NewMessageSound = m_dir.filePath(QStringLiteral("message.wav"));
        // A file with content is written because a missing file gives the new-user sound instead,
        // as the MissingFileGivesNewUser sound case shows.
        writeFile(s.NewMessageSound, "RIFF");
    }
    // Only OnNewMessage plays are counted, so other sounds in the same log leave the count alone.
    int newMessageSounds() const
    {
        int n = 0;
        for (const auto &played : m_sounds.played)
            n += played.first == SoundPlayer::OnNewMessage;
        return n;
    }

    FakeChatWindow *window(int i = 0) const
    {
        // Returns null past the end, so a test can ask for a window that was never opened; index 0
        // is the first window opened.
        return i < int(m_view.chatWindows.size()) ? m_view.chatWindows[std::size_t(i)].get() : nullptr;
    }

    QString charsetsDir() const { return QDir(m_dir.path()).filePath(QStringLiteral("charsets")); }

    QTemporaryDir m_dir;
    std::unique_ptr<AccountStore> m_account;
    ManualClock m_clock;
    FakeConsoleView m_view;
    FakeSoundPlayer m_sounds;
    std::unique_ptr<ConsoleCore> m_core;
};

} // namespace

// ------------------------------------------------------- a chat's first lines

TEST_F(ChatReaderTest, OwnRequestCountsOneChatAndOpensTheWindowAtTheFirstLine)
{
    createCore();
    newMessageSoundOn();
    // The operator's own request: a chat element with an id but no lines and no invitation.
    ASSERT_TRUE(apply(bql(visitor("v", annChat()))));

    Chat *c = chatOf();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(chatsCounted(), 1);
    EXPECT_EQ(m_core->statistic().TodayChats, 1);
    EXPECT_EQ(m_core->statistic().TotalChats, 1);
    EXPECT_EQ(c->ChatId, 7);
    EXPECT_EQ(c->VisitorName, QStringLiteral("Ann"));
    EXPECT_TRUE(c->Phrases.isEmpty()) << "no system line without an invitation";
    EXPECT_TRUE(m_view.chatWindows.empty()) << "no window before the first line";
    EXPECT_EQ(newMessageSounds(), 0);

    // The same chat now with its first line: the chat is not counted again, and the line opens the
    // window.
    ASSERT_TRUE(apply(bql(visitor("v", annChat(phrase("0", "20261212090005", "Hello?"))))));
    EXPECT_EQ(chatsCounted(), 1) << "a chat is counted once";
    ASSERT_EQ(c->Phrases.count(), 1);
    EXPECT_EQ(c->Phrases.at(0)->Author, 0);
    EXPECT_EQ(c->Phrases.at(0)->Timestamp, QStringLiteral("20261212090005"));
    EXPECT_EQ(c->Phrases.at(0)->Text, QStringLiteral("Hello?"));

    ASSERT_EQ(m_view.chatWindows.size(), 1u);
    FakeChatWindow *w = window();
    EXPECT_EQ(c->Window, w);
    EXPECT_EQ(w->sessionId, QStringLiteral("v"));
    // Index 0 because no ch element has been read for this session.
    EXPECT_EQ(w->charSetIndex, 0);
    EXPECT_EQ(w->caption, QStringLiteral("Ann")) << "the name the authors give for 0";
    // Opened minimised and not in front, blinking once for its one line.
    EXPECT_EQ(w->shownMinimized, 1);
    EXPECT_EQ(w->shownInFront, 0);
    EXPECT_EQ(w->blinks, 1);
    // The text box is enabled once, for a chat that is live.
    EXPECT_EQ(w->textBoxEnabled, QList<bool>{true});
    EXPECT_GE(w->updates, 1);
    EXPECT_EQ(newMessageSounds(), 1);
    // The row is stored under chat id 7 with the author's name from the authors list, not the
    // author id.
    EXPECT_EQ(chatRows(m_core->database()),
              (QList<ChatRow>{{7, QStringLiteral("Ann"), QStringLiteral("Hello?"), QStringLiteral("20261212090005")}}));
}

TEST_F(ChatReaderTest, LinesComeOnceWhateverTheRepliesRepeat)
{
    createCore();
    newMessageSoundOn();
    const QByteArray hello = phrase("0", "20261212090005", "Hello");
    ASSERT_TRUE(apply(bql(visitor("v", annChat(hello)))));
    ASSERT_EQ(m_view.chatWindows.size(), 1u);
    FakeChatWindow *w = window();

    // The same line again: no row, line, sound or blink.
    ASSERT_TRUE(apply(bql(visitor("v", annChat(hello)))));
    EXPECT_EQ(chatOf()->Phrases.count(), 1);
    EXPECT_EQ(chatRows(m_core->database()).size(), 1);
    EXPECT_EQ(newMessageSounds(), 1);
    EXPECT_EQ(w->blinks, 1);

    // Same moment and author, another text; then the same text in other case.
    ASSERT_TRUE(apply(bql(visitor("v", annChat(hello + phrase("0", "20261212090005", "Hello again"))))));
    // A text that differs only in letter case also counts as new.
    ASSERT_TRUE(apply(bql(visitor("v", annChat(hello + phrase("0", "20261212090005", "hello"))))));
    ASSERT_EQ(chatOf()->Phrases.count(), 3);
    EXPECT_EQ(chatOf()->Phrases.at(1)->Text, QStringLiteral("Hello again"));
    EXPECT_EQ(chatOf()->Phrases.at(2)->Text, QStringLiteral("hello"));
    EXPECT_EQ(chatRows(m_core->database()).size(), 3);
    // One sound and one blink per new line: one from the first reply plus two here gives three.
    EXPECT_EQ(newMessageSounds(), 3);
    EXPECT_EQ(w->blinks, 3);
    EXPECT_EQ(m_view.chatWindows.size(), 1u) << "one window for the chat";
}

TEST_F(ChatReaderTest, HistoryAndMemoryAreCheckedEachOnItsOwn)
{
    createCore();
    newMessageSoundOn();
    // The chat with id 7 is created first so the lines below have a chat to go into.
    ASSERT_TRUE(apply(bql(visitor("v", annChat()))));
    // The operator's own line, added by the send path with the service's
    // timestamp, is in memory but not yet in the history.
    auto own = std::make_unique<Phrase>();
    own->Author = 5;
    own->Timestamp = QStringLiteral("20261212090010");
    own->Text = QStringLiteral("How can I help?");
    chatOf()->Phrases.Add(std::move(own));
    // A line already in the history (an earlier run) but not in memory.
    m_core->database().recordPhrase(7, UrlEncode(u"Ann"), UrlEncode(u"Hi"), QStringLiteral("20261212090001"));

    // Memory and history are checked each on its own: the history row decides whether a line is
    // stored, the in-memory list whether it is added and announced.
    ASSERT_TRUE(apply(bql(visitor("v", annChat(phrase("0", "20261212090001", "Hi")
                                                + phrase("5", "20261212090010", "How can I help?"))))));
    // The Hi row is the one written above; the reply stores only the operator's line, under Oleg,
    // the name for author 5.
    EXPECT_EQ(chatRows(m_core->database()),
              (QList<ChatRow>{{7, QStringLiteral("Ann"), QStringLiteral("Hi"), QStringLiteral("20261212090001")},
                              {7, QStringLiteral("Oleg"), QStringLiteral("How can I help?"),
                               QStringLiteral("20261212090010")}}));
    ASSERT_EQ(chatOf()->Phrases.count(), 2);
    EXPECT_EQ(chatOf()->Phrases.at(1)->Text, QStringLiteral("Hi")) << "announced although the history had it";
    // One sound, for Hi only.
    EXPECT_EQ(newMessageSounds(), 1);
    ASSERT_EQ(m_view.chatWindows.size(), 1u);
    EXPECT_EQ(window()->blinks, 1) << "the operator's own line is not announced again";
}

TEST_F(ChatReaderTest, AnActiveWindowDoesNotBlinkAndAClosedOneIsOpenedAgain)
{
    createCore();
    ASSERT_TRUE(apply(bql(visitor("v", annChat(phrase("0", "20261212090001", "one"))))));
    ASSERT_EQ(m_view.chatWindows.size(), 1u);
    FakeChatWindow *first = window();
    // Marking the fake window active makes the next line skip the blink.
    first->active = true;
    ASSERT_TRUE(apply(bql(visitor("v", annChat(phrase("0", "20261212090002", "two"))))));
    EXPECT_EQ(first->blinks, 1) << "only the first line, while the window was not active";
    // The text box is enabled again for each new line, whether or not the window is active.
    EXPECT_EQ(first->textBoxEnabled, (QList<bool>{true, true}));

    // The operator closes the window: the next line opens a new one, which
    // does not take the old window's place when that one reports late.
    m_core->forgetChatWindow(u"v", first);
    EXPECT_EQ(chatOf()->Window, nullptr);
    ASSERT_TRUE(apply(bql(visitor("v", annChat(phrase("0", "20261212090003", "three"))))));
    ASSERT_EQ(m_view.chatWindows.size(), 2u);
    FakeChatWindow *second = window(1);
    EXPECT_EQ(chatOf()->Window, second);
    EXPECT_EQ(second->shownMinimized, 1);
    EXPECT_EQ(second->blinks, 1);
    m_core->forgetChatWindow(u"v", first);
    EXPECT_EQ(chatOf()->Window, second) << "a stale window clears nothing";
}

// ------------------------------------------------------- an accepted invitation

TEST_F(ChatReaderTest, InvitedVisitorAcceptsOnce)
{
    createCore();
    // The visitor first appears without a chat.
    ASSERT_TRUE(apply(bql(visitor("v"))));
    // Twenty seconds later on the operator clock; the acceptance line takes this moment in service
    // time.
    m_clock.set(at(11, 0, 20));
    // The invitation: the session is marked, its chat counted, and its
    // window waits with the text box disabled.
    Session *s = session();
    s->Invited = true;
    // ensureChat creates and counts the chat, then openChatWindow gives it a window.
    m_core->ensureChat(*s);
    m_core->openChatWindow(*s);
    ASSERT_EQ(m_view.chatWindows.size(), 1u);
    FakeChatWindow *w = window();
    w->setTextBoxEnabled(false);
    ASSERT_EQ(chatsCounted(), 1);

    // The chat element with an id marks the acceptance: a system line with author -1 is added to
    // memory only, and the waiting window's text box is enabled.
    ASSERT_TRUE(apply(bql(visitor("v", annChat()))));
    Chat *c = chatOf();
    ASSERT_EQ(c->Phrases.count(), 1);
    EXPECT_EQ(c->Phrases.at(0)->Author, -1);
    EXPECT_EQ(c->Phrases.at(0)->Text, QStringLiteral(">>> Visitor has accepted a chat"));
    // 11:00:20 on the operator clock less the two-hour lead gives 09:00:20.
    EXPECT_EQ(c->Phrases.at(0)->Timestamp, QStringLiteral("20261212090020")) << "now, in service time";
    EXPECT_EQ(c->authorName(-1), QStringLiteral("System Event"));
    EXPECT_EQ(w->textBoxEnabled, (QList<bool>{false, true}));
    EXPECT_EQ(m_view.chatWindows.size(), 1u) << "the invitation's window is used";
    EXPECT_EQ(chatsCounted(), 1) << "the invitation counted the chat";
    EXPECT_TRUE(chatRows(m_core->database()).isEmpty()) << "the system line is not stored";

    // Once the chat has its id, Invited alone adds no second system line.
    ASSERT_TRUE(apply(bql(visitor("v", annChat(phrase("0", "20261212090030", "Yes?"))))));
    ASSERT_EQ(c->Phrases.count(), 2) << "no second system line once the chat has its id";
    EXPECT_EQ(c->Authors.count(QStringLiteral("-1=System Event")), 1);
}

TEST_F(ChatReaderTest, InvitedVisitorWithoutWindowGetsAMinimisedOne)
{
    createCore();
    ASSERT_TRUE(apply(bql(visitor("v"))));
    session()->Invited = true;
    // An index set on the session before any window exists is handed to the window when it opens.
    session()->CharSetIndex = 3;
    // The chat is made without opening a window, so the acceptance finds none.
    m_core->ensureChat(*session());

    ASSERT_TRUE(apply(bql(visitor("v", annChat()))));
    ASSERT_EQ(m_view.chatWindows.size(), 1u);
    EXPECT_EQ(chatOf()->Window, window());
    EXPECT_EQ(window()->charSetIndex, 3);
    EXPECT_EQ(window()->shownMinimized, 1);
    EXPECT_EQ(window()->textBoxEnabled, QList<bool>{true});
    EXPECT_EQ(window()->blinks, 0) << "the acceptance line does not blink";
    EXPECT_EQ(chatOf()->Phrases.count(), 1);
}

// ------------------------------------------------------- the character set

TEST_F(ChatReaderTest, FirstChatElementPreselectsTheVisitorsCharacterSet)
{
    // a_latin.chr is expected first and koi8.chr second, as the assertion on position 1 below
    // checks.
    writeCharSetFile(charsetsDir(), QStringLiteral("a_latin.chr"), "Latin");
    writeCharSetFile(charsetsDir(), QStringLiteral("koi8.chr"), "KOI8-R");
    createCore();
    ASSERT_EQ(m_core->charSets().count(), 2);
    ASSERT_EQ(m_core->charSets().at(1)->FileName, QStringLiteral("koi8.chr"));

    // The first chat element names koi8, which is matched with koi8.chr less its extension.
    ASSERT_TRUE(apply(bql(visitor("v", annChat({}, el("ch", "koi8"))))));
    EXPECT_EQ(chatOf()->Charset, QStringLiteral("koi8"));
    // koi8.chr at position 1 gives index 2; index 0 is what a name with no match leaves.
    EXPECT_EQ(session()->CharSetIndex, 2) << "the entry's position + 1";

    // Later elements change the chat's Charset only.
    ASSERT_TRUE(apply(bql(visitor("v", annChat(phrase("0", "20261212090001", "hi"), el("ch", "a_latin"))))));
    EXPECT_EQ(chatOf()->Charset, QStringLiteral("a_latin"));
    EXPECT_EQ(session()->CharSetIndex, 2);
    ASSERT_EQ(m_view.chatWindows.size(), 1u);
    EXPECT_EQ(window()->charSetIndex, 2) << "the window opens with the session's choice";

    // The operator's choice from the window.
    m_core->setCharsetIndex(u"v", 1);
    EXPECT_EQ(session()->CharSetIndex, 1);
    m_core->setCharsetIndex(u"nobody", 2);
    EXPECT_EQ(session()->CharSetIndex, 1);
}

TEST_F(ChatReaderTest, CharacterSetNamesMatchExactly)
{
    // An upper-case file name, against the lower-case ch element below.
    writeCharSetFile(charsetsDir(), QStringLiteral("KOI8.chr"), "KOI8-R");
    createCore();
    ASSERT_EQ(m_core->charSets().count(), 1);

    ASSERT_TRUE(apply(bql(visitor("v", annChat({}, el("ch", "koi8"))))));
    EXPECT_EQ(chatOf()->Charset, QStringLiteral("koi8"));
    EXPECT_EQ(session()->CharSetIndex, 0) << "letter case differs";

    // A chat created by an invitation is not new at its first element.
    ASSERT_TRUE(apply(bql(visitor("v", annChat()) + visitor("w"))));
    // ensureChat makes w's chat before any chat element arrives for it.
    m_core->ensureChat(*session("w"));
    // Here the case matches KOI8.chr, so index 0 can only come from the chat not being new at this
    // element.
    ASSERT_TRUE(apply(bql(visitor("v", annChat()) + visitor("w", chat(el("ch", "KOI8"))))));
    EXPECT_EQ(session("w")->CharSetIndex, 0);
}

// An open window is refreshed once per reply, however many of its parts
// changed the chat, and also when the reply stops partway through its lines.
TEST_F(ChatReaderTest, AnOpenWindowIsRefreshedOncePerReply)
{
    createCore();
    ASSERT_TRUE(apply(bql(visitor("v", annChat(phrase("0", "20261212090001", "hi"))))));
    ASSERT_EQ(m_view.chatWindows.size(), 1u);

    // Updates are counted from here, after the refreshes of the window's opening.
    int updates = window()->updates;
    // One reply with a repeated line, a new line and a typing flag.
    ASSERT_TRUE(apply(bql(visitor("v", annChat(phrase("0", "20261212090001", "hi") + phrase("5", "20261212090002", "hello"),
                                               el("ut", "1"))))));
    EXPECT_EQ(chatOf()->Phrases.count(), 2);
    EXPECT_EQ(window()->updates, updates + 1) << "authors, lines and details in one reply";

    updates = window()->updates;
    QByteArray lines;
    for (int i = 0; i < 5; ++i)
        lines += phrase("0", "2026121209010" + QByteArray::number(i), "more " + QByteArray::number(i));
    // The reader consults this check during a reply; it answers true once the chat holds four
    // lines, so of the five new lines only two are read before the stop.
    m_core->setSessionEndCheck([this] { return chatOf()->Phrases.count() >= 4; });
    // processReply returns false when the check stops the reply.
    EXPECT_FALSE(apply(bql(visitor("v", annChat(lines)))));
    EXPECT_EQ(chatOf()->Phrases.count(), 4);
    EXPECT_EQ(window()->updates, updates + 1) << "the lines read before the stop are shown";
    // The check is cleared so later replies run whole.
    m_core->setSessionEndCheck({});
}

// ------------------------------------------------------- the visitor's details

TEST_F(ChatReaderTest, TypingNameAndEmailTakeTheirConversions)
{
    createCore();
    ASSERT_TRUE(apply(bql(visitor("v", annChat(phrase("0", "20261212090001", "hi"))))));
    ASSERT_EQ(m_view.chatWindows.size(), 1u);
    const int updates = window()->updates;

    // The name and e-mail arrive URL-encoded HTML; a character the code page
    // lacks arrives as a character reference, and is kept.
    ASSERT_TRUE(apply(bql(visitor(
        "v", chat(el("ut", "1") + el("name", "Ann+%26amp%3B+%3Cb%3EBob%3C%2Fb%3E") + el("email", "ann%40example.com")
                  + el("unknown", "x") + el("Name", "ignored"))))));
    Chat *c = chatOf();
    EXPECT_EQ(c->UserTyping, QStringLiteral("1"));
    EXPECT_EQ(c->VisitorName, QStringLiteral("Ann & Bob"));
    EXPECT_EQ(c->VisitorEmail, QStringLiteral("ann@example.com"));
    EXPECT_GT(window()->updates, updates) << "the window shows the visitor typing";

    // A name with a character reference and code-page bytes; the expected value shows both
    // converted.
    ASSERT_TRUE(apply(bql(visitor("v", chat(el("ut", "0") + el("name", "%26%23x4E2D%3B+%C0%ED%ED%E0"))))));
    EXPECT_EQ(c->UserTyping, QStringLiteral("0"));
    EXPECT_EQ(c->VisitorName, QStringLiteral("\u4E2D \u0410\u043d\u043d\u0430"));
}

TEST_F(ChatReaderTest, ChatLinkIsUpdatedAtEveryIdOnceTheSessionRowExists)
{
    createCore();
    // Finds the session's row by id and start timestamp; when the row count is not one, it fails
    // the expectation and returns -1 with an empty name.
    const auto link = [this] {
        const QueryResult rows = m_core->database().query(
            QStringLiteral("SELECT * FROM sessionsTable WHERE Session=? AND s_timestamp=?"),
            {QStringLiteral("v"), QStringLiteral("20261212085900")});
        EXPECT_EQ(rows.rowCount(), 1);
        return rows.rowCount() == 1 ? qMakePair(rows.integer(0, u"chatid"), rows.text(0, u"chatname"))
                                    : qMakePair(qint64(-1), QString());
    };

    // The first reply carries the chat: the update runs before the row exists.
    ASSERT_TRUE(apply(bql(visitor("v", chat(el("name", "Ann+O%27Neil") + el("id", "7"))))));
    // The row holds chat id 0 and no name, though the view was told of a history change.
    EXPECT_EQ(link(), qMakePair(qint64(0), QString()));
    EXPECT_EQ(m_view.historyChanges, 1);

    // The same element again: the row now exists and takes the id and the name as received, still
    // URL-encoded.
    ASSERT_TRUE(apply(bql(visitor("v", chat(el("name", "Ann+O%27Neil") + el("id", "7"))))));
    EXPECT_EQ(link(), qMakePair(qint64(7), QStringLiteral("Ann+O%27Neil")));
    EXPECT_EQ(m_view.historyChanges, 2);

    // An "id" before the "name" writes the name known before this reply.
    ASSERT_TRUE(apply(bql(visitor("v", chat(el("id", "8") + el("name", "Bea"))))));
    EXPECT_EQ(link(), qMakePair(qint64(8), QStringLiteral("Ann+O%27Neil")));
    EXPECT_EQ(chatOf()->VisitorName, QStringLiteral("Bea"));
    // One history change for each reply with an id.
    EXPECT_EQ(m_view.historyChanges, 3);
}

// ------------------------------------------------------- order inside the element

TEST_F(ChatReaderTest, LineReadBeforeTheIdIsStoredUnderChatIdZero)
{
    createCore();
    const QByteArray hi = phrase("0", "20261212090001", "hi");
    // Lines before the authors and the id: chat id 0 and no author name.
    ASSERT_TRUE(apply(bql(visitor("v", chat(phrases(hi) + AnnAndOleg + el("id", "7"))))));
    // By the second reply the id and authors are known from the first, so the same line is stored
    // again, under 7 and Ann.
    ASSERT_TRUE(apply(bql(visitor("v", chat(phrases(hi) + AnnAndOleg + el("id", "7"))))));
    EXPECT_EQ(chatRows(m_core->database()),
              (QList<ChatRow>{{0, QString(), QStringLiteral("hi"), QStringLiteral("20261212090001")},
                              {7, QStringLiteral("Ann"), QStringLiteral("hi"), QStringLiteral("20261212090001")}}))
        << "the first reply's line under 0, the next one's under the real id";
    // Memory keeps one copy, since the line itself is the same.
    EXPECT_EQ(chatOf()->Phrases.count(), 1);
}

TEST_F(ChatReaderTest, AuthorsDoNotGrowWhenTheSameAuthorsComeBack)
{
    createCore();
    // Three identical author lists leave just the two lines they bring.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(apply(bql(visitor("v", annChat()))));
    EXPECT_EQ(chatOf()->Authors, (QStringList{QStringLiteral("0=Ann"), QStringLiteral("5=Oleg")}));

    // A new name for a known id is a new line, but the first one still names it.
    const QByteArray renamed = authors(author("0", "Anna") + author("5", "Oleg") + author("%2D1", "Sys"));
    // Sent twice: the second time adds nothing, so only unseen id=name lines are appended.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(apply(bql(visitor("v", chat(renamed)))));
    EXPECT_EQ(chatOf()->Authors, (QStringList{QStringLiteral("0=Ann"), QStringLiteral("5=Oleg"),
                                              QStringLiteral("0=Anna"), QStringLiteral("-1=Sys")}));
    // authorName takes the first line for an id, so the earlier Ann wins over Anna.
    EXPECT_EQ(chatOf()->authorName(0), QStringLiteral("Ann"));
    EXPECT_EQ(chatOf()->authorName(-1), QStringLiteral("Sys"));
}

// ------------------------------------------------------- bad input and failures

TEST_F(ChatReaderTest, NonNumericIdOrAuthorSkipsOnlyThatElement)
{
    createCore();
    ASSERT_TRUE(apply(bql(visitor("v", annChat()))));
    ASSERT_EQ(chatOf()->ChatId, 7);
    const int historyChanges = m_view.historyChanges;

    // A non-numeric id, then a line whose author is not a number, then a good line.
    ASSERT_TRUE(apply(bql(visitor("v", chat(el("id", "x8") + el("name", "Bea")
                                                + phrases(phrase("zero", "20261212090001", "lost")
                                                          + phrase("0", "20261212090002", "kept")))))));
    Chat *c = chatOf();
    // The bad id is skipped while the name after it is still read.
    EXPECT_EQ(c->ChatId, 7);
    EXPECT_EQ(m_view.historyChanges, historyChanges) << "no link update without an id";
    EXPECT_EQ(c->VisitorName, QStringLiteral("Bea"));
    ASSERT_EQ(c->Phrases.count(), 1);
    EXPECT_EQ(c->Phrases.at(0)->Text, QStringLiteral("kept"));
    EXPECT_EQ(chatRows(m_core->database()).size(), 1);
    // The skipped elements are not reported as errors.
    EXPECT_TRUE(m_view.errors.isEmpty());
}

TEST_F(ChatReaderTest, FailingHistoryIsReportedAndTheReadingGoesOn)
{
    createCore();
    newMessageSoundOn();
    ASSERT_TRUE(apply(bql(visitor("v"))));
    // Dropping the table makes every line write fail while the rest of the history still works.
    m_core->database().execute(QStringLiteral("DROP TABLE chatsTable"));

    // The name comes after the line, so reading it shows the reader went on after the failed
    // write.
    ASSERT_TRUE(apply(bql(visitor("v", chat(AnnAndOleg + el("id", "7") + phrases(phrase("0", "20261212090001", "hi"))
                                            + el("name", "Ann"))))));
    // One error for the reply, and the connection text is set.
    ASSERT_EQ(m_view.errors.size(), 1);
    EXPECT_FALSE(m_view.connectionText.isEmpty());
    Chat *c = chatOf();
    EXPECT_EQ(c->Phrases.count(), 1) << "the line is shown although it could not be stored";
    EXPECT_EQ(c->VisitorName, QStringLiteral("Ann"));
    EXPECT_EQ(newMessageSounds(), 1);
    // No transaction is left open after the failure.
    EXPECT_EQ(m_core->database().transactionDepth(), 0);
    const QueryResult row = m_core->database().query(QStringLiteral("SELECT chatid FROM sessionsTable"));
    ASSERT_EQ(row.rowCount(), 1);
    EXPECT_EQ(row.integer(0, u"chatid"), 7) << "the reply's other writes are kept";
}

// Every reply brings the whole conversation again, and the lines the history
// has stored are not looked up again. Whatever takes a line out of the
// history, or keeps it from getting there, the next reply stores it, once.
TEST_F(ChatReaderTest, ALineTheHistoryLacksIsStoredByTheNextReply)
{
    createCore();
    const QByteArray reply =
        bql(visitor("v", annChat(phrase("0", "20261212090001", "one") + phrase("5", "20261212090002", "two"))));
    const QList<ChatRow> both{{7, QStringLiteral("Ann"), QStringLiteral("one"), QStringLiteral("20261212090001")},
                              {7, QStringLiteral("Oleg"), QStringLiteral("two"), QStringLiteral("20261212090002")}};
    HistoryDatabase &db = m_core->database();
    ASSERT_TRUE(apply(reply));
    // Applied twice so the second run finds both rows present and writes nothing.
    ASSERT_TRUE(apply(reply));
    ASSERT_EQ(chatRows(db), both);

    // The operator clears the history.
    db.clearHistory();
    // Memory still has both lines, yet the next reply stores both again.
    ASSERT_TRUE(apply(reply));
    EXPECT_EQ(chatRows(db), both);

    // The file refuses one line (a write that fails for what it is, which
    // the history layer does not keep to write later).
    db.clearHistory();
    // The trigger aborts only inserts of the line "two", so "one" is stored and the second write
    // fails.
    db.execute(QStringLiteral("CREATE TRIGGER refuseTwo BEFORE INSERT ON chatsTable WHEN NEW.PHRASE = 'two' "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    ASSERT_TRUE(apply(reply));
    EXPECT_EQ(chatRows(db), QList<ChatRow>{both[0]});
    db.execute(QStringLiteral("DROP TRIGGER refuseTwo"));
    // After the trigger goes, one reply stores the missing line, and the next shows it is not
    // stored twice.
    ASSERT_TRUE(apply(reply));
    ASSERT_TRUE(apply(reply));
    EXPECT_EQ(chatRows(db), both);
    // The history's failures did not change the lines in memory.
    EXPECT_EQ(chatOf()->Phrases.count(), 2);
}

// The desktop session ends while a long reply is applied: the reply stops
// between two lines, none of it reaches the history, and the visitors it
// did not get to are not taken for gone. Applied again, it is applied whole.
TEST_F(ChatReaderTest, AReplyStopsWhenTheSessionEnds)
{
    createCore();
    // gone is listed in this reply but not in the long one, so only a finished long reply removes
    // it.
    ASSERT_TRUE(apply(bql(visitor("a") + visitor("gone"))));
    QByteArray lines;
    for (int i = 0; i < 50; ++i)
        lines += phrase("0", "202612120900" + QByteArray::number(i).rightJustified(2, '0'), "line " + QByteArray::number(i));
    // late comes after a in the reply, so a stop inside a's lines means late is never read.
    const QByteArray reply = bql(visitor("a", annChat(lines)) + visitor("late"));

    // Answers true once a holds ten lines; chatOf is checked first because a has no chat before
    // this reply.
    m_core->setSessionEndCheck([this] { return chatOf("a") && chatOf("a")->Phrases.count() >= 10; });
    EXPECT_FALSE(apply(reply));
    EXPECT_EQ(chatOf("a")->Phrases.count(), 10) << "stopped at the first check after the tenth line";
    EXPECT_EQ(session("late"), nullptr) << "the sessions after the stop are not read";
    EXPECT_NE(session("gone"), nullptr) << "nobody is taken for gone by a reply that was not finished";
    HistoryDatabase &db = m_core->database();
    EXPECT_EQ(db.transactionDepth(), 0);
    // None of the ten lines reaches the history: the reply's writes are undone together.
    EXPECT_TRUE(chatRows(db).isEmpty());
    const QueryResult link = db.query(QStringLiteral("SELECT chatid FROM sessionsTable WHERE session = 'a'"));
    ASSERT_EQ(link.rowCount(), 1);
    EXPECT_EQ(link.integer(0, u"chatid"), 0) << "the chat link of the reply is undone too";

    m_core->setSessionEndCheck({});
    // With the check removed, the same reply runs to its end.
    EXPECT_TRUE(apply(reply));
    EXPECT_EQ(chatOf("a")->Phrases.count(), 50);
    EXPECT_EQ(chatRows(db).size(), 50) << "every line stored, once";
    EXPECT_NE(session("late"), nullptr);
    // The finished reply removes the visitor it no longer lists.
    EXPECT_EQ(session("gone"), nullptr);
}

// A reply that starts a great many chats at once (a broken or hostile
// service) opens a few windows; every chat is read and stored all the same,
// and the others open at their next line.
TEST_F(ChatReaderTest, AReplyOpensAFewChatWindowsAndReadsEveryChat)
{
    createCore();
    // Five chats more than the per-reply window limit.
    const int chats = ReplyReader::MaxChatWindowsPerReply + 5;
    // Each visitor gets its own chat id, 100 plus its index; the last one can get a second, later
    // line.
    const auto reply = [chats](int linesOfTheLast) {
        QByteArray sessions;
        for (int i = 0; i < chats; ++i) {
            QByteArray lines = phrase("0", "20261212090001", "hello");
            if (i == chats - 1 && linesOfTheLast > 1)
                lines += phrase("0", "20261212090002", "still there?");
            sessions += visitor("v" + QByteArray::number(i),
                                chat(AnnAndOleg + el("id", QByteArray::number(100 + i)) + phrases(lines)));
        }
        return bql(sessions);
    };
    // One line each: every chat gets its line and its row, but only MaxChatWindowsPerReply windows
    // open.
    ASSERT_TRUE(apply(reply(1)));
    EXPECT_EQ(int(m_view.chatWindows.size()), ReplyReader::MaxChatWindowsPerReply);
    for (int i = 0; i < chats; ++i)
        EXPECT_EQ(chatOf(("v" + std::to_string(i)).c_str())->Phrases.count(), 1) << i;
    EXPECT_EQ(chatRows(m_core->database()).size(), chats);

    // The same reply again brings no new line, so no window.
    ASSERT_TRUE(apply(reply(1)));
    EXPECT_EQ(int(m_view.chatWindows.size()), ReplyReader::MaxChatWindowsPerReply) << "no new line, no window";
    // The last visitor's second line is new, so its window opens now, minimised.
    ASSERT_TRUE(apply(reply(2)));
    ASSERT_EQ(int(m_view.chatWindows.size()), ReplyReader::MaxChatWindowsPerReply + 1);
    EXPECT_EQ(m_view.chatWindows.back()->sessionId, QStringLiteral("v%1").arg(chats - 1));
    EXPECT_EQ(m_view.chatWindows.back()->shownMinimized, 1);
}

// Ten windows a reply, but not without end: a service that starts ten new
// chats at every poll and never ends one stops opening windows once that
// many are open, and one opens again when a window goes.
TEST_F(ChatReaderTest, RepliesStopOpeningChatWindowsWhileManyAreOpen)
{
    createCore();
    const int perReply = ReplyReader::MaxChatWindowsPerReply;
    // Each poll lists visitors v0 up to the newest, each with one line, so the earlier visitors
    // repeat a line already seen.
    const auto reply = [](int chats) {
        QByteArray sessions;
        for (int i = 0; i < chats; ++i)
            sessions += visitor("v" + QByteArray::number(i),
                                chat(AnnAndOleg + el("id", QByteArray::number(100 + i))
                                     + phrases(phrase("0", "20261212090001", "hello"))));
        return bql(sessions);
    };
    int chats = 0;
    // Two polls more than those needed to reach MaxOpenChatWindows, each adding perReply new
    // chats.
    for (int poll = 0; poll < ReplyReader::MaxOpenChatWindows / perReply + 2; ++poll) {
        chats += perReply;
        ASSERT_TRUE(apply(reply(chats)));
    }
    EXPECT_EQ(int(m_view.chatWindows.size()), ReplyReader::MaxOpenChatWindows);
    EXPECT_EQ(chatRows(m_core->database()).size(), chats) << "every chat is read and stored all the same";

    // One window goes: the next new chat opens one.
    m_core->forgetChatWindow(m_view.chatWindows.front()->sessionId, m_view.chatWindows.front().get());
    // One more visitor, the only new chat in the next reply.
    chats += 1;
    ASSERT_TRUE(apply(reply(chats)));
    ASSERT_EQ(int(m_view.chatWindows.size()), ReplyReader::MaxOpenChatWindows + 1);
    EXPECT_EQ(m_view.chatWindows.back()->sessionId, QStringLiteral("v%1").arg(chats - 1));
}

// ------------------------------------------------------- the new-message sound

namespace {

// One set of sound settings and the sound expected to play first; expectedPlayer holds a
// SoundPlayer value as an int.
struct SoundCase
{
    const char *name;
    bool switchOn;
    bool fileExists;
    bool chatRequestToo;
    int expectedPlayer; // -1: nothing plays
};

class ChatSoundTest : public ChatReaderTest, public ::testing::WithParamInterface<SoundCase>
{
};

} // namespace

TEST_P(ChatSoundTest, ANewLinePlaysTheNewMessageSoundUnlessAnotherComesFirst)
{
    const SoundCase &c = GetParam();
    createCore();
    // The new-user and chat-request sounds are on in every case; only the new-user file is
    // written.
    Settings &s = m_core->settings();
    s.SoundsOn = true;
    s.NewUserPlay = true;
    s.NewUserSound = m_dir.filePath(QStringLiteral("user.wav"));
    writeFile(s.NewUserSound, "RIFF");
    s.ChatRequestPlay = true;
    s.ChatRequestSound = m_dir.filePath(QStringLiteral("request.wav"));
    // UserLeftPlay is the new-message switch, as in newMessageSoundOn.
    s.UserLeftPlay = c.switchOn;
    s.NewMessageSound = m_dir.filePath(QStringLiteral("message.wav"));
    if (c.fileExists)
        writeFile(s.NewMessageSound, "RIFF");

    // A new visitor with a new line, perhaps asking for a chat as well.
    const QByteArray request = c.chatRequestToo ? QByteArray("<request>3" + el("id", "3") + el("name", "Ann") + "</request>")
                                                : QByteArray();
    ASSERT_TRUE(apply(bql(visitor("v", request + annChat(phrase("0", "20261212090001", "hi"))))));
    // One sound per reply: the first that applies, as the cases show.
    ASSERT_EQ(m_sounds.played.size(), 1);
    EXPECT_EQ(int(m_sounds.played[0].first), c.expectedPlayer);

    // The next reply repeats the line: nothing new, nothing plays.
    m_sounds.played.clear();
    // The repeated reply has no new visitor and no new line.
    ASSERT_TRUE(apply(bql(visitor("v", annChat(phrase("0", "20261212090001", "hi"))))));
    EXPECT_TRUE(m_sounds.played.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Sounds, ChatSoundTest,
    ::testing::Values(SoundCase{"NewMessage", true, true, false, SoundPlayer::OnNewMessage},
                      SoundCase{"SwitchOffGivesNewUser", false, true, false, SoundPlayer::OnNewSession},
                      SoundCase{"MissingFileGivesNewUser", true, false, false, SoundPlayer::OnNewSession},
                      SoundCase{"ChatRequestFirst", true, true, true, SoundPlayer::OnChatRequest}),
    [](const ::testing::TestParamInfo<SoundCase> &info) { return std::string(info.param.name); });

// ------------------------------------------------------- the window's reports

TEST_F(ChatReaderTest, ReportsForSessionsThatLeftChangeNothing)
{
    createCore();
    ASSERT_TRUE(apply(bql(visitor("v", annChat(phrase("0", "20261212090001", "hi"))))));
    ASSERT_EQ(m_view.chatWindows.size(), 1u);
    FakeChatWindow *w = window();
    // A reply with no sessions: the visitor has gone and its chat window is closed.
    ASSERT_TRUE(apply(bql({}))); // the visitor has left
    ASSERT_EQ(session(), nullptr);
    EXPECT_EQ(w->closed, 1);

    // Late reports from the closed window name a session that no longer exists; neither brings it
    // back.
    m_core->forgetChatWindow(u"v", w);
    m_core->setCharsetIndex(u"v", 2);
    EXPECT_EQ(m_core->sessions().count(), 0);
}

TEST_F(ChatReaderTest, OpenChatWindowRestoresOrCreates)
{
    createCore();
    // v has a chat, plain has none.
    ASSERT_TRUE(apply(bql(visitor("v", annChat()) + visitor("plain"))));
    session()->CharSetIndex = 2;

    m_core->openChatWindow(*session("plain"));
    EXPECT_TRUE(m_view.chatWindows.empty()) << "no chat, no window";

    // Opened by the operator: in front, not minimised, with the session's charset and the chat's
    // name as caption.
    m_core->openChatWindow(*session());
    ASSERT_EQ(m_view.chatWindows.size(), 1u);
    FakeChatWindow *w = window();
    EXPECT_EQ(chatOf()->Window, w);
    EXPECT_EQ(w->sessionId, QStringLiteral("v"));
    EXPECT_EQ(w->charSetIndex, 2);
    EXPECT_EQ(w->caption, QStringLiteral("Ann"));
    EXPECT_EQ(w->shownInFront, 1);
    EXPECT_EQ(w->shownMinimized, 0);
    EXPECT_EQ(w->updates, 1);
    EXPECT_EQ(w->restored, 0);

    // A second open reuses the window and restores it instead of creating another.
    m_core->openChatWindow(*session());
    EXPECT_EQ(m_view.chatWindows.size(), 1u);
    EXPECT_EQ(w->restored, 1);
    EXPECT_EQ(w->shownInFront, 1);
}

// ------------------------------------------------------- end to end

namespace {

using namespace simservice;
using namespace std::chrono_literals;

class ChatEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_NO_FATAL_FAILURE(startSimService(m_sim, QStringLiteral("op-5"), QStringLiteral("secret")));
        m_account = std::make_unique<AccountStore>(m_dir.filePath(QStringLiteral("account.conf")));
        storeSimAccount(*m_account, *m_sim);
        m_clock.set(at(11, 0)); // two hours ahead of the service
        const QString charsets = QDir(m_dir.path()).filePath(QStringLiteral("charsets"));
        // Two charset files; the test expects koi8 at index 2.
        ASSERT_NO_FATAL_FAILURE(writeCharSetFile(charsets, QStringLiteral("cp866.chr"), "DOS"));
        ASSERT_NO_FATAL_FAILURE(writeCharSetFile(charsets, QStringLiteral("koi8.chr"), "KOI8-R"));
        createFormedCore(m_core, m_dir.path(), {}, *m_account, m_clock, m_view, m_sounds);
        Settings &s = m_core->settings();
        s.SoundsOn = true;
        s.UserLeftPlay = true;
        // Only the new-message sound is on, so the sound log counts new lines.
        s.NewUserPlay = false;
        s.ChatRequestPlay = false;
        s.NewMessageSound = m_dir.filePath(QStringLiteral("message.wav"));
        writeFile(s.NewMessageSound, "RIFF");
    }

    void TearDown() override
    {
        m_core.reset();
        m_sim->stop();
    }

    void runCycle(const std::function<void()> &trigger)
    {
        // The spy exists before the trigger runs, so a cycle that ends inside the trigger is still
        // caught; only otherwise does it wait, up to ten seconds.
        QSignalSpy finished(m_core.get(), &ConsoleCore::pollCycleFinished);
        trigger();
        if (finished.isEmpty()) {
            ASSERT_TRUE(finished.wait(10000)) << "the poll cycle did not end";
        }
    }
    void poll()
    {
        runCycle([this] { m_core->pollNow(); });
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SimService> m_sim;
    std::unique_ptr<AccountStore> m_account;
    ManualClock m_clock;
    FakeConsoleView m_view;
    FakeSoundPlayer m_sounds;
    std::unique_ptr<ConsoleCore> m_core;
};

} // namespace

TEST_F(ChatEndToEndTest, AChatFromTheServiceIsReadStoredAndAnnouncedOnce)
{
    const QString id = m_sim->addVisitor(SimVisitor());
    m_sim->raiseChatRequest(id, QStringLiteral("Ann"), QStringLiteral("ann@example.com"), QString());
    m_sim->setVisitorCharset(id, QStringLiteral("koi8"));
    // The chat gets id 41, after a pending request named Ann.
    m_sim->startChat(id, 41);
    // startPolling runs the first cycle.
    runCycle([this] { m_core->startPolling(); });

    Session *s = m_core->findSession(id);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->Chat, nullptr);
    EXPECT_EQ(s->Chat->ChatId, 41);
    EXPECT_EQ(s->Chat->VisitorName, QStringLiteral("Ann"));
    EXPECT_EQ(s->Chat->VisitorEmail, QStringLiteral("ann@example.com"));
    EXPECT_EQ(s->Chat->Authors, (QStringList{QStringLiteral("0=Ann"), QStringLiteral("5=Operator")}));
    // The koi8 charset set before the first chat element preselects index 2.
    EXPECT_EQ(s->CharSetIndex, 2);
    EXPECT_EQ(m_core->statistic().SessionChats, 1);
    // No window yet: the chat has no lines.
    EXPECT_TRUE(m_view.chatWindows.empty());

    // The text carries markup; the stored line is expected as plain text.
    m_sim->addVisitorPhrase(id, QStringLiteral("Is the <b>red</b> lamp in stock?"));
    poll();
    ASSERT_EQ(s->Chat->Phrases.count(), 1);
    EXPECT_EQ(s->Chat->Phrases.at(0)->Text, QStringLiteral("Is the red lamp in stock?"));
    EXPECT_EQ(s->Chat->Phrases.at(0)->Timestamp, QStringLiteral("20261212090000"));
    ASSERT_EQ(m_view.chatWindows.size(), 1u);
    FakeChatWindow *w = m_view.chatWindows[0].get();
    EXPECT_EQ(w->charSetIndex, 2);
    EXPECT_EQ(w->caption, QStringLiteral("Ann"));
    EXPECT_EQ(w->shownMinimized, 1);
    EXPECT_EQ(w->blinks, 1);
    ASSERT_EQ(m_sounds.played.size(), 1);
    EXPECT_EQ(m_sounds.played[0].first, SoundPlayer::OnNewMessage);
    EXPECT_EQ(chatRows(m_core->database()),
              (QList<ChatRow>{{41, QStringLiteral("Ann"), QStringLiteral("Is the red lamp in stock?"),
                               QStringLiteral("20261212090000")}}));

    // Typing on and another charset: only the chat's Charset changes, and the session keeps index
    // 2.
    m_sim->setVisitorTyping(id, true);
    m_sim->setVisitorCharset(id, QStringLiteral("cp866"));
    poll();
    EXPECT_EQ(s->Chat->UserTyping, QStringLiteral("1"));
    EXPECT_EQ(s->Chat->Charset, QStringLiteral("cp866"));
    EXPECT_EQ(s->CharSetIndex, 2);
    EXPECT_EQ(s->Chat->Phrases.count(), 1);
    EXPECT_EQ(chatRows(m_core->database()).size(), 1);
    // Nothing new to announce, so the sound count and the blinks stay at one.
    EXPECT_EQ(m_sounds.played.size(), 1);
    EXPECT_EQ(w->blinks, 1);
    EXPECT_EQ(s->Chat->Authors.size(), 2);

    // The session's history row carries the chat link: id 41 and the name.
    const QueryResult row =
        m_core->database().query(QStringLiteral("SELECT * FROM sessionsTable WHERE Session=?"), {id});
    ASSERT_EQ(row.rowCount(), 1);
    EXPECT_EQ(row.integer(0, u"chatid"), 41);
    EXPECT_EQ(row.text(0, u"chatname"), QStringLiteral("Ann"));
}
