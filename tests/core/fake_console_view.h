/*
 * Records every request the core makes of its main screen and of its sound player, as counters,
 * last values or lists in call order, so core tests can check what was shown without a real
 * window. Its only answer to the core, whether the settings dialog is visible, comes from
 * settingsVisible, which a test sets beforehand.
 */
#pragma once

#include "core/console_view.h"
#include "core/sound_player.h"
#include "core/url_lists.h"

#include "common/fake_chat_window.h"

#include <memory>
#include <vector>

#include <QStringList>

// Records what the core asks of the screen.
class FakeConsoleView : public ConsoleView
{
public:
    void visitorTreeRebuilt(const VisitorTreeState &state) override
    {
        ++rebuilds;
        lastTree = state;
    }
    void visitorTreeTick() override { ++ticks; }
    void filterBoxChanged(const FilterBoxContents &contents) override { filterBox = contents; }
    void pushMenuChanged(const QList<PushMenuItem> &items) override { pushMenu = items; }
    void fillSessionFields(int index) override { filledIndexes.append(index); }
    // connectionText keeps only the latest text and connectionTexts keeps every one in order, so a
    // test can check either the final state or the whole sequence.
    void setConnectionText(const QString &text) override
    {
        connectionText = text;
        connectionTexts.append(text);
    }
    void operatorStatusChanged(int status) override { statusChanges.append(status); }
    void showInformation(const QString &text) override { informations.append(text); }
    void showError(const QString &text) override { errors.append(text); }
    bool settingsDialogVisible() const override { return settingsVisible; }
    void raisePopup(const PopupRequest &popup) override { popups.append(popup); }
    // Clearing the list stands for the screen closing the popups, so popups holds only those
    // raised since the last closure.
    void closeAllPopups() override
    {
        ++popupClosures;
        popups.clear();
    }
    // Chat windows are the fake's own: it keeps them until it goes.
    ChatView *createChatWindow(const QString &sessionId, int charSetIndex, const QString &caption) override
    {
        // The returned pointer stays valid for the fake's whole life, because the vector holds
        // unique_ptrs and growing it never moves the windows. The test reaches the same window
        // through chatWindows.
        chatWindows.push_back(std::make_unique<FakeChatWindow>(sessionId, charSetIndex, caption));
        return chatWindows.back().get();
    }
    void historyChanged() override { ++historyChanges; }

    int rebuilds = 0;
    int ticks = 0;
    VisitorTreeState lastTree;
    FilterBoxContents filterBox;
    QList<PushMenuItem> pushMenu;
    QList<int> filledIndexes;
    QString connectionText;
    QStringList connectionTexts;
    QList<int> statusChanges;
    QStringList informations;
    QStringList errors;
    bool settingsVisible = false;
    QList<PopupRequest> popups;
    int popupClosures = 0;
    std::vector<std::unique_ptr<FakeChatWindow>> chatWindows;
    int historyChanges = 0;
};

class FakeSoundPlayer : public SoundPlayer
{
public:
    // Each call is kept as a player and file pair, in order.
    void play(Player player, const QString &file) override { played.append({player, file}); }
    QList<QPair<Player, QString>> played;
};
