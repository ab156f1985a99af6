#pragma once

#include "core/url_lists.h"

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class AccountStore;
class AutostartEntry;
class ConsoleCore;
class ListEditorPage;
class MessageBoxes;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QStackedWidget;
class QTreeWidget;
struct Settings;

// The settings dialog ("Settings"): every setting of the running settings
// but MinimizeOnStart, and the URL filters, push URLs and canned phrases.
// Made once at start-up and shown modally. Each showing refills the controls
// from the settings (the popup corner only at creation) and the working copy
// of the URL filters and of the push URLs from the main lists. "Ok" drops the
// service session, checks the account, stores every control, writes or
// removes the autostart entry, hands the edited lists back, saves the
// settings and the lists (the push menu is rebuilt from them) and applies the
// poll interval; "Cancel" and the close box store nothing, so that the push
// menu always offers exactly the list in force. Canned phrases are edited on
// the live list (the chat windows offer a new one at once); "Cancel" keeps
// the new ones and undoes every other change of them.
// Child widgets carry the names the program and the tests use: SettingTree,
// headingLabel, pages (its pages named after the page names), okButton "Ok",
// cancelButton "Cancel", and the controls of the pages (ServerName, UserId,
// Password, PasswordAgain, RefreshInterval, RunWithWindows, StatusOnstartup,
// Confirmexit, autostartchat, RequestChatIn, Proxy, ProxyPort, ProxyUser,
// ProxyPassword, expandallsessions, expandnewpages, showsessionhint,
// SoundsOn, SoundsOff, SoundNewUser, NewUserSoundFile, SoundChatRequest,
// ChatRequestSoundFile, SoundNewMessage, NewMessageSoundFile, Popupson,
// Popupsoff, NewUserPopup, UserLeftPopup, NewPagePopup, ChatRequestPopup,
// PopupCorner, and the list editors' controls).
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // Asks for a wave file; `current` is the edit's text. Empty: cancelled.
    using WaveFileChooser = std::function<QString(QWidget *parent, const QString &current)>;

    SettingsDialog(ConsoleCore &core, AccountStore &account, AutostartEntry &autostart, MessageBoxes &boxes,
                 QWidget *parent = nullptr);
    ~SettingsDialog() override;

    // The page tree's nodes, in their order.
    static const QStringList &pageNames();

    // The active page: its node in the page tree (-1: none) or its name.
    int activePage() const;
    QString activePageName() const;
    // Makes a page active, as choosing its node does; an unknown node or
    // name changes nothing. Openers choose the page before showing.
    void showPage(int node);
    void showPage(const QString &name);
    // The page widget of that name in the page area (null when unknown).
    QWidget *page(const QString &name) const;

    // The program the autostart entry starts (by default this program).
    void setProgramPath(const QString &path);
    // Replaces the file dialog of the sound file edits' browse buttons.
    void setWaveFileChooser(WaveFileChooser chooser);
    // The pictures of the start-up status list (Offline, Online, Invisible).
    void setStatusIcons(const QIcon &offline, const QIcon &online, const QIcon &invisible);

    // The URL filters and push URLs as edited since the dialog opened.
    const FilterList &workingFilters() const { return m_workingFilters; }
    const PushUrlList &workingPushUrls() const { return m_workingPushUrls; }

    void setVisible(bool visible) override;
    // "Cancel", the close box and Escape: the canned phrases as they were
    // at the opening, with those added since.
    void done(int result) override;

private:
    // Every showing: the working filters, the list boxes and the controls.
    void fillFromLiveSettings();
    void fillControls(const Settings &set);
    void storeControls(Settings &set) const;
    void onSettingsTreeChanged();
    void setSoundControlsEnabled(bool enabled);
    void setPopupControlsEnabled(bool enabled);
    void browseWaveFile(QLineEdit *edit);
    // "Ok": stores and saves everything, then closes; a failed check or
    // write is reported and leaves the dialog open.
    void onOkClicked();
    void keepOnlyNewCannedPhrases();
    bool updateAutostartEntry(bool runOnStart);

    QWidget *createAccountPage();
    QWidget *createStartPage();
    QWidget *createNetworkPage();
    QWidget *createInterfacePage();
    QWidget *createSoundsPage();
    QWidget *createPopupsPage();
    QLineEdit *createWaveFileEdit(const QString &objectName, QWidget *parent);

    ConsoleCore &m_core;
    AccountStore &m_account;
    AutostartEntry &m_autostart;
    MessageBoxes &m_boxes;
    QString m_programPath;
    WaveFileChooser m_chooseWaveFile;
    FilterList m_workingFilters;
    PushUrlList m_workingPushUrls;
    QStringList m_phrasesAtOpening;

    QTreeWidget *m_tree = nullptr;
    QLabel *m_heading = nullptr;
    QStackedWidget *m_notebook = nullptr;
    ListEditorPage *m_filterEditor = nullptr;
    ListEditorPage *m_pushUrlEditor = nullptr;
    ListEditorPage *m_phraseEditor = nullptr;

    QLineEdit *m_serverName = nullptr;
    QLineEdit *m_userId = nullptr;
    QLineEdit *m_password = nullptr;
    QLineEdit *m_passwordAgain = nullptr;
    QComboBox *m_refreshInterval = nullptr;

    QCheckBox *m_runWithWindows = nullptr;
    QComboBox *m_statusOnStartup = nullptr;
    QCheckBox *m_confirmExit = nullptr;
    QCheckBox *m_autoStartChat = nullptr;
    QLineEdit *m_requestChatIn = nullptr;

    QLineEdit *m_proxy = nullptr;
    QLineEdit *m_proxyPort = nullptr;
    QLineEdit *m_proxyUser = nullptr;
    QLineEdit *m_proxyPassword = nullptr;

    QCheckBox *m_expandAllSessions = nullptr;
    QCheckBox *m_expandNewPages = nullptr;
    QCheckBox *m_showSessionHint = nullptr;

    QRadioButton *m_soundsOn = nullptr;
    QRadioButton *m_soundsOff = nullptr;
    QCheckBox *m_soundNewUser = nullptr;
    QCheckBox *m_soundChatRequest = nullptr;
    QCheckBox *m_soundNewMessage = nullptr;
    QLineEdit *m_newUserSoundFile = nullptr;
    QLineEdit *m_chatRequestSoundFile = nullptr;
    QLineEdit *m_newMessageSoundFile = nullptr;
    QList<QWidget *> m_soundControls;

    QRadioButton *m_popupsOn = nullptr;
    QRadioButton *m_popupsOff = nullptr;
    QCheckBox *m_newUserPopup = nullptr;
    QCheckBox *m_userLeftPopup = nullptr;
    QCheckBox *m_newPagePopup = nullptr;
    QCheckBox *m_chatRequestPopup = nullptr;
    QComboBox *m_popupCorner = nullptr;
};
