#pragma once

#include "reports/chat_transcript_window.h"
#include "reports/session_list_model.h"
#include "reports/session_list_reader.h"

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
class QTableView;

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
    // A reload reads this many rows at once, then (for a larger history) the
    // rest in steps of loadStepRows, each in a turn of the event loop of its
    // own, so that the window shows its first rows at once and the program
    // stays responsive while the rest come.
    int firstLoadRows = 300;
    int loadStepRows = 2000;
};

// The "Session list" window: every session of the history database, the
// newest first, with the chat icon beside those that had a chat; a
// double-click (or Enter) on one of those opens its stored transcript. It
// owns the open transcript windows. A top-level window with a taskbar entry
// of its own; created once, reloaded whenever it is shown, and brought up to
// date after a poll reply changed the history while it is shown.
class SessionListWindow : public QWidget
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

    SessionListWindow(ConsoleCore &core, MessageBoxes &boxes, const QIcon &chatIcon, ReportFormOptions options = {},
                QWidget *parent = nullptr);
    ~SessionListWindow() override;

    // Reloads the list from the history: column widths from config.ini, then
    // the rows, the last stored first, that the ticked filters let through.
    // The first rows are there when it returns; a larger history comes in
    // steps after it (isLoading()). A failing statement is shown and leaves
    // the rows read before it.
    void reloadSessionList();
    // The poll tells that the history's sessions changed (a chat was
    // recorded). While the window is hidden nothing happens: showing it
    // reloads. Otherwise the list is brought up to date once, after the
    // reply that told it, however often the reply told it.
    void historyChanged();
    // That update: after a whole read with the filters still as ticked, only
    // the rows stored since and the rows whose chat was recorded since are
    // read, and put in their places; otherwise as reloadSessionList, but the
    // rows shown change only where the history did, at the end of the
    // reading. Of a run of failing updates only the first is shown, so that
    // a history that keeps failing is not reported at every poll. An update
    // asked for while the list is reading follows the read.
    void reloadAfterHistoryChange();
    // Rows are still being read.
    bool isLoading() const { return m_loadMode != LoadMode::Idle; }
    // An update asked for by historyChanged() has not begun yet.
    bool reloadPending() const { return m_reloadPending; }
    // Reloads begun since the window was made.
    int reloadCount() const { return m_reloadCount; }
    // Opens the transcript of a stored chat, or brings the window already
    // open for that row to the front.
    void openTranscript(int RowIndex, int ChatId, const QString &ChatName, const QString &IP);
    // Flags the window with this number for removal at the next tick.
    void forgetTranscriptWindow(int WindowNumber);

    // The tree's double-click (and Enter): opens the transcript of the
    // focused row when it had a chat.
    void onSessionListDoubleClicked();
    // "Apply": reloads with the filters.
    void applyClick();
    // "Clear all": empties the history (the visitors still live are stored
    // again, see ConsoleCore::clearHistory), then reloads.
    void clearAllClick();
    // The timer's tick: closes and frees every window flagged for removal.
    void closeRequestedTranscripts();
    // Writes the column widths to config.ini (a mouse release on the header).
    void saveColumnWidths();

    const ChatTranscriptList &transcripts() const { return m_transcripts; }
    QPoint nextTranscriptPosition() const { return m_nextPosition; }
    const SessionListModel &sessionModel() const { return *m_model; }
    QTableView *tree() const { return m_tree; }
    // The filter the controls set now.
    SessionListFilter currentFilter() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // How a reload brings its rows to the list: Replacing shows them as
    // they are read; Updating gathers them and then changes only the rows
    // that differ.
    enum class LoadMode { Idle, Replacing, Updating };
    // How a failing reload is told: always, or once per run of failures.
    enum class FailureReport { Always, OncePerRun };

    void buildControls();
    void applyColumnWidths();
    // Begins a reload; false with *error when the history could not be read.
    bool startReload(LoadMode mode, FailureReport report, QString *error);
    // The update after a history change from the rows that changed alone.
    enum class RowsUpdate { Done, Failed, NeedsWholeRead };
    RowsUpdate updateChangedRows(QString *error);
    // Reads the next step of rows; the last step completes the reload.
    void loadStep();
    void takeRows(QList<SessionListNode> rows);
    void finishReload();
    void stopLoading();
    void reportReload(bool reloaded, const QString &error);
    // The operator's place in the list (the focused row and the top row, by
    // their position in the history), put back when those rows are shown.
    void notePlace();
    void restorePlace();
    QList<TranscriptLine> readTranscript(int chatId) const;
    // The number of a new transcript window: one past the highest number
    // held (0 for none).
    int nextWindowNumber() const;
    void showDatabaseError(const QString &text);

    QPointer<ConsoleCore> m_core;
    MessageBoxes &m_boxes;
    TranscriptScreens m_screens;
    QPoint m_nextPosition;
    ChatTranscriptList m_transcripts;

    SessionListModel *m_model = nullptr;
    QSortFilterProxyModel *m_sorted = nullptr;
    QTableView *m_tree = nullptr;
    QCheckBox *m_showAfter = nullptr;     // "Show sessions after"
    QDateTimeEdit *m_after = nullptr;
    QCheckBox *m_showBefore = nullptr;    // "Show sessions before"
    QDateTimeEdit *m_before = nullptr;
    QCheckBox *m_chatOnly = nullptr;      // "Show sessions with chat only"
    QPushButton *m_apply = nullptr;       // "Apply"
    QPushButton *m_clearAll = nullptr;    // "Clear all"
    QTimer *m_closeTimer = nullptr;
    QTimer *m_loadTimer = nullptr;
    int m_firstLoadRows = 0;
    int m_loadStepRows = 0;

    SessionListReader m_reader;
    LoadMode m_loadMode = LoadMode::Idle;
    FailureReport m_failureReport = FailureReport::Always;
    SessionListFilter m_loadFilter;
    QList<SessionListNode> m_gathered; // an update's rows until the last step
    // The ids of every row the last whole read covered and of those added
    // since, the filters' rows or not (reading order while it reads; rising
    // once it is complete).
    QList<qint64> m_storedRowIds;
    bool m_readComplete = false;       // m_storedRowIds and the rows shown are whole
    int m_reloadCount = 0;
    bool m_reloadPending = false;      // historyChanged() has queued an update
    bool m_updateAgain = false;        // the history changed while an update was reading
    bool m_historyReloadFailing = false; // the last update failed
    int m_placeFocused = -1;             // positions in the history; -1: nothing to put back
    int m_placeTop = -1;
};
