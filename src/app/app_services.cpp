#include "app_services.h"

#include "settings/push_url_dialog.h"

#include "core/ui_seams.h"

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

void AppServices::inviteSelectedVisitor()
{
    m_boxes.information(QStringLiteral("Information"),
                        QStringLiteral("Inviting visitors to a chat is not available in this version of Brightquill."));
}

bool AppServices::runAcceptanceDialog(const QString &)
{
    return false;
}

void AppServices::acceptChatRequest(const QString &)
{
}

void AppServices::closeSecondaryWindows()
{
    for (QDialog *dialog : {m_settings.get(), m_about.get()}) {
        if (dialog->isVisible())
            dialog->reject();
    }
}

ChatWindow *AppServices::createChatWindow(const QString &, int, const QString &)
{
    return nullptr;
}

void AppServices::historyChanged()
{
}
