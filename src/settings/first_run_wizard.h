#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class AccountStore;
class AppPaths;
class IniFile;
class MessageBoxes;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
struct Settings;

// Takes a new installation's account and proxy settings. Run modally at
// start-up when no usable account is stored: accepted after "Finish" has
// stored the account, rejected after "Quit" or a close, which store nothing.
// Child widgets carry the names the rest of the program and the tests use:
// pages, servername, OperatorId, Password, PasswordAgain, Proxy, Proxyport,
// proxyuser, proxypassword, QuitButton, NextButton, BackButton, FinishButton,
// the three links HowItWorksLink, InstallScriptsLink, SetupAppLink, and
// WelcomePicture, the program's picture (the application's window icon).
class FirstRunWizard : public QDialog
{
    Q_OBJECT

public:
    // openHelpPage receives the absolute path of a help page beside the
    // program; the program passes one that opens it in the desktop's viewer.
    FirstRunWizard(Settings &settings, IniFile &config, AccountStore &account, MessageBoxes &boxes,
                   const AppPaths &paths, std::function<void(const QString &localFile)> openHelpPage,
                   QWidget *parent = nullptr);
    ~FirstRunWizard() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void startFromFirstPage();
    void onPageChanged(int page);
    void nextClicked();
    void finishClicked();
    // Writes the account and the four proxy keys; false (after telling the
    // operator) when something could not be written.
    bool storeAccount();
    void copyIntoSettings();

    QWidget *createWelcomePage();
    QWidget *createAccountPage();
    QLabel *createLink(const QString &text, const QString &objectName, const QString &helpPage);

    Settings &m_settings;
    IniFile &m_config;
    AccountStore &m_account;
    MessageBoxes &m_boxes;
    const AppPaths &m_paths;
    std::function<void(const QString &)> m_openHelpPage;

    QStackedWidget *m_notebook = nullptr;
    QLineEdit *m_serverName = nullptr;
    QLineEdit *m_operatorId = nullptr;
    QLineEdit *m_password = nullptr;
    QLineEdit *m_passwordAgain = nullptr;
    QLineEdit *m_proxy = nullptr;
    QLineEdit *m_proxyPort = nullptr;
    QLineEdit *m_proxyUser = nullptr;
    QLineEdit *m_proxyPassword = nullptr;
    QPushButton *m_quitButton = nullptr;
    QPushButton *m_nextButton = nullptr;
    QPushButton *m_backButton = nullptr;
    QPushButton *m_finishButton = nullptr;
};
