/*
 * Implements the settings dialog. A tree of page names on the left selects one page of a stacked
 * widget; pages are found by object name, not by position. Each time the dialog is shown, it
 * copies the live settings, filters and push URLs into the controls and the working lists. Ok
 * checks the account, writes the controls back into the live Settings, updates the autostart entry
 * and saves everything. Cancel or a close puts back the canned phrases as they were at opening,
 * keeping only the phrases added since, because the phrase editor changes the live list while the
 * other two editors change working copies. Seams let the program path and the wave file chooser be
 * replaced.
 */
#include "settings_dialog.h"

#include "account_check.h"
#include "list_editors.h"

#include "core/console_core.h"
#include "core/settings_store.h"
#include "core/ui_seams.h"
#include "platform/autostart.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <array>

namespace {

// Each page name is both the tree item's text and the page's object name. onSettingsTreeChanged
// matches the two, so a name changed here changes both at once.
const QString AccountPage = QStringLiteral("Account settings");
const QString StartPage = QStringLiteral("Start and exit");
const QString InterfacePage = QStringLiteral("Interface");
const QString NetworkPage = QStringLiteral("Network");
const QString SoundsPage = QStringLiteral("Sounds");
const QString PopupsPage = QStringLiteral("Popups");
const QString FiltersPage = QStringLiteral("Url filters");
const QString PushUrlsPage = QStringLiteral("Push URLs");
const QString PhrasesPage = QStringLiteral("Canned responses");

// The poll intervals offered, in seconds, by item of the "Update" list.
constexpr std::array<int, 6> RefreshChoices = {2, 5, 10, 15, 30, 60};

// Maps seconds to a list item. For example, 30 gives item 4, while 20, which is not offered, gives
// the item of Settings::DefaultRefreshInterval. The default must be one of RefreshChoices, or the
// recursion never ends.
int refreshItem(int seconds)
{
    for (std::size_t i = 0; i < RefreshChoices.size(); ++i) {
        if (RefreshChoices[i] == seconds)
            return static_cast<int>(i);
    }
    return refreshItem(Settings::DefaultRefreshInterval);
}

// The inverse mapping: item 0 gives 2 and item 5 gives 60. An index of -1, meaning no current
// item, gives the default interval.
int refreshSeconds(int item)
{
    return item >= 0 && item < static_cast<int>(RefreshChoices.size()) ? RefreshChoices[static_cast<std::size_t>(item)]
                                                                         : Settings::DefaultRefreshInterval;
}

// The item of a list that stands for a stored number; a number that names
// no item shows the default item, so that "Ok" never stores a value that
// the list does not offer.
int itemFor(const QComboBox *box, int value, int defaultValue)
{
    // For example, a stored 7 in the four-item corner list shows item 0, and so does -1.
    return value >= 0 && value < box->count() ? value : defaultValue;
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Returns the widget it was given, so creating and naming a widget fit in one expression.
template<typename T>
T *named(const QString &objectName, T *widget)
{
    widget->setObjectName(objectName);
    return widget;
}

QCheckBox *checkBox(const QString &objectName, const QString &text, QWidget *parent)
{
    return named(objectName, new QCheckBox(text, parent));
}

QLineEdit *lineEdit(const QString &objectName, QWidget *parent)
{
    return named(objectName, new QLineEdit(parent));
}

QWidget *namedPage(const QString &name)
{
    auto *page = new QWidget;
    page->setObjectName(name);
    return page;
}

QString chooseWaveFileWithDialog(QWidget *parent, const QString &current)
{
    // The file dialog opens in the folder of the current file, or in the dialog's own default
    // folder when the edit is empty.
    const QString folder = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
    return QFileDialog::getOpenFileName(parent, QStringLiteral("Sound"), folder,
                                        QStringLiteral("Wave files (*.wav);;All files (*)"));
}

} // namespace

// Builds every page once. The controls are filled at each showing by setVisible, not here; the
// popup corner is the one exception.
SettingsDialog::SettingsDialog(ConsoleCore &core, AccountStore &account, AutostartEntry &autostart,
                           MessageBoxes &boxes, QWidget *parent)
    : QDialog(parent),
      m_core(core),
      m_account(account),
      m_autostart(autostart),
      m_boxes(boxes),
      m_programPath(QCoreApplication::applicationFilePath()),
      m_chooseWaveFile(chooseWaveFileWithDialog)
{
    setWindowTitle(QStringLiteral("Settings"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    m_tree = named(QStringLiteral("SettingTree"), new QTreeWidget(this));
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_tree->setRootIsDecorated(false);
    m_tree->setIndentation(0);
    m_tree->setItemsExpandable(false);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setAllColumnsShowFocus(true);
    // The tree is fixed to the width of its longest page name plus the frame on both sides and a
    // margin, so no name is cut off.
    int widest = 0;
    for (const QString &name : pageNames()) {
        m_tree->addTopLevelItem(new QTreeWidgetItem(QStringList{name}));
        widest = qMax(widest, m_tree->fontMetrics().horizontalAdvance(name));
    }
    m_tree->setFixedWidth(widest + 2 * m_tree->frameWidth() + 16);

    m_heading = named(QStringLiteral("headingLabel"), plainLabel(QString(), this));
    QFont headingFont = m_heading->font();
    headingFont.setBold(true);
    m_heading->setFont(headingFont);

    // The editors are built before the notebook, so the loop below can name them and add them as
    // pages.
    m_filterEditor = ListEditorPage::createFilterEditor(m_workingFilters, m_boxes);
    m_pushUrlEditor = ListEditorPage::createPushUrlEditor(m_workingPushUrls, m_boxes);
    // This editor is bound to the live phrase list, unlike the two working copies above.
    m_phraseEditor = ListEditorPage::createCannedPhraseEditor(m_core.settings().CannedPhrases, m_boxes);

    // The page area keeps an order of its own; pages are found by name.
    m_notebook = named(QStringLiteral("pages"), new QStackedWidget(this));
    m_notebook->addWidget(createAccountPage());
    m_notebook->addWidget(createStartPage());
    m_notebook->addWidget(createNetworkPage());
    m_notebook->addWidget(createInterfacePage());
    m_notebook->addWidget(createSoundsPage());
    m_notebook->addWidget(createPopupsPage());
    // Each editor receives its page name here, because the factories name only the widgets inside
    // the page, not the page itself, and page() looks pages up by object name.
    for (const auto &[name, editor] : {std::pair{FiltersPage, m_filterEditor}, std::pair{PushUrlsPage, m_pushUrlEditor},
                                       std::pair{PhrasesPage, m_phraseEditor}}) {
        editor->setObjectName(name);
        m_notebook->addWidget(editor);
    }

    auto *ok = named(QStringLiteral("okButton"), new QPushButton(QStringLiteral("Ok"), this));
    ok->setDefault(true);
    auto *cancel = named(QStringLiteral("cancelButton"), new QPushButton(QStringLiteral("Cancel"), this));
    // With autoDefault off, Cancel never becomes the default button when it has focus, so Enter
    // keeps going to Ok.
    cancel->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &SettingsDialog::onOkClicked);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *pageSide = new QVBoxLayout;
    pageSide->addWidget(m_heading);
    pageSide->addWidget(m_notebook, 1);
    auto *body = new QHBoxLayout;
    body->addWidget(m_tree);
    body->addLayout(pageSide, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);

    // Changing the tree's current item switches the page. showPage also calls this slot directly,
    // for a node that is already current.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &SettingsDialog::onSettingsTreeChanged);
    // Only the "on" buttons are connected: in each pair, checking one button unchecks the other,
    // so the one toggled signal carries both states.
    connect(m_soundsOn, &QRadioButton::toggled, this, &SettingsDialog::setSoundControlsEnabled);
    connect(m_popupsOn, &QRadioButton::toggled, this, &SettingsDialog::setPopupControlsEnabled);

    // The corner is set once, here, not at each showing: a corner chosen and
    // cancelled is still shown at the next opening.
    m_popupCorner->setCurrentIndex(itemFor(m_popupCorner, m_core.settings().ShowPopupIn, 0));
    // Shows the first tree node, Account settings, and sets the heading to match it.
    showPage(0);

    // A fixed border, at least the classic client area.
    setFixedSize(sizeHint().expandedTo(QSize(417, 301)));
}

SettingsDialog::~SettingsDialog() = default;

const QStringList &SettingsDialog::pageNames()
{
    // This is the tree order, which differs from the notebook order (Network and Interface are
    // swapped), so everything that goes between the two uses names.
    static const QStringList names = {AccountPage, StartPage,    InterfacePage, NetworkPage, SoundsPage,
                                      PopupsPage,  FiltersPage, PushUrlsPage,  PhrasesPage};
    return names;
}

// ------------------------------------------------------------ the pages

QWidget *SettingsDialog::createAccountPage()
{
    QWidget *page = namedPage(AccountPage);
    m_serverName = lineEdit(QStringLiteral("ServerName"), page);
    m_userId = lineEdit(QStringLiteral("UserId"), page);
    m_password = lineEdit(QStringLiteral("Password"), page);
    m_passwordAgain = lineEdit(QStringLiteral("PasswordAgain"), page);
    showAsPassword(m_password);
    showAsPassword(m_passwordAgain);
    m_refreshInterval = named(QStringLiteral("RefreshInterval"), new QComboBox(page));
    // The items are in the same order as RefreshChoices, and refreshItem and refreshSeconds depend
    // on that order.
    m_refreshInterval->addItems({QStringLiteral("2 seconds"), QStringLiteral("5 seconds"), QStringLiteral("10 seconds"),
                                 QStringLiteral("15 seconds"), QStringLiteral("30 seconds"), QStringLiteral("1 minute")});

    auto *form = new QFormLayout(page);
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(plainLabel(QStringLiteral("System at http://"), page), m_serverName);
    form->addRow(plainLabel(QStringLiteral("OperatorId"), page), m_userId);
    form->addRow(plainLabel(QStringLiteral("Password"), page), m_password);
    form->addRow(plainLabel(QStringLiteral("Confirm"), page), m_passwordAgain);
    form->addRow(plainLabel(QStringLiteral("Update"), page), m_refreshInterval);
    return page;
}

QWidget *SettingsDialog::createStartPage()
{
    QWidget *page = namedPage(StartPage);
    // On Linux the option writes a desktop autostart entry.
    m_runWithWindows = checkBox(QStringLiteral("RunWithWindows"),
                                QStringLiteral("Run automatically when the desktop session starts"), page);
    m_statusOnStartup = named(QStringLiteral("StatusOnstartup"), new QComboBox(page));
    // The item order must match StatusOffline, StatusOnline and StatusInvisible, which
    // setStatusIcons and storeControls use as item indices.
    m_statusOnStartup->addItems({QStringLiteral("Offline"), QStringLiteral("Online"), QStringLiteral("Invisible")});
    m_confirmExit = checkBox(QStringLiteral("Confirmexit"), QStringLiteral("Confirm exit"), page);
    m_autoStartChat = checkBox(QStringLiteral("autostartchat"), QStringLiteral("Automatically initiate a chat"), page);
    m_requestChatIn = lineEdit(QStringLiteral("RequestChatIn"), page);
    acceptDigitsOnly(m_requestChatIn, 5);
    // The edit is kept about five digits wide, so it fits inside its sentence.
    m_requestChatIn->setMaximumWidth(m_requestChatIn->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 12);

    auto *status = new QHBoxLayout;
    status->addWidget(plainLabel(QStringLiteral("Set the status on startup"), page));
    status->addWidget(m_statusOnStartup);
    status->addStretch();

    // The delay sits inside its sentence: "when user more than ... seconds online".
    auto *delay = new QHBoxLayout;
    delay->addSpacing(20);
    delay->addWidget(plainLabel(QStringLiteral("when user more than"), page));
    delay->addWidget(m_requestChatIn);
    delay->addWidget(plainLabel(QStringLiteral("seconds online"), page));
    delay->addStretch();

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_runWithWindows);
    layout->addLayout(status);
    layout->addWidget(m_confirmExit);
    layout->addWidget(m_autoStartChat);
    layout->addLayout(delay);
    layout->addStretch();
    return page;
}

QWidget *SettingsDialog::createNetworkPage()
{
    QWidget *page = namedPage(NetworkPage);
    m_proxy = lineEdit(QStringLiteral("Proxy"), page);
    m_proxyPort = lineEdit(QStringLiteral("ProxyPort"), page);
    acceptDigitsOnly(m_proxyPort, 5);
    m_proxyUser = lineEdit(QStringLiteral("ProxyUser"), page);
    m_proxyPassword = lineEdit(QStringLiteral("ProxyPassword"), page); // shown in clear

    auto *form = new QFormLayout(page);
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(plainLabel(QStringLiteral("Proxy Server"), page), m_proxy);
    form->addRow(plainLabel(QStringLiteral("Proxy Port"), page), m_proxyPort);
    form->addRow(plainLabel(QStringLiteral("Username"), page), m_proxyUser);
    form->addRow(plainLabel(QStringLiteral("Password"), page), m_proxyPassword);
    return page;
}

QWidget *SettingsDialog::createInterfacePage()
{
    QWidget *page = namedPage(InterfacePage);
    m_expandAllSessions = checkBox(QStringLiteral("expandallsessions"), QStringLiteral("Expand all new sessions"), page);
    m_expandNewPages = checkBox(QStringLiteral("expandnewpages"), QStringLiteral("Expand pages of new session"), page);
    m_showSessionHint = checkBox(QStringLiteral("showsessionhint"), QStringLiteral("Show session hints"), page);

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_expandAllSessions);
    layout->addWidget(m_expandNewPages);
    layout->addWidget(m_showSessionHint);
    layout->addStretch();
    return page;
}

QLineEdit *SettingsDialog::createWaveFileEdit(const QString &objectName, QWidget *parent)
{
    QLineEdit *edit = lineEdit(objectName, parent);
    // Adds a browse icon inside the trailing end of the edit. The lambda captures this edit, so
    // each icon opens the chooser only for its own file.
    QAction *browse = edit->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    browse->setObjectName(objectName + QStringLiteral("Browse"));
    browse->setToolTip(QStringLiteral("Choose a wave file"));
    connect(browse, &QAction::triggered, this, [this, edit] { browseWaveFile(edit); });
    return edit;
}

QWidget *SettingsDialog::createSoundsPage()
{
    QWidget *page = namedPage(SoundsPage);
    m_soundsOn = named(QStringLiteral("SoundsOn"), new QRadioButton(QStringLiteral("Sounds on"), page));
    m_soundsOff = named(QStringLiteral("SoundsOff"), new QRadioButton(QStringLiteral("Sounds off"), page));

    auto *switches = new QHBoxLayout;
    switches->addWidget(m_soundsOn);
    switches->addWidget(m_soundsOff);
    switches->addStretch();

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(switches);

    // Builds a check box, a file edit and a label for one sound. All three go into
    // m_soundControls, which setSoundControlsEnabled switches on or off as a group.
    const auto soundRow = [&](QCheckBox *&check, const QString &checkName, const QString &text, QLineEdit *&file,
                              const QString &fileName, const QString &labelName) {
        check = checkBox(checkName, text, page);
        file = createWaveFileEdit(fileName, page);
        QLabel *label = named(labelName, plainLabel(QStringLiteral("Sound"), page));
        auto *row = new QHBoxLayout;
        row->addSpacing(20);
        row->addWidget(label);
        row->addWidget(file, 1);
        layout->addWidget(check);
        layout->addLayout(row);
        m_soundControls << check << file << label;
    };
    soundRow(m_soundNewUser, QStringLiteral("SoundNewUser"), QStringLiteral("Sound when new user has come"),
             m_newUserSoundFile, QStringLiteral("NewUserSoundFile"), QStringLiteral("NewUserSoundLabel"));
    soundRow(m_soundChatRequest, QStringLiteral("SoundChatRequest"), QStringLiteral("Sound when chat requet has come"),
             m_chatRequestSoundFile, QStringLiteral("ChatRequestSoundFile"), QStringLiteral("ChatRequestSoundLabel"));
    soundRow(m_soundNewMessage, QStringLiteral("SoundNewMessage"), QStringLiteral("Sound when new message has come"),
             m_newMessageSoundFile, QStringLiteral("NewMessageSoundFile"), QStringLiteral("NewMessageSoundLabel"));
    layout->addStretch();
    return page;
}

QWidget *SettingsDialog::createPopupsPage()
{
    QWidget *page = namedPage(PopupsPage);
    m_popupsOn = named(QStringLiteral("Popupson"), new QRadioButton(QStringLiteral("Popups On"), page));
    m_popupsOff = named(QStringLiteral("Popupsoff"), new QRadioButton(QStringLiteral("Popups off"), page));
    m_newUserPopup = checkBox(QStringLiteral("NewUserPopup"), QStringLiteral("Show popup when new user has come"), page);
    m_userLeftPopup = checkBox(QStringLiteral("UserLeftPopup"), QStringLiteral("Show popup when user has left"), page);
    m_newPagePopup = checkBox(QStringLiteral("NewPagePopup"), QStringLiteral("Show popup when user visited new page"), page);
    m_chatRequestPopup =
        checkBox(QStringLiteral("ChatRequestPopup"), QStringLiteral("Show popup when chat request has come"), page);
    m_popupCorner = named(QStringLiteral("PopupCorner"), new QComboBox(page));
    // The item index is the stored ShowPopupIn value; itemFor maps any value outside the list to
    // item 0.
    m_popupCorner->addItems({QStringLiteral("Bottom-Right corner"), QStringLiteral("Bottom-Left corner"),
                             QStringLiteral("Top-Right corner"), QStringLiteral("Top-Left corner")});

    auto *switches = new QHBoxLayout;
    switches->addWidget(m_popupsOn);
    switches->addWidget(m_popupsOff);
    switches->addStretch();
    auto *corner = new QHBoxLayout;
    corner->addWidget(plainLabel(QStringLiteral("Show popups in the"), page));
    corner->addWidget(m_popupCorner);
    corner->addStretch();

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(switches);
    for (QCheckBox *check : {m_newUserPopup, m_userLeftPopup, m_newPagePopup, m_chatRequestPopup})
        layout->addWidget(check);
    layout->addLayout(corner);
    layout->addStretch();
    return page;
}

// ------------------------------------------------------------ pages by name

int SettingsDialog::activePage() const
{
    // Looks the shown page's name up in the tree order, so the result is a tree node index that
    // showPage accepts. It is -1 when no page is shown.
    return static_cast<int>(pageNames().indexOf(activePageName()));
}

QString SettingsDialog::activePageName() const
{
    const QWidget *current = m_notebook->currentWidget();
    return current ? current->objectName() : QString();
}

QWidget *SettingsDialog::page(const QString &name) const
{
    // A linear search by object name; nullptr when no page has that name.
    for (int i = 0; i < m_notebook->count(); ++i) {
        if (m_notebook->widget(i)->objectName() == name)
            return m_notebook->widget(i);
    }
    return nullptr;
}

void SettingsDialog::showPage(int node)
{
    // Out-of-range nodes are ignored, including the -1 that comes from an unknown name.
    if (node < 0 || node >= m_tree->topLevelItemCount())
        return;
    m_tree->setCurrentItem(m_tree->topLevelItem(node));
    onSettingsTreeChanged(); // also when the node was current already
}

void SettingsDialog::showPage(const QString &name)
{
    showPage(static_cast<int>(pageNames().indexOf(name)));
}

void SettingsDialog::onSettingsTreeChanged()
{
    const QTreeWidgetItem *item = m_tree->currentItem();
    if (!item)
        return;
    const QString name = item->text(0);
    m_heading->setText(name);
    // A name with no page still changes the heading, but leaves the shown page as it was.
    if (QWidget *shown = page(name))
        m_notebook->setCurrentWidget(shown);
}

// ------------------------------------------------------------ seams

void SettingsDialog::setProgramPath(const QString &path)
{
    m_programPath = path;
}

void SettingsDialog::setWaveFileChooser(WaveFileChooser chooser)
{
    // An empty chooser puts back the file dialog, so m_chooseWaveFile is never empty when
    // browseWaveFile calls it.
    m_chooseWaveFile = chooser ? std::move(chooser) : WaveFileChooser(chooseWaveFileWithDialog);
}

void SettingsDialog::setStatusIcons(const QIcon &offline, const QIcon &online, const QIcon &invisible)
{
    m_statusOnStartup->setItemIcon(StatusOffline, offline);
    m_statusOnStartup->setItemIcon(StatusOnline, online);
    m_statusOnStartup->setItemIcon(StatusInvisible, invisible);
}

void SettingsDialog::browseWaveFile(QLineEdit *edit)
{
    const QString chosen = m_chooseWaveFile(this, edit->text());
    // An empty result, as from a cancelled chooser, keeps the old path.
    if (!chosen.isEmpty())
        edit->setText(chosen);
}

// ------------------------------------------------------------ opening

void SettingsDialog::setVisible(bool visible)
{
    // The controls are filled only when the dialog goes from hidden to shown, so a second show
    // call does not discard edits in progress.
    if (visible && !isVisible())
        fillFromLiveSettings();
    QDialog::setVisible(visible);
    if (visible)
        m_tree->setFocus(Qt::OtherFocusReason);
}

void SettingsDialog::fillFromLiveSettings()
{
    // The working copies are taken from the live lists at each opening, before the editors refresh
    // from them below.
    copyFilterList(m_core.filters(), m_workingFilters);
    // The push menu picks its entries by position: the live list changes
    // only at "Ok", together with the menu.
    copyPushUrlList(m_core.pushUrls(), m_workingPushUrls);
    // Cancel brings back the phrases as they are now, but for new ones.
    m_phrasesAtOpening = m_core.settings().CannedPhrases;
    // beginEditing marks every current phrase as existing, so only phrases added from now on
    // appear in entriesAdded.
    m_phraseEditor->beginEditing();
    // The page is noted before the refill and shown again at the end, so the dialog reopens on the
    // page it last showed.
    const int noted = activePage();
    m_tree->setFocus(Qt::OtherFocusReason);
    fillControls(m_core.settings());
    m_filterEditor->refresh();
    m_pushUrlEditor->refresh();
    showPage(noted);
}

void SettingsDialog::fillControls(const Settings &set)
{
    m_serverName->setText(set.ServerName);
    m_userId->setText(set.UserId);
    m_password->setText(set.Password);
    m_passwordAgain->setText(set.Password);
    // For example, a stored 15 selects item 3, and a value that is not offered selects the default
    // interval's item.
    m_refreshInterval->setCurrentIndex(refreshItem(set.RefreshInterval));

    m_runWithWindows->setChecked(set.RunOnStart);
    m_statusOnStartup->setCurrentIndex(itemFor(m_statusOnStartup, set.StatusOnStartup, Settings::DefaultStatusOnStartup));
    m_confirmExit->setChecked(set.ConfirmOnExit);
    m_autoStartChat->setChecked(set.AutoStartChat);
    m_requestChatIn->setText(QString::number(set.RequestChatIn));

    m_proxy->setText(set.ProxyServer);
    m_proxyPort->setText(set.ProxyPort);
    m_proxyUser->setText(set.ProxyUserName);
    m_proxyPassword->setText(set.ProxyPassword);

    m_expandAllSessions->setChecked(set.ExpandNewSession);
    m_expandNewPages->setChecked(set.ExpandNewPages);
    m_showSessionHint->setChecked(set.ShowSessionHint);

    // One of a pair is always selected; selecting it runs its enabling,
    // which is run here too for the button that was selected already.
    (set.SoundsOn ? m_soundsOn : m_soundsOff)->setChecked(true);
    setSoundControlsEnabled(set.SoundsOn);
    m_soundNewUser->setChecked(set.NewUserPlay);
    m_newUserSoundFile->setText(set.NewUserSound);
    m_soundChatRequest->setChecked(set.ChatRequestPlay);
    m_chatRequestSoundFile->setText(set.ChatRequestSound);
    m_soundNewMessage->setChecked(set.UserLeftPlay);
    m_newMessageSoundFile->setText(set.NewMessageSound);

    (set.ShowPopups ? m_popupsOn : m_popupsOff)->setChecked(true);
    setPopupControlsEnabled(set.ShowPopups);
    m_newUserPopup->setChecked(set.NewUserPopup);
    m_userLeftPopup->setChecked(set.UserLeftPopup);
    m_newPagePopup->setChecked(set.NewPagePopup);
    m_chatRequestPopup->setChecked(set.ChatRequestPopup);
}

void SettingsDialog::setSoundControlsEnabled(bool enabled)
{
    for (QWidget *control : std::as_const(m_soundControls))
        control->setEnabled(enabled);
}

void SettingsDialog::setPopupControlsEnabled(bool enabled)
{
    // The corner list stays enabled.
    for (QCheckBox *check : {m_newUserPopup, m_userLeftPopup, m_newPagePopup, m_chatRequestPopup})
        check->setEnabled(enabled);
}

void SettingsDialog::done(int result)
{
    // Cancel, Escape and the close button all reach this point. The isVisible check keeps a
    // rejection of a hidden dialog from overwriting the live phrases with the list noted at an
    // earlier opening.
    if (result == QDialog::Rejected && isVisible())
        keepOnlyNewCannedPhrases();
    QDialog::done(result);
}

void SettingsDialog::keepOnlyNewCannedPhrases()
{
    // The chat windows offer a new canned phrase as soon as it is added, so
    // it stays; every other change of the phrases is dropped.
    QStringList &live = m_core.settings().CannedPhrases;
    // Starts from the phrases as they were at opening, then appends each added phrase that is
    // still there and not yet kept. For example, opening with [A,B], deleting B and adding C gives
    // entriesAdded [1] and a result of [A,B,C].
    QStringList kept = m_phrasesAtOpening;
    for (const int entry : m_phraseEditor->entriesAdded()) {
        // The positions from entriesAdded index the live list, because the phrase editor works on
        // that list directly.
        if (!kept.contains(live.at(entry)))
            kept.append(live.at(entry));
    }
    live = kept;
}

// ------------------------------------------------------------ "Ok"

void SettingsDialog::onOkClicked()
{
    // Whatever follows, the next poll logs in afresh with what is stored.
    m_core.dropServiceSession();

    // An empty result means the four account fields are acceptable. Otherwise nothing is stored
    // and the dialog stays open.
    const QString problem = accountCheckError(m_serverName->text(), m_userId->text(), m_password->text(),
                                              m_passwordAgain->text());
    if (!problem.isEmpty()) {
        m_boxes.error(ApplicationCaption, problem);
        return;
    }

    // From here on, the live Settings change, even when a later step fails and the dialog stays
    // open.
    Settings &set = m_core.settings();
    set.UserId = m_userId->text();
    set.Password = m_password->text();
    set.Password = m_passwordAgain->text();
    set.ServerName = m_serverName->text();

    set.RunOnStart = m_runWithWindows->isChecked();
    // A failed autostart change stops here. The account fields and RunOnStart are already in the
    // live settings, but the other controls are not stored and nothing is saved.
    if (!updateAutostartEntry(set.RunOnStart))
        return;

    storeControls(set);

    // Every save is tried, so that what can be written is; the file keeps
    // what could not be, and the next successful save writes it.
    QString reason;
    // The settings save fills reason on failure. The refresh interval is applied whether or not
    // the save succeeded.
    bool saved = BQLSaveSettings(set, m_core.config(), m_account, &reason);
    m_core.applyRefreshInterval();
    // Writing saveFilters before "&& saved" makes it run even when the settings save failed;
    // "saved && ..." would skip it.
    saved = m_core.saveFilters(m_workingFilters) && saved;
    // The working push URLs become the live list before they are saved. loadPushUrls and
    // reloadFilters then run whatever the outcome of the saves.
    copyPushUrlList(m_workingPushUrls, m_core.pushUrls());
    saved = m_core.savePushUrls() && saved;
    m_core.loadPushUrls();
    m_core.reloadFilters();
    if (!saved) {
        // The settings save's own reason comes first, the config file's last error is the
        // fallback, and the generic text is used only when both are empty.
        if (reason.isEmpty())
            reason = m_core.config().lastError();
        m_boxes.error(ApplicationCaption, reason.isEmpty() ? QStringLiteral("The settings could not be saved.")
                                                : QStringLiteral("The settings could not be saved:\n%1").arg(reason));
        return;
    }
    accept();
}

bool SettingsDialog::updateAutostartEntry(bool runOnStart)
{
    QString error;
    // enable needs the program path, which setProgramPath can replace.
    const bool done = runOnStart ? m_autostart.enable(m_programPath, &error) : m_autostart.disable(&error);
    if (!done) {
        m_boxes.error(ApplicationCaption, QStringLiteral("Starting Brightquill with the desktop session could not be %1:\n%2")
                                   .arg(runOnStart ? QStringLiteral("set up") : QStringLiteral("turned off"), error));
    }
    return done;
}

void SettingsDialog::storeControls(Settings &set) const
{
    set.RefreshInterval = refreshSeconds(m_refreshInterval->currentIndex());
    set.ConfirmOnExit = m_confirmExit->isChecked();
    set.ProxyServer = m_proxy->text();
    set.ProxyPort = Settings::proxyPortFrom(m_proxyPort->text());
    set.RequestChatIn = Settings::requestChatInFrom(m_requestChatIn->text());
    set.ProxyUserName = m_proxyUser->text();
    set.ProxyPassword = m_proxyPassword->text();
    set.SoundsOn = m_soundsOn->isChecked();
    set.NewUserPlay = m_soundNewUser->isChecked();
    set.UserLeftPlay = m_soundNewMessage->isChecked();
    set.ChatRequestPlay = m_soundChatRequest->isChecked();
    set.NewUserSound = m_newUserSoundFile->text();
    // The status list's item index is stored as it is, in the order StatusOffline, StatusOnline,
    // StatusInvisible.
    set.StatusOnStartup = m_statusOnStartup->currentIndex();
    set.NewMessageSound = m_newMessageSoundFile->text();
    set.ChatRequestSound = m_chatRequestSoundFile->text();
    set.ShowPopups = m_popupsOn->isChecked();
    set.NewUserPopup = m_newUserPopup->isChecked();
    set.UserLeftPopup = m_userLeftPopup->isChecked();
    set.NewPagePopup = m_newPagePopup->isChecked();
    set.ChatRequestPopup = m_chatRequestPopup->isChecked();
    set.ExpandNewSession = m_expandAllSessions->isChecked();
    set.ExpandNewPages = m_expandNewPages->isChecked();
    // The visitor tree reads this switch whenever it shows a hint.
    set.ShowSessionHint = m_showSessionHint->isChecked();
    // Stored as the list's item index. The constructor reads it back, not fillControls, so the
    // list is set once for each dialog.
    set.ShowPopupIn = m_popupCorner->currentIndex();
    set.AutoStartChat = m_autoStartChat->isChecked();
}
