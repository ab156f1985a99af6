#pragma once

// What the benchmarks share: a screen and sounds that do nothing, a core
// formed in a folder of its own, and (from poll_replies.h) the replies and
// their compression.

#include "poll_replies.h"

#include "core/console_core.h"
#include "core/console_view.h"
#include "core/sound_player.h"
#include "platform/account_store.h"
#include "platform/clock.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

// A screen that shows nothing and makes no chat window.
class QuietView : public ConsoleView
{
public:
    void visitorTreeRebuilt(const VisitorTreeState &) override {}
    void visitorTreeTick() override {}
    void filterBoxChanged(const FilterBoxContents &) override {}
    void pushMenuChanged(const QList<PushMenuItem> &) override {}
    void fillSessionFields(int) override {}
    void setConnectionText(const QString &) override {}
    void operatorStatusChanged(int) override {}
    void showInformation(const QString &) override {}
    void showError(const QString &) override {}
    bool settingsDialogVisible() const override { return false; }
    void raisePopup(const PopupRequest &) override {}
    void closeAllPopups() override {}
    ChatView *createChatWindow(const QString &, int, const QString &) override { return nullptr; }
    void historyChanged() override {}
};

class QuietSounds final : public SoundPlayer
{
public:
    void play(Player, const QString &) override {}
};

// A core formed as at start-up, in a temporary folder with `config` as its
// config.ini, showing itself on a View.
template <typename View = QuietView>
struct BenchFixture
{
    QTemporaryDir dir;
    AccountStore account{dir.filePath(QStringLiteral("account.conf"))};
    ManualClock clock{DateTime::fromDateAndTime(QDate(2026, 12, 12), QTime(10, 0))};
    View view;
    QuietSounds sounds;
    std::unique_ptr<ConsoleCore> core;

    explicit BenchFixture(const QByteArray &config = {})
    {
        if (!config.isEmpty()) {
            QFile file(dir.filePath(QStringLiteral("config.ini")));
            if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
                qFatal("cannot write config.ini");
        }
        core = std::make_unique<ConsoleCore>(AppPaths(dir.path(), dir.path()), account, clock, view, sounds);
        QString error;
        if (!core->initialize(&error))
            qFatal("the window did not start: %s", qPrintable(error));
    }
};
