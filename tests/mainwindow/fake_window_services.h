#pragma once

// Stand-ins for what the main window asks of the desktop and of the other
// windows: message boxes that record what they showed and answer questions
// from a script, an address opener that opens nothing, and the other
// windows' services with a scripted push-URL dialog.

#include "mainwindow/main_window.h"

#include "core/ui_seams.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <functional>
#include <optional>

class FakeMessageBoxes final : public MessageBoxes
{
public:
    struct Box
    {
        QString kind; // "information", "error" or "question"
        QString caption;
        QString text;
    };

    void information(const QString &caption, const QString &text) override
    {
        boxes.append({QStringLiteral("information"), caption, text});
    }
    void error(const QString &caption, const QString &text) override
    {
        boxes.append({QStringLiteral("error"), caption, text});
    }
    // Answers with the next scripted answer; a question nobody expected
    // fails the test and is answered No.
    bool question(const QString &caption, const QString &text) override
    {
        boxes.append({QStringLiteral("question"), caption, text});
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << text.toStdString();
            return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }

    QList<Box> ofKind(const QString &kind) const
    {
        QList<Box> found;
        for (const Box &box : boxes) {
            if (box.kind == kind)
                found.append(box);
        }
        return found;
    }

    QList<Box> boxes;
    std::deque<bool> answers; // true: Yes
};

class FakeUrlOpener final : public UrlOpener
{
public:
    bool open(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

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
    void inviteSelectedVisitor() override { ++invitations; }
    bool runAcceptanceDialog(const QString &) override { return false; }
    void acceptChatRequest(const QString &) override {}
    void closeSecondaryWindows() override { ++secondaryClosed; }

    std::deque<std::optional<QString>> pushUrlAnswers;
    std::function<void()> onAskPushUrl;
    int pushUrlAsked = 0;
    QList<int> settingsPages;
    int aboutShown = 0;
    int statisticsShown = 0;
    int sessionListShown = 0;
    int invitations = 0;
    int secondaryClosed = 0;
};
