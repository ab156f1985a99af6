/*
 * Holds the service's visitors in poll-reply order, each beside the automatic mode's plan for it,
 * and moves them through pages, chat requests and chats. Lookups scan the vector linearly, and the
 * pointers they return last only until the vector changes. raiseChatRequest, openChat and endChat
 * form the life of one chat.
 */
#include "visitor_roster.h"

#include "simservice/random_source.h"
#include "simservice/service_clock.h"

#include <algorithm>

namespace simservice {

namespace {

// For example, "demo-1" gives 1 and "7" gives 7, while "a-b-3" or "abc", with no plain number
// after the first dash, give 1.
int authorIdOf(const QString &operatorId)
{
    const qsizetype dash = operatorId.indexOf(QLatin1Char('-'));
    bool ok = false;
    const int n = (dash >= 0 ? operatorId.mid(dash + 1) : operatorId).toInt(&ok);
    return ok ? n : 1;
}

} // namespace

VisitorRoster::VisitorRoster(const ServiceClock &clock, RandomSource &random, const QString &operatorId)
    : m_clock(clock), m_random(random), m_operatorAuthorId(authorIdOf(operatorId))
{
}

VisitorEntry *VisitorRoster::find(const QString &sessionId)
{
    for (VisitorEntry &e : m_entries)
        if (e.visitor.sessionId == sessionId)
            return &e;
    return nullptr;
}

VisitorEntry *VisitorRoster::findChat(int chatId)
{
    for (VisitorEntry &e : m_entries)
        if (e.visitor.chatting && e.visitor.chatId == chatId)
            return &e;
    return nullptr;
}

std::vector<SimVisitor> VisitorRoster::snapshot() const
{
    std::vector<SimVisitor> out;
    for (const VisitorEntry &e : m_entries)
        out.push_back(e.visitor);
    return out;
}

QString VisitorRoster::makeSessionId()
{
    return m_random.id(32, "0123456789abcdef");
}

QString VisitorRoster::add(SimVisitor visitor)
{
    // A made-up id is 32 lower-case hex digits; a given id that is already taken rejects the whole
    // visitor, returning empty and adding nothing.
    if (visitor.sessionId.isEmpty())
        visitor.sessionId = makeSessionId();
    else if (find(visitor.sessionId))
        return {};
    // Read once, so every invalid time of this visitor (its start, pages and phrases) gets the
    // same instant.
    const QDateTime at = m_clock.now();
    visitor.startTime = visitor.startTime.isValid() ? wallClock(visitor.startTime) : at;
    for (SimPage &p : visitor.pages)
        p.time = p.time.isValid() ? wallClock(p.time) : at;
    for (SimPhrase &p : visitor.phrases)
        p.time = p.time.isValid() ? wallClock(p.time) : at;
    const QString id = visitor.sessionId;
    m_entries.push_back({std::move(visitor), {}});
    return id;
}

bool VisitorRoster::remove(const QString &sessionId)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const VisitorEntry &e) { return e.visitor.sessionId == sessionId; });
    if (it == m_entries.end())
        return false;
    m_entries.erase(it);
    return true;
}

void VisitorRoster::addPage(VisitorEntry &entry, const QString &url, const QDateTime &time, const QString &timeOn)
{
    entry.visitor.pages.push_back({url, time.isValid() ? wallClock(time) : m_clock.now(), timeOn});
}

QDateTime VisitorRoster::addPhrase(VisitorEntry &entry, int author, const QString &text, const QDateTime &time)
{
    const QDateTime at = time.isValid() ? wallClock(time) : m_clock.now();
    entry.visitor.phrases.push_back({author, at, text});
    return at;
}

bool VisitorRoster::addChatLine(const QString &sessionId, int author, const QString &text, const QDateTime &time)
{
    VisitorEntry *e = find(sessionId);
    if (!e || !e->visitor.chatting)
        return false;
    addPhrase(*e, author, text, time);
    return true;
}

int VisitorRoster::raiseChatRequest(VisitorEntry &entry, const QString &name, const QString &email,
                                    const QString &question)
{
    SimVisitor &v = entry.visitor;
    // Ids start at 1 because 0 means no request is pending; a new request replaces one that is
    // still pending.
    v.requestId = m_nextRequestId++;
    v.requestName = name;
    v.requestEmail = email;
    v.requestQuestion = question;
    return v.requestId;
}

void VisitorRoster::openChat(VisitorEntry &entry, std::optional<int> chatId)
{
    SimVisitor &v = entry.visitor;
    v.chatting = true;
    // A given id does not advance the counter, which starts at 101.
    v.chatId = chatId ? *chatId : m_nextChatId++;
    // Name and email carry over, the request clears, and a non-empty question becomes the
    // visitor's (author 0) first line, stamped with the service time now.
    if (v.requestId != 0) {
        v.chatName = v.requestName;
        v.chatEmail = v.requestEmail;
        const QString question = v.requestQuestion;
        v.requestId = 0;
        if (!question.isEmpty())
            addPhrase(entry, 0, question);
    }
    // Plan deadlines use the real steady clock, not the service clock; opening the chat cancels
    // any pending invite acceptance and request give-up.
    entry.plan.lastChatActivity = std::chrono::steady_clock::now();
    entry.plan.acceptInviteAt.reset();
    entry.plan.requestGiveUpAt.reset();
}

void VisitorRoster::endChat(VisitorEntry &entry)
{
    entry.visitor.chatting = false;
    entry.visitor.visitorTyping = false;
    // Lines are dropped so a later chat starts empty; chatId stays, but findChat ignores it once
    // chatting is false.
    entry.visitor.phrases.clear();
    entry.plan.replyAt.reset();
}

} // namespace simservice
