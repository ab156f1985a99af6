#pragma once

// A real core in a temporary folder whose screen side makes real chat
// windows, with recording message boxes and address opener, and helpers to
// build poll replies with chats and to reach a window's controls by name.

#include "common/core_fixture.h"
#include "common/fake_message_boxes.h"
#include "common/fake_url_opener.h"
#include "common/test_files.h"

#include "chat/chat_window.h"
#include "chat/chat_message_list.h"

#include "core/console_core.h"
#include "core/console_view.h"
#include "core/session_model.h"
#include "core/sound_player.h"
#include "platform/account_store.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QLocale>
#include <QPixmap>
#include <QPointer>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class SilentSounds final : public SoundPlayer
{
public:
    void play(Player, const QString &) override {}
};

// The screen as the chat windows need it: windows are real, everything else
// is dropped.
class ChatWindowsView final : public ConsoleView
{
public:
    ChatView *createChatWindow(const QString &sessionId, int charSetIndex, const QString &caption) override
    {
        auto *window = new ChatWindow(*core, *urls, *boxes, resources, sessionId, charSetIndex, caption);
        windows.emplace_back(window);
        return window;
    }
    void visitorTreeRebuilt(const VisitorTreeState &) override {}
    void visitorTreeTick() override {}
    void filterBoxChanged(const FilterBoxContents &) override {}
    void pushMenuChanged(const QList<PushMenuItem> &) override {}
    void fillSessionFields(int) override {}
    void setConnectionText(const QString &) override {}
    void operatorStatusChanged(int) override {}
    void showInformation(const QString &) override {}
    void showError(const QString &) override {}
    bool settingsDialogVisible() const override { return false; }
    void raisePopup(const PopupRequest &) override {}
    void closeAllPopups() override {}
    void historyChanged() override {}

    ConsoleCore *core = nullptr;
    UrlOpener *urls = nullptr;
    MessageBoxes *boxes = nullptr;
    ChatWindowResources resources;
    std::vector<QPointer<ChatWindow>> windows;
};

// ---- poll replies with chats

inline QByteArray xmlElement(const char *name, QByteArray text)
{
    text.replace('&', "&amp;");
    text.replace('<', "&lt;");
    text.replace('>', "&gt;");
    return '<' + QByteArray(name) + '>' + text + "</" + QByteArray(name) + '>';
}

inline QByteArray replyPhrase(int author, const QByteArray &ts, const QByteArray &text)
{
    return "<phrase>" + xmlElement("author", QByteArray::number(author)) + xmlElement("ts", ts)
        + xmlElement("text", text) + "</phrase>";
}

// Visitor `id` chatting as Ann (author 0) with the operator Oleg (5), chat
// id 7, with these phrase elements; the reply's service time is 09:00.
inline QByteArray chatReply(const QByteArray &id, const QByteArray &phraseElements, const QByteArray &ut = "0")
{
    const QByteArray chat = "<chat><authors><author>" + xmlElement("id", "0") + xmlElement("name", "Ann")
        + "</author><author>" + xmlElement("id", "5") + xmlElement("name", "Oleg") + "</author></authors>"
        + xmlElement("name", "Ann") + xmlElement("email", "ann@example.com") + xmlElement("id", "7")
        + xmlElement("ut", ut) + "<phrases>" + phraseElements + "</phrases></chat>";
    return "<bql>" + xmlElement("ts", "20261212090000") + "<ss><sn>" + id + xmlElement("sid", id)
        + xmlElement("ip", "10.0.0.1") + xmlElement("ts", "20261212085900") + chat + "</sn></ss></bql>";
}

inline DateTime serviceAt(int hour, int minute, int second = 0)
{
    return DateTime::fromDateAndTime(QDate(2026, 12, 12), QTime(hour, minute, second));
}

inline QIcon filledIcon(const QColor &colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

// Lets deferred deletions run.
inline void runDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class ChatFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Times are shown in the default locale: make it one known format.
        m_savedLocale = QLocale();
        QLocale::setDefault(QLocale::c());
        ASSERT_TRUE(m_dir.isValid());
        m_account = std::make_unique<AccountStore>(m_dir.filePath(QStringLiteral("account.conf")));
        // The operator's clock equals the service's: the hour offset is 0.
        m_clock.set(serviceAt(9, 0));
        m_view.urls = &m_urls;
        m_view.boxes = &m_boxes;
        m_view.resources = resources();
    }

    void TearDown() override
    {
        for (const QPointer<ChatWindow> &window : m_view.windows)
            delete window.data();
        for (const QPointer<ChatWindow> &window : m_ownWindows)
            delete window.data();
        m_core.reset();
        runDeferredDeletes();
        QLocale::setDefault(m_savedLocale);
    }

    // The same pictures for every window of a test.
    static const ChatWindowResources &resources()
    {
        static const ChatWindowResources r = [] {
            ChatWindowResources made;
            made.visitorLines = QColor(230, 230, 230);
            made.operatorLines = QColor(210, 210, 210);
            made.icon = filledIcon(Qt::green);
            made.blinkIcon = filledIcon(Qt::red);
            return made;
        }();
        return r;
    }

    // The operator picks an item of a drop-down list.
    static void pick(QComboBox *box, int item)
    {
        ASSERT_NE(box, nullptr);
        box->setCurrentIndex(item);
        emit box->activated(item);
    }

    // Character-set files laid out before the core lists them.
    void writeCharsetFile(const QString &fileName, const QByteArray &bytes)
    {
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("charsets")));
        ASSERT_NO_FATAL_FAILURE(writeFile(QDir(m_dir.path()).filePath(QStringLiteral("charsets/") + fileName), bytes));
    }

    void createCore()
    {
        ASSERT_NO_FATAL_FAILURE(createFormedCore(m_core, m_dir.path(), {}, *m_account, m_clock, m_view, m_sounds));
        m_view.core = m_core.get();
    }

    // A session with a chat (id 7, visitor Ann) added directly.
    Session &addChatSession(const QString &id)
    {
        auto session = std::make_unique<Session>(id);
        session->Ip = QStringLiteral("10.0.0.1");
        session->Request = std::make_unique<ChatRequest>();
        session->Chat = std::make_unique<Chat>();
        session->Chat->ChatId = 7;
        session->Chat->VisitorName = QStringLiteral("Ann");
        session->Chat->Authors = {QStringLiteral("0=Ann"), QStringLiteral("5=Oleg"), QStringLiteral("-1=System Event")};
        Session &added = *session;
        m_core->sessions().Add(std::move(session));
        return added;
    }

    static void addPhrase(Session &session, int author, const QString &ts, const QString &text)
    {
        auto phrase = std::make_unique<Phrase>();
        phrase->Author = author;
        phrase->Timestamp = ts;
        phrase->Text = text;
        session.Chat->Phrases.Add(std::move(phrase));
    }

    // A window of the fixture's own for a session, as the core would make it
    // (it becomes the chat's window).
    ChatWindow *openWindow(Session &session, int charSetIndex = 0)
    {
        auto *window = new ChatWindow(*m_core, m_urls, m_boxes, resources(), session.SessionId, charSetIndex,
                                      session.Chat ? session.Chat->authorName(0) : QString());
        if (session.Chat)
            session.Chat->Window = window;
        m_ownWindows.append(window);
        return window;
    }

    // The window the core made for a session.
    ChatWindow *windowOf(const QString &sessionId) const
    {
        const Session *session = m_core->findSession(sessionId);
        if (!session || !session->Chat)
            return nullptr;
        return dynamic_cast<ChatWindow *>(session->Chat->Window);
    }

    template <typename T>
    static T *control(const QWidget *window, const char *name)
    {
        T *found = window->findChild<T *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QLocale m_savedLocale;
    QTemporaryDir m_dir;
    std::unique_ptr<AccountStore> m_account;
    ManualClock m_clock;
    SilentSounds m_sounds;
    FakeUrlOpener m_urls;
    FakeMessageBoxes m_boxes;
    ChatWindowsView m_view;
    std::unique_ptr<ConsoleCore> m_core;
    QList<QPointer<ChatWindow>> m_ownWindows;
};
