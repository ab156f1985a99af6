#pragma once

#include <QString>

#include <condition_variable>
#include <thread>

namespace simservice {

struct SimState;
struct VisitorEntry;

// The demo's automatic mode: on a thread of its own it keeps about a target
// number of invented visitors coming and going in real time, browsing the
// demo shop, asking for chats, taking up invitations and answering the
// operator's lines. start and stop belong to the thread that owns the service
// and take the state lock themselves; the rest is called with it held.
class AutomaticVisitors {
public:
    explicit AutomaticVisitors(SimState &state);
    ~AutomaticVisitors();
    AutomaticVisitors(const AutomaticVisitors &) = delete;
    AutomaticVisitors &operator=(const AutomaticVisitors &) = delete;

    void start(int count); // seeds `count` visitors at once
    void stop();

    // What the operator does to one of its visitors; scripted visitors are
    // left alone.
    void onPagePushed(VisitorEntry &entry, const QString &url); // the visitor's browser opens it
    void onInvited(VisitorEntry &entry);
    void onOperatorLine(VisitorEntry &entry);

private:
    void addVisitor(bool seeded);
    void tick();

    SimState &m_state;
    std::thread m_thread;
    bool m_running = false;
    int m_target = 0;
    std::condition_variable m_wake;
};

} // namespace simservice
