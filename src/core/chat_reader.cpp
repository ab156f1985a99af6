// Applying the reply's chat elements to the session's chat.
#include "console_core.h"

void ConsoleCore::CreateNewChat(TSession &session)
{
    if (!session.Chat)
        session.Chat = std::make_unique<TChat>();
}

void ConsoleCore::ReadChat(int, TSession &) {}
void ConsoleCore::ReadAuthors(int, TSession &) {}
void ConsoleCore::ReadAuthor(int, TSession &) {}
void ConsoleCore::ReadPhrases(int, TSession &) {}
void ConsoleCore::ReadPhrase(int, TSession &) {}

ChatWindow *ConsoleCore::CreateMyForm(TSession &, int, const QString &)
{
    return nullptr;
}

void ConsoleCore::SetCharSetIndex(QStringView, int) {}
void ConsoleCore::SetChatFormToNil(QStringView, const ChatWindow *) {}
void ConsoleCore::openChatWindow(TSession &) {}
