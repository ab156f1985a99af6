// Applying the reply's chat elements to the session's chat: the chat itself
// (created and counted once), its authors, its lines (stored in the history
// and announced once), its window, and the visitor's details.
#include "reply_reader.h"

#include "text_utils.h"

#include "platform/clock.h"

namespace {

const QString SystemEventAuthor = QStringLiteral("-1=System Event");

// A value from the service as the chat shows it: URL-decoded, then read as
// the service's HTML. The operator's own lines come back so, and the send
// makes its local line with the same conversion, so that they match.
QString plainText(const QString &text)
{
    return GetTextFromHTMLEntities(UrlDecode(text));
}

} // namespace

void ReplyReader::ensureChat(Session &session)
{
    if (session.Chat)
        return;
    session.Chat = std::make_unique<Chat>();
    if (m_statistics)
        m_statistics->addChat();
}

void ReplyReader::readChat(int node, Session &session)
{
    const ReplyDocument &doc = m_replyTree.document();
    const bool newChat = !session.Chat;
    ensureChat(session);
    Chat &chat = *session.Chat;

    // Only the chat's first element preselects the visitor's character set;
    // later the operator's own choice stands. It is read ahead of the lines,
    // wherever the element names it, so that a window a line opens shows the
    // visitor's set from its first line.
    if (newChat) {
        for (const int child : doc.children(node)) {
            if (doc.name(child) != QLatin1String("ch"))
                continue;
            const int entry = m_charSets.indexOfFileName(doc.text(child) + QStringLiteral(".chr"));
            if (entry >= 0)
                session.CharSetIndex = entry + 1;
        }
    }

    // The first chat element after an invitation: the visitor has accepted.
    // The chat's "id", read below, keeps this from happening again.
    if (chat.ChatId == 0 && session.Invited) {
        auto phrase = std::make_unique<Phrase>();
        phrase->Author = -1;
        phrase->Timestamp = DateTimeToTimestamp(m_clock.now(), m_hourOffset);
        phrase->Text = QStringLiteral(">>> Visitor has accepted a chat");
        chat.Authors.append(SystemEventAuthor);
        chat.Phrases.Add(std::move(phrase));
        openWindowForReply(session);
        // The invitation left the text box disabled.
        if (chat.Window)
            chat.Window->setTextBoxEnabled(true);
    }

    for (const int child : doc.children(node)) {
        const QString &name = doc.name(child);
        const QString &text = doc.text(child);
        if (name == QLatin1String("authors")) {
            readAuthors(child, session);
        } else if (name == QLatin1String("phrases")) {
            readPhrases(child, session);
            // The reply is not finished; the lines read so far are still
            // shown below.
            if (m_applyStopped)
                break;
        } else if (name == QLatin1String("ch")) {
            chat.Charset = text;
        } else if (name == QLatin1String("id")) {
            if (!readDecimal(text, chat.ChatId))
                continue; // not a number: this element only is skipped
            recordChatLink(session);
            m_view.historyChanged();
        } else if (name == QLatin1String("ut")) {
            chat.UserTyping = text;
        } else if (name == QLatin1String("name")) {
            chat.VisitorName = plainText(text);
        } else if (name == QLatin1String("email")) {
            chat.VisitorEmail = plainText(text);
        }
    }

    // Once per chat and reply, whatever of it changed (the authors, the
    // lines, the visitor typing, the name).
    if (chat.Window)
        chat.Window->refreshChat();
}

void ReplyReader::recordChatLink(const Session &session)
{
    const Chat &chat = *session.Chat;
    try {
        m_database.updateChatLink(chat.ChatId, historyText(chat.VisitorName), session.SessionId,
                                  DateTimeToTimestamp(session.StartTime, 0));
    } catch (const DatabaseError &e) {
        reportDatabaseError(e);
    }
}

void ReplyReader::readAuthors(int node, Session &session)
{
    const ReplyDocument &doc = m_replyTree.document();
    for (const int child : doc.children(node)) {
        if (doc.name(child) == QLatin1String("author"))
            readAuthor(child, session);
    }
}

void ReplyReader::readAuthor(int node, Session &session)
{
    const ReplyDocument &doc = m_replyTree.document();
    QString id;
    QString name;
    for (const int child : doc.children(node)) {
        const QString &childName = doc.name(child);
        if (childName == QLatin1String("id"))
            id = UrlDecode(doc.text(child));
        else if (childName == QLatin1String("name"))
            name = plainText(doc.text(child));
    }
    // Every reply names the chat's authors again; a line already held adds
    // nothing (the first line for an id names it), so the list stays as long
    // as the chat has distinct names.
    const QString line = id + QLatin1Char('=') + name;
    if (!session.Chat->Authors.contains(line))
        session.Chat->Authors.append(line);
}

void ReplyReader::readPhrases(int node, Session &session)
{
    const ReplyDocument &doc = m_replyTree.document();
    Chat &chat = *session.Chat;
    for (const int child : doc.children(node)) {
        if (doc.name(child) != QLatin1String("phrase"))
            continue;
        // Every reply brings the whole conversation again: a line element
        // read before, whose line the chat holds and the history has, is
        // passed over without decoding it or asking the history.
        const quint64 digest = doc.contentHash(child);
        if (chat.KnownLines.contains(digest, chat.ChatId, m_database.generation()))
            continue;
        // A long conversation arriving is where a reply takes long: the end
        // of the desktop session does not wait for it.
        if (stopRequested())
            return;
        if (readPhrase(child, session))
            chat.KnownLines.insert(digest, chat.ChatId, m_database.generation());
    }
}

bool ReplyReader::readPhrase(int node, Session &session)
{
    const ReplyDocument &doc = m_replyTree.document();
    Chat &chat = *session.Chat;
    auto phrase = std::make_unique<Phrase>();
    for (const int child : doc.children(node)) {
        const QString &name = doc.name(child);
        const QString &text = doc.text(child);
        if (name == QLatin1String("author")) {
            if (!readDecimal(text, phrase->Author))
                return false; // not a number: this line only is skipped
        } else if (name == QLatin1String("ts")) {
            phrase->Timestamp = text;
        } else if (name == QLatin1String("text")) {
            phrase->Text = plainText(text);
        }
    }

    // The history is checked on its own: a line is stored once whatever the
    // chat in memory holds, under the chat id and author name known now.
    bool stored = false;
    try {
        m_database.recordPhrase(chat.ChatId, historyText(chat.authorName(phrase->Author)), historyText(phrase->Text),
                                phrase->Timestamp);
        stored = true;
    } catch (const DatabaseError &e) {
        reportDatabaseError(e);
    }

    if (chat.hasPhrase(*phrase))
        return stored;
    chat.Phrases.Add(std::move(phrase));
    m_newMessageSoundDue = true;
    openWindowForReply(session);
    if (ChatView *window = chat.Window) {
        if (!window->isActiveWindow())
            window->startBlinking();
        window->setTextBoxEnabled(true);
    }
    return stored;
}

void ReplyReader::openWindowForReply(Session &session)
{
    if (session.Chat->Window || m_windowsOpenedInReply >= MaxChatWindowsPerReply)
        return;
    if (m_windowsOpenAtReplyStart < 0) {
        // Once per reply that opens a window: a reply that opens none costs
        // no walk over the sessions.
        m_windowsOpenAtReplyStart = 0;
        for (const Session *open : m_state.sessions)
            m_windowsOpenAtReplyStart += open->Chat && open->Chat->Window ? 1 : 0;
    }
    if (m_windowsOpenAtReplyStart + m_windowsOpenedInReply >= MaxOpenChatWindows)
        return;
    if (ChatView *window = makeChatWindow(session, session.CharSetIndex, session.Chat->authorName(0))) {
        ++m_windowsOpenedInReply;
        window->showMinimizedWindow();
    }
}

ChatView *ReplyReader::makeChatWindow(Session &session, int charSetIndex, const QString &caption)
{
    if (!session.Chat)
        return nullptr;
    session.Chat->Window = m_view.createChatWindow(session.SessionId, charSetIndex, caption);
    return session.Chat->Window;
}
