#pragma once

#include "popup_form.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <functional>
#include <optional>

class ConsoleCore;

// What a click on a popup asks of the rest of the program.
class PopupActions
{
public:
    virtual ~PopupActions() = default;
    // Shows and restores the main window.
    virtual void showMainWindow() = 0;
    // Tells the service that the operator accepts the session's chat request.
    virtual void acceptChatRequest(const QString &sessionId) = 0;
    // Shows the acceptance dialog for the session's request, modally; true
    // when the operator chose to start the chat.
    virtual bool runAcceptanceDialog(const QString &sessionId) = 0;
};

// The open notification popups, in the order they were raised, and the two
// one-shot timers that close them: ordinaryTimer every popup but the chat
// requests, requestTimer the chat requests. A timer that is already
// running is not restarted by a new popup.
class PopupList : public QObject
{
    Q_OBJECT

public:
    static constexpr int OrdinaryIntervalMs = 15000;
    static constexpr int RequestIntervalMs = 30000;

    // `workArea` gives the desktop's work area at the moment a popup is raised.
    PopupList(ConsoleCore &core, PopupActions &actions, std::function<QRect()> workArea,
              QObject *parent = nullptr);
    ~PopupList() override;

    // Builds the popup, places it in the corner the settings choose, one step
    // beyond the last popup of the list, shows it without activating it and
    // starts the timer of its kind unless that timer is running. Popups stay
    // within the corner's column of the work area: where the next step would
    // leave it, the lowest free position is taken; in a full column a chat
    // request takes the place of the oldest popup of another kind, and any
    // other popup is not raised.
    void raise(const PopupRequest &request);
    // How many popups of `size` the column of a work area holds (at least one).
    static int columnCapacity(const QRect &workArea, QSize size);
    // Closes every popup, from the last to the first.
    void closeAll();

    // The position of the popup with stack index `index` in the corner
    // `showPopupIn` (0 bottom right, 1 bottom left, 2 top right, 3 top left);
    // none for any other corner value.
    static std::optional<QPoint> popupPosition(int showPopupIn, int index, const QRect &workArea,
                                               QSize size);

    int count() const { return int(m_popups.size()); }
    PopupForm *at(int i) const { return m_popups.at(i); }

    // Expiry: each closes its popups from the last to the first and stops its timer.
    void onOrdinaryTimer();
    void onRequestTimer();

    const QTimer &ordinaryTimer() const { return m_ordinaryTimer; }
    const QTimer &requestTimer() const { return m_requestTimer; }
    void setIntervals(int ordinaryMs, int requestMs);

private:
    // The stack position for a new popup of `kind`; none when it is not raised.
    std::optional<int> stackIndexFor(int kind, int capacity);
    void onPopupClicked(const QPointer<PopupForm> &popup, PopupForm::Control control);
    void offerAcceptance(const QString &sessionId);
    bool hasPendingRequest(const QString &sessionId) const;
    void closeWhere(const std::function<bool(const PopupForm &)> &predicate);
    void forgetDestroyed(QObject *object);

    ConsoleCore &m_core;
    PopupActions &m_actions;
    std::function<QRect()> m_workArea;
    QList<QPointer<PopupForm>> m_popups;
    // Popups taken off the list whose deferred deletion has not happened yet.
    QList<QPointer<PopupForm>> m_retired;
    QTimer m_ordinaryTimer;
    QTimer m_requestTimer;
};
