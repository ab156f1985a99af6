/*
 * Runs the busy site inside the simulated service. start seeds a fixed number of visitors, and
 * each advance, made with the state lock held, moves every busy visitor one step: it may leave,
 * turn a page, open its one chat or add a numbered line, and a chat ends after linesPerChat lines.
 * Only entries marked busy are touched, and stop merely halts stepping.
 */
#include "busy_site.h"

#include "simservice/demo_shop.h"
#include "simservice/sim_state.h"

#include <algorithm>

namespace simservice {

BusySite::BusySite(SimState &state) : m_state(state)
{
}

void BusySite::start(const SimBusyOptions &options)
{
    m_options = options;
    m_options.visitors = std::max(0, options.visitors);
    m_running = true;
    for (int i = 0; i < m_options.visitors; ++i)
        addVisitor();
}

void BusySite::stop()
{
    m_running = false;
}

// Each busy visitor has an address of its own, counted up through 198.18.0.0/15.
void BusySite::addVisitor()
{
    RandomSource &random = m_state.random;
    const quint32 n = m_visitorsMade++;
    VisitorEntry e;
    SimVisitor &v = e.visitor;
    v.sessionId = m_state.roster.makeSessionId();
    v.ip = QStringLiteral("198.%1.%2.%3").arg(18 + (n >> 16) % 2).arg((n >> 8) & 255).arg(n & 255);
    v.country = randomCountry(random);
    v.visits = random.between(1, 4);
    v.startTime = m_state.clock.now();
    e.plan.busy = true;
    e.plan.page = random.between(0, int(shopPages().size()) - 1);
    m_state.roster.addPage(e, shopPageUrl(e.plan.page));
    m_state.roster.entries().push_back(std::move(e));
}

// Each line has a text of its own.
void BusySite::addLine(VisitorEntry &entry)
{
    // The counter is pre-incremented, so the first line is busy_line_1 and no text repeats;
    // lastChatActivity records when the latest line came.
    m_state.roster.addPhrase(entry, 0, QStringLiteral("busy_line_%1").arg(++m_linesMade));
    entry.plan.lastChatActivity = std::chrono::steady_clock::now();
}

void BusySite::advance()
{
    if (!m_running)
        return;
    RandomSource &random = m_state.random;
    std::vector<VisitorEntry> &entries = m_state.roster.entries();
    int count = 0;
    for (auto it = entries.begin(); it != entries.end();) {
        VisitorEntry &e = *it;
        if (!e.plan.busy) {
            ++it;
            continue;
        }
        // A visitor that leaves is not counted, so the loop at the end replaces it in the same
        // step.
        if (random.chance(m_options.leaveChance)) {
            it = entries.erase(it);
            continue;
        }
        ++count;
        SimVisitor &v = e.visitor;
        if (random.chance(m_options.pageChance)) {
            e.plan.page = nextShopPage(e.plan.page, random);
            m_state.roster.addPage(e, shopPageUrl(e.plan.page));
        }
        if (v.chatting) {
            // Reaching linesPerChat phrases ends the chat and empties its phrases.
            if (int(v.phrases.size()) >= m_options.linesPerChat) {
                v.chatting = false; // the visitor closes the chat
                v.phrases.clear();
            } else if (random.chance(m_options.lineChance)) {
                addLine(e);
            }
        } else if (!e.plan.hadChat && random.chance(m_options.chatChance)) {
            // hadChat limits each visitor to one chat in its whole stay.
            e.plan.hadChat = true;
            v.chatName = QStringLiteral("Visitor %1").arg(v.ip);
            m_state.roster.openChat(e);
            addLine(e);
        }
        ++it;
    }
    // Tops the busy visitors back up to the target; the new ones first move at the next step.
    for (; count < m_options.visitors; ++count)
        addVisitor();
}

} // namespace simservice
