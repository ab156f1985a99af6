#include "app_services.h"

#include "chat/accept_start_chat_form.h"
#include "chat/chat_form.h"
#include "mainwindow/artwork.h"
#include "mainwindow/row_colours.h"
#include "settings/push_url_dialog.h"

#include "core/ui_seams.h"

#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// A window whose contents come with a later version of the program.
std::unique_ptr<QDialog> plannedWindow(const QString &caption)
{
    auto dialog = std::make_unique<QDialog>();
    dialog->setWindowTitle(caption);
    auto *layout = new QVBoxLayout(dialog.get());
    auto *label = new QLabel(QStringLiteral("This window is not available in this version of Brightquill."),
                             dialog.get());
    label->setWordWrap(true);
    layout->addWidget(label);
    dialog->resize(360, 120);
    return dialog;
}

} // namespace

AppServices::AppServices(MessageBoxes &boxes)
    : m_boxes(boxes)
    , m_pushUrl(std::make_unique<PushUrlDialog>())
    , m_acceptance(std::make_unique<TAcceptStartChatForm>())
    , m_settings(plannedWindow(QStringLiteral("Settings")))
    , m_about(plannedWindow(QStringLiteral("About")))
    , m_statistics(plannedWindow(QStringLiteral("Brightquill")))
    , m_sessionList(plannedWindow(QStringLiteral("Session list")))
{
}

AppServices::~AppServices() = default;

void AppServices::showSettings(int)
{
    m_settings->raise();
    m_settings->exec();
}

bool AppServices::settingsDialogVisible() const
{
    return m_settings->isVisible();
}

std::optional<QString> AppServices::askPushUrl()
{
    m_pushUrl->setUrl(QStringLiteral("http://"));
    m_pushUrl->raise();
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
    m_statistics->show();
    m_statistics->raise();
}

void AppServices::showSessionList()
{
    m_sessionList->show();
    m_sessionList->raise();
}

bool AppServices::runAcceptanceDialog(const QString &sessionId)
{
    if (!m_mainWindow)
        return false;
    const TSession *session = m_mainWindow->core().GetSession(sessionId);
    if (!session || !session->Request || session->Request->Id == 0)
        return false;
    m_acceptance->raise();
    return m_acceptance->run(*session);
}

void AppServices::closeSecondaryWindows()
{
    for (QDialog *dialog : {m_settings.get(), m_about.get()}) {
        if (dialog->isVisible())
            dialog->reject();
    }
}

ChatWindow *AppServices::createChatWindow(const QString &sessionId, int charSetIndex, const QString &caption)
{
    if (!m_mainWindow)
        return nullptr;
    const RowColours colours = alternativeRowColours(QGuiApplication::palette().color(QPalette::Base));
    ChatFormResources resources{colours.first, colours.second, QIcon(Artwork::chatIcon()),
                                QIcon(Artwork::chatRequestIcon()), [this] { showSettings(8); }};
    // The window frees itself when it closes, or when the core lets it go.
    return new TChat_form(m_mainWindow->core(), m_mailOpener, m_boxes, std::move(resources), sessionId,
                          charSetIndex, caption);
}

void AppServices::historyChanged()
{
}
