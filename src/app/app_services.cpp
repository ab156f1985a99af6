/*
 * Implements the main window's services as a set of dialogs and windows owned by one object. The
 * push-URL dialog, error form, acceptance dialog and about box are made in the constructor. The
 * statistics, session list and settings windows need the main window's core, so only setMainWindow
 * makes them, and every method that uses them does nothing while they are null. Modal dialogs are
 * raised and run with exec(), while statistics and the session list are shown without blocking.
 * Chat windows are made on each call and are not kept here.
 */
#include "app_services.h"

#include "chat/accept_chat_dialog.h"
#include "chat/chat_window.h"
#include "mainwindow/artwork.h"
#include "mainwindow/row_colours.h"
#include "reports/session_list_window.h"
#include "reports/statistics_window.h"
#include "settings/about_box.h"
#include "settings/error_form.h"
#include "settings/settings_dialog.h"
#include "settings/push_url_dialog.h"

#include "core/ui_seams.h"

#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>


AppServices::AppServices(MessageBoxes &boxes, UrlOpener &urls, AccountStore &account)
    : m_boxes(boxes)
    , m_urls(urls)
    , m_account(account)
    , m_mailOpener(boxes, true)
    , m_pushUrl(std::make_unique<PushUrlDialog>())
    , m_errorForm(std::make_unique<ErrorForm>())
    , m_acceptance(std::make_unique<AcceptChatDialog>())
    , m_about(std::make_unique<AboutBox>(Artwork::applicationIcon(), urls))
{
}

AppServices::~AppServices() = default;

// A null window only clears the stored pointer and leaves windows from an earlier call as they
// are. A non-null call replaces all three core-bound windows, destroying any earlier ones.
void AppServices::setMainWindow(MainWindow *window)
{
    m_mainWindow = window;
    if (!window)
        return;
    ConsoleCore &core = window->core();
    // The lambda holds a reference to the window's core, so each call reads the current statistics
    // rather than a copy taken now.
    m_statistics = std::make_unique<StatisticsWindow>([&core]() -> const Statistics & { return core.statistic(); });
    m_sessionList = std::make_unique<SessionListWindow>(core, m_boxes, QIcon(Artwork::chatIcon()));
    m_settings = std::make_unique<SettingsDialog>(core, m_account, m_autostart, m_boxes);
    m_settings->setStatusIcons(Artwork::userOfflineIcon(), Artwork::userIcon(), Artwork::userInvisibleIcon());
}

// Before setMainWindow there is no dialog, so the call is dropped. Otherwise it selects the page,
// then blocks until the dialog closes.
void AppServices::showSettings(int page)
{
    if (!m_settings)
        return;
    m_settings->showPage(page);
    m_settings->raise();
    m_settings->exec();
}

bool AppServices::settingsDialogVisible() const
{
    return m_settings && m_settings->isVisible();
}

std::optional<QString> AppServices::askPushUrl()
{
    // Each asking starts from the bare scheme prefix, not from the previous answer.
    m_pushUrl->setUrl(QStringLiteral("http://"));
    m_pushUrl->raise();
    // Any result other than Accepted, such as closing the window, gives no value.
    if (m_pushUrl->exec() != QDialog::Accepted)
        return std::nullopt;
    return m_pushUrl->url();
}

void AppServices::showAbout()
{
    m_about->raise();
    m_about->exec();
}

void AppServices::showStatistics()
{
    if (!m_statistics)
        return;
    m_statistics->show();
    m_statistics->raise();
}

void AppServices::showSessionList()
{
    if (!m_sessionList)
        return;
    m_sessionList->show();
    m_sessionList->raise();
}

// Returns false without showing anything when there is no main window, the id is unknown, the
// session has no request, or the request's Id is 0.
bool AppServices::runAcceptanceDialog(const QString &sessionId)
{
    if (!m_mainWindow)
        return false;
    const Session *session = m_mainWindow->core().findSession(sessionId);
    if (!session || !session->Request || session->Request->Id == 0)
        return false;
    m_acceptance->raise();
    return m_acceptance->run(*session);
}

void AppServices::closeSecondaryWindows()
{
    // Only these three dialogs are rejected. Statistics, the session list, the push-URL dialog and
    // the acceptance dialog stay as they are.
    for (QDialog *dialog : std::initializer_list<QDialog *>{m_settings.get(), m_errorForm.get(), m_about.get()}) {
        if (dialog && dialog->isVisible())
            dialog->reject();
    }
}

ChatView *AppServices::createChatWindow(const QString &sessionId, int charSetIndex, const QString &caption)
{
    if (!m_mainWindow)
        return nullptr;
    // Both row shades come from the palette's base colour at the moment the window is made.
    const RowColours colours = alternativeRowColours(QGuiApplication::palette().color(QPalette::Base));
    // A failed send is told in the error form; it lives as long as the
    // program, so the report may come after the chat window has gone.
    ChatWindowResources resources{colours.first, colours.second, QIcon(Artwork::chatIcon()),
                                QIcon(Artwork::chatRequestIcon()), [this] { showSettings(8); },
                                [form = m_errorForm.get()](const QString &text) { form->showMessage(text); }};
    // The window frees itself when it closes, or when the core lets it go.
    return new ChatWindow(m_mainWindow->core(), m_mailOpener, m_boxes, std::move(resources), sessionId,
                          charSetIndex, caption);
}

void AppServices::bringErrorFormForward()
{
    // An error still on the screen comes to the front with the box that
    // follows, so that the operator sees both.
    if (m_errorForm->isVisible()) {
        m_errorForm->raise();
        m_errorForm->activateWindow();
    }
}

// Before setMainWindow there is no list to tell, so the change is dropped.
void AppServices::historyChanged()
{
    if (m_sessionList)
        m_sessionList->historyChanged();
}
