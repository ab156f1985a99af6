#pragma once

// The screen as far as the chats go, for the benchmarks that drive real chat
// windows: a chat window is made for every chat that asks for one, nothing
// else is shown.

#include "bench_support.h"

#include "chat/chat_window.h"

#include "core/console_core.h"
#include "core/ui_seams.h"

#include <QPointer>

#include <vector>

class NoUrls final : public UrlOpener
{
public:
    bool open(const QUrl &) override { return false; }
};

class NoBoxes final : public MessageBoxes
{
public:
    void information(const QString &, const QString &) override {}
    void error(const QString &, const QString &) override {}
    bool question(const QString &, const QString &) override { return false; }
};

// Real chat windows, nothing else.
class ChatOnlyView final : public QuietView
{
public:
    ChatView *createChatWindow(const QString &sessionId, int charSetIndex, const QString &caption) override
    {
        auto *window = new ChatWindow(*core, urls, boxes, ChatWindowResources{}, sessionId, charSetIndex, caption);
        windows.emplace_back(window);
        return window;
    }

    ConsoleCore *core = nullptr;
    NoUrls urls;
    NoBoxes boxes;
    std::vector<QPointer<ChatWindow>> windows;
};
