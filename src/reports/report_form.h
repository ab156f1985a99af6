#pragma once

#include "reports/chat_transcript.h"
#include "reports/session_list_model.h"

#include <QIcon>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QWidget>

class ConsoleCore;
class MessageBoxes;
class QCheckBox;
class QDateTimeEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTimer;
class QTreeView;
class QueryResult;

// The sizes that place the transcript windows: they start centred on the
// whole virtual desktop and wrap at the edges of the screen.
struct TranscriptScreens
{
    QSize desktop;
    QSize screen;

    // The primary screen's virtual desktop and its own size.
    static TranscriptScreens current();
};

struct ReportFormOptions
{
    TranscriptScreens screens = TranscriptScreens::current();
    // How often windows whose removal was requested are closed and freed.
    int closeIntervalMs = 200;
};

// The "Session list" window: every session of the history database, the
// newest first, with the chat icon beside those that had a chat; a
// double-click (or Enter) on one of those opens its stored transcript. It
// owns the open transcript windows. A top-level window with a taskbar entry
// of its own; created once, reloaded whenever it is shown.
class TReportForm : public QWidget
{
    Q_OBJECT

public:
    // Widths of the columns while config.ini holds none: wide enough for an
    // address with a chat name and a referrer host (50 pixels each would cut
    // both to a few letters on a first start).
    static constexpr int DefaultColumnWidths[4] = {28, 220, 220, 160};
    static constexpr int RowHeight = 25;
    static constexpr int IconOffset = 4;
    // Selected rows are filled with this whether or not the tree has the focus.
    static inline const QColor SelectedFill = QColor(166, 202, 241);
    // A stored width outside 0..MaxColumnWidth is damaged and counts as missing.
    static constexpr int MaxColumnWidth = 16384;

    TReportForm(ConsoleCore &core, MessageBoxes &boxes, const QIcon &chatIcon, ReportFormOptions options = {},
                QWidget *parent = nullptr);
    ~TReportForm() override;

    // Reloads the list from the history inside one transaction: column
    // widths from config.ini, then the rows, the last stored first, that the
    // ticked filters let through. A failing statement is shown and leaves the
    // rows as they were.
    void CreateVSTREp();
    // The reload the poll asks for when the history's sessions changed: as
    // CreateVSTREp, but of a run of failing reloads only the first is shown,
    // so that a history that keeps failing is not reported at every poll.
    void reloadAfterHistoryChange();
    // Opens the transcript of a stored chat, or brings the window already
    // open for that row to the front.
    void OpenTranscript(int RowIndex, int ChatId, const QString &ChatName, const QString &IP);
    // Flags the window with this number for removal at the next tick.
    void DeleteWindow(int WindowNumber);

    // The tree's double-click (and Enter): opens the transcript of the
    // focused row when it had a chat.
    void VSTRepDblClick();
    // "Apply": reloads with the filters.
    void applyClick();
    // "Clear all": empties the history, then reloads.
    void clearAllClick();
    // The timer's tick: closes and frees every window flagged for removal.
    void closeRequestedTranscripts();
    // Writes the column widths to config.ini (a mouse release on the header).
    void saveColumnWidths();

    const TChatTranscriptList &transcripts() const { return m_transcripts; }
    QPoint nextTranscriptPosition() const { return m_nextPosition; }
    const SessionListModel &sessionModel() const { return *m_model; }
    QTreeView *tree() const { return m_tree; }
    // The filter the controls set now.
    SessionListFilter currentFilter() const;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void applyColumnWidths();
    // CreateVSTREp's work; false with *error when the history could not be read.
    bool reloadRows(QString *error);
    // Replaces the rows, keeping the focused row (by its position in the
    // history) and the scroll position.
    void showRows(QList<SessionListNode> rows);
    QList<SessionListNode> buildRows(const QueryResult &result, const SessionListFilter &filter) const;
    QList<TranscriptLine> readTranscript(int chatId) const;
    // The number of a new transcript window: one past the highest number
    // held (0 for none).
    int nextWindowNumber() const;
    void showDatabaseError(const QString &text);

    QPointer<ConsoleCore> m_core;
    MessageBoxes &m_boxes;
    TranscriptScreens m_screens;
    QPoint m_nextPosition;
    TChatTranscriptList m_transcripts;

    SessionListModel *m_model = nullptr;
    QSortFilterProxyModel *m_sorted = nullptr;
    QTreeView *m_tree = nullptr;          // VSTRep
    QCheckBox *m_showAfter = nullptr;     // "Show sessions after"
    QDateTimeEdit *m_after = nullptr;
    QCheckBox *m_showBefore = nullptr;    // "Show sessions before"
    QDateTimeEdit *m_before = nullptr;
    QCheckBox *m_chatOnly = nullptr;      // "Show sessions with chat only"
    QPushButton *m_apply = nullptr;       // "Apply"
    QPushButton *m_clearAll = nullptr;    // "Clear all"
    QTimer *m_closeTimer = nullptr;
    bool m_historyReloadFailing = false; // the last reloadAfterHistoryChange failed
};
