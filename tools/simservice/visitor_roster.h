#pragma once

#include "simservice/sim_service.h"

#include <chrono>
#include <optional>
#include <vector>

namespace simservice {

class RandomSource;
class ServiceClock;

// What the demo's automatic mode or the busy site plans for one of its own
// visitors. A scripted visitor keeps the plan it was given: nothing planned.
struct VisitorPlan {
    using TimePoint = std::chrono::steady_clock::time_point;

    bool automatic = false;    // a visitor of the automatic mode
    int page = 0;              // index of the demo shop's page now viewed
    int pagesLeft = 0;
    TimePoint nextPageAt;
    std::optional<TimePoint> requestAt;
    std::optional<TimePoint> requestGiveUpAt;
    std::optional<TimePoint> acceptInviteAt;
    std::optional<TimePoint> replyAt;
    TimePoint lastChatActivity;
    bool busy = false;         // a visitor of the busy site
    bool hadChat = false;      // busy: chats once at most
};

struct VisitorEntry {
    SimVisitor visitor;
    VisitorPlan plan;
};

// The visitors the service knows, scripted or invented, in the order the poll
// reply lists them, with their chat requests and chats. Not thread-safe: the
// service's state lock guards it.
class VisitorRoster {
public:
    VisitorRoster(const ServiceClock &clock, RandomSource &random, const QString &operatorId);

    std::vector<VisitorEntry> &entries() { return m_entries; }
    const std::vector<VisitorEntry> &entries() const { return m_entries; }
    VisitorEntry *find(const QString &sessionId);
    VisitorEntry *findChat(int chatId); // the visitor chatting in that chat
    std::vector<SimVisitor> snapshot() const;

    QString makeSessionId();
    // Operator lines carry the author id that the program derives from the
    // operator id: the number after its first "-", else the whole id.
    int operatorAuthorId() const { return m_operatorAuthorId; }

    // A scripted visitor: given an id and times where it has none. Empty when
    // its id is taken.
    QString add(SimVisitor visitor);
    bool remove(const QString &sessionId);

    // An invalid time stands for the service time now.
    void addPage(VisitorEntry &entry, const QString &url, const QDateTime &time = {},
                 const QString &timeOn = {});
    QDateTime addPhrase(VisitorEntry &entry, int author, const QString &text,
                        const QDateTime &time = {}); // the time stored
    // A line in the open chat of a visitor; false when there is none.
    bool addChatLine(const QString &sessionId, int author, const QString &text, const QDateTime &time = {});
    int raiseChatRequest(VisitorEntry &entry, const QString &name, const QString &email,
                         const QString &question); // the request id
    // A pending chat request becomes the chat, its question the first line.
    void openChat(VisitorEntry &entry, std::optional<int> chatId = std::nullopt);
    void endChat(VisitorEntry &entry);

private:
    const ServiceClock &m_clock;
    RandomSource &m_random;
    const int m_operatorAuthorId;
    std::vector<VisitorEntry> m_entries;
    int m_nextRequestId = 1;
    int m_nextChatId = 101;
};

} // namespace simservice
