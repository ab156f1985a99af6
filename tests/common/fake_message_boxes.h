#pragma once

// Message boxes that record what they showed and answer questions from a
// script.

#include "core/ui_seams.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <deque>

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
