#pragma once

// Stand-ins for what the main window asks of the desktop and of the other
// windows: message boxes that record what they showed and answer questions
// from a script, an address opener that opens nothing, and the other
// windows' services with a scripted push-URL dialog.

#include "common/fake_chat_window.h"
#include "common/fake_message_boxes.h"
#include "common/fake_url_opener.h"

#include "mainwindow/main_window.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class FakeWindowServices final : public MainWindowServices
{
public:
    void showSettings(int page) override { settingsPages.append(page); }
    bool settingsDialogVisible() const override { return false; }
    // The scripted dialog: runs `onAskPushUrl` when set (it may change the
    // world while "the dialog is open"), then gives the next scripted answer
    // (none: the dialog was cancelled).
    std::optional<QString> askPushUrl() override
    {
        ++pushUrlAsked;
        if (onAskPushUrl)
            onAskPushUrl();
        if (pushUrlAnswers.empty()) {
            ADD_FAILURE() << "the push-URL dialog was not expected";
            return std::nullopt;
        }
        const std::optional<QString> answer = pushUrlAnswers.front();
        pushUrlAnswers.pop_front();
        return answer;
    }
    void showAbout() override { ++aboutShown; }
    void showStatistics() override { ++statisticsShown; }
    void showSessionList() override { ++sessionListShown; }
    // Runs `duringAcceptance` when set (the poll may run while the dialog
    // is open), then gives the scripted answer.
    bool runAcceptanceDialog(const QString &sessionId) override
    {
        acceptanceAsked.append(sessionId);
        if (duringAcceptance)
            duringAcceptance();
        return acceptanceAnswer;
    }
    void closeSecondaryWindows() override { ++secondaryClosed; }
    // No chat windows unless `makeChatWindows`: then recording ones, kept here.
    ChatView *createChatWindow(const QString &sessionId, int charSetIndex, const QString &caption) override
    {
        if (!makeChatWindows)
            return nullptr;
        chatWindows.push_back(std::make_unique<FakeChatWindow>(sessionId, charSetIndex, caption));
        return chatWindows.back().get();
    }
    void historyChanged() override {}

    QStringList acceptanceAsked;
    bool acceptanceAnswer = false;
    std::function<void()> duringAcceptance;
    bool makeChatWindows = false;
    std::vector<std::unique_ptr<FakeChatWindow>> chatWindows;
    std::deque<std::optional<QString>> pushUrlAnswers;
    std::function<void()> onAskPushUrl;
    int pushUrlAsked = 0;
    QList<int> settingsPages;
    int aboutShown = 0;
    int statisticsShown = 0;
    int sessionListShown = 0;
    int secondaryClosed = 0;
};
