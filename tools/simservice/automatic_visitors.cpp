/*
 * Drives the demo's automatic visitors. start seeds the roster and runs a thread that, about every
 * half second, calls tick under the shared state mutex to move each automatic visitor along its
 * plan and top up the crowd. The on... hooks, called by the service with that mutex held, only set
 * due times in a visitor's plan, and tick acts on them once they pass. Entries whose plan is not
 * automatic are skipped, so scripted visitors share the roster untouched.
 */
#include "automatic_visitors.h"

#include "simservice/demo_shop.h"
#include "simservice/sim_state.h"

#include <algorithm>
#include <mutex>

namespace simservice {

namespace {

using Steady = std::chrono::steady_clock;

} // namespace

AutomaticVisitors::AutomaticVisitors(SimState &state) : m_state(state)
{
}

AutomaticVisitors::~AutomaticVisitors()
{
    // Joins the thread before m_thread is destroyed, since destroying a joinable std::thread calls
    // std::terminate.
    stop();
}

void AutomaticVisitors::start(int count)
{
    // Ends any earlier thread first; stop takes the state mutex itself, so it must run before the
    // lock below.
    stop();
    std::unique_lock lock(m_state.mutex);
    m_target = std::max(0, count);
    for (int i = 0; i < m_target; ++i)
        addVisitor(true);
    m_running = true;
    // The new thread blocks on the mutex until start returns and releases it, so seeding ends
    // before the first tick.
    m_thread = std::thread([this] {
        std::unique_lock lock(m_state.mutex);
        while (m_running) {
            // wait_for releases the mutex while waiting and retakes it before returning, which
            // leaves the roster to the service between ticks; the predicate ends the wait early
            // once stop clears m_running.
            m_wake.wait_for(lock, std::chrono::milliseconds(500), [this] { return !m_running; });
            if (m_running)
                tick();
        }
    });
}

void AutomaticVisitors::stop()
{
    {
        // m_running is written under the mutex the thread waits with, so the notification cannot
        // fall between its check and its wait.
        std::lock_guard lock(m_state.mutex);
        m_running = false;
        m_wake.notify_all();
    }
    // Joined outside the lock: the thread needs the mutex to return from wait_for, so joining
    // while holding it would deadlock.
    if (m_thread.joinable())
        m_thread.join();
}

void AutomaticVisitors::onPagePushed(VisitorEntry &entry, const QString &url)
{
    if (entry.plan.automatic)
        m_state.roster.addPage(entry, url);
}

void AutomaticVisitors::onInvited(VisitorEntry &entry)
{
    // A second invitation before acceptance moves the acceptance time rather than adding another.
    if (entry.plan.automatic && !entry.visitor.chatting)
        entry.plan.acceptInviteAt = Steady::now() + std::chrono::seconds(m_state.random.between(3, 8));
}

void AutomaticVisitors::onOperatorLine(VisitorEntry &entry)
{
    // At most one reply is pending at a time; for about 15% of the operator's lines no reply is
    // planned.
    if (entry.plan.automatic && !entry.plan.replyAt && m_state.random.chance(0.85))
        entry.plan.replyAt = Steady::now() + std::chrono::seconds(m_state.random.between(5, 12));
}

void AutomaticVisitors::addVisitor(bool seeded)
{
    RandomSource &random = m_state.random;
    const auto t = Steady::now();
    VisitorEntry e;
    SimVisitor &v = e.visitor;
    v.sessionId = m_state.roster.makeSessionId();
    v.ip = randomDocumentationAddress(random);
    v.country = randomCountry(random);
    v.visits = random.chance(0.7) ? 1 : random.between(2, 6);
    int landing = 0;
    const double kind = random.fraction();
    // Below 0.4 the visitor comes from a search, from 0.4 to 0.6 from another site, and otherwise
    // it comes direct, with no referrer, landing on page 0.
    if (kind < 0.4) {
        const Referrer &ref = searchReferrers()[random.between(0, int(searchReferrers().size()) - 1)];
        v.sessionRefer = QString::fromLatin1(ref.url);
        landing = ref.landing;
    } else if (kind < 0.6) {
        const Referrer &ref = otherReferrers()[random.between(0, int(otherReferrers().size()) - 1)];
        v.sessionRefer = QString::fromLatin1(ref.url);
        landing = ref.landing;
    }
    // About half of the returning visitors show no first referrer; all others show this session's
    // referrer.
    v.firstRefer = v.visits > 1 && random.chance(0.5) ? QString() : v.sessionRefer;
    const QDateTime at = m_state.clock.now();
    // A seeded visitor arrived a little while ago and has seen a page or two.
    const int pastPages = seeded ? random.between(1, 3) : 1;
    const int age = seeded ? random.between(20, 300) : 0;
    v.startTime = at.addSecs(-age);
    e.plan.automatic = true;
    e.plan.page = landing;
    for (int i = 0; i < pastPages; ++i) {
        if (i > 0)
            e.plan.page = nextShopPage(e.plan.page, random);
        // Spreads the past pages evenly over the age, oldest first: with age 300 and three pages
        // the offsets are 300, 200 and 100, so the first page matches startTime; a new visitor
        // gets one page at offset 0.
        const qint64 offset = age - qint64(age) * i / pastPages;
        v.pages.push_back({shopPageUrl(e.plan.page), at.addSecs(-offset), {}});
    }
    e.plan.pagesLeft = random.between(1, 6);
    e.plan.nextPageAt = t + std::chrono::seconds(random.between(seeded ? 5 : 15, 75));
    // About one visitor in five plans to ask for a chat 20 to 120 seconds after arriving.
    if (random.chance(0.2))
        e.plan.requestAt = t + std::chrono::seconds(random.between(20, 120));
    m_state.roster.entries().push_back(std::move(e));
}

void AutomaticVisitors::tick()
{
    RandomSource &random = m_state.random;
    VisitorRoster &roster = m_state.roster;
    std::vector<VisitorEntry> &entries = roster.entries();
    const auto t = Steady::now();
    for (auto it = entries.begin(); it != entries.end();) {
        VisitorEntry &e = *it;
        SimVisitor &v = e.visitor;
        VisitorPlan &p = e.plan;
        if (!p.automatic) {
            ++it;
            continue;
        }
        // An unanswered chat request is withdrawn 120 seconds after it was raised.
        if (v.requestId != 0 && p.requestGiveUpAt && t >= *p.requestGiveUpAt) {
            v.requestId = 0; // nobody answered: the visitor gives up
            p.requestGiveUpAt.reset();
        }
        if (p.acceptInviteAt && t >= *p.acceptInviteAt && !v.chatting) {
            roster.openChat(e);
            roster.addPhrase(e, 0, QStringLiteral("Hi! Yes, I have a question about the lamps."));
        }
        if (v.chatting && p.replyAt) {
            // The visitor shows as typing for the last 3 seconds before its reply, about six ticks
            // at the half-second pace.
            v.visitorTyping = t + std::chrono::seconds(3) >= *p.replyAt;
            if (t >= *p.replyAt) {
                v.visitorTyping = false;
                roster.addPhrase(e, 0, randomVisitorLine(random));
                p.replyAt.reset();
                p.lastChatActivity = t;
            }
        }
        if (p.requestAt && t >= *p.requestAt) {
            p.requestAt.reset();
            // A request that comes due while the visitor is chatting or already has one open is
            // dropped, not postponed.
            if (!v.chatting && v.requestId == 0) {
                const Asker &a = randomAsker(random);
                roster.raiseChatRequest(e, QString::fromLatin1(a.name), QString::fromLatin1(a.email),
                                        QString::fromLatin1(a.question));
                p.requestGiveUpAt = t + std::chrono::seconds(120);
            }
        }
        if (t >= p.nextPageAt && p.pagesLeft > 0) {
            p.page = nextShopPage(p.page, random);
            roster.addPage(e, shopPageUrl(p.page));
            --p.pagesLeft;
            p.nextPageAt = t + std::chrono::seconds(random.between(15, 75));
        }
        // A visitor stays while anything is pending or its chat saw activity in the last 90
        // seconds; otherwise it leaves once its pages are used up and the last wait has run out,
        // erase handing back the next iterator.
        const bool engaged = v.requestId != 0 || p.requestAt || p.acceptInviteAt || p.replyAt
                             || (v.chatting && t < p.lastChatActivity + std::chrono::seconds(90));
        if (p.pagesLeft == 0 && t >= p.nextPageAt && !engaged)
            it = entries.erase(it);
        else
            ++it;
    }
    // count includes scripted entries. Below the target a visitor arrives on about a quarter of
    // ticks, roughly one every two seconds; up to two above it, 1% of ticks still add one, so the
    // crowd can reach target + 2.
    const int count = static_cast<int>(entries.size());
    if ((count < m_target && random.chance(0.25)) || (count < m_target + 2 && random.chance(0.01)))
        addVisitor(false);
}

} // namespace simservice
