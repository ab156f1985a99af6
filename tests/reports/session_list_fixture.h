#pragma once

// A real core in a temporary folder with a history written through its
// database, the session list window over it, and helpers to reach rows,
// controls and transcript windows.

#include "common/core_fixture.h"
#include "common/fake_message_boxes.h"
#include "core/fake_console_view.h"

#include "core/console_core.h"
#include "core/text_utils.h"
#include "platform/account_store.h"
#include "platform/clock.h"
#include "reports/chat_transcript_window.h"
#include "reports/session_list_window.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QEvent>
#include <QIcon>
#include <QLocale>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTableView>

#include <memory>
#include <ostream>

// Readable failures for texts.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

class SessionListFixture : public ::testing::Test
{
protected:
    static inline const QColor IconColour = QColor(0, 200, 0);

    void SetUp() override
    {
        // Dates and times are shown in the default locale: make it one known format.
        m_savedLocale = QLocale();
        QLocale::setDefault(QLocale::c());
        ASSERT_TRUE(m_dir.isValid());
        m_account = std::make_unique<AccountStore>(m_dir.filePath(QStringLiteral("account.conf")));
        m_clock.set(DateTime::fromDateAndTime(QDate(2026, 12, 12), QTime(9, 0)));
        ASSERT_NO_FATAL_FAILURE(createCore());
    }

    void TearDown() override
    {
        m_form.reset();
        m_core.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QLocale::setDefault(m_savedLocale);
    }

    virtual void createCore(const QByteArray &config = {})
    {
        ASSERT_NO_FATAL_FAILURE(
            createFormedCore(m_core, m_dir.path(), config, *m_account, m_clock, m_view, m_sounds));
    }

    static QIcon chatIcon()
    {
        QPixmap pixmap(16, 16);
        pixmap.fill(IconColour);
        return QIcon(pixmap);
    }

    // The window, on a screen of this size; its close timer never fires by
    // itself unless a test asks for a short interval.
    SessionListWindow &form(QSize screen = QSize(1024, 768), int closeIntervalMs = 3600 * 1000)
    {
        ReportFormOptions options = m_options;
        options.screens = {screen, screen};
        options.closeIntervalMs = closeIntervalMs;
        m_form = std::make_unique<SessionListWindow>(*m_core, m_boxes, chatIcon(), options);
        return *m_form;
    }

    // ---- the history, written as the poll writes it

    void addSession(const QString &ip, const QString &sessionId, const QString &start,
                    const QString &referrer = QStringLiteral("Direct request"))
    {
        m_core->database().recordSession(ip, sessionId, referrer, 1, start);
    }
    void linkChat(int chatId, const QString &visitorName, const QString &sessionId, const QString &start)
    {
        m_core->database().updateChatLink(chatId, historyText(visitorName), sessionId, start);
    }
    void addPhrase(int chatId, const QString &author, const QString &text, const QString &ts)
    {
        m_core->database().recordPhrase(chatId, historyText(author), historyText(text), ts);
    }

    // ---- the tree as shown (after any sorting)

    QTableView *tree() const { return m_form->tree(); }
    int rowCount() const { return tree()->model()->rowCount(); }
    QVariant cell(int row, int column, int role = Qt::DisplayRole) const
    {
        return tree()->model()->index(row, column).data(role);
    }
    QString text(int row, int column) const { return cell(row, column).toString(); }
    // Column 1 of every row, top to bottom.
    QStringList names() const
    {
        QStringList shown;
        for (int row = 0; row < rowCount(); ++row)
            shown.append(text(row, SessionListModel::NameColumn));
        return shown;
    }

    // The operator focuses the row and double-clicks it.
    void doubleClick(int row)
    {
        tree()->setCurrentIndex(tree()->model()->index(row, SessionListModel::NameColumn));
        m_form->onSessionListDoubleClicked();
    }

    ChatTranscriptWindow *transcript(int i) const { return m_form->transcripts().value(i); }
    int transcriptCount() const { return m_form->transcripts().count(); }

    template <typename T>
    static T *control(const QWidget *window, const char *name)
    {
        T *found = window->findChild<T *>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QLocale m_savedLocale;
    QTemporaryDir m_dir;
    std::unique_ptr<AccountStore> m_account;
    ManualClock m_clock;
    FakeSoundPlayer m_sounds;
    FakeConsoleView m_view;
    FakeMessageBoxes m_boxes;
    std::unique_ptr<ConsoleCore> m_core;
    std::unique_ptr<SessionListWindow> m_form;
    ReportFormOptions m_options; // the reading steps of the windows form() makes
};
