/*
 * A two-page first-run dialog: a welcome page with help links, then an account page with account
 * and proxy fields. The constructor builds both pages and the buttons, and startFromFirstPage
 * loads the stored proxy values from the ini file. Next moves to the account page and swaps the
 * buttons, showing a disabled "< Back" and the Finish button. Finish checks the fields, writes the
 * account and proxy through storeAccount, copies them into Settings and accepts; any failure shows
 * an error and leaves the wizard open. Quit rejects, and link clicks go to the help-page callback
 * through the event filter.
 */
#include "first_run_wizard.h"

#include "account_check.h"

#include "core/settings_store.h"
#include "core/ui_seams.h"
#include "platform/account_store.h"
#include "platform/app_paths.h"
#include "platform/ini_file.h"

#include <QApplication>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

using SettingsKeys::MainSection;
// Name of the dynamic property holding a link's relative help-page path; eventFilter treats only
// labels that carry it as links.
const char *const HelpPageProperty = "helpPage";

const QColor LinkColour(0, 0, 128);      // navy
const QColor LinkHoverColour(0, 0, 255); // blue

// QLabel draws its text with the WindowText role, so this is the role that recolours a link.
void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

void setBold(QWidget *widget, bool bold)
{
    QFont font = widget->font();
    font.setBold(bold);
    widget->setFont(font);
}

// Every edit gets an object name so it can be found by name.
QLineEdit *createEdit(const QString &objectName, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    return edit;
}

} // namespace

// All references must outlive the wizard; openHelpPage may be empty, and link clicks then open
// nothing.
FirstRunWizard::FirstRunWizard(Settings &settings, IniFile &config, AccountStore &account,
                               MessageBoxes &boxes, const AppPaths &paths,
                               std::function<void(const QString &localFile)> openHelpPage,
                               QWidget *parent)
    : QDialog(parent),
      m_settings(settings),
      m_config(config),
      m_account(account),
      m_boxes(boxes),
      m_paths(paths),
      m_openHelpPage(std::move(openHelpPage))
{
    setWindowTitle(QStringLiteral("Brightquill registration"));
    // While the wizard runs it is the program's only window, so it keeps a
    // normal dialog frame (and with it a taskbar entry) rather than a tool
    // window's; only the close button is offered.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);

    m_notebook = new QStackedWidget(this);
    m_notebook->setObjectName(QStringLiteral("pages"));
    // Page order matters: index 0 is the welcome page and index 1 the account page, which
    // onPageChanged takes as the last one.
    m_notebook->addWidget(createWelcomePage());
    m_notebook->addWidget(createAccountPage());

    m_quitButton = new QPushButton(QStringLiteral("Quit"), this);
    m_quitButton->setObjectName(QStringLiteral("QuitButton"));
    // Quit comes first in the tab order and so takes the focus; as an
    // auto-default button it would then answer Enter and end the program.
    m_quitButton->setAutoDefault(false);
    // Next is the forward button only on the welcome page; nextClicked hides it for good.
    m_nextButton = new QPushButton(QStringLiteral("Next"), this);
    m_nextButton->setObjectName(QStringLiteral("NextButton"));
    setBold(m_nextButton, true);
    m_backButton = new QPushButton(QStringLiteral("< Back"), this);
    m_backButton->setObjectName(QStringLiteral("BackButton"));
    // Starts as "Next >"; onPageChanged renames it "Finish" on the last page.
    m_finishButton = new QPushButton(QStringLiteral("Next >"), this);
    m_finishButton->setObjectName(QStringLiteral("FinishButton"));
    m_backButton->hide();
    m_finishButton->hide();

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_quitButton);
    buttons->addStretch();
    buttons->addWidget(m_backButton);
    buttons->addWidget(m_finishButton);
    buttons->addWidget(m_nextButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_notebook, 1);
    layout->addLayout(buttons);

    // Quit ends the dialog with QDialog::Rejected.
    connect(m_quitButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_nextButton, &QPushButton::clicked, this, &FirstRunWizard::nextClicked);
    connect(m_finishButton, &QPushButton::clicked, this, &FirstRunWizard::finishClicked);
    // Connected after the pages are added, so adding the first page does not call onPageChanged.
    connect(m_notebook, &QStackedWidget::currentChanged, this,
            &FirstRunWizard::onPageChanged);

    // At least 415 by 262, larger if the layout asks for more.
    resize(sizeHint().expandedTo(QSize(415, 262)));
    startFromFirstPage();
}

FirstRunWizard::~FirstRunWizard() = default;

QWidget *FirstRunWizard::createWelcomePage()
{
    auto *page = new QWidget;

    auto *heading = new QLabel(QStringLiteral("Welcome to Brightquill!"), page);
    heading->setAlignment(Qt::AlignHCenter);
    setBold(heading, true);

    auto *picture = new QLabel(page);
    picture->setObjectName(QStringLiteral("WelcomePicture"));
    const QIcon icon = QApplication::windowIcon();
    // With no application icon the picture is hidden and the text takes the full width.
    if (icon.isNull())
        picture->hide();
    else
        picture->setPixmap(icon.pixmap(48, 48));
    picture->setAlignment(Qt::AlignTop);

    auto *text = new QVBoxLayout;
    for (const QString &line : {QStringLiteral("Start to provide Live Support Help in five minutes!"),
                                QStringLiteral("The communication with visitors of your website allows to"),
                                QStringLiteral("to increase customer confidence and provide pre-sales support")}) {
        auto *label = new QLabel(line, page);
        label->setTextFormat(Qt::PlainText);
        text->addWidget(label);
    }
    text->addSpacing(12);
    // The paths are relative; AppPaths::helpPage turns them into local files only when a link is
    // clicked.
    text->addWidget(createLink(QStringLiteral("How does Brightquill work"),
                               QStringLiteral("HowItWorksLink"),
                               QStringLiteral("html/how_it_works.html")));
    text->addWidget(createLink(QStringLiteral("How to install Brightquill scripts on your webhost"),
                               QStringLiteral("InstallScriptsLink"),
                               QStringLiteral("html/how_to_install_se.html")));
    text->addWidget(createLink(QStringLiteral("How to setup this Application"),
                               QStringLiteral("SetupAppLink"),
                               QStringLiteral("html/how-to-setup-winapp.html")));
    text->addStretch();

    auto *body = new QHBoxLayout;
    body->addWidget(picture);
    body->addLayout(text, 1);

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(heading);
    layout->addLayout(body, 1);
    return page;
}

QLabel *FirstRunWizard::createLink(const QString &text, const QString &objectName,
                                   const QString &helpPage)
{
    auto *link = new QLabel(text);
    link->setObjectName(objectName);
    link->setTextFormat(Qt::PlainText);
    link->setCursor(Qt::PointingHandCursor);
    link->setProperty(HelpPageProperty, helpPage);
    link->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    setBold(link, true);
    setTextColour(link, LinkColour);
    link->installEventFilter(this);
    return link;
}

QWidget *FirstRunWizard::createAccountPage()
{
    auto *page = new QWidget;

    auto *accountGroup = new QGroupBox(QStringLiteral("Account settings"), page);
    m_serverName = createEdit(QStringLiteral("servername"), accountGroup);
    m_operatorId = createEdit(QStringLiteral("OperatorId"), accountGroup);
    m_password = createEdit(QStringLiteral("Password"), accountGroup);
    m_passwordAgain = createEdit(QStringLiteral("PasswordAgain"), accountGroup);
    showAsPassword(m_password);
    showAsPassword(m_passwordAgain);
    // Disabled so the example shows greyed, as a hint rather than a field.
    auto *serverHint = new QLabel(QStringLiteral("for example: www.example.com/livesupport"), accountGroup);
    serverHint->setTextFormat(Qt::PlainText);
    serverHint->setEnabled(false);

    auto *account = new QFormLayout(accountGroup);
    account->addRow(QStringLiteral("Full path to system"), m_serverName);
    account->addRow(QString(), serverHint);
    account->addRow(QStringLiteral("Operator ID"), m_operatorId);
    account->addRow(QStringLiteral("Password"), m_password);
    account->addRow(QStringLiteral("Confirm password"), m_passwordAgain);

    auto *networkGroup = new QGroupBox(QStringLiteral("Network"), page);
    auto *networkHint = new QLabel(
        QStringLiteral("Stay this fields empty if you don't use proxy to connect to the Internet"),
        networkGroup);
    networkHint->setTextFormat(Qt::PlainText);
    networkHint->setWordWrap(true);
    m_proxy = createEdit(QStringLiteral("Proxy"), networkGroup);
    m_proxyPort = createEdit(QStringLiteral("Proxyport"), networkGroup);
    // Five digits at most; whether the port is in range is decided by Settings::proxyPortFrom when
    // it is stored.
    acceptDigitsOnly(m_proxyPort, 5);
    m_proxyUser = createEdit(QStringLiteral("proxyuser"), networkGroup);
    m_proxyPassword = createEdit(QStringLiteral("proxypassword"), networkGroup);

    auto *network = new QFormLayout(networkGroup);
    network->addRow(networkHint);
    network->addRow(QStringLiteral("Proxy server"), m_proxy);
    network->addRow(QStringLiteral("Proxy port"), m_proxyPort);
    network->addRow(QStringLiteral("Proxy User"), m_proxyUser);
    network->addRow(QStringLiteral("Password"), m_proxyPassword);

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(accountGroup);
    layout->addWidget(networkGroup);
    layout->addStretch();
    return page;
}

void FirstRunWizard::startFromFirstPage()
{
    m_notebook->setCurrentIndex(0);
    // setCurrentIndex(0) emits nothing when page 0 is already current, so the buttons are set up
    // by a direct call.
    onPageChanged(0);
    m_proxy->setText(m_config.readString(MainSection, SettingsKeys::ProxyServer));
    const QString port = m_config.readString(MainSection, SettingsKeys::ProxyPort);
    // The stored port goes through the same Settings::proxyPortFrom used on saving, so the edit
    // shows the value that would be kept.
    m_proxyPort->setText(Settings::proxyPortFrom(port));
    // Shown, since "Finish" writes them back.
    m_proxyUser->setText(m_config.readString(MainSection, SettingsKeys::ProxyUserName));
    m_proxyPassword->setText(m_config.readString(MainSection, SettingsKeys::ProxyPassword));
}

void FirstRunWizard::onPageChanged(int page)
{
    // With two pages, page 1 is the last.
    const bool lastPage = page == m_notebook->count() - 1;
    m_nextButton->setEnabled(page <= 1);
    m_finishButton->setText(lastPage ? QStringLiteral("Finish") : QStringLiteral("Next >"));
    // Only "Finish" is bold; the button goes back to normal weight on other pages.
    setBold(m_finishButton, lastPage);
    // Enter presses the visible forward button of the page.
    if (m_finishButton->isVisibleTo(this))
        m_finishButton->setDefault(true);
    else
        m_nextButton->setDefault(true);
}

void FirstRunWizard::nextClicked()
{
    // There is no way back to the welcome page: "< Back" shows, disabled.
    m_backButton->setEnabled(false);
    m_backButton->show();
    m_finishButton->show();
    m_nextButton->hide();
    // The Finish button is shown before the page changes, so the onPageChanged that currentChanged
    // triggers makes it the default button.
    m_notebook->setCurrentIndex(m_notebook->currentIndex() + 1);
    // Focus goes to the first account field, the server name.
    m_serverName->setFocus();
}

void FirstRunWizard::finishClicked()
{
    // The fields are checked before anything is written, so a rejected account leaves the account
    // store and ini file untouched.
    const QString problem = accountCheckError(m_serverName->text(), m_operatorId->text(),
                                              m_password->text(), m_passwordAgain->text());
    if (!problem.isEmpty()) {
        m_boxes.error(ApplicationCaption, problem);
        return;
    }
    // storeAccount shows its own error message on failure.
    if (!storeAccount())
        return;
    // Settings change only after both writes succeeded; on any failure m_settings keeps its old
    // values.
    copyIntoSettings();
    accept();
}

bool FirstRunWizard::storeAccount()
{
    // Everything writable is written, so a second try has less to do.
    const bool accountStored =
        BQLSaveAccount(m_account, m_operatorId->text(), m_serverName->text(), m_password->text());

    bool configSaved = false;
    {
        // The proxy writes and the save happen inside one IniFile::Batch scope.
        IniFile::Batch batch(m_config);
        // The proxy as the settings dialog keeps it: a port out of range is
        // not kept (8080 is then used), and the proxy's user name and
        // password go with it.
        m_config.writeString(MainSection, SettingsKeys::ProxyServer, m_proxy->text());
        m_config.writeString(MainSection, SettingsKeys::ProxyPort, Settings::proxyPortFrom(m_proxyPort->text()));
        m_config.writeString(MainSection, SettingsKeys::ProxyUserName, m_proxyUser->text());
        m_config.writeString(MainSection, SettingsKeys::ProxyPassword, m_proxyPassword->text());
        configSaved = m_config.save();
    }

    // Going on without a stored account would start a program that cannot
    // log in and would ask for the account again at the next start.
    if (!accountStored) {
        // An account failure is reported first; when both writes fail only this message is shown.
        m_boxes.error(ApplicationCaption, QStringLiteral("The account could not be saved:\n%1").arg(m_account.lastError()));
        return false;
    }
    if (!configSaved) {
        m_boxes.error(ApplicationCaption, QStringLiteral("The proxy settings could not be saved:\n%1")
                                   .arg(m_config.lastError()));
        return false;
    }
    return true;
}

void FirstRunWizard::copyIntoSettings()
{
    m_settings.UserId = m_operatorId->text();
    m_settings.Password = m_password->text();
    m_settings.ServerName = m_serverName->text();
    m_settings.ProxyServer = m_proxy->text();
    // The same port normalisation as written to the ini file, so the settings in memory and on
    // disk agree.
    m_settings.ProxyPort = Settings::proxyPortFrom(m_proxyPort->text());
    m_settings.ProxyUserName = m_proxyUser->text();
    m_settings.ProxyPassword = m_proxyPassword->text();
}

bool FirstRunWizard::eventFilter(QObject *watched, QEvent *event)
{
    auto *link = qobject_cast<QLabel *>(watched);
    // Labels without the help-page property and every other watched object go straight to the base
    // filter.
    if (!link || !link->property(HelpPageProperty).isValid())
        return QDialog::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::Enter:
        // Hovering turns the link from navy to blue; Leave restores navy.
        setTextColour(link, LinkHoverColour);
        break;
    case QEvent::Leave:
        setTextColour(link, LinkColour);
        break;
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Opens the page only for a left-button release inside the label and only when a callback
        // was given.
        if (mouse->button() == Qt::LeftButton && link->rect().contains(mouse->position().toPoint())
            && m_openHelpPage)
            m_openHelpPage(m_paths.helpPage(link->property(HelpPageProperty).toString()));
        // Any button release on a link is consumed, even one that opened nothing.
        return true;
    }
    default:
        break;
    }
    // Enter and Leave are passed on after the colour change.
    return QDialog::eventFilter(watched, event);
}
