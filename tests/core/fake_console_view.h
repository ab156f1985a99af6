#pragma once

#include "core/console_view.h"
#include "core/sound_player.h"
#include "core/url_lists.h"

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
    void closeAllPopups() override
    {
        ++popupClosures;
        popups.clear();
    }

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
};

class FakeSoundPlayer : public SoundPlayer
{
public:
    void play(Player player, const QString &file) override { played.append({player, file}); }
    QList<QPair<Player, QString>> played;
};
