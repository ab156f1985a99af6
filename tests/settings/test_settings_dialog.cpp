// The settings dialog over a real core in a temporary folder: what opening
// shows, what "Ok" stores, saves and applies, what "Cancel" leaves, the
// autostart entry, and the three list editors.

#include "settings/list_editors.h"
#include "settings/settings_dialog.h"

#include "common/core_fixture.h"
#include "common/fake_message_boxes.h"
#include "common/test_files.h"
#include "core/fake_console_view.h"

#include "core/console_core.h"
#include "core/settings_store.h"
#include "platform/account_store.h"
#include "platform/autostart.h"
#include "platform/clock.h"
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {

// The nine node captions in tree order. The tree, pageNames() and the pages' object names must all
// equal this list, and the tests index it by node number, so node 6 is "Url filters" and node 8 is
// "Canned responses".
const QString AllPages[] = {
    QStringLiteral("Account settings"), QStringLiteral("Start and exit"), QStringLiteral("Interface"),
    QStringLiteral("Network"),          QStringLiteral("Sounds"),         QStringLiteral("Popups"),
    QStringLiteral("Url filters"),      QStringLiteral("Push URLs"),      QStringLiteral("Canned responses"),
};

// The path holds a space and double quotes, so the autostart test can check how the Exec line
// quotes and escapes it.
const QString ProgramPath = QStringLiteral("/opt/Bright \"Q\"/brightquill");

// Each test gets a fresh temporary folder with a data folder for config.ini, an account file and
// an autostart path, plus a fake view, sounds, message boxes and a manual clock. The core and the
// dialog are made later, in create(), because some tests place files before the core reads them.
class SettingsDialogTest : public ::testing::Test
{
protected:
    // The autostart folder is not created here, so a test can put a plain file at "config" first
    // and make writing the entry fail.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("data")));
        m_accountFile = m_dir.filePath(QStringLiteral("account.conf"));
        m_account = std::make_unique<AccountStore>(m_accountFile);
        m_autostart = std::make_unique<AutostartEntry>(m_dir.filePath(QStringLiteral("config/autostart")));
    }

    // The dialog holds a reference to the core, so it is destroyed first; the core is shut down
    // before it is released.
    void TearDown() override
    {
        m_dialog.reset();
        if (m_core)
            m_core->shutdown();
        m_core.reset();
    }

    // Every file the core reads or writes lives in the "data" subfolder, config.ini included.
    QString dataPath(const QString &name) const { return m_dir.filePath(QStringLiteral("data/") + name); }

    // A core over config.ini (when given) and the dialog made after it, as
    // start-up makes them.
    void create(const QByteArray &config = {})
    {
        // ASSERT_NO_FATAL_FAILURE turns a failed assertion inside the helper into a stop here, so
        // no test goes on with a null core.
        ASSERT_NO_FATAL_FAILURE(createFormedCore(m_core, m_dir.filePath(QStringLiteral("data")), config, *m_account,
                                                 m_clock, m_view, m_sounds));
        createDialog();
    }

    // Can be called again on a live core; the new dialog takes values fixed at construction, such
    // as the popup corner, from the settings as they are at that moment.
    void createDialog()
    {
        m_dialog = std::make_unique<SettingsDialog>(*m_core, *m_account, *m_autostart, m_boxes);
        // The program path ends up in the autostart entry's Exec line when "Run automatically" is
        // ticked and Ok is pressed.
        m_dialog->setProgramPath(ProgramPath);
        // The file chooser is a lambda: it records the path it was handed in m_chooserAsked and
        // returns m_chooserAnswer, where an empty answer stands for a cancelled chooser.
        m_dialog->setWaveFileChooser([this](QWidget *, const QString &current) {
            m_chooserAsked.append(current);
            return m_chooserAnswer;
        });
    }

    // A complete, valid account in the settings, so that "Ok" passes its checks.
    void giveAccount()
    {
        // Writes straight into the core's settings, not into the edits, so it must run before
        // open() for the dialog to show and submit these values.
        Settings &set = m_core->settings();
        set.ServerName = QStringLiteral("www.example.com/bq");
        set.UserId = QStringLiteral("oleg");
        set.Password = QStringLiteral("s3cret");
    }

    template<typename T>
    T *child(const QString &name) const
    {
        // EXPECT rather than ASSERT, because ASSERT cannot return a value; a missing widget is
        // reported with its name, and the null result goes back to the caller.
        T *widget = m_dialog->findChild<T *>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    QLineEdit *edit(const char *name) const { return child<QLineEdit>(QString::fromLatin1(name)); }
    QCheckBox *check(const char *name) const { return child<QCheckBox>(QString::fromLatin1(name)); }
    QRadioButton *radio(const char *name) const { return child<QRadioButton>(QString::fromLatin1(name)); }
    QComboBox *combo(const char *name) const { return child<QComboBox>(QString::fromLatin1(name)); }
    QListWidget *list(const char *name) const { return child<QListWidget>(QString::fromLatin1(name)); }
    QPushButton *button(const char *name) const { return child<QPushButton>(QString::fromLatin1(name)); }

    // Showing the dialog is what refills its controls from the settings; several tests change
    // settings and then open again to see that.
    void open() { m_dialog->show(); }
    void click(const char *buttonName) { QTest::mouseClick(button(buttonName), Qt::LeftButton); }
    void ok() { click("okButton"); }
    void cancel() { click("cancelButton"); }

    // Selects row `row` of a list box as a click does (and runs the click).
    void clickRow(QListWidget *box, int row)
    {
        ASSERT_NE(box, nullptr);
        ASSERT_LT(row, box->count());
        // A real mouse click at the row's centre rather than setCurrentRow, so the list's click
        // handling (copying the entry into the edits, moving the focus) runs as it does for an
        // operator.
        const QRect rect = box->visualItemRect(box->item(row));
        QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // The list box's item texts in row order, for comparing against the expected list.
    static QStringList items(const QListWidget *box)
    {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts.append(box->item(i)->text());
        return texts;
    }

    // The settings as they load back from the files.
    Settings storedSettings() const
    {
        // Loads into a fresh Settings through new IniFile and AccountStore objects on the same
        // paths, so it sees only what reached the disk and nothing held in the core's memory.
        Settings loaded;
        IniFile config(dataPath(QStringLiteral("config.ini")));
        AccountStore account(m_accountFile);
        BQLLoadSettings(loaded, config, account);
        return loaded;
    }

    QStringList errorTexts() const
    {
        QStringList texts;
        // Only boxes of kind "error" count; the tests compare these texts and their number.
        for (const FakeMessageBoxes::Box &box : m_boxes.ofKind(QStringLiteral("error")))
            texts.append(box.text);
        return texts;
    }

    QTemporaryDir m_dir;
    QString m_accountFile;
    std::unique_ptr<AccountStore> m_account;
    std::unique_ptr<AutostartEntry> m_autostart;
    // A fixed clock, so the timestamps in the replies fed to the core fall at a known moment in
    // every run.
    ManualClock m_clock{DateTime::fromDateAndTime(QDate(2026, 3, 2), QTime(9, 0))};
    FakeConsoleView m_view;
    FakeSoundPlayer m_sounds;
    FakeMessageBoxes m_boxes;
    // Declared after the objects it is built over; TearDown resets it and the dialog explicitly
    // rather than relying on member order.
    std::unique_ptr<ConsoleCore> m_core;
    std::unique_ptr<SettingsDialog> m_dialog;
    // Empty by default, which the chooser lambda hands back as a cancel.
    QString m_chooserAnswer;
    QStringList m_chooserAsked;
};

// ------------------------------------------------------------ the frame

TEST_F(SettingsDialogTest, FrameHasTheTreeThePagesByNameAndTheButtons)
{
    ASSERT_NO_FATAL_FAILURE(create());
    EXPECT_EQ(m_dialog->windowTitle(), QStringLiteral("Settings"));
    // Lower bounds only, since the platform's style can make the dialog larger than these sizes.
    EXPECT_GE(m_dialog->width(), 417);
    EXPECT_GE(m_dialog->height(), 301);
    // Equal minimum and maximum sizes mean the operator cannot resize the dialog.
    EXPECT_EQ(m_dialog->minimumSize(), m_dialog->maximumSize()); // a fixed border

    auto *tree = child<QTreeWidget>(QStringLiteral("SettingTree"));
    ASSERT_EQ(tree->topLevelItemCount(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(tree->topLevelItem(i)->text(0), AllPages[i]);
    // pageNames() is static and must give the same nine names in the same order as the tree.
    EXPECT_EQ(SettingsDialog::pageNames(), QStringList(std::begin(AllPages), std::end(AllPages)));

    // The page area has its own order; every page is found by its name.
    auto *notebook = child<QStackedWidget>(QStringLiteral("pages"));
    // Nine pages for nine nodes, but not in the same order, as the next two checks show.
    ASSERT_EQ(notebook->count(), 9);
    // Network sits at index 2 and Interface at 3 of the stack, the reverse of their tree nodes, so
    // a page must be found by name and never by the tree index.
    EXPECT_EQ(notebook->widget(2)->objectName(), QStringLiteral("Network"));
    EXPECT_EQ(notebook->widget(3)->objectName(), QStringLiteral("Interface"));
    auto *heading = child<QLabel>(QStringLiteral("headingLabel"));
    EXPECT_TRUE(heading->font().bold());
    // Plain text, so a page name is never read as markup.
    EXPECT_EQ(heading->textFormat(), Qt::PlainText);
    for (int node = 0; node < 9; ++node) {
        // Setting the current item alone must switch both the heading and the stacked page; the
        // dialog does not have to be shown for this.
        tree->setCurrentItem(tree->topLevelItem(node)); // the operator chooses a node
        EXPECT_EQ(heading->text(), AllPages[node]);
        ASSERT_NE(notebook->currentWidget(), nullptr);
        EXPECT_EQ(notebook->currentWidget()->objectName(), AllPages[node]);
        EXPECT_EQ(notebook->currentWidget(), m_dialog->page(AllPages[node]));
        // activePage() reports the tree node index, not the index in the stack.
        EXPECT_EQ(m_dialog->activePage(), node);
    }

    EXPECT_EQ(button("okButton")->text(), QStringLiteral("Ok"));
    // Default, so Return in a plain edit on the value pages goes to Ok.
    EXPECT_TRUE(button("okButton")->isDefault());
    EXPECT_EQ(button("cancelButton")->text(), QStringLiteral("Cancel"));
}

TEST_F(SettingsDialogTest, ControlsCarryTheirNamesAndTexts)
{
    ASSERT_NO_FATAL_FAILURE(create());
    // Pairs of object name and caption; QAbstractButton below covers both the check boxes and the
    // radio buttons.
    const std::pair<const char *, const char *> buttons[] = {
        {"RunWithWindows", "Run automatically when the desktop session starts"},
        {"Confirmexit", "Confirm exit"},
        {"autostartchat", "Automatically initiate a chat"},
        {"expandallsessions", "Expand all new sessions"},
        {"expandnewpages", "Expand pages of new session"},
        {"showsessionhint", "Show session hints"},
        {"SoundsOn", "Sounds on"},
        {"SoundsOff", "Sounds off"},
        {"SoundNewUser", "Sound when new user has come"},
        {"SoundChatRequest", "Sound when chat requet has come"},
        {"SoundNewMessage", "Sound when new message has come"},
        {"Popupson", "Popups On"},
        {"Popupsoff", "Popups off"},
        {"NewUserPopup", "Show popup when new user has come"},
        {"UserLeftPopup", "Show popup when user has left"},
        {"NewPagePopup", "Show popup when user visited new page"},
        {"ChatRequestPopup", "Show popup when chat request has come"},
    };
    for (const auto &[name, text] : buttons) {
        auto *widget = child<QAbstractButton>(QString::fromLatin1(name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->text(), QString::fromLatin1(text)) << name;
    }

    QStringList labels;
    for (const QLabel *label : m_dialog->findChildren<QLabel *>())
        labels.append(label->text());
    // Labels are found by text anywhere in the dialog; only their presence is checked, not which
    // page holds them.
    for (const char *text : {"System at http://", "OperatorId", "Password", "Confirm", "Update",
                             "Set the status on startup", "when user more than", "seconds online", "Proxy Server",
                             "Proxy Port", "Username", "Show popups in the", "List of URL filters", "Name",
                             "URL filter string (ex. *index.html)", "Push url name", "URL", "Canned responses",
                             "Canned phrase"})
        EXPECT_TRUE(labels.contains(QString::fromLatin1(text))) << text;
    // "Sound" appears three times, one label beside each sound file edit.
    EXPECT_EQ(labels.count(QStringLiteral("Sound")), 3);

    for (const char *name : {"ServerName", "UserId", "Password", "PasswordAgain", "RequestChatIn", "Proxy",
                             "ProxyPort", "ProxyUser", "ProxyPassword", "NewUserSoundFile", "ChatRequestSoundFile",
                             "NewMessageSoundFile", "filtername", "filterstring", "pushurl_title", "pushurl_url",
                             "CannedPhrase"})
        EXPECT_NE(edit(name), nullptr) << name;
    // Both account password edits mask their input; the proxy password is checked to be shown in
    // clear.
    EXPECT_EQ(edit("Password")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit("PasswordAgain")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit("ProxyPassword")->echoMode(), QLineEdit::Normal);

    // Tolerates a missing combo box: child() has already reported it, and an empty list then fails
    // the comparison.
    const auto comboItems = [this](const char *name) {
        QStringList texts;
        const QComboBox *box = combo(name);
        for (int i = 0; box && i < box->count(); ++i)
            texts.append(box->itemText(i));
        return texts;
    };
    // The refresh items run from 2 seconds to 1 minute; the interval tests map these captions to
    // the seconds stored.
    EXPECT_EQ(comboItems("RefreshInterval"),
              (QStringList{"2 seconds", "5 seconds", "10 seconds", "15 seconds", "30 seconds", "1 minute"}));
    EXPECT_EQ(comboItems("StatusOnstartup"), (QStringList{"Offline", "Online", "Invisible"}));
    EXPECT_EQ(comboItems("PopupCorner"), (QStringList{"Bottom-Right corner", "Bottom-Left corner", "Top-Right corner",
                                                    "Top-Left corner"}));

    // Each tuple is Add, Update and Delete buttons plus the list box of one editor; the push-URL
    // update button's name is spelled as it stands.
    const std::tuple<const char *, const char *, const char *, const char *> editors[] = {
        {"btnFilterAdd", "btnFilterUpdate", "btnFilterDelete", "FiltersList"},
        {"btnUrlAdd", "btdUrlUpdate", "btnUrlDelete", "PushUrlsList"},
        {"btnPhraseAdd", "btnPhraseUpdate", "btnPhraseDelete", "CannedPhrasesList"},
    };
    for (const auto &[add, update, remove, box] : editors) {
        EXPECT_EQ(button(add)->text(), QStringLiteral("Add"));
        EXPECT_EQ(button(update)->text(), QStringLiteral("Update"));
        EXPECT_EQ(button(remove)->text(), QStringLiteral("Delete"));
        EXPECT_NE(list(box), nullptr);
    }
}

// ------------------------------------------------------------ opening

TEST_F(SettingsDialogTest, OpeningShowsTheSettings)
{
    ASSERT_NO_FATAL_FAILURE(create());
    // A reference, so every value below is written into the core's live settings before the dialog
    // is made again.
    Settings &set = m_core->settings();
    set.ServerName = QStringLiteral("host/bq");
    set.UserId = QStringLiteral("ann");
    set.Password = QStringLiteral("pw");
    // 30 must select "30 seconds", item 4 of the refresh combo.
    set.RefreshInterval = 30;
    set.RunOnStart = true;
    // Index 2 of Offline, Online, Invisible, so "Invisible" is expected.
    set.StatusOnStartup = 2;
    set.ConfirmOnExit = true;
    set.AutoStartChat = true;
    set.RequestChatIn = 45;
    set.ProxyServer = QStringLiteral("proxy.lan");
    set.ProxyPort = QStringLiteral("3128");
    set.ProxyUserName = QStringLiteral("pu");
    set.ProxyPassword = QStringLiteral("pp");
    set.ExpandNewPages = true;
    set.ShowSessionHint = true;
    set.SoundsOn = true;
    set.ChatRequestPlay = true;
    set.UserLeftPlay = true;
    set.NewUserSound = QStringLiteral("/s/new.wav");
    set.NewMessageSound = QStringLiteral("/s/message.wav");
    set.ChatRequestSound = QStringLiteral("/s/request.wav");
    set.ShowPopups = true;
    set.UserLeftPopup = true;
    set.ChatRequestPopup = true;
    // Index 3 of the corner list, so "Top-Left corner" is expected.
    set.ShowPopupIn = 3;
    createDialog(); // the corner is read when the dialog is made
    open();

    EXPECT_EQ(edit("ServerName")->text(), QStringLiteral("host/bq"));
    EXPECT_EQ(edit("UserId")->text(), QStringLiteral("ann"));
    EXPECT_EQ(edit("Password")->text(), QStringLiteral("pw"));
    // The confirmation edit is filled with the stored password too, so an untouched dialog passes
    // the match check on Ok.
    EXPECT_EQ(edit("PasswordAgain")->text(), QStringLiteral("pw"));
    EXPECT_EQ(combo("RefreshInterval")->currentText(), QStringLiteral("30 seconds"));
    EXPECT_TRUE(check("RunWithWindows")->isChecked());
    EXPECT_EQ(combo("StatusOnstartup")->currentText(), QStringLiteral("Invisible"));
    EXPECT_TRUE(check("Confirmexit")->isChecked());
    EXPECT_TRUE(check("autostartchat")->isChecked());
    EXPECT_EQ(edit("RequestChatIn")->text(), QStringLiteral("45"));
    EXPECT_EQ(edit("Proxy")->text(), QStringLiteral("proxy.lan"));
    EXPECT_EQ(edit("ProxyPort")->text(), QStringLiteral("3128"));
    EXPECT_EQ(edit("ProxyUser")->text(), QStringLiteral("pu"));
    EXPECT_EQ(edit("ProxyPassword")->text(), QStringLiteral("pp"));
    // ExpandNewSession is left at its default, so its box must stay unticked.
    EXPECT_FALSE(check("expandallsessions")->isChecked());
    EXPECT_TRUE(check("expandnewpages")->isChecked());
    EXPECT_TRUE(check("showsessionhint")->isChecked());
    EXPECT_TRUE(radio("SoundsOn")->isChecked());
    EXPECT_FALSE(radio("SoundsOff")->isChecked());
    // NewUserPlay is not set, while UserLeftPlay is; the "new message" sound box is checked
    // because it shows UserLeftPlay, as the Ok test also shows.
    EXPECT_FALSE(check("SoundNewUser")->isChecked());
    EXPECT_TRUE(check("SoundChatRequest")->isChecked());
    EXPECT_TRUE(check("SoundNewMessage")->isChecked());
    EXPECT_EQ(edit("NewUserSoundFile")->text(), QStringLiteral("/s/new.wav"));
    EXPECT_EQ(edit("NewMessageSoundFile")->text(), QStringLiteral("/s/message.wav"));
    EXPECT_EQ(edit("ChatRequestSoundFile")->text(), QStringLiteral("/s/request.wav"));
    EXPECT_TRUE(radio("Popupson")->isChecked());
    EXPECT_FALSE(radio("Popupsoff")->isChecked());
    EXPECT_FALSE(check("NewUserPopup")->isChecked());
    EXPECT_TRUE(check("UserLeftPopup")->isChecked());
    EXPECT_FALSE(check("NewPagePopup")->isChecked());
    EXPECT_TRUE(check("ChatRequestPopup")->isChecked());
    EXPECT_EQ(combo("PopupCorner")->currentText(), QStringLiteral("Top-Left corner"));
    // On opening the focus is in the page tree, not in an edit.
    EXPECT_EQ(m_dialog->focusWidget(), child<QTreeWidget>(QStringLiteral("SettingTree")));

    // A second opening shows the settings as they are then.
    m_dialog->hide();
    // Changed while the dialog is hidden; the next show() must pick them up.
    set.ProxyServer = QStringLiteral("other.lan");
    set.SoundsOn = false;
    open();
    EXPECT_EQ(edit("Proxy")->text(), QStringLiteral("other.lan"));
    EXPECT_TRUE(radio("SoundsOff")->isChecked());
}

// One refresh case: the seconds in the settings, the combo caption opening must show, and the
// seconds Ok must store.
struct IntervalCase
{
    int stored;
    QString shown;
    int storedByOk;
};

class RefreshIntervalTest : public SettingsDialogTest, public ::testing::WithParamInterface<IntervalCase>
{
};

TEST_P(RefreshIntervalTest, OpeningSelectsTheItemAndOkStoresItsSeconds)
{
    const IntervalCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(create());
    giveAccount();
    m_core->settings().RefreshInterval = c.stored;
    open();
    EXPECT_EQ(combo("RefreshInterval")->currentText(), c.shown);

    ok();

    EXPECT_EQ(m_core->settings().RefreshInterval, c.storedByOk);
    EXPECT_EQ(storedSettings().RefreshInterval, c.storedByOk);
    // The poll timer runs in milliseconds: 60 seconds stored gives 60000.
    EXPECT_EQ(m_core->pollTimerInterval(), c.storedByOk * 1000);
}

// The first six values map one to one; 20, 0 and 5000 match no item, so opening selects "15
// seconds" and Ok stores 15.
INSTANTIATE_TEST_SUITE_P(Items, RefreshIntervalTest,
                         ::testing::Values(IntervalCase{2, "2 seconds", 2}, IntervalCase{5, "5 seconds", 5},
                                           IntervalCase{10, "10 seconds", 10}, IntervalCase{15, "15 seconds", 15},
                                           IntervalCase{30, "30 seconds", 30}, IntervalCase{60, "1 minute", 60},
                                           // values a hand-edited file can hold
                                           IntervalCase{20, "15 seconds", 15}, IntervalCase{0, "15 seconds", 15},
                                           IntervalCase{5000, "15 seconds", 15}));

TEST_F(SettingsDialogTest, NoSelectedIntervalStoresFifteenSeconds)
{
    ASSERT_NO_FATAL_FAILURE(create());
    giveAccount();
    m_core->settings().RefreshInterval = 60;
    open();
    // Index -1 leaves no item selected, which Ok must treat as 15 seconds, not as the 60 that was
    // stored.
    combo("RefreshInterval")->setCurrentIndex(-1);
    ok();
    EXPECT_EQ(m_core->settings().RefreshInterval, 15);
}

TEST_F(SettingsDialogTest, OutOfRangeListValuesShowTheDefaultItem)
{
    ASSERT_NO_FATAL_FAILURE(create());
    giveAccount();
    // 7 is past the three statuses and -2 is below the four corners.
    m_core->settings().StatusOnStartup = 7;
    m_core->settings().ShowPopupIn = -2;
    // Made again, because the corner is read only when the dialog is built.
    createDialog();
    open();
    // Out of range falls back to "Online" (index 1) for the status and to the first corner (index
    // 0).
    EXPECT_EQ(combo("StatusOnstartup")->currentText(), QStringLiteral("Online"));
    EXPECT_EQ(combo("PopupCorner")->currentText(), QStringLiteral("Bottom-Right corner"));
    ok();
    // Ok stores the indices of the items shown, 1 and 0, not the stored 7 and -2.
    EXPECT_EQ(m_core->settings().StatusOnStartup, 1);
    EXPECT_EQ(m_core->settings().ShowPopupIn, 0);
}

TEST_F(SettingsDialogTest, RadioPairsEnableTheirControls)
{
    ASSERT_NO_FATAL_FAILURE(create());
    giveAccount();
    // Nine sound controls: three ticks, three file edits and three labels, all tied to the Sounds
    // on radio.
    const char *soundControls[] = {"SoundNewUser",         "SoundChatRequest",    "SoundNewMessage",
                                   "NewUserSoundFile",     "ChatRequestSoundFile", "NewMessageSoundFile",
                                   "NewUserSoundLabel",    "ChatRequestSoundLabel", "NewMessageSoundLabel"};
    // The four popup ticks follow the Popups on radio; the corner combo is not in this set.
    const char *popupControls[] = {"NewUserPopup", "UserLeftPopup", "NewPagePopup", "ChatRequestPopup"};
    const auto enabledCount = [this](const auto &names) {
        int enabled = 0;
        for (const char *name : names) {
            const QWidget *widget = child<QWidget>(QString::fromLatin1(name));
            // A missing widget counts as disabled, so a wrong name shows up as a lower count.
            enabled += widget && widget->isEnabled() ? 1 : 0;
        }
        return enabled;
    };

    // Opened with both switched off: greyed out from the start.
    m_core->settings().SoundsOn = false;
    m_core->settings().ShowPopups = false;
    // Ticked but greyed out, to show that a disabled control still keeps and stores its value.
    m_core->settings().NewUserPlay = true;
    open();
    EXPECT_EQ(enabledCount(soundControls), 0);
    EXPECT_EQ(enabledCount(popupControls), 0);
    // The corner combo stays enabled even with popups off.
    EXPECT_TRUE(combo("PopupCorner")->isEnabled());

    // The radios sit on their own page, which must be current for the mouse clicks to land on a
    // visible widget.
    m_dialog->showPage(QStringLiteral("Sounds"));
    QTest::mouseClick(radio("SoundsOn"), Qt::LeftButton);
    EXPECT_EQ(enabledCount(soundControls), 9);
    // The last sound click is Off, so Ok below must store SoundsOn as false.
    QTest::mouseClick(radio("SoundsOff"), Qt::LeftButton);
    EXPECT_EQ(enabledCount(soundControls), 0);
    m_dialog->showPage(QStringLiteral("Popups"));
    QTest::mouseClick(radio("Popupson"), Qt::LeftButton);
    EXPECT_EQ(enabledCount(popupControls), 4);

    // Greyed-out controls are stored as they stand.
    ok();
    EXPECT_FALSE(m_core->settings().SoundsOn);
    // Stored as it stood though greyed out the whole time.
    EXPECT_TRUE(m_core->settings().NewUserPlay);
    EXPECT_TRUE(m_core->settings().ShowPopups);

    // Reopened with sounds on, the controls come back.
    m_core->settings().SoundsOn = true;
    // open() on the visible dialog after Ok hid it; the enabling follows the settings read at that
    // showing.
    open();
    EXPECT_EQ(enabledCount(soundControls), 9);
}

TEST_F(SettingsDialogTest, BrowseButtonPutsTheChosenWaveFileIntoTheEdit)
{
    ASSERT_NO_FATAL_FAILURE(create());
    m_core->settings().SoundsOn = true;
    m_core->settings().ChatRequestSound = QStringLiteral("/old/ring.wav");
    open();
    // The browse button is a QAction on the edit, found by its object name and fired with
    // trigger().
    auto *browse = m_dialog->findChild<QAction *>(QStringLiteral("ChatRequestSoundFileBrowse"));
    ASSERT_NE(browse, nullptr);

    m_chooserAnswer = QStringLiteral("/home/ann/My Sounds/chat request.wav");
    browse->trigger();
    // The chooser is handed the edit's current text, which here is the stored sound path.
    EXPECT_EQ(m_chooserAsked, QStringList{QStringLiteral("/old/ring.wav")});
    // The chosen path goes in as returned, spaces and all, with no quotes added around it.
    EXPECT_EQ(edit("ChatRequestSoundFile")->text(), m_chooserAnswer); // no quotes

    m_chooserAnswer.clear(); // cancelled
    browse->trigger();
    // An empty answer leaves the edit holding the earlier choice.
    EXPECT_EQ(edit("ChatRequestSoundFile")->text(), QStringLiteral("/home/ann/My Sounds/chat request.wav"));
}

TEST_F(SettingsDialogTest, OpensOnThePageChosenBeforeShowing)
{
    ASSERT_NO_FATAL_FAILURE(create());
    // The chat window's "+".
    m_dialog->showPage(QStringLiteral("Canned responses"));
    open();
    // Node 8 is the last of the nine.
    EXPECT_EQ(m_dialog->activePage(), 8);
    EXPECT_EQ(m_dialog->activePageName(), QStringLiteral("Canned responses"));
    EXPECT_EQ(child<QLabel>(QStringLiteral("headingLabel"))->text(), QStringLiteral("Canned responses"));
    EXPECT_TRUE(m_dialog->page(QStringLiteral("Canned responses"))->isVisible());
    cancel();

    // The main window's "+" by node, then the page left open is kept.
    m_dialog->showPage(6);
    open();
    EXPECT_EQ(m_dialog->activePageName(), QStringLiteral("Url filters"));
    // Chosen while open and then cancelled; the next opening keeps this page, since no page was
    // requested in between.
    m_dialog->showPage(QStringLiteral("Network"));
    cancel();
    open();
    EXPECT_EQ(m_dialog->activePageName(), QStringLiteral("Network"));
    EXPECT_EQ(child<QLabel>(QStringLiteral("headingLabel"))->text(), QStringLiteral("Network"));

    // Unknown pages change nothing.
    m_dialog->showPage(9);
    m_dialog->showPage(QStringLiteral("Nowhere"));
    EXPECT_EQ(m_dialog->activePageName(), QStringLiteral("Network"));
}

// ------------------------------------------------------------ "Ok"

TEST_F(SettingsDialogTest, OkStoresSavesAndAppliesEveryField)
{
    // MinimizeOnStart has no control in the dialog, so it must come through Ok untouched.
    ASSERT_NO_FATAL_FAILURE(create("[MainSettings]\nMinimizeOnStart=1\nRefreshInterval=15\n"));
    // A phrase set before opening must be saved with the rest.
    m_core->settings().CannedPhrases = QStringList{QStringLiteral("Hello")};
    open();

    edit("ServerName")->setText(QStringLiteral("www.example.com/bq"));
    edit("UserId")->setText(QStringLiteral("oleg"));
    edit("Password")->setText(QStringLiteral("Pa ss"));
    edit("PasswordAgain")->setText(QStringLiteral("Pa ss"));
    // Item 5 is "1 minute", stored as 60 seconds.
    combo("RefreshInterval")->setCurrentIndex(5);
    check("RunWithWindows")->setChecked(true);
    // Item 0 is "Offline", stored as status 0.
    combo("StatusOnstartup")->setCurrentIndex(0);
    check("Confirmexit")->setChecked(true);
    check("autostartchat")->setChecked(true);
    edit("RequestChatIn")->setText(QStringLiteral("90"));
    edit("Proxy")->setText(QStringLiteral("proxy.lan"));
    edit("ProxyPort")->setText(QStringLiteral("3128"));
    edit("ProxyUser")->setText(QStringLiteral("pu"));
    edit("ProxyPassword")->setText(QStringLiteral("pp"));
    check("expandallsessions")->setChecked(true);
    check("expandnewpages")->setChecked(true);
    check("showsessionhint")->setChecked(true);
    radio("SoundsOn")->setChecked(true);
    check("SoundNewUser")->setChecked(true);
    check("SoundNewMessage")->setChecked(true);
    edit("NewUserSoundFile")->setText(QStringLiteral("/s/new user.wav"));
    edit("NewMessageSoundFile")->setText(QStringLiteral("/s/message.wav"));
    edit("ChatRequestSoundFile")->setText(QStringLiteral("/s/request.wav"));
    radio("Popupson")->setChecked(true);
    check("NewUserPopup")->setChecked(true);
    check("NewPagePopup")->setChecked(true);
    // Item 2 is "Top-Right corner", stored as ShowPopupIn 2.
    combo("PopupCorner")->setCurrentIndex(2);

    ok();

    // Built from a default Settings, so any field the dialog touched but the test did not list
    // would make the comparison below fail.
    Settings expected;
    expected.ServerName = QStringLiteral("www.example.com/bq");
    expected.UserId = QStringLiteral("oleg");
    expected.Password = QStringLiteral("Pa ss");
    expected.RefreshInterval = 60;
    expected.RunOnStart = true;
    expected.StatusOnStartup = 0;
    expected.ConfirmOnExit = true;
    expected.AutoStartChat = true;
    expected.RequestChatIn = 90;
    expected.ProxyServer = QStringLiteral("proxy.lan");
    expected.ProxyPort = QStringLiteral("3128");
    expected.ProxyUserName = QStringLiteral("pu");
    expected.ProxyPassword = QStringLiteral("pp");
    expected.ExpandNewSession = true;
    expected.ExpandNewPages = true;
    expected.ShowSessionHint = true;
    expected.SoundsOn = true;
    expected.NewUserPlay = true;
    // Set because of the "Sound when new message has come" tick; the chat request tick was left
    // off, so ChatRequestPlay stays false.
    expected.UserLeftPlay = true;
    expected.NewUserSound = QStringLiteral("/s/new user.wav");
    expected.NewMessageSound = QStringLiteral("/s/message.wav");
    expected.ChatRequestSound = QStringLiteral("/s/request.wav");
    expected.ShowPopups = true;
    expected.NewUserPopup = true;
    expected.NewPagePopup = true;
    expected.ShowPopupIn = 2;
    expected.MinimizeOnStart = true; // no control: kept
    expected.CannedPhrases = QStringList{QStringLiteral("Hello")};

    EXPECT_TRUE(m_boxes.boxes.isEmpty());
    EXPECT_FALSE(m_dialog->isVisible());
    EXPECT_EQ(m_dialog->result(), QDialog::Accepted);
    // Compared twice: the core's memory after Ok, then what loads back from the files.
    EXPECT_TRUE(m_core->settings() == expected);
    EXPECT_TRUE(storedSettings() == expected);
    IniFile config(dataPath(QStringLiteral("config.ini")));
    // Stored as text in the MainSettings section, the port as typed and the interval as seconds.
    EXPECT_EQ(config.readString(u"MainSettings", u"ProxyPort"), QStringLiteral("3128"));
    EXPECT_EQ(config.readString(u"MainSettings", u"RefreshInterval"), QStringLiteral("60"));
    EXPECT_EQ(config.readString(u"MainSettings", u"NewUserSound"), QStringLiteral("/s/new user.wav"));
    // Canned phrases are saved as numbered keys starting at 1.
    EXPECT_EQ(config.readString(u"CannedPhrases", u"1"), QStringLiteral("Hello"));
    // Applied at once: 60 seconds becomes a 60000 ms poll timer.
    EXPECT_EQ(m_core->pollTimerInterval(), 60000);
    // The autostart entry starts this program.
    EXPECT_TRUE(m_autostart->isEnabled());
}

// One account check: a test name, the four edit texts, and the one error message expected.
struct CheckCase
{
    const char *name;
    QString server;
    QString operatorId;
    QString password;
    QString confirmation;
    QString message;
};

class AccountCheckTest : public SettingsDialogTest, public ::testing::WithParamInterface<CheckCase>
{
};

TEST_P(AccountCheckTest, AFailedCheckIsShownNothingIsStoredAndTheSessionIsDropped)
{
    const CheckCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(create("[MainSettings]\nProxyServer=old.lan\n"));
    giveAccount();
    // A service session is held: the last reply's time is known.
    ASSERT_TRUE(m_core->processReply("<bql><ts>20260302090000</ts></bql>"));
    ASSERT_FALSE(m_core->lastServiceTime().isNull());
    // Snapshots of memory and file, so the test can prove a failed check changes neither.
    const Settings before = m_core->settings();
    const QByteArray configBefore = readFile(dataPath(QStringLiteral("config.ini")));
    open();
    edit("ServerName")->setText(c.server);
    edit("UserId")->setText(c.operatorId);
    edit("Password")->setText(c.password);
    edit("PasswordAgain")->setText(c.confirmation);
    // Changes outside the account must not be stored either when the check fails.
    edit("Proxy")->setText(QStringLiteral("new.lan"));
    // Ticked so the test can show the autostart entry is not written either.
    check("RunWithWindows")->setChecked(true);

    ok();

    // Exactly one error, the first check that fails; later checks are not reported.
    EXPECT_EQ(errorTexts(), QStringList{c.message});
    EXPECT_TRUE(m_dialog->isVisible());
    EXPECT_TRUE(m_core->settings() == before);
    EXPECT_EQ(readFile(dataPath(QStringLiteral("config.ini"))), configBefore);
    // The account file was never written, so no user id can be read back from it.
    EXPECT_EQ(AccountStore(m_accountFile).value(AccountStore::UserIdValue), QString());
    EXPECT_FALSE(m_autostart->isEnabled());
    // The next poll logs in again all the same.
    EXPECT_TRUE(m_core->lastServiceTime().isNull());
    EXPECT_TRUE(m_core->serviceSessionId().isEmpty());
    EXPECT_TRUE(m_core->cookies().isEmpty());
}

// The checks run in order: server, operator id, password, then the match. Text of only spaces or
// tabs counts as empty, the match is case sensitive, and with every edit empty only the server
// message appears.
INSTANTIATE_TEST_SUITE_P(
    Checks, AccountCheckTest,
    ::testing::Values(CheckCase{"AllEmpty", "", "", "", "", "ServerName is empty"},
                      CheckCase{"BlankServer", "   ", "oleg", "pw", "pw", "ServerName is empty"},
                      CheckCase{"EmptyId", "host/bq", "", "pw", "pw", "OperatorId is empty"},
                      CheckCase{"BlankId", "host/bq", " \t", "pw", "pw", "OperatorId is empty"},
                      CheckCase{"EmptyPassword", "host/bq", "oleg", "", "", "Password is empty"},
                      CheckCase{"BlankPassword", "host/bq", "oleg", "  ", "  ", "Password is empty"},
                      CheckCase{"CaseDiffers", "host/bq", "oleg", "Secret", "secret",
                                "Entered passwords do not match each other"},
                      CheckCase{"ConfirmationEmpty", "host/bq", "oleg", "pw", "",
                                "Entered passwords do not match each other"}),
    [](const ::testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.name); });

// One typed text goes into both number edits, with the delay and the port Ok must store for it.
struct NumberCase
{
    const char *name;
    QString typed; // set as the edits' text
    int delay;     // the invitation delay stored
    QString port;  // the proxy port stored
};

class DelayAndPortTest : public SettingsDialogTest, public ::testing::WithParamInterface<NumberCase>
{
};

// An invitation delay is a whole number of seconds from 1 to a day (0 would
// invite every visitor at once), a proxy port one from 1 to 65535; anything
// else stores the default delay and an empty port (8080 is then used).
TEST_P(DelayAndPortTest, OkStoresOnlyNumbersInRange)
{
    const NumberCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(create());
    giveAccount();
    open();
    edit("RequestChatIn")->setText(c.typed);
    // The same text in both edits; for example, 86400 passes as a delay but is above 65535, so the
    // port is stored empty.
    edit("ProxyPort")->setText(c.typed);
    ok();
    EXPECT_FALSE(m_dialog->isVisible());
    EXPECT_EQ(m_core->settings().RequestChatIn, c.delay);
    EXPECT_EQ(m_core->settings().ProxyPort, c.port);
    const Settings stored = storedSettings();
    EXPECT_EQ(stored.RequestChatIn, c.delay);
    EXPECT_EQ(stored.ProxyPort, c.port);
    IniFile config(dataPath(QStringLiteral("config.ini")));
    // The port key is written even when the stored value is empty.
    EXPECT_TRUE(config.valueExists(u"MainSettings", u"ProxyPort"));
}

// Text with a sign, letters or nothing at all fails both; 1, 7 and 65535 pass both; 86401 and the
// eleven-digit value fail both, so the delay falls back to 60.
INSTANTIATE_TEST_SUITE_P(
    Numbers, DelayAndPortTest,
    ::testing::Values(NumberCase{"Word", QStringLiteral("ten"), 60, QString()},
                      NumberCase{"Trailing", QStringLiteral("80a"), 60, QString()},
                      NumberCase{"Empty", QString(), 60, QString()},
                      NumberCase{"Negative", QStringLiteral("-5"), 60, QString()},
                      NumberCase{"Zero", QStringLiteral("0"), 60, QString()},
                      NumberCase{"Plus", QStringLiteral("+7"), 60, QString()},
                      NumberCase{"One", QStringLiteral("1"), 1, QStringLiteral("1")},
                      NumberCase{"Seven", QStringLiteral("7"), 7, QStringLiteral("7")},
                      NumberCase{"ADay", QStringLiteral("86400"), 86400, QString()},
                      NumberCase{"MoreThanADay", QStringLiteral("86401"), 60, QString()},
                      NumberCase{"HighestPort", QStringLiteral("65535"), 65535, QStringLiteral("65535")},
                      NumberCase{"BeyondThePorts", QStringLiteral("65536"), 65536, QString()},
                      NumberCase{"Huge", QStringLiteral("99999999999"), 60, QString()}),
    [](const ::testing::TestParamInfo<NumberCase> &info) { return std::string(info.param.name); });

TEST_F(SettingsDialogTest, TheDelayAndPortEditsTakeDigitsOnly)
{
    ASSERT_NO_FATAL_FAILURE(create());
    open();
    // setText in the cases above bypasses the typing limits tested here.
    for (const char *name : {"RequestChatIn", "ProxyPort"}) {
        edit(name)->clear();
        QTest::keyClicks(edit(name), QStringLiteral("+-7x8 123456"));
        // Only digits pass, giving 7, 8, 1, 2, 3, 4, 5, 6, and the edit stops at five characters,
        // so 78123 remains.
        EXPECT_EQ(edit(name)->text(), QStringLiteral("78123")) << name;
    }
}

TEST_F(SettingsDialogTest, OkRebuildsTheFiltersAndPushUrlsFromTheFile)
{
    ASSERT_NO_FATAL_FAILURE(create("[FilterList]\nCount=1\nName1=Shop\nFilterString1=*shop*\n"
                                   "[PushUrlList]\nCount=1\nTitle1=Home\nUrl1=http://example.com/\n"));
    giveAccount();
    // Loaded from the file by create(): one filter before the dialog opens.
    ASSERT_EQ(m_core->filters().count(), 1);
    open();
    EXPECT_EQ(items(list("FiltersList")), QStringList{QStringLiteral("Shop")});
    EXPECT_EQ(items(list("PushUrlsList")), QStringList{QStringLiteral("Home")});

    // Typed and added through the editor, which changes only the dialog's working lists.
    edit("filtername")->setText(QStringLiteral("Blog"));
    edit("filterstring")->setText(QStringLiteral("*blog*"));
    click("btnFilterAdd");
    edit("pushurl_title")->setText(QStringLiteral("Offer"));
    edit("pushurl_url")->setText(QStringLiteral("http://example.com/offer"));
    click("btnUrlAdd");
    ASSERT_EQ(m_core->filters().count(), 1); // the main list waits for "Ok"

    ok();

    // After Ok the new filter follows the one from the file, at index 1.
    ASSERT_EQ(m_core->filters().count(), 2);
    EXPECT_EQ(m_core->filters().at(1)->Name, QStringLiteral("Blog"));
    EXPECT_EQ(m_core->filters().at(1)->FilterString, QStringLiteral("*blog*"));
    IniFile config(dataPath(QStringLiteral("config.ini")));
    // The file's counts grow from 1 to 2 and the new entries take key number 2.
    EXPECT_EQ(config.readString(u"FilterList", u"Count"), QStringLiteral("2"));
    EXPECT_EQ(config.readString(u"FilterList", u"Name2"), QStringLiteral("Blog"));
    EXPECT_EQ(config.readString(u"PushUrlList", u"Count"), QStringLiteral("2"));
    EXPECT_EQ(config.readString(u"PushUrlList", u"Url2"), QStringLiteral("http://example.com/offer"));
    // The push menu was rebuilt from the file.
    ASSERT_EQ(m_view.pushMenu.size(), 2);
    EXPECT_EQ(m_view.pushMenu[1].title, QStringLiteral("Offer"));
}

// Declared early because the case struct's callback takes a FilterEditTest reference.
class FilterEditTest;

// One filter edit case: the entry chosen in the view's box before opening, the edit made on the
// page, and the box, selection, mask and visitor count expected after Ok.
struct FilterEditCase
{
    const char *name;
    int chosen;                                 // the entry chosen in the filter box before
    std::function<void(FilterEditTest &)> edit; // on the "Url filters" page
    QStringList box;                        // the box's items after "Ok"
    int selected;                           // its selected entry
    QString mask;                           // the mask the tree is filtered by
    int shown;                              // the visitors the tree shows
};

// The using declarations make the protected helpers public, so the free functions deleteRow and
// updateRow can call them.
class FilterEditTest : public SettingsDialogTest, public ::testing::WithParamInterface<FilterEditCase>
{
public:
    using SettingsDialogTest::click;
    using SettingsDialogTest::clickRow;
    using SettingsDialogTest::edit;
    using SettingsDialogTest::list;
};

// After "Ok" the filter box and the tree agree at once: the filter chosen
// stays chosen where the list still holds it (its mask as edited), and a
// deleted one gives way to all visitors.
TEST_P(FilterEditTest, TheBoxAndTheTreeAgreeAfterOk)
{
    const FilterEditCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(create("[FilterList]\nCount=2\nName1=Blog\nFilterString1=*blog*\n"
                                   "Name2=Shop\nFilterString2=*shop*\n"));
    giveAccount();
    // Two visitor sessions: one on a shop page that "*shop*" matches, one on a news page that
    // neither file filter matches, hence "Blog (0)" and "Shop (1)".
    ASSERT_TRUE(m_core->processReply(
        "<bql><ts>20260302090000</ts><ss>"
        "<sn>s1<sid>s1</sid><ip>198.51.100.1</ip><pages><page><url>http%3A%2F%2Fshop.example.com%2F</url>"
        "<timeon>0:10</timeon><ts>20260302085900</ts></page></pages></sn>"
        "<sn>s2<sid>s2</sid><ip>198.51.100.2</ip><pages><page><url>http%3A%2F%2Fnews.example.com%2F</url>"
        "<timeon>0:10</timeon><ts>20260302085900</ts></page></pages></sn>"
        "</ss></bql>"));
    // Box index 0 is "All visitors", 1 is Blog and 2 is Shop.
    m_core->chooseFilterEntry(c.chosen);
    open();
    m_dialog->showPage(QStringLiteral("Url filters"));
    c.edit(*this);
    ok();

    EXPECT_FALSE(m_dialog->isVisible());
    EXPECT_EQ(m_view.filterBox.items, c.box);
    EXPECT_EQ(m_view.filterBox.currentIndex, c.selected);
    EXPECT_EQ(m_core->currentFilter(), c.mask);
    // The tree last given to the view shows the chosen filter's matches out of the two sessions.
    EXPECT_EQ(m_view.lastTree.filteredCount, c.shown);
    EXPECT_EQ(m_view.lastTree.totalCount, 2);
}

void deleteRow(FilterEditTest &t, int row)
{
    // Selects by a real click, so the editor knows which entry to delete.
    t.clickRow(t.list("FiltersList"), row);
    t.click("btnFilterDelete");
}

void updateRow(FilterEditTest &t, int row, const QString &name, const QString &mask)
{
    // The click copies the entry into the edits first; the new texts then overwrite it.
    t.clickRow(t.list("FiltersList"), row);
    t.edit("filtername")->setText(name);
    t.edit("filterstring")->setText(mask);
    t.click("btnFilterUpdate");
}

// Across these cases the chosen entry keeps its place when only its name or only its mask changed,
// moves up a row when an earlier entry goes, and falls back to "All visitors" with mask "*" when
// it is deleted or both parts change.
INSTANTIATE_TEST_SUITE_P(
    Edits, FilterEditTest,
    ::testing::Values(
        FilterEditCase{"DeleteTheChosen", 2, [](FilterEditTest &t) { deleteRow(t, 1); },
                       {"All visitors (2)", "Blog (0)"}, 0, "*", 2},
        FilterEditCase{"DeleteTheOnlyOne", 1,
                       [](FilterEditTest &t) {
                           // Row 1 first, so row 0 is still there to delete next.
                           deleteRow(t, 1);
                           deleteRow(t, 0);
                       },
                       {"All visitors (2)"}, 0, "*", 2},
        FilterEditCase{"DeleteAnother", 2, [](FilterEditTest &t) { deleteRow(t, 0); },
                       {"All visitors (2)", "Shop (1)"}, 1, "*shop*", 1},
        FilterEditCase{"ChangeTheChosensMask", 2,
                       [](FilterEditTest &t) { updateRow(t, 1, "Shop", "*news*"); },
                       {"All visitors (2)", "Blog (0)", "Shop (1)"}, 2, "*news*", 1},
        FilterEditCase{"RenameTheChosen", 2, [](FilterEditTest &t) { updateRow(t, 1, "Store", "*shop*"); },
                       {"All visitors (2)", "Blog (0)", "Store (1)"}, 2, "*shop*", 1},
        FilterEditCase{"ReplaceTheChosen", 2, [](FilterEditTest &t) { updateRow(t, 1, "Other", "*nowhere*"); },
                       {"All visitors (2)", "Blog (0)", "Other (0)"}, 0, "*", 2},
        FilterEditCase{"AllVisitorsStays", 0, [](FilterEditTest &t) { deleteRow(t, 0); },
                       {"All visitors (2)", "Shop (1)"}, 0, "*", 2}),
    [](const ::testing::TestParamInfo<FilterEditCase> &info) { return std::string(info.param.name); });

TEST_F(SettingsDialogTest, AutostartEntryFollowsTheTick)
{
    ASSERT_NO_FATAL_FAILURE(create());
    giveAccount();
    open();
    check("RunWithWindows")->setChecked(true);
    ok();
    ASSERT_TRUE(m_autostart->isEnabled());
    // The path is wrapped in double quotes, and in the file each inner quote is preceded by two
    // backslash characters.
    EXPECT_TRUE(readFile(m_autostart->filePath())
                    .contains("\nExec=\"/opt/Bright \\\\\"Q\\\\\"/brightquill\"\n"));
    EXPECT_TRUE(storedSettings().RunOnStart);

    open();
    // The tick shows the stored RunOnStart when the dialog opens again.
    EXPECT_TRUE(check("RunWithWindows")->isChecked());
    check("RunWithWindows")->setChecked(false);
    ok();
    EXPECT_FALSE(m_autostart->isEnabled());
    EXPECT_FALSE(storedSettings().RunOnStart);

    // Unticked with no entry to remove: no error.
    open();
    // Untick and Ok with no entry left to remove must neither show an error nor keep the dialog
    // open.
    ok();
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
    EXPECT_FALSE(m_dialog->isVisible());
}

TEST_F(SettingsDialogTest, AnAutostartEntryThatCannotBeWrittenIsReportedAndNothingIsSaved)
{
    // A file stands where the autostart folder would go.
    ASSERT_NO_FATAL_FAILURE(writeFile(m_dir.filePath(QStringLiteral("config")), "x"));
    ASSERT_NO_FATAL_FAILURE(create("[MainSettings]\nProxyServer=old.lan\n"));
    giveAccount();
    const QByteArray configBefore = readFile(dataPath(QStringLiteral("config.ini")));
    const int intervalBefore = m_core->pollTimerInterval();
    open();
    // The account edit is taken before the autostart entry is written, so this value reaches
    // memory despite the failure.
    edit("UserId")->setText(QStringLiteral("new-id"));
    check("RunWithWindows")->setChecked(true);
    edit("Proxy")->setText(QStringLiteral("new.lan"));
    // Item 0 would mean a 2 second poll, but it comes after the failing step, so the timer keeps
    // its old interval.
    combo("RefreshInterval")->setCurrentIndex(0);

    ok();

    ASSERT_EQ(errorTexts().size(), 1);
    // The message names the path that could not be written.
    EXPECT_TRUE(errorTexts()[0].contains(QStringLiteral("config"))) << errorTexts()[0].toStdString();
    EXPECT_TRUE(m_dialog->isVisible());
    // The account and the switch were taken; nothing after them, nothing saved.
    EXPECT_EQ(m_core->settings().UserId, QStringLiteral("new-id"));
    EXPECT_TRUE(m_core->settings().RunOnStart);
    EXPECT_EQ(m_core->settings().ProxyServer, QStringLiteral("old.lan"));
    EXPECT_EQ(m_core->pollTimerInterval(), intervalBefore);
    EXPECT_EQ(readFile(dataPath(QStringLiteral("config.ini"))), configBefore);
    EXPECT_EQ(AccountStore(m_accountFile).value(AccountStore::UserIdValue), QString());
}

TEST_F(SettingsDialogTest, ASettingsFileThatCannotBeSavedIsReportedAndTheDialogStaysOpen)
{
    ASSERT_NO_FATAL_FAILURE(create());
    giveAccount();
    // A folder stands where config.ini is written.
    QFile::remove(dataPath(QStringLiteral("config.ini")));
    // A folder at the config.ini path makes the save fail while the rest of Ok goes through.
    ASSERT_TRUE(QDir().mkpath(dataPath(QStringLiteral("config.ini/locked"))));
    open();
    edit("Proxy")->setText(QStringLiteral("new.lan"));
    // Item 1 is 5 seconds, applied in memory as a 5000 ms timer despite the failed save.
    combo("RefreshInterval")->setCurrentIndex(1);

    ok();

    ASSERT_EQ(errorTexts().size(), 1);
    EXPECT_TRUE(errorTexts()[0].startsWith(QStringLiteral("The settings could not be saved")))
        << errorTexts()[0].toStdString();
    EXPECT_TRUE(m_dialog->isVisible());
    // What lives in memory is in force, and a later "Ok" tries again.
    EXPECT_EQ(m_core->settings().ProxyServer, QStringLiteral("new.lan"));
    EXPECT_EQ(m_core->pollTimerInterval(), 5000);

    // With the folder gone the same Ok can write the file.
    ASSERT_TRUE(QDir(dataPath(QStringLiteral("config.ini"))).removeRecursively());
    ok();
    // Still the one error from before: the retry adds none and closes the dialog.
    EXPECT_EQ(errorTexts().size(), 1);
    EXPECT_FALSE(m_dialog->isVisible());
    EXPECT_EQ(storedSettings().ProxyServer, QStringLiteral("new.lan"));
}

// ------------------------------------------------------------ "Cancel"

// Every item of the push menu shows and pushes the entry of the list in
// force at its position.
void expectThePushMenuMatchesTheList(const FakeConsoleView &view, const PushUrlList &list)
{
    // ASSERT inside a void helper ends only the helper, so a size mismatch skips the item checks.
    ASSERT_EQ(view.pushMenu.size(), list.count());
    for (const PushMenuItem &item : view.pushMenu) {
        // The item's index must name an entry of the list in force, and the titles must agree.
        const PushUrl *pushed = list.value(item.index);
        ASSERT_NE(pushed, nullptr);
        EXPECT_EQ(item.title, pushed->Title);
    }
}

TEST_F(SettingsDialogTest, CancelStoresNothingAndUndoesTheListEdits)
{
    ASSERT_NO_FATAL_FAILURE(create("[FilterList]\nCount=1\nName1=Shop\nFilterString1=*shop*\n"
                                   "[PushUrlList]\nCount=2\nTitle1=Home\nUrl1=http://example.com/\n"
                                   "Title2=Offer\nUrl2=http://example.com/offer\n"));
    giveAccount();
    // Builds the view's push menu from the list, as start-up does, so Cancel can be checked
    // against it.
    m_core->loadPushUrls(); // the push menu as start-up leaves it
    const Settings before = m_core->settings();
    const QByteArray configBefore = readFile(dataPath(QStringLiteral("config.ini")));
    // Snapshots, so Cancel can be shown to change neither memory, file nor timer.
    const int intervalBefore = m_core->pollTimerInterval();
    open();

    // Value edits, a new filter with its mask updated, a push URL deleted and
    // one added, a canned phrase added, a new corner.
    edit("Proxy")->setText(QStringLiteral("new.lan"));
    combo("RefreshInterval")->setCurrentIndex(0);
    check("RunWithWindows")->setChecked(true);
    edit("filtername")->setText(QStringLiteral("Blog"));
    edit("filterstring")->setText(QStringLiteral("*blog*"));
    click("btnFilterAdd");
    // Row 1 is the filter just added, so the update edits a new entry.
    clickRow(list("FiltersList"), 1);
    edit("filterstring")->setText(QStringLiteral("*news*"));
    click("btnFilterUpdate");
    // Row 1 is "Offer"; "Sale" is added after it is deleted, so the working list is Home, Sale.
    clickRow(list("PushUrlsList"), 1);
    click("btnUrlDelete");
    edit("pushurl_title")->setText(QStringLiteral("Sale"));
    edit("pushurl_url")->setText(QStringLiteral("http://example.com/sale"));
    click("btnUrlAdd");
    edit("CannedPhrase")->setText(QStringLiteral("How can I help?"));
    click("btnPhraseAdd");
    combo("PopupCorner")->setCurrentIndex(1);

    cancel();

    EXPECT_FALSE(m_dialog->isVisible());
    EXPECT_EQ(m_dialog->result(), QDialog::Rejected);
    EXPECT_EQ(readFile(dataPath(QStringLiteral("config.ini"))), configBefore);
    EXPECT_FALSE(m_autostart->isEnabled());
    EXPECT_EQ(m_core->pollTimerInterval(), intervalBefore);
    ASSERT_EQ(m_core->filters().count(), 1);
    EXPECT_EQ(m_core->filters().at(0)->Name, QStringLiteral("Shop"));
    // The push URLs are as they were, and every menu item pushes its own
    // address: "Offer" is still "Offer".
    ASSERT_EQ(m_core->pushUrls().count(), 2);
    EXPECT_EQ(m_core->pushUrls().at(1)->Title, QStringLiteral("Offer"));
    EXPECT_EQ(m_core->pushUrls().at(1)->Url, QStringLiteral("http://example.com/offer"));
    // After Cancel the menu must still match the list it was built from, item by item.
    expectThePushMenuMatchesTheList(m_view, m_core->pushUrls());
    // The canned phrase is live at once (the chat windows offer it).
    Settings expected = before;
    expected.CannedPhrases.append(QStringLiteral("How can I help?"));
    EXPECT_TRUE(m_core->settings() == expected);

    // The next opening shows the lists as they are in force, and the
    // cancelled corner.
    open();
    EXPECT_EQ(items(list("FiltersList")), QStringList{QStringLiteral("Shop")});
    EXPECT_EQ(items(list("PushUrlsList")), (QStringList{QStringLiteral("Home"), QStringLiteral("Offer")}));
    EXPECT_EQ(items(list("CannedPhrasesList")), QStringList{QStringLiteral("How can I help?")});
    // The core never had a proxy server, so the edit typed before Cancel comes back empty.
    EXPECT_EQ(edit("Proxy")->text(), QString());
    // The corner is only read when the dialog is built, so the combo still shows item 1 from
    // before the Cancel.
    EXPECT_EQ(combo("PopupCorner")->currentIndex(), 1);

    // "Ok" puts the edits in force, in the file, the list and the menu at once.
    clickRow(list("PushUrlsList"), 0);
    click("btnUrlDelete");
    ok();
    IniFile config(dataPath(QStringLiteral("config.ini")));
    EXPECT_EQ(config.readString(u"PushUrlList", u"Count"), QStringLiteral("1"));
    EXPECT_EQ(config.readString(u"PushUrlList", u"Title1"), QStringLiteral("Offer"));
    EXPECT_EQ(config.readString(u"CannedPhrases", u"1"), QStringLiteral("How can I help?"));
    // The corner left in the combo is saved by this Ok.
    EXPECT_EQ(config.readString(u"MainSettings", u"ShowPopupIn"), QStringLiteral("1"));
    ASSERT_EQ(m_core->pushUrls().count(), 1);
    EXPECT_EQ(m_core->pushUrls().at(0)->Url, QStringLiteral("http://example.com/offer"));
    expectThePushMenuMatchesTheList(m_view, m_core->pushUrls());
}

// "Cancel" drops every change but the canned phrases added: a phrase
// deleted or changed is back, at the next opening and in the chat windows,
// and a new one stays, also when it was changed after it was added.
TEST_F(SettingsDialogTest, CancelBringsBackDeletedAndChangedCannedPhrasesAndKeepsNewOnes)
{
    ASSERT_NO_FATAL_FAILURE(create("[CannedPhrases]\nCount=3\n1=Hello\n2=Bye\n3=Wait\n"));
    giveAccount();
    const QByteArray configBefore = readFile(dataPath(QStringLiteral("config.ini")));
    open();
    m_dialog->showPage(QStringLiteral("Canned responses"));
    QListWidget *phrases = list("CannedPhrasesList");

    // Deletes "Bye", leaving Hello, Wait.
    clickRow(phrases, 1);
    click("btnPhraseDelete"); // "Bye"
    clickRow(phrases, 0);
    edit("CannedPhrase")->setText(QStringLiteral("Hi"));
    click("btnPhraseUpdate"); // "Hello" becomes "Hi"
    edit("CannedPhrase")->setText(QStringLiteral("How can I help?"));
    click("btnPhraseAdd");
    edit("CannedPhrase")->setText(QStringLiteral("Typo"));
    click("btnPhraseAdd");
    clickRow(phrases, 3);
    edit("CannedPhrase")->setText(QStringLiteral("One moment"));
    click("btnPhraseUpdate"); // the new "Typo" becomes "One moment"
    // The live list changes with each edit, before any Ok or Cancel.
    ASSERT_EQ(m_core->settings().CannedPhrases, (QStringList{"Hi", "Wait", "How can I help?", "One moment"}));

    cancel();

    // Cancel brings back the original three in their first order and appends the two new phrases,
    // the changed one in its final text.
    const QStringList kept{"Hello", "Bye", "Wait", "How can I help?", "One moment"};
    // Memory only; the file is untouched, as the next check shows.
    EXPECT_EQ(m_core->settings().CannedPhrases, kept);
    EXPECT_EQ(readFile(dataPath(QStringLiteral("config.ini"))), configBefore);
    open();
    EXPECT_EQ(items(list("CannedPhrasesList")), kept);

    // A phrase deleted and added again in one opening is there once.
    clickRow(list("CannedPhrasesList"), 0);
    click("btnPhraseDelete");
    edit("CannedPhrase")->setText(QStringLiteral("Hello"));
    click("btnPhraseAdd");
    // The close box is a Cancel too; "Hello" was deleted and added again, so it is back once, in
    // its first place.
    m_dialog->close();
    EXPECT_EQ(m_core->settings().CannedPhrases, kept);
}

TEST_F(SettingsDialogTest, TheCloseBoxIsACancel)
{
    ASSERT_NO_FATAL_FAILURE(create());
    giveAccount();
    const Settings before = m_core->settings();
    open();
    edit("Proxy")->setText(QStringLiteral("new.lan"));
    m_dialog->close();
    EXPECT_FALSE(m_dialog->isVisible());
    // The typed proxy is dropped, so the settings equal the snapshot.
    EXPECT_TRUE(m_core->settings() == before);
}

// ------------------------------------------------------------ the list editors

class ListEditorTest : public SettingsDialogTest
{
protected:
    // Every test here starts with the dialog open on the filter page, over two filters from the
    // file.
    void SetUp() override
    {
        SettingsDialogTest::SetUp();
        // The second name holds an ampersand, which must show as typed and not as a shortcut
        // marker.
        ASSERT_NO_FATAL_FAILURE(create("[FilterList]\nCount=2\nName1=Shop\nFilterString1=*shop*\n"
                                       "Name2=Tom & Jerry\nFilterString2=*cartoons*\n"));
        open();
        m_dialog->showPage(QStringLiteral("Url filters"));
        m_filters = list("FiltersList");
    }

    void addFilter(const QString &name, const QString &mask)
    {
        edit("filtername")->setText(name);
        edit("filterstring")->setText(mask);
        click("btnFilterAdd");
    }

    // Reads the dialog's working copy, which the editor changes before any Ok.
    QStringList workingMasks() const
    {
        QStringList masks;
        for (const Filter *filter : m_dialog->workingFilters())
            masks.append(filter->FilterString);
        return masks;
    }

    // A valid account in the open dialog's edits, so that "Ok" would pass
    // its checks.
    void typeAccount()
    {
        edit("ServerName")->setText(QStringLiteral("www.example.com/bq"));
        edit("UserId")->setText(QStringLiteral("oleg"));
        edit("Password")->setText(QStringLiteral("s3cret"));
        edit("PasswordAgain")->setText(QStringLiteral("s3cret"));
    }

    QListWidget *m_filters = nullptr;
};

TEST_F(ListEditorTest, ItemsAreShownAsStored)
{
    EXPECT_EQ(items(m_filters), (QStringList{QStringLiteral("Shop"), QStringLiteral("Tom & Jerry")}));
}

TEST_F(ListEditorTest, AddRefusesAnExactDuplicateAndIgnoresAnEmptyKey)
{
    addFilter(QStringLiteral("Shop"), QStringLiteral("*other*"));
    // An exact name match is refused with an error, and the working list keeps two entries.
    EXPECT_EQ(errorTexts(), QStringList{QStringLiteral("Duplicate title")});
    EXPECT_EQ(edit("filtername")->text(), QStringLiteral("Shop")); // the edits keep their text
    EXPECT_EQ(edit("filterstring")->text(), QStringLiteral("*other*"));
    EXPECT_EQ(m_dialog->workingFilters().count(), 2);

    // Another letter case is another key.
    addFilter(QStringLiteral("shop"), QString()); // an empty mask is allowed
    EXPECT_EQ(errorTexts().size(), 1);
    EXPECT_EQ(items(m_filters), (QStringList{"Shop", "Tom & Jerry", "shop"}));
    // A successful add clears the edits.
    EXPECT_EQ(edit("filtername")->text(), QString());

    // An empty key: nothing at all, not even a refresh.
    clickRow(m_filters, 0);
    edit("filtername")->clear();
    edit("filterstring")->setText(QStringLiteral("*x*"));
    click("btnFilterAdd");
    // Both buttons do nothing with an empty key: no error, no refresh, and the typed mask stays.
    click("btnFilterUpdate");
    EXPECT_EQ(m_dialog->workingFilters().count(), 3);
    EXPECT_EQ(edit("filterstring")->text(), QStringLiteral("*x*"));
    // The selection made before the empty-key clicks is still on row 0.
    EXPECT_EQ(m_filters->currentRow(), 0);
    EXPECT_EQ(workingMasks(), (QStringList{"*shop*", "*cartoons*", ""}));
    EXPECT_EQ(errorTexts().size(), 1);
}

// A mask that can match nothing is refused where it is entered, with the
// text a filter would give, and so never reaches the filter box or the file.
TEST_F(ListEditorTest, AnInvalidMaskIsRefusedAtAddAndUpdate)
{
    addFilter(QStringLiteral("Broken"), QStringLiteral("[abc"));
    // Refused at Add, so the filter never reaches the working list or the file.
    EXPECT_EQ(errorTexts(), QStringList{QStringLiteral("'[abc' is an invalid mask at (5)")});
    EXPECT_EQ(edit("filtername")->text(), QStringLiteral("Broken")); // the edits keep their text
    EXPECT_EQ(edit("filterstring")->text(), QStringLiteral("[abc"));

    clickRow(m_filters, 0);
    edit("filterstring")->setText(QStringLiteral("*[]*"));
    click("btnFilterUpdate");
    ASSERT_EQ(errorTexts().size(), 2);
    EXPECT_TRUE(errorTexts()[1].startsWith(QStringLiteral("'*[]*' is an invalid mask at (")))
        << errorTexts()[1].toStdString();
    // On a failed Update the edit keeps the rejected mask for correcting.
    EXPECT_EQ(edit("filterstring")->text(), QStringLiteral("*[]*"));
    EXPECT_EQ(workingMasks(), (QStringList{"*shop*", "*cartoons*"}));

    typeAccount();
    // The Ok itself adds no error, because the rejected masks never entered the list.
    ok();
    EXPECT_EQ(errorTexts().size(), 2);
    IniFile config(dataPath(QStringLiteral("config.ini")));
    EXPECT_EQ(config.readString(u"FilterList", u"Count"), QStringLiteral("2"));
    EXPECT_EQ(config.readString(u"FilterList", u"FilterString1"), QStringLiteral("*shop*"));
    // Three items: "All visitors" plus the two valid filters.
    EXPECT_EQ(m_view.filterBox.items.size(), 3);
}

TEST_F(ListEditorTest, AClickCopiesTheEntryAndMovesTheFocusToTheMask)
{
    // Row 1 is "Tom & Jerry"; both of its texts are copied into the edits.
    clickRow(m_filters, 1);
    EXPECT_EQ(edit("filtername")->text(), QStringLiteral("Tom & Jerry"));
    EXPECT_EQ(edit("filterstring")->text(), QStringLiteral("*cartoons*"));
    EXPECT_EQ(m_dialog->focusWidget(), edit("filterstring"));

    // A click below the entries selects nothing new: the focus still moves.
    edit("filtername")->setFocus();
    m_filters->clearSelection();
    edit("filterstring")->setText(QStringLiteral("typed"));
    // A point near the bottom of the viewport, below both entries, so no row is hit.
    QTest::mouseClick(m_filters->viewport(), Qt::LeftButton, {}, QPoint(5, m_filters->viewport()->height() - 3));
    // No entry was hit, so nothing is copied over the typed text.
    EXPECT_EQ(edit("filterstring")->text(), QStringLiteral("typed"));
    EXPECT_EQ(m_dialog->focusWidget(), edit("filterstring"));
}

TEST_F(ListEditorTest, UpdateOverwritesTheSelectedEntryWithoutADuplicateCheck)
{
    clickRow(m_filters, 1);
    // The name now equals row 0's; Update still takes it, with no error box.
    edit("filtername")->setText(QStringLiteral("Shop"));
    click("btnFilterUpdate");
    EXPECT_TRUE(m_boxes.boxes.isEmpty());
    EXPECT_EQ(items(m_filters), (QStringList{"Shop", "Shop"}));
    // The mask was not changed, so row 1 keeps its own.
    EXPECT_EQ(workingMasks(), (QStringList{"*shop*", "*cartoons*"}));
    EXPECT_EQ(edit("filtername")->text(), QString());
    EXPECT_EQ(edit("filterstring")->text(), QString());

    // A filter added in this opening can be updated too.
    addFilter(QStringLiteral("Blog"), QStringLiteral("*blog*"));
    // Row 2 is the filter just added in this opening.
    clickRow(m_filters, 2);
    edit("filterstring")->setText(QStringLiteral("*news*"));
    click("btnFilterUpdate");
    EXPECT_EQ(workingMasks(), (QStringList{"*shop*", "*cartoons*", "*news*"}));
}

TEST_F(ListEditorTest, UpdateAndDeleteWithoutASelectionOnlyRefreshAndClear)
{
    edit("filtername")->setText(QStringLiteral("Other"));
    edit("filterstring")->setText(QStringLiteral("*o*"));
    // With no selection Update changes no entry; it only clears the edits.
    click("btnFilterUpdate");
    EXPECT_EQ(items(m_filters), (QStringList{"Shop", "Tom & Jerry"}));
    EXPECT_EQ(edit("filtername")->text(), QString());
    EXPECT_EQ(edit("filterstring")->text(), QString());

    edit("filtername")->setText(QStringLiteral("Other"));
    // Likewise Delete without a selection removes nothing and clears the edits.
    click("btnFilterDelete");
    EXPECT_EQ(m_dialog->workingFilters().count(), 2);
    EXPECT_EQ(edit("filtername")->text(), QString());

    clickRow(m_filters, 0);
    click("btnFilterDelete");
    EXPECT_EQ(items(m_filters), QStringList{QStringLiteral("Tom & Jerry")});
    EXPECT_EQ(workingMasks(), QStringList{QStringLiteral("*cartoons*")});
    // After a delete no row stays selected.
    EXPECT_EQ(m_filters->selectedItems().size(), 0);
}

TEST_F(ListEditorTest, PushUrlsAreEditedOnACopyThatOkPutsInForce)
{
    m_dialog->showPage(QStringLiteral("Push URLs"));
    QListWidget *urls = list("PushUrlsList");
    edit("pushurl_title")->setText(QStringLiteral("Home"));
    edit("pushurl_url")->setText(QStringLiteral("http://example.com/"));
    click("btnUrlAdd");
    // The push URL goes into the dialog's working copy only.
    ASSERT_EQ(m_dialog->workingPushUrls().count(), 1);
    EXPECT_EQ(m_dialog->workingPushUrls().at(0)->Url, QStringLiteral("http://example.com/"));
    EXPECT_EQ(m_core->pushUrls().count(), 0) << "the list in force waits for \"Ok\"";

    edit("pushurl_title")->setText(QStringLiteral("Home"));
    click("btnUrlAdd");
    // The same title is refused even with no URL typed this time.
    EXPECT_EQ(errorTexts(), QStringList{QStringLiteral("Duplicate title")});

    clickRow(urls, 0);
    EXPECT_EQ(edit("pushurl_url")->text(), QStringLiteral("http://example.com/"));
    // A click copies the entry and moves the focus to the URL edit, as the filter list moves it to
    // the mask edit.
    EXPECT_EQ(m_dialog->focusWidget(), edit("pushurl_url"));
    edit("pushurl_url")->setText(QStringLiteral("https://example.com/start"));
    click("btdUrlUpdate");
    EXPECT_EQ(m_dialog->workingPushUrls().at(0)->Url, QStringLiteral("https://example.com/start"));
    // Update changed the URL only; the list shows titles.
    EXPECT_EQ(items(urls), QStringList{QStringLiteral("Home")});

    typeAccount();
    ok();
    ASSERT_EQ(m_core->pushUrls().count(), 1);
    EXPECT_EQ(m_core->pushUrls().at(0)->Url, QStringLiteral("https://example.com/start"));
    ASSERT_EQ(m_view.pushMenu.size(), 1);
    EXPECT_EQ(m_view.pushMenu[0].title, QStringLiteral("Home"));
}

// One editor's page, its key edit, its optional second edit ("" for none) and its list box.
struct EnterCase
{
    const char *name;
    const char *page;
    const char *key;    // the key edit
    const char *second; // the other edit ("" for none)
    const char *list;
};

class ListEditorEnterTest : public ListEditorTest, public ::testing::WithParamInterface<EnterCase>
{
};

// Enter in an edit adds what was typed and never closes the dialog; the
// typed text is never lost.
TEST_P(ListEditorEnterTest, EnterAddsAndKeepsTheDialogOpen)
{
    const EnterCase &c = GetParam();
    // With a valid account, Enter reaching Ok would close the dialog, so a visible dialog proves
    // Enter went to Add.
    typeAccount(); // "Ok" would pass its checks and close the dialog
    m_dialog->showPage(QString::fromLatin1(c.page));
    QLineEdit *key = edit(c.key);
    // An empty name marks an editor with no second edit.
    QLineEdit *second = *c.second ? edit(c.second) : nullptr;
    const QStringList before = items(list(c.list));

    QTest::keyClicks(key, QStringLiteral("Typed entry"));
    if (second)
        QTest::keyClicks(second, QStringLiteral("http://example.com/typed"));
    // Return is pressed in the last edit filled, the second one where there is one.
    QTest::keyClick(second ? second : key, Qt::Key_Return);

    EXPECT_TRUE(m_dialog->isVisible());
    // The typed key is appended at the end of the list.
    EXPECT_EQ(items(list(c.list)), before + QStringList{QStringLiteral("Typed entry")});
    EXPECT_EQ(key->text(), QString());

    // A duplicate: the message, and the text stays to be corrected.
    QTest::keyClicks(key, QStringLiteral("Typed entry"));
    QTest::keyClick(key, Qt::Key_Enter);
    EXPECT_TRUE(m_dialog->isVisible());
    // The duplicate gives one error, and the dialog stays open.
    EXPECT_EQ(errorTexts().size(), 1);
    EXPECT_EQ(key->text(), QStringLiteral("Typed entry"));

    // An empty key: nothing at all.
    key->clear();
    QTest::keyClick(key, Qt::Key_Return);
    EXPECT_TRUE(m_dialog->isVisible());
    // The empty key adds nothing, so the list is one entry longer than at the start.
    EXPECT_EQ(items(list(c.list)).size(), before.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ListEditorEnterTest,
    ::testing::Values(EnterCase{"Filters", "Url filters", "filtername", "filterstring", "FiltersList"},
                      EnterCase{"PushUrls", "Push URLs", "pushurl_title", "pushurl_url", "PushUrlsList"},
                      EnterCase{"CannedPhrases", "Canned responses", "CannedPhrase", "", "CannedPhrasesList"}),
    [](const ::testing::TestParamInfo<EnterCase> &info) { return std::string(info.param.name); });

TEST_F(ListEditorTest, CannedPhrasesAreEditedInPlace)
{
    m_dialog->showPage(QStringLiteral("Canned responses"));
    QListWidget *phrases = list("CannedPhrasesList");
    // The live phrase list, which the editor changes directly.
    QStringList &live = m_core->settings().CannedPhrases;

    edit("CannedPhrase")->setText(QStringLiteral("Hello & welcome"));
    click("btnPhraseAdd");
    edit("CannedPhrase")->setText(QStringLiteral("Bye"));
    click("btnPhraseAdd");
    // Each Add appends to the live list at once and clears the edit.
    EXPECT_EQ(live, (QStringList{"Hello & welcome", "Bye"}));
    EXPECT_EQ(edit("CannedPhrase")->text(), QString());

    edit("CannedPhrase")->setText(QStringLiteral("Bye"));
    click("btnPhraseAdd");
    EXPECT_EQ(errorTexts(), QStringList{QStringLiteral("Duplicate phrase")});
    EXPECT_EQ(edit("CannedPhrase")->text(), QStringLiteral("Bye"));

    // A click selects without copying; "Update" then overwrites the phrase.
    clickRow(phrases, 0);
    // Unlike the filter and URL lists, a click here leaves the edit holding "Bye" from the refused
    // add.
    EXPECT_EQ(edit("CannedPhrase")->text(), QStringLiteral("Bye"));
    edit("CannedPhrase")->setText(QStringLiteral("Hello again"));
    click("btnPhraseUpdate");
    EXPECT_EQ(live, (QStringList{"Hello again", "Bye"}));

    clickRow(phrases, 1);
    click("btnPhraseDelete");
    EXPECT_EQ(live, QStringList{QStringLiteral("Hello again")});
    EXPECT_EQ(items(phrases), QStringList{QStringLiteral("Hello again")});
}

TEST_F(ListEditorTest, ASelectionBeyondTheListNamesNoEntry)
{
    // The canned phrases can change under the dialog (nothing else edits
    // them while it is open, but the list box must never reach past the list).
    m_dialog->showPage(QStringLiteral("Canned responses"));
    // Set while the dialog is open on this page; the list box still shows the old phrases.
    m_core->settings().CannedPhrases = QStringList{"a", "b"};
    // Already visible, so this show() does not refill the list.
    open(); // already visible: no refill
    m_dialog->hide();
    // Shown after a hide, so the list box is refilled with "a" and "b".
    open();
    QListWidget *phrases = list("CannedPhrasesList");
    clickRow(phrases, 1);
    // Row 1 now points past the end of the live list, which holds only "a".
    m_core->settings().CannedPhrases.removeLast();
    edit("CannedPhrase")->setText(QStringLiteral("c"));
    // Update and Delete with the selection past the end change nothing, so only "a" remains.
    click("btnPhraseUpdate");
    click("btnPhraseDelete");
    EXPECT_EQ(m_core->settings().CannedPhrases, QStringList{QStringLiteral("a")});
}

} // namespace
