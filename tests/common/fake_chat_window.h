/*
 * Stands in for a chat window in core tests. Each ChatView call the core makes is kept as a
 * counter, a stored value or a list of flags in call order. The public fields also supply the
 * window's answers, so a test sets unsentText or active beforehand and reads the counters
 * afterwards.
 */
#pragma once

#include "core/chat_model.h"

#include <QList>
#include <QString>

// A chat window that records what the core does to it.
class FakeChatWindow : public ChatView
{
public:
    FakeChatWindow() = default;
    explicit FakeChatWindow(QString sessionId, int charSetIndex = 0, QString caption = {})
        : sessionId(std::move(sessionId)), charSetIndex(charSetIndex), caption(std::move(caption))
    {
    }
    ~FakeChatWindow() override
    {
        // A test that needs to see when the core deletes its window points this at a flag the test
        // owns; that flag must outlive the window.
        if (destroyed)
            *destroyed = true;
    }

    bool hasUnsentText() const override { return unsentText; }
    void setInputEnabled(bool enabled) override { inputEnabled.append(enabled); }
    void setTextBoxEnabled(bool enabled) override { textBoxEnabled.append(enabled); }
    void setCaption(const QString &text) override { caption = text; }
    void refreshChat() override { ++updates; }
    void closeForGood() override { ++closed; }
    void showMinimizedWindow() override { ++shownMinimized; }
    void showAndBringToFront() override { ++shownInFront; }
    void restoreAndBringToFront() override { ++restored; }
    bool isActiveWindow() const override { return active; }
    void startBlinking() override { ++blinks; }

    QString sessionId;
    int charSetIndex = 0;
    QString caption;
    bool unsentText = false;
    bool active = false;
    bool *destroyed = nullptr;
    // One entry is added per call, so a test can check both the number of calls and the order of
    // enabling and disabling.
    QList<bool> inputEnabled;
    QList<bool> textBoxEnabled;
    int updates = 0;
    int closed = 0;
    int shownMinimized = 0;
    int shownInFront = 0;
    int restored = 0;
    int blinks = 0;
};
