#pragma once

#include <QList>
#include <QString>

class ChatView;
struct FilterBoxContents;
struct PushMenuItem;

// One notification popup to raise. The popup refers to its session by id
// and looks it up again when clicked: the visitor may have left meanwhile.
struct PopupRequest
{
    enum Kind { NewUser = 0, NewPage = 1, UserLeft = 2, ChatRequest = 3 };
    int kind = NewUser;
    QString name;   // the name line
    QString header; // "New user", "New page", "User has left", "Chat request"
    QString line2;
    QString line3;
    int iconSelector = 0; // -1 the offline icon, any other value the visitor icon
    QString sessionId;

    bool operator==(const PopupRequest &) const = default;
};

// What a rebuild of the visitor tree shows: the sessions that pass the
// current filter, by their index in the session list, and the tray's state.
struct VisitorTreeState
{
    QList<int> sessionIndexes;
    int totalCount = 0;
    int filteredCount = 0;
    QString trayHint;
    // False while the poll keeps failing: the tray icon is left as it is.
    bool updateTrayIcon = true;
};

// Everything the core asks of the screen. The main window implements it;
// core tests use a recording fake. All calls come on the GUI thread.
class ConsoleView
{
public:
    virtual ~ConsoleView() = default;

    // The visitor tree was rebuilt from the session list.
    virtual void visitorTreeRebuilt(const VisitorTreeState &state) = 0;
    // Every 500 ms: times on site and blinking icons changed.
    virtual void visitorTreeTick() = 0;
    virtual void filterBoxChanged(const FilterBoxContents &contents) = 0;
    virtual void pushMenuChanged(const QList<PushMenuItem> &items) = 0;
    // The detail panel shows the session at this index (-1 or out of range: empty).
    virtual void fillSessionFields(int index) = 0;

    // Status bar panel 1: the poll's connection message ("" clears it).
    virtual void setConnectionText(const QString &text) = 0;
    virtual void operatorStatusChanged(int status) = 0;

    // A modal information box with one OK button.
    virtual void showInformation(const QString &text) = 0;
    // A modal error box with one OK button.
    virtual void showError(const QString &text) = 0;
    virtual bool settingsDialogVisible() const = 0;

    virtual void raisePopup(const PopupRequest &popup) = 0;
    virtual void closeAllPopups() = 0;

    // A new chat window for the chat of the session with this id, with its
    // character-set box preselecting `charSetIndex` (-1: nothing) and the
    // caption given; not yet shown. The window belongs to the screen side;
    // the chat holds it until the window or the chat goes.
    virtual ChatView *createChatWindow(const QString &sessionId, int charSetIndex, const QString &caption) = 0;
    // The history's session rows changed (the session list window reloads).
    virtual void historyChanged() = 0;
};
