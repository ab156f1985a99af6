/*
 * Builds a core over a temporary folder with a manual clock, silent sounds and a fake URL opener,
 * then hangs the visitor tree model, its view and the session detail panel on TreeWiring so the
 * core's callbacks reach them. Tests call createCore first, then place visitors directly with
 * addSession or feed poll replies through processReply with applyReply, and read back what
 * TreeWiring recorded. TearDown unhooks the wiring before it destroys the widgets and the core.
 */
#pragma once

// A real core in a temporary folder, wired to the visitor tree and the detail
// panel the way the main window wires them: every rebuild goes to the model
// and then the view, every fill to the panel.

#include "common/core_fixture.h"
#include "common/fake_url_opener.h"

#include "mainwindow/session_detail_panel.h"
#include "mainwindow/visitor_tree_model.h"
#include "mainwindow/visitor_tree_view.h"

#include "core/console_core.h"
#include "core/console_view.h"
#include "core/session_model.h"
#include "core/sound_player.h"
#include "core/ui_seams.h"
#include "core/url_lists.h"
#include "platform/account_store.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <QList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class SilentSoundPlayer final : public SoundPlayer
{
public:
    void play(Player, const QString &) override {}
};

class TreeWiring final : public ConsoleView
{
public:
    ChatView *createChatWindow(const QString &, int, const QString &) override { return nullptr; }
    void historyChanged() override {}
    void visitorTreeRebuilt(const VisitorTreeState &state) override
    {
        // Count and state are recorded before the null checks, so they are kept even while no tree
        // is attached.
        ++rebuilds;
        lastState = state;
        if (model)
            model->rebuild(state);
        if (view)
            view->applyRebuild();
    }
    void visitorTreeTick() override
    {
        if (model)
            model->refreshTimes();
    }
    void filterBoxChanged(const FilterBoxContents &) override {}
    void pushMenuChanged(const QList<PushMenuItem> &) override {}
    void fillSessionFields(int index) override
    {
        filled.append(index);
        if (panel)
            panel->showSession(index);
    }
    void setConnectionText(const QString &) override {}
    void operatorStatusChanged(int) override {}
    void showInformation(const QString &) override {}
    // Errors are kept so tests can assert on them, not shown.
    void showError(const QString &text) override { errors.append(text); }
    bool settingsDialogVisible() const override { return false; }
    void raisePopup(const PopupRequest &) override {}
    void closeAllPopups() override {}

    // Set by createCore and cleared in TearDown; while they are null, the callbacks only record.
    VisitorTreeModel *model = nullptr;
    VisitorTreeView *view = nullptr;
    SessionDetailPanel *panel = nullptr;
    int rebuilds = 0;
    VisitorTreeState lastState;
    QList<int> filled;
    QStringList errors;
};

// What a test visitor is made of; fields left out stay empty.
struct Visitor
{
    QString id{};
    QString ip{};
    QString country{};
    int visits = 1;
    QStringList pages{};
    QString referrerHost{};
    QString searchPhrase{};
    QString firstRefer{};
    QString sessionRefer{};
    int requestId = 0;
    int chatId = 0;
    bool expanded = true;
    bool pagesExpanded = false;
    DateTime start{};
    QString onSite{};
};

// The defaults, second 0 and day 12, fit the 12:00 that SetUp puts on the clock.
inline DateTime serviceTime(int hour, int minute, int second = 0, int day = 12)
{
    return DateTime::fromDateAndTime(QDate(2026, 12, day), QTime(hour, minute, second));
}

class VisitorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_account = std::make_unique<AccountStore>(m_dir.filePath(QStringLiteral("account.conf")));
        m_clock.set(serviceTime(12, 0));
    }

    void TearDown() override
    {
        // Unhooked first, so a callback the core makes while it is torn down cannot reach a panel,
        // view or model already gone. The dependents then go before the core they were built on.
        m_wiring.model = nullptr;
        m_wiring.view = nullptr;
        m_wiring.panel = nullptr;
        m_panel.reset();
        m_view.reset();
        m_model.reset();
        m_core.reset();
    }

    // Creates the core as start-up does (with `config` as config.ini), then
    // the tree and the panel.
    void createCore(const QByteArray &config = {})
    {
        // On a fatal failure the function returns here, and the model, view and panel stay null.
        ASSERT_NO_FATAL_FAILURE(
            createFormedCore(m_core, m_dir.path(), config, *m_account, m_clock, m_wiring, m_sounds));
        m_model = std::make_unique<VisitorTreeModel>(*m_core);
        m_view = std::make_unique<VisitorTreeView>(*m_core);
        m_view->setVisitorModel(m_model.get());
        m_panel = std::make_unique<SessionDetailPanel>(*m_core, m_urls);
        m_wiring.model = m_model.get();
        m_wiring.view = m_view.get();
        m_wiring.panel = m_panel.get();
    }

    Session &addSession(const Visitor &v)
    {
        // Needs createCore first, since the session is added to m_core's list.
        auto session = std::make_unique<Session>(v.id);
        session->Ip = v.ip;
        session->Country = v.country;
        session->Visits = v.visits;
        session->ReferrerHost = v.referrerHost;
        session->SearchPhrase = v.searchPhrase;
        session->FirstRefer = v.firstRefer;
        session->SessionRefer = v.sessionRefer;
        session->Expanded = v.expanded;
        session->PagesExpanded = v.pagesExpanded;
        session->StartTime = v.start;
        session->OnSiteTime = v.onSite;
        for (int i = 0; i < v.pages.size(); ++i) {
            auto page = std::make_unique<Page>();
            page->Url = v.pages[i];
            // Page i is stamped start + i + 1 seconds, so three pages sit at +1, +2 and +3 seconds
            // in list order.
            page->Timestamp = v.start.addSecs(i + 1);
            session->Pages->Add(std::move(page));
        }
        // Every session gets a request, even with id 0; a Chat is made only for a non-zero chatId.
        session->Request = std::make_unique<ChatRequest>();
        session->Request->Id = v.requestId;
        if (v.chatId != 0) {
            session->Chat = std::make_unique<Chat>();
            session->Chat->ChatId = v.chatId;
        }
        // Taken before the move: the unique_ptr hands over ownership, but the Session object
        // itself does not move.
        Session &added = *session;
        m_core->sessions().Add(std::move(session));
        return added;
    }

    // A poll reply: the service time (14 digits, may be empty) and "sn"
    // elements, each a visitor id with its IP address. Visitors of the list
    // missing from the reply leave.
    bool applyReply(const QByteArray &serviceTimestamp, const QList<QPair<QByteArray, QByteArray>> &visitors)
    {
        // For example, applyReply("", {{"v1", "ip1"}}) sends
        // <bql><ss><sn>v1<sid>v1</sid><ip>ip1</ip></sn></ss></bql> with no ts element.
        QByteArray xml = "<bql>";
        if (!serviceTimestamp.isEmpty())
            xml += "<ts>" + serviceTimestamp + "</ts>";
        xml += "<ss>";
        for (const auto &[id, ip] : visitors)
            xml += "<sn>" + id + "<sid>" + id + "</sid><ip>" + ip + "</ip></sn>";
        xml += "</ss></bql>";
        return m_core->processReply(xml);
    }

    ConsoleCore &core() { return *m_core; }
    VisitorTreeModel &model() { return *m_model; }
    VisitorTreeView &view() { return *m_view; }
    SessionDetailPanel &panel() { return *m_panel; }

    QTemporaryDir m_dir;
    std::unique_ptr<AccountStore> m_account;
    ManualClock m_clock;
    TreeWiring m_wiring;
    SilentSoundPlayer m_sounds;
    FakeUrlOpener m_urls;
    // Declared after the account, clock, wiring and sounds it is given, so those outlive it even
    // without TearDown.
    std::unique_ptr<ConsoleCore> m_core;
    std::unique_ptr<VisitorTreeModel> m_model;
    std::unique_ptr<VisitorTreeView> m_view;
    std::unique_ptr<SessionDetailPanel> m_panel;
};
