/*
 * Drives the first-run registration wizard over a temporary folder that holds config.ini, the
 * account store and a program folder. createWizard opens the ini file and account store as they
 * are on disk at that moment. Each test therefore writes its starting files first, and a second
 * call rereads what an earlier wizard stored. Parameterised suites cover the order of the account
 * checks, how typed proxy ports are kept or dropped, three ways of leaving, proxy fields read from
 * config, help links and failed stores. Message boxes go to a fake that records kind, caption and
 * text, and help page requests go to a list.
 */
#include "settings/first_run_wizard.h"

#include "common/fake_message_boxes.h"
#include "common/test_files.h"

#include "core/password_cipher.h"
#include "core/settings_store.h"
#include "core/ui_seams.h"
#include "platform/account_store.h"
#include "platform/app_paths.h"
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

class FirstRunWizardTest : public ::testing::Test
{
protected:
    // The link test expects help pages to resolve under the program subfolder made here, so it
    // must exist before AppPaths is built.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("program")));
        m_paths = std::make_unique<AppPaths>(m_dir.path(), m_dir.filePath(QStringLiteral("program")));
        m_accountFile = m_dir.filePath(QStringLiteral("account.conf"));
    }

    // Opens config.ini and the account store as they are on disk now and
    // creates the wizard over them.
    FirstRunWizard &createWizard()
    {
        // Each call builds a new ini file, account store and wizard from the current files, so a
        // later call sees what an earlier wizard stored. The callback only records which page was
        // asked for.
        m_config = std::make_unique<IniFile>(m_paths->configIni());
        m_account = std::make_unique<AccountStore>(m_accountFile);
        m_wizard = std::make_unique<FirstRunWizard>(
            m_settings, *m_config, *m_account, m_boxes, *m_paths,
            [this](const QString &page) { m_openedPages.append(page); });
        return *m_wizard;
    }

    // On a missing widget this records a failure that names it but still returns null, so callers
    // that dereference the result rely on the test stopping there.
    template<typename T>
    T *child(const char *name)
    {
        T *widget = m_wizard->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QLineEdit *edit(const char *name) { return child<QLineEdit>(name); }
    QPushButton *button(const char *name) { return child<QPushButton>(name); }

    void fillAccount(const QString &server, const QString &id, const QString &password,
                     const QString &confirmation)
    {
        edit("servername")->setText(server);
        edit("OperatorId")->setText(id);
        edit("Password")->setText(password);
        edit("PasswordAgain")->setText(confirmation);
    }

    // Clicks Next on the welcome page to reach the account page, where Finish runs the checks.
    void showAccountPage()
    {
        m_wizard->show();
        QTest::mouseClick(button("NextButton"), Qt::LeftButton);
    }

    // Opens a separate store on the same file, independent of the wizard's own store object.
    QString storedAccount(const QString &name) const
    {
        return AccountStore(m_accountFile).value(name);
    }

    // Declared first so it is destroyed last, after the wizard and the stores that use files
    // inside it.
    QTemporaryDir m_dir;
    std::unique_ptr<AppPaths> m_paths;
    QString m_accountFile;
    // The wizard copies into this on success. Tests compare it with a copy taken beforehand to
    // show that failures change nothing.
    Settings m_settings;
    FakeMessageBoxes m_boxes;
    QStringList m_openedPages;
    std::unique_ptr<IniFile> m_config;
    std::unique_ptr<AccountStore> m_account;
    std::unique_ptr<FirstRunWizard> m_wizard;
};

// On the account page Back is visible but disabled and Finish is the default button. The focus
// starts in the server field. Only the two account password fields hide their text, and the proxy
// password stays readable. No box appears on the way.
TEST_F(FirstRunWizardTest, ShowsWelcomePageFirstAndNextMovesToAccountPage)
{
    FirstRunWizard &wizard = createWizard();
    wizard.show();
    EXPECT_EQ(wizard.windowTitle(), QStringLiteral("Brightquill registration"));
    auto *notebook = child<QStackedWidget>("pages");
    EXPECT_EQ(notebook->currentIndex(), 0);
    EXPECT_TRUE(button("NextButton")->isVisible());
    EXPECT_TRUE(button("NextButton")->font().bold());
    EXPECT_FALSE(button("BackButton")->isVisible());
    EXPECT_FALSE(button("FinishButton")->isVisible());

    QTest::mouseClick(button("NextButton"), Qt::LeftButton);

    EXPECT_EQ(notebook->currentIndex(), 1);
    EXPECT_FALSE(button("NextButton")->isVisible());
    EXPECT_TRUE(button("BackButton")->isVisible());
    EXPECT_FALSE(button("BackButton")->isEnabled());
    QPushButton *finish = button("FinishButton");
    EXPECT_TRUE(finish->isVisible());
    EXPECT_EQ(finish->text(), QStringLiteral("Finish"));
    EXPECT_TRUE(finish->font().bold());
    EXPECT_TRUE(finish->isDefault());
    EXPECT_EQ(wizard.focusWidget(), edit("servername"));
    EXPECT_EQ(edit("Password")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit("PasswordAgain")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit("proxypassword")->echoMode(), QLineEdit::Normal);
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
}

// One set of failing input and the single error message it must produce. name becomes the test's
// suffix.
struct CheckCase
{
    const char *name;
    QString server;
    QString operatorId;
    QString password;
    QString confirmation;
    QString message;
};

class FirstRunWizardCheckTest : public FirstRunWizardTest,
                                public ::testing::WithParamInterface<CheckCase>
{
};

// The filled proxy field shows that a failed check stores no proxy key either. config.ini must not
// even be created, and the wizard stays on the account page.
TEST_P(FirstRunWizardCheckTest, FirstFailedCheckIsShownAndNothingIsStored)
{
    const CheckCase &c = GetParam();
    FirstRunWizard &wizard = createWizard();
    showAccountPage();
    fillAccount(c.server, c.operatorId, c.password, c.confirmation);
    edit("Proxy")->setText(QStringLiteral("proxy.example.com"));
    const Settings before = m_settings;

    QTest::mouseClick(button("FinishButton"), Qt::LeftButton);

    ASSERT_EQ(m_boxes.boxes.size(), 1);
    EXPECT_EQ(m_boxes.boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("Brightquill"));
    EXPECT_EQ(m_boxes.boxes[0].text, c.message);
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_NE(wizard.result(), QDialog::Accepted);
    EXPECT_EQ(child<QStackedWidget>("pages")->currentIndex(), 1);
    EXPECT_EQ(m_settings, before);
    EXPECT_FALSE(QFile::exists(m_paths->configIni()));
    EXPECT_TRUE(storedAccount(AccountStore::UserIdValue).isEmpty());
    EXPECT_TRUE(storedAccount(AccountStore::ServerNameValue).isEmpty());
    EXPECT_TRUE(storedAccount(AccountStore::PasswordValue).isEmpty());
}

const QString Server = QStringLiteral("www.example.com/livesupport");

// Cases follow the check order: server, then operator, then password, then match. OperatorEmpty
// also has an empty password, yet only the operator message is shown. Blanks count as empty. The
// match is exact, so a difference in case or a trailing blank fails it.
INSTANTIATE_TEST_SUITE_P(
    Checks, FirstRunWizardCheckTest,
    ::testing::Values(
        CheckCase{"AllEmpty", {}, {}, {}, {}, QStringLiteral("ServerName is empty")},
        CheckCase{"ServerBlanks", QStringLiteral("  \t "), QStringLiteral("op"), QStringLiteral("pw"),
                  QStringLiteral("pw"), QStringLiteral("ServerName is empty")},
        CheckCase{"OperatorEmpty", Server, {}, {}, QStringLiteral("x"), QStringLiteral("OperatorId is empty")},
        CheckCase{"OperatorBlanks", Server, QStringLiteral("   "), QStringLiteral("pw"), QStringLiteral("pw"),
                  QStringLiteral("OperatorId is empty")},
        CheckCase{"PasswordEmpty", Server, QStringLiteral("op"), {}, {}, QStringLiteral("Password is empty")},
        CheckCase{"PasswordEmptyConfirmationSet", Server, QStringLiteral("op"), {}, QStringLiteral("pw"),
                  QStringLiteral("Password is empty")},
        CheckCase{"PasswordBlanks", Server, QStringLiteral("op"), QStringLiteral("  "), QStringLiteral("  "),
                  QStringLiteral("Password is empty")},
        CheckCase{"PasswordsDifferInCase", Server, QStringLiteral("op"), QStringLiteral("Secret"),
                  QStringLiteral("secret"), QStringLiteral("Entered passwords do not match each other")},
        CheckCase{"ConfirmationEmpty", Server, QStringLiteral("op"), QStringLiteral("secret"), {},
                  QStringLiteral("Entered passwords do not match each other")},
        CheckCase{"ConfirmationTrailingBlank", Server, QStringLiteral("op"), QStringLiteral("secret"),
                  QStringLiteral("secret "), QStringLiteral("Entered passwords do not match each other")}),
    [](const ::testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.name); });

// After the error box, correcting only the confirmation lets Finish succeed. The box count staying
// at one proves no second box appeared.
TEST_F(FirstRunWizardTest, FailedCheckCanBeCorrectedAndFinishedAgain)
{
    FirstRunWizard &wizard = createWizard();
    showAccountPage();
    fillAccount(Server, QStringLiteral("op"), QStringLiteral("Secret"), QStringLiteral("secret"));
    QTest::mouseClick(button("FinishButton"), Qt::LeftButton);
    ASSERT_EQ(m_boxes.boxes.size(), 1);

    edit("PasswordAgain")->setText(QStringLiteral("Secret"));
    QTest::mouseClick(button("FinishButton"), Qt::LeftButton);

    EXPECT_EQ(m_boxes.boxes.size(), 1);
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_EQ(storedAccount(AccountStore::UserIdValue), QStringLiteral("op"));
}

// A port as typed, and what the wizard must keep in Settings and in config.ini for it.
struct FinishCase
{
    const char *name;
    QString typedPort;
    QString settingsPort;
};

class FirstRunWizardFinishTest : public FirstRunWizardTest,
                                 public ::testing::WithParamInterface<FinishCase>
{
};

// config.ini starts with a comment, another section and an old proxy, so the test can show that
// only the proxy keys change. The fields set in Settings beforehand must survive the copy.
TEST_P(FirstRunWizardFinishTest, StoresAccountAndProxyKeysAndCopiesIntoSettings)
{
    const FinishCase &c = GetParam();
    writeFile(m_paths->configIni(),
              "; kept\r\n[MainSettings]\r\nRefreshInterval=30\r\nProxyServer=old.proxy\r\n"
              "[Other]\r\nKey=Value\r\n");
    m_settings.RefreshInterval = 30;
    m_settings.CannedPhrases = {QStringLiteral("Hello")};
    FirstRunWizard &wizard = createWizard();
    showAccountPage();
    // Cyrillic letters and a space in the password check that the stored value matches
    // encipherPassword and deciphers back to the same text.
    fillAccount(Server, QStringLiteral("operator 7"), QStringLiteral("пар ль"), QStringLiteral("пар ль"));
    edit("Proxy")->setText(QStringLiteral("proxy.example.com"));
    edit("Proxyport")->setText(c.typedPort);
    edit("proxyuser")->setText(QStringLiteral("proxy user"));
    edit("proxypassword")->setText(QStringLiteral("proxy secret"));

    QTest::mouseClick(button("FinishButton"), Qt::LeftButton);

    EXPECT_TRUE(m_boxes.boxes.isEmpty());
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_FALSE(wizard.isVisible());

    EXPECT_EQ(storedAccount(AccountStore::UserIdValue), QStringLiteral("operator 7"));
    EXPECT_EQ(storedAccount(AccountStore::ServerNameValue), Server);
    const QString stored = storedAccount(AccountStore::PasswordValue);
    EXPECT_EQ(stored, encipherPassword(QStringLiteral("пар ль")));
    EXPECT_EQ(decipherPassword(stored), std::optional<QString>(QStringLiteral("пар ль")));

    // Only the four proxy keys change, as the settings dialog keeps them (a
    // port that is not one is not kept); every other line stays.
    EXPECT_EQ(readFile(m_paths->configIni()),
              "; kept\r\n[MainSettings]\r\nRefreshInterval=30\r\nProxyServer=proxy.example.com\r\n"
              "ProxyPort=" + c.settingsPort.toLatin1() + "\r\nProxyUserName=proxy user\r\n"
              "ProxyPassword=proxy secret\r\n[Other]\r\nKey=Value\r\n");

    Settings expected;
    expected.RefreshInterval = 30;
    expected.CannedPhrases = {QStringLiteral("Hello")};
    expected.UserId = QStringLiteral("operator 7");
    expected.ServerName = Server;
    expected.Password = QStringLiteral("пар ль");
    expected.ProxyServer = QStringLiteral("proxy.example.com");
    expected.ProxyPort = c.settingsPort;
    expected.ProxyUserName = QStringLiteral("proxy user");
    expected.ProxyPassword = QStringLiteral("proxy secret");
    EXPECT_EQ(m_settings, expected);
}

// Only plain digits from 1 to 65535 are kept. For example, 3128 and 65535 stay, while 0, 65536,
// 99999, a sign, a letter or nothing leave the port empty.
INSTANTIATE_TEST_SUITE_P(
    Ports, FirstRunWizardFinishTest,
    ::testing::Values(FinishCase{"Number", QStringLiteral("3128"), QStringLiteral("3128")},
                      FinishCase{"NotANumber", QStringLiteral("80x"), QString()},
                      FinishCase{"Negative", QStringLiteral("-5"), QString()},
                      FinishCase{"Zero", QStringLiteral("0"), QString()},
                      FinishCase{"Plus", QStringLiteral("+7"), QString()},
                      FinishCase{"BeyondThePorts", QStringLiteral("65536"), QString()},
                      FinishCase{"FiveNines", QStringLiteral("99999"), QString()},
                      FinishCase{"HighestPort", QStringLiteral("65535"), QStringLiteral("65535")},
                      FinishCase{"Empty", QString(), QString()}),
    [](const ::testing::TestParamInfo<FinishCase> &info) { return std::string(info.param.name); });

// Return in the last field counts as Finish, which the first test showed to be the default button.
TEST_F(FirstRunWizardTest, EnterOnAccountPagePressesFinish)
{
    FirstRunWizard &wizard = createWizard();
    showAccountPage();
    QTest::keyClicks(edit("servername"), Server);
    QTest::keyClicks(edit("OperatorId"), QStringLiteral("op"));
    QTest::keyClicks(edit("Password"), QStringLiteral("pw"));
    QTest::keyClicks(edit("PasswordAgain"), QStringLiteral("pw"));

    QTest::keyClick(edit("PasswordAgain"), Qt::Key_Return);

    EXPECT_TRUE(m_boxes.boxes.isEmpty());
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_EQ(storedAccount(AccountStore::ServerNameValue), Server);
    EXPECT_EQ(m_settings.Password, QStringLiteral("pw"));
}

TEST_F(FirstRunWizardTest, EnterOnTheWelcomePageGoesOnWhereverTheFocusIs)
{
    // Quit is first in the tab order and so has the focus when the wizard
    // opens; Enter must still mean "Next", never "Quit".
    FirstRunWizard &wizard = createWizard();
    wizard.show();
    // Makes the wizard the active window so Quit can take the keyboard focus.
    QApplication::setActiveWindow(&wizard);
    button("QuitButton")->setFocus();
    QTest::keyClick(button("QuitButton"), Qt::Key_Return);
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_EQ(child<QStackedWidget>("pages")->currentIndex(), 1);
}

// Key_Enter is the keypad key, tested alongside Return in the test above. With every field empty,
// only the first check's message appears.
TEST_F(FirstRunWizardTest, EnterWithEmptyAccountShowsFirstCheck)
{
    FirstRunWizard &wizard = createWizard();
    showAccountPage();
    QTest::keyClick(edit("servername"), Qt::Key_Enter);
    ASSERT_EQ(m_boxes.boxes.size(), 1);
    EXPECT_EQ(m_boxes.boxes[0].text, QStringLiteral("ServerName is empty"));
    EXPECT_TRUE(wizard.isVisible());
}

// The three ways out of the wizard. Each must reject and store nothing.
enum class Leave { QuitButton, CloseWindow, EscapeKey };

class FirstRunWizardLeaveTest : public FirstRunWizardTest, public ::testing::WithParamInterface<Leave>
{
};

// The existing config and account files are captured as bytes first. After leaving with new values
// typed in, both files must be unchanged byte for byte.
TEST_P(FirstRunWizardLeaveTest, StoresNothing)
{
    const QByteArray config = "[MainSettings]\r\nProxyServer=old.proxy\r\nProxyPort=8000\r\n";
    writeFile(m_paths->configIni(), config);
    {
        // Scoped so this store object is gone before the file's bytes are read back.
        AccountStore account(m_accountFile);
        account.setValue(AccountStore::UserIdValue, QStringLiteral("test"));
        account.setValue(AccountStore::ServerNameValue, QStringLiteral("old.example.com/ls"));
    }
    const QByteArray accountBytes = readFile(m_accountFile);
    const Settings before = m_settings;

    FirstRunWizard &wizard = createWizard();
    showAccountPage();
    fillAccount(Server, QStringLiteral("op"), QStringLiteral("pw"), QStringLiteral("pw"));
    edit("Proxy")->setText(QStringLiteral("new.proxy"));
    edit("Proxyport")->setText(QStringLiteral("1080"));

    switch (GetParam()) {
    case Leave::QuitButton:
        QTest::mouseClick(button("QuitButton"), Qt::LeftButton);
        break;
    case Leave::CloseWindow:
        wizard.close();
        break;
    case Leave::EscapeKey:
        QTest::keyClick(edit("servername"), Qt::Key_Escape);
        break;
    }

    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.result(), QDialog::Rejected);
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
    EXPECT_EQ(m_settings, before);
    EXPECT_EQ(readFile(m_paths->configIni()), config);
    EXPECT_EQ(readFile(m_accountFile), accountBytes);
    EXPECT_EQ(storedAccount(AccountStore::UserIdValue), QStringLiteral("test"));
}

INSTANTIATE_TEST_SUITE_P(Ways, FirstRunWizardLeaveTest,
                         ::testing::Values(Leave::QuitButton, Leave::CloseWindow, Leave::EscapeKey));

// Quitting from the welcome page must create neither file.
TEST_F(FirstRunWizardTest, QuitOnWelcomePageRejects)
{
    FirstRunWizard &wizard = createWizard();
    wizard.show();
    QTest::mouseClick(button("QuitButton"), Qt::LeftButton);
    EXPECT_EQ(wizard.result(), QDialog::Rejected);
    EXPECT_FALSE(QFile::exists(m_paths->configIni()));
    EXPECT_FALSE(QFile::exists(m_accountFile));
}

// The contents of config.ini, where a null value means no file, and the four proxy field values
// the wizard must show from it.
struct ProxyCase
{
    const char *name;
    QByteArray config;
    QString proxy;
    QString port;
    QString user;
    QString password;
};

class FirstRunWizardCreationTest : public FirstRunWizardTest,
                                   public ::testing::WithParamInterface<ProxyCase>
{
};

TEST_P(FirstRunWizardCreationTest, FillsProxyFieldsFromConfig)
{
    const ProxyCase &c = GetParam();
    // A null config means no file is written, which is not the same as an empty file.
    if (!c.config.isNull())
        writeFile(m_paths->configIni(), c.config);
    createWizard();
    EXPECT_EQ(edit("Proxy")->text(), c.proxy);
    EXPECT_EQ(edit("Proxyport")->text(), c.port);
    EXPECT_TRUE(edit("servername")->text().isEmpty());
    EXPECT_EQ(edit("proxyuser")->text(), c.user);
    EXPECT_EQ(edit("proxypassword")->text(), c.password);
}

// A port is shown only when it is a positive number. Keys are read only from MainSettings, and the
// server field always starts empty.
INSTANTIATE_TEST_SUITE_P(
    Config, FirstRunWizardCreationTest,
    ::testing::Values(
        ProxyCase{"NoFile", QByteArray(), QString(), QString(), QString(), QString()},
        ProxyCase{"NumericPort",
                  "[MainSettings]\r\nProxyServer=proxy.lan\r\nProxyPort=3128\r\nProxyUserName=pu\r\n"
                  "ProxyPassword=p p\r\n",
                  QStringLiteral("proxy.lan"), QStringLiteral("3128"), QStringLiteral("pu"), QStringLiteral("p p")},
        ProxyCase{"PortNotANumber", "[MainSettings]\r\nProxyServer=proxy.lan\r\nProxyPort=31x8\r\n",
                  QStringLiteral("proxy.lan"), QString(), QString(), QString()},
        ProxyCase{"PortEmpty", "[MainSettings]\r\nProxyPort=\r\n", QString(), QString(), QString(), QString()},
        ProxyCase{"PortZero", "[MainSettings]\r\nProxyServer=proxy.lan\r\nProxyPort=0\r\n",
                  QStringLiteral("proxy.lan"), QString(), QString(), QString()},
        ProxyCase{"OtherSection", "[Other]\r\nProxyServer=proxy.lan\r\nProxyPort=1\r\nProxyUserName=pu\r\n",
                  QString(), QString(), QString(), QString()}),
    [](const ::testing::TestParamInfo<ProxyCase> &info) { return std::string(info.param.name); });

// What the wizard takes is what the next start reads: a port out of range
// is not kept, the proxy's user name and password are.
TEST_F(FirstRunWizardTest, TheProxyIsKeptAsTheSettingsDialogKeepsIt)
{
    // The port is typed key by key, as a user would type it, instead of being set directly as in
    // the other tests.
    createWizard();
    showAccountPage();
    fillAccount(Server, QStringLiteral("op"), QStringLiteral("pw"), QStringLiteral("pw"));
    edit("Proxy")->setText(QStringLiteral("proxy.lan"));
    QTest::keyClicks(edit("Proxyport"), QStringLiteral("99999"));
    edit("proxyuser")->setText(QStringLiteral("pu"));
    edit("proxypassword")->setText(QStringLiteral("pp"));
    QTest::mouseClick(button("FinishButton"), Qt::LeftButton);
    ASSERT_EQ(m_wizard->result(), QDialog::Accepted);

    // A second wizard rereads the files the first one wrote.
    createWizard();
    EXPECT_EQ(edit("Proxy")->text(), QStringLiteral("proxy.lan"));
    EXPECT_TRUE(edit("Proxyport")->text().isEmpty());
    EXPECT_EQ(edit("proxyuser")->text(), QStringLiteral("pu"));
    EXPECT_EQ(edit("proxypassword")->text(), QStringLiteral("pp"));

    // Loads the same two files the way the program does at start, to show the dropped port and the
    // kept proxy credentials.
    Settings loaded;
    IniFile config(m_paths->configIni());
    AccountStore account(m_accountFile);
    BQLLoadSettings(loaded, config, account);
    EXPECT_EQ(loaded.ProxyServer, QStringLiteral("proxy.lan"));
    EXPECT_TRUE(loaded.ProxyPort.isEmpty());
    EXPECT_EQ(loaded.ProxyUserName, QStringLiteral("pu"));
    EXPECT_EQ(loaded.ProxyPassword, QStringLiteral("pp"));
}

struct LinkCase
{
    const char *objectName;
    const char *text;
    const char *page;
};

class FirstRunWizardLinkTest : public FirstRunWizardTest, public ::testing::WithParamInterface<LinkCase>
{
};

// The link is dark blue at rest and bright blue while the pointer is over it. Enter and leave
// events are sent straight to the label instead of moving a real pointer.
TEST_P(FirstRunWizardLinkTest, ClickOpensHelpPageBesideProgramAndPointerChangesColour)
{
    const LinkCase &c = GetParam();
    FirstRunWizard &wizard = createWizard();
    wizard.show();
    auto *link = child<QLabel>(c.objectName);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), QString::fromLatin1(c.text));
    EXPECT_TRUE(link->font().bold());
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 128));

    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), link->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(link, &enter);
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(link, &leave);
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 128));

    QTest::mouseClick(link, Qt::LeftButton);
    // The expected path is built from the temporary program folder and is also compared with
    // AppPaths::helpPage.
    const QString expected = QDir(m_dir.filePath(QStringLiteral("program"))).filePath(QString::fromLatin1(c.page));
    EXPECT_EQ(m_openedPages, QStringList{expected});
    EXPECT_EQ(m_openedPages.value(0), m_paths->helpPage(QString::fromLatin1(c.page)));

    // Other buttons and a press released outside the link open nothing.
    QTest::mouseClick(link, Qt::RightButton);
    QTest::mousePress(link, Qt::LeftButton);
    // The release lands outside the label, so this press-release pair must not count as a click.
    QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(-5, -5));
    EXPECT_EQ(m_openedPages.size(), 1);
    EXPECT_TRUE(wizard.isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Links, FirstRunWizardLinkTest,
    ::testing::Values(LinkCase{"HowItWorksLink", "How does Brightquill work", "html/how_it_works.html"},
                      LinkCase{"InstallScriptsLink", "How to install Brightquill scripts on your webhost",
                               "html/how_to_install_se.html"},
                      LinkCase{"SetupAppLink", "How to setup this Application",
                               "html/how-to-setup-winapp.html"}),
    [](const ::testing::TestParamInfo<LinkCase> &info) { return std::string(info.param.objectName); });

TEST_F(FirstRunWizardTest, HelpPagesShippedWithTheSourcesExist)
{
    // The build copies the repository's html folder beside the program.
    const QDir sources(QDir::cleanPath(QStringLiteral(BQ_TEST_FIXTURES "/../../..")));
    for (const char *page : {"html/how_it_works.html", "html/how_to_install_se.html",
                             "html/how-to-setup-winapp.html"})
        EXPECT_TRUE(QFile::exists(sources.filePath(QString::fromLatin1(page)))) << page;
}

// Which of the two stores is made to fail.
enum class StoreFailure { Account, Config };

class FirstRunWizardStoreFailureTest : public FirstRunWizardTest,
                                       public ::testing::WithParamInterface<StoreFailure>
{
};

// Either failure must give exactly one error box, keep the wizard open and leave Settings as it
// was. The box's text is not checked.
TEST_P(FirstRunWizardStoreFailureTest, ReportsAndStaysOpen)
{
    if (GetParam() == StoreFailure::Account) {
        // The store's folder cannot be made: a file stands in its place.
        writeFile(m_dir.filePath(QStringLiteral("blocked")), "x");
        m_accountFile = m_dir.filePath(QStringLiteral("blocked/account.conf"));
    } else {
        // A config.ini that cannot be read is never overwritten.
        ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("config.ini")));
    }
    const Settings before = m_settings;
    FirstRunWizard &wizard = createWizard();
    showAccountPage();
    fillAccount(Server, QStringLiteral("op"), QStringLiteral("pw"), QStringLiteral("pw"));

    QTest::mouseClick(button("FinishButton"), Qt::LeftButton);

    ASSERT_EQ(m_boxes.boxes.size(), 1);
    EXPECT_EQ(m_boxes.boxes[0].kind, QStringLiteral("error"));
    EXPECT_EQ(m_boxes.boxes[0].caption, QStringLiteral("Brightquill"));
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_NE(wizard.result(), QDialog::Accepted);
    EXPECT_EQ(m_settings, before);
}

INSTANTIATE_TEST_SUITE_P(Stores, FirstRunWizardStoreFailureTest,
                         ::testing::Values(StoreFailure::Account, StoreFailure::Config));

} // namespace
