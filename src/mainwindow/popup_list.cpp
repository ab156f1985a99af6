#include "popup_list.h"

#include "core/console_core.h"

#include <algorithm>

PopupList::PopupList(ConsoleCore &core, PopupActions &actions, std::function<QRect()> workArea,
                     QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_actions(actions)
    , m_workArea(std::move(workArea))
{
    m_ordinaryTimer.setSingleShot(true);
    m_ordinaryTimer.setInterval(OrdinaryIntervalMs);
    connect(&m_ordinaryTimer, &QTimer::timeout, this, &PopupList::onOrdinaryTimer);
    m_requestTimer.setSingleShot(true);
    m_requestTimer.setInterval(RequestIntervalMs);
    connect(&m_requestTimer, &QTimer::timeout, this, &PopupList::onRequestTimer);
}

PopupList::~PopupList()
{
    // No event loop may run after this: delete at once what is left.
    for (const QList<QPointer<PopupForm>> *list : {&m_popups, &m_retired}) {
        for (const QPointer<PopupForm> &popup : *list) {
            if (popup)
                popup->disconnect(this);
        }
    }
    const QList<QPointer<PopupForm>> all = m_popups + m_retired;
    m_popups.clear();
    m_retired.clear();
    for (const QPointer<PopupForm> &popup : all)
        delete popup.data();
}

std::optional<QPoint> PopupList::popupPosition(int showPopupIn, int index, const QRect &workArea, QSize size)
{
    const int step = size.height() + 2;
    // The work area's right and bottom edges lie just outside it.
    const int left = workArea.x();
    const int top = workArea.y();
    const int right = workArea.x() + workArea.width();
    const int bottom = workArea.y() + workArea.height();
    switch (showPopupIn) {
    case 0:
        return QPoint(right - size.width(), bottom - size.height() - index * step);
    case 1:
        return QPoint(left, bottom - size.height() - index * step);
    case 2:
        return QPoint(right - size.width(), top + index * step);
    case 3:
        return QPoint(left, top + index * step);
    default:
        return std::nullopt;
    }
}

int PopupList::columnCapacity(const QRect &workArea, QSize size)
{
    const int step = size.height() + 2;
    return std::max(1, (workArea.height() - size.height()) / step + 1);
}

std::optional<int> PopupList::stackIndexFor(int kind, int capacity)
{
    // One step beyond the last popup: freed positions are not reused while
    // popups remain ...
    const int next = m_popups.isEmpty() ? 0 : m_popups.last()->popupIndex() + 1;
    const auto taken = [this](int index) {
        return std::any_of(m_popups.cbegin(), m_popups.cend(),
                           [index](const QPointer<PopupForm> &popup) { return popup && popup->popupIndex() == index; });
    };
    if (next < capacity && !taken(next))
        return next;
    // ... unless that would leave the corner's column of the work area (or
    // land on a popup that took a freed place): then the lowest free place.
    // Places are never shared, so a column holding `capacity` popups is full.
    const bool full = m_popups.size() >= capacity;
    for (int index = 0; !full && index < capacity; ++index) {
        if (!taken(index))
            return index;
    }
    // In a full column a chat request takes the place of the oldest popup of
    // another kind. Anything else is not raised: one reply can announce
    // thousands of visitors, and the tree and the tray count them all.
    if (kind != PopupRequest::ChatRequest)
        return std::nullopt;
    for (const QPointer<PopupForm> &popup : std::as_const(m_popups)) {
        if (popup && popup->popupKind() != PopupRequest::ChatRequest) {
            const int index = popup->popupIndex();
            const PopupForm *const oldest = popup.data();
            closeWhere([oldest](const PopupForm &candidate) { return &candidate == oldest; });
            return index;
        }
    }
    return std::nullopt;
}

void PopupList::raise(const PopupRequest &request)
{
    const QRect workArea = m_workArea();
    const QSize size(PopupForm::PopupWidth, PopupForm::PopupHeight);
    const std::optional<int> index = stackIndexFor(request.kind, columnCapacity(workArea, size));
    if (!index)
        return;

    auto *popup = new PopupForm(request);
    popup->setPopupIndex(*index);
    if (const auto position = popupPosition(m_core.settings().ShowPopupIn, popup->popupIndex(), workArea,
                                            popup->size()))
        popup->move(*position);

    const QPointer<PopupForm> guarded(popup);
    connect(popup, &PopupForm::clicked, this,
            [this, guarded](PopupForm::Control control) { onPopupClicked(guarded, control); });
    connect(popup, &QObject::destroyed, this, &PopupList::forgetDestroyed);

    popup->show();
    m_popups.append(guarded);

    QTimer &timer = request.kind == PopupRequest::ChatRequest ? m_requestTimer : m_ordinaryTimer;
    if (!timer.isActive())
        timer.start();
}

void PopupList::closeAll()
{
    closeWhere([](const PopupForm &) { return true; });
}

void PopupList::onOrdinaryTimer()
{
    // Every kind but the chat request, so that no popup outlives both timers.
    closeWhere([](const PopupForm &popup) { return popup.popupKind() != PopupRequest::ChatRequest; });
    m_ordinaryTimer.stop();
}

void PopupList::onRequestTimer()
{
    closeWhere([](const PopupForm &popup) { return popup.popupKind() == PopupRequest::ChatRequest; });
    m_requestTimer.stop();
}

void PopupList::setIntervals(int ordinaryMs, int requestMs)
{
    m_ordinaryTimer.setInterval(ordinaryMs);
    m_requestTimer.setInterval(requestMs);
}

void PopupList::closeWhere(const std::function<bool(const PopupForm &)> &predicate)
{
    m_retired.removeIf([](const QPointer<PopupForm> &popup) { return popup.isNull(); });
    for (int i = int(m_popups.size()) - 1; i >= 0; --i) {
        PopupForm *popup = m_popups.at(i);
        if (!popup || !predicate(*popup))
            continue;
        m_popups.removeAt(i);
        popup->hide();
        // Deferred: the popup may be the one whose click is being handled.
        popup->deleteLater();
        m_retired.append(popup);
    }
}

void PopupList::forgetDestroyed(QObject *object)
{
    const auto gone = [object](const QPointer<PopupForm> &popup) {
        return popup.isNull() || static_cast<QObject *>(popup.data()) == object;
    };
    m_popups.removeIf(gone);
    m_retired.removeIf(gone);
}

bool PopupList::hasPendingRequest(const QString &sessionId) const
{
    const Session *session = m_core.findSession(sessionId);
    return session && session->Request && session->Request->Id != 0;
}

void PopupList::onPopupClicked(const QPointer<PopupForm> &popup, PopupForm::Control control)
{
    if (!popup)
        return;
    if (popup->popupKind() != PopupRequest::ChatRequest) {
        m_actions.showMainWindow();
        return;
    }
    if (control == PopupForm::Im)
        return;

    const QString sessionId = popup->sessionId();
    popup->hide();
    switch (control) {
    case PopupForm::Accept:
        // A visitor who has left has nothing to accept.
        if (m_core.findSession(sessionId))
            m_actions.acceptChatRequest(sessionId);
        break;
    case PopupForm::Decline:
        break;
    default:
        // The dialog is modal and runs its own event loop, in which the
        // expiry timer may delete this very popup: run it from the main loop,
        // after the popup's event handler has returned.
        QMetaObject::invokeMethod(
            this, [this, sessionId] { offerAcceptance(sessionId); }, Qt::QueuedConnection);
        break;
    }
}

void PopupList::offerAcceptance(const QString &sessionId)
{
    if (!hasPendingRequest(sessionId))
        return;
    const QPointer<PopupList> self(this);
    const bool accepted = m_actions.runAcceptanceDialog(sessionId);
    // The poll ran while the dialog was open: the visitor may have left.
    if (self && accepted && m_core.findSession(sessionId))
        m_actions.acceptChatRequest(sessionId);
}
