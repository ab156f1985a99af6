/*
 * Builds the three list-editing pages of the settings dialog from one widget class. Each factory
 * fills a Layout with object names, labels, a duplicate message, whether a click copies an entry
 * and an optional refusal check, and pairs it with an EditedList adapter over the real list. The
 * page reaches the list only through that adapter, so Add, Update and Delete change the filters,
 * push URLs or phrases at once. refresh() rebuilds the list box from each entry's first field, so
 * list box rows equal list positions. m_added runs beside the list and marks the entries made by
 * Add since beginEditing(); add() and remove() keep it aligned. An event filter on the edits and
 * on the list box's viewport turns Enter into Add and a left-button release into listClicked().
 */
#include "list_editors.h"

#include "core/ui_seams.h"
#include "core/url_lists.h"
#include "core/url_mask.h"

#include <QEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A missing field reads as empty text, because QStringList::value returns a default QString past
// the end. So a one-field list passed to a two-field adapter fills the second field with an empty
// string instead of indexing out of range.
QString field(const QStringList &fields, int index)
{
    return fields.value(index);
}

// Adapts a FilterList to the page. Name is the key field and FilterString the second. append
// builds a new Filter and hands ownership to the list through Add.
class EditedFilters final : public EditedList
{
public:
    explicit EditedFilters(FilterList &filters) : m_filters(filters) {}
    int count() const override { return m_filters.count(); }
    QStringList fields(int index) const override
    {
        // Callers pass only positions below count(): refresh() loops up to count(), and
        // selectedEntry() returns -1 for any other row.
        const Filter *filter = m_filters.at(index);
        return {filter->Name, filter->FilterString};
    }
    void append(const QStringList &fields) override
    {
        auto filter = std::make_unique<Filter>();
        filter->Name = field(fields, 0);
        filter->FilterString = field(fields, 1);
        m_filters.Add(std::move(filter));
    }
    // Changes the entry in place, so its position, and with it its list box row and its m_added
    // flag, stay the same.
    void overwrite(int index, const QStringList &fields) override
    {
        Filter *filter = m_filters.at(index);
        filter->Name = field(fields, 0);
        filter->FilterString = field(fields, 1);
    }
    void remove(int index) override { m_filters.remove(index); }

private:
    FilterList &m_filters;
};

// The same shape as EditedFilters, with Title as the key and Url as the second field.
class EditedPushUrls final : public EditedList
{
public:
    explicit EditedPushUrls(PushUrlList &pushUrls) : m_pushUrls(pushUrls) {}
    int count() const override { return m_pushUrls.count(); }
    QStringList fields(int index) const override
    {
        const PushUrl *pushUrl = m_pushUrls.at(index);
        return {pushUrl->Title, pushUrl->Url};
    }
    void append(const QStringList &fields) override
    {
        auto pushUrl = std::make_unique<PushUrl>();
        pushUrl->Title = field(fields, 0);
        pushUrl->Url = field(fields, 1);
        m_pushUrls.Add(std::move(pushUrl));
    }
    void overwrite(int index, const QStringList &fields) override
    {
        PushUrl *pushUrl = m_pushUrls.at(index);
        pushUrl->Title = field(fields, 0);
        pushUrl->Url = field(fields, 1);
    }
    void remove(int index) override { m_pushUrls.remove(index); }

private:
    PushUrlList &m_pushUrls;
};

// A single-field list: the phrase itself is the key, so the page has one edit and fields() returns
// a one-element list.
class EditedPhrases final : public EditedList
{
public:
    explicit EditedPhrases(QStringList &phrases) : m_phrases(phrases) {}
    int count() const override { return static_cast<int>(m_phrases.size()); }
    QStringList fields(int index) const override { return {m_phrases.at(index)}; }
    void append(const QStringList &fields) override { m_phrases.append(field(fields, 0)); }
    void overwrite(int index, const QStringList &fields) override { m_phrases[index] = field(fields, 0); }
    void remove(int index) override { m_phrases.removeAt(index); }

private:
    QStringList &m_phrases;
};

// Plain text keeps headings and labels from being read as rich text.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// Everything that differs between the three pages. The constructor copies what it keeps at run
// time, so a factory's Layout can be a local that dies when the factory returns.
struct ListEditorPage::Layout
{
    struct Field
    {
        QString objectName;
        QString label;
    };
    QString heading;
    QString listName;
    QList<Field> fields; // the key first
    QString addName;
    QString updateName;
    QString deleteName;
    QString duplicateMessage;
    // When true, a click in the list box fills the edits from the selected entry (see
    // listClicked).
    bool clickCopiesEntry = false;
    // Why the edits cannot be an entry (empty text when they can).
    std::function<QString(const QStringList &fields)> refusal;
};

ListEditorPage *ListEditorPage::createFilterEditor(FilterList &filters, MessageBoxes &boxes)
{
    // The filter page has two fields. Every mask goes through UrlMask::compile, and that call's
    // error text becomes the refusal, which is empty when the mask compiles.
    const Layout layout{QStringLiteral("List of URL filters"),
                        QStringLiteral("FiltersList"),
                        {{QStringLiteral("filtername"), QStringLiteral("Name")},
                         {QStringLiteral("filterstring"), QStringLiteral("URL filter string (ex. *index.html)")}},
                        QStringLiteral("btnFilterAdd"),
                        QStringLiteral("btnFilterUpdate"),
                        QStringLiteral("btnFilterDelete"),
                        QStringLiteral("Duplicate title"),
                        true,
                        // A mask that can match nothing is never taken, nor saved.
                        [](const QStringList &fields) { return UrlMask::compile(field(fields, 1)).errorText(); }};
    return new ListEditorPage(layout, std::make_unique<EditedFilters>(filters), boxes);
}

ListEditorPage *ListEditorPage::createPushUrlEditor(PushUrlList &pushUrls, MessageBoxes &boxes)
{
    // The push URL page has no refusal, so any non-empty title not already stored is taken, with
    // any URL text.
    const Layout layout{QStringLiteral("Push url name"),
                        QStringLiteral("PushUrlsList"),
                        {{QStringLiteral("pushurl_title"), QStringLiteral("Name")},
                         {QStringLiteral("pushurl_url"), QStringLiteral("URL")}},
                        QStringLiteral("btnUrlAdd"),
                        QStringLiteral("btdUrlUpdate"),
                        QStringLiteral("btnUrlDelete"),
                        QStringLiteral("Duplicate title"),
                        true,
                        {}};
    return new ListEditorPage(layout, std::make_unique<EditedPushUrls>(pushUrls), boxes);
}

ListEditorPage *ListEditorPage::createCannedPhraseEditor(QStringList &phrases, MessageBoxes &boxes)
{
    // The phrase page has one field, and clicks do not copy, so selecting a phrase leaves the edit
    // alone.
    const Layout layout{QStringLiteral("Canned responses"),
                        QStringLiteral("CannedPhrasesList"),
                        {{QStringLiteral("CannedPhrase"), QStringLiteral("Canned phrase")}},
                        QStringLiteral("btnPhraseAdd"),
                        QStringLiteral("btnPhraseUpdate"),
                        QStringLiteral("btnPhraseDelete"),
                        QStringLiteral("Duplicate phrase"),
                        false,
                        {}};
    return new ListEditorPage(layout, std::make_unique<EditedPhrases>(phrases), boxes);
}

// Builds the widgets in Layout order. Each field gets one label and one QLineEdit, appended to
// m_edits in the order an EditedList returns its fields, so edit i always holds field i.
ListEditorPage::ListEditorPage(const Layout &layout, std::unique_ptr<EditedList> list, MessageBoxes &boxes)
    : m_list(std::move(list)),
      m_boxes(boxes),
      m_duplicateMessage(layout.duplicateMessage),
      m_clickCopiesEntry(layout.clickCopiesEntry),
      m_refusal(layout.refusal)
{
    auto *heading = plainLabel(layout.heading, this);

    m_listBox = new QListWidget(this);
    m_listBox->setObjectName(layout.listName);
    m_listBox->setSelectionMode(QAbstractItemView::SingleSelection);
    // With no edit triggers, entries change only through the edits and the buttons, never inside
    // the list box.
    m_listBox->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listBox->setUniformItemSizes(true);
    // The filter goes on the viewport, because mouse events are delivered there and not to the
    // list widget itself.
    m_listBox->viewport()->installEventFilter(this);

    auto *fields = new QVBoxLayout;
    for (const Layout::Field &spec : layout.fields) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(spec.objectName);
        // Each edit is filtered so that Enter can be caught before the dialog sees it.
        edit->installEventFilter(this);
        fields->addWidget(plainLabel(spec.label, this));
        fields->addWidget(edit);
        m_edits.append(edit);
    }

    const auto makeButton = [this](const QString &text, const QString &objectName) {
        auto *button = new QPushButton(text, this);
        button->setObjectName(objectName);
        return button;
    };
    QPushButton *addButton = makeButton(QStringLiteral("Add"), layout.addName);
    QPushButton *updateButton = makeButton(QStringLiteral("Update"), layout.updateName);
    QPushButton *deleteButton = makeButton(QStringLiteral("Delete"), layout.deleteName);
    connect(addButton, &QPushButton::clicked, this, &ListEditorPage::add);
    connect(updateButton, &QPushButton::clicked, this, &ListEditorPage::update);
    connect(deleteButton, &QPushButton::clicked, this, &ListEditorPage::remove);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(addButton);
    buttons->addWidget(updateButton);
    buttons->addWidget(deleteButton);
    buttons->addStretch();

    auto *pageLayout = new QVBoxLayout(this);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(heading);
    // Stretch factor 1 gives the list box all the spare height of the page.
    pageLayout->addWidget(m_listBox, 1);
    pageLayout->addLayout(fields);
    pageLayout->addLayout(buttons);
}

ListEditorPage::~ListEditorPage() = default;

void ListEditorPage::refresh()
{
    // Updates are off during the refill, so the box repaints once instead of once per item.
    m_listBox->setUpdatesEnabled(false);
    m_listBox->clear();
    for (int i = 0; i < m_list->count(); ++i) {
        // Plain item text: nothing in a stored name is markup or a mnemonic.
        m_listBox->addItem(m_list->fields(i).value(0));
    }
    m_listBox->setUpdatesEnabled(true);
}

void ListEditorPage::beginEditing()
{
    // One false flag for each existing entry: nothing present at this point counts as added.
    m_added = QList<bool>(m_list->count(), false);
    refresh();
}

QList<int> ListEditorPage::entriesAdded() const
{
    QList<int> added;
    // Stops at the shorter of the list and m_added, so a flag never names a position the list
    // lacks.
    for (int i = 0; i < m_list->count() && i < m_added.size(); ++i) {
        if (m_added.at(i))
            added.append(i);
    }
    return added;
}

int ListEditorPage::selectedEntry() const
{
    const QList<QListWidgetItem *> selected = m_listBox->selectedItems();
    if (selected.isEmpty())
        return -1;
    const int row = m_listBox->row(selected.first());
    // A row the list no longer has also yields -1, and every caller treats -1 as "no selection".
    return row >= 0 && row < m_list->count() ? row : -1;
}

QStringList ListEditorPage::editTexts() const
{
    QStringList texts;
    for (const QLineEdit *edit : m_edits)
        texts.append(edit->text());
    return texts;
}

bool ListEditorPage::refused(const QStringList &texts)
{
    // A page without a refusal function accepts every text.
    const QString reason = m_refusal ? m_refusal(texts) : QString();
    if (reason.isEmpty())
        return false;
    m_boxes.error(ApplicationCaption, reason);
    return true;
}

void ListEditorPage::clearEdits()
{
    for (QLineEdit *edit : std::as_const(m_edits))
        edit->clear();
}

void ListEditorPage::add()
{
    const QStringList texts = editTexts();
    // Every layout has at least one field, so first() is always the key edit's text.
    const QString &key = texts.first();
    if (key.isEmpty())
        return;
    // The key is compared exactly and case-sensitively with every entry's first field. For
    // example, with "Home" stored, "home" is accepted, while "Home" shows the duplicate message
    // and leaves the edits as typed.
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->fields(i).value(0) == key) {
            m_boxes.error(ApplicationCaption, m_duplicateMessage);
            return;
        }
    }
    // The refusal is checked after the duplicate check, so a duplicate key never reaches the mask
    // compiler.
    if (refused(texts))
        return;
    m_list->append(texts);
    // Sets m_added to the old entry count, padding with false, then marks the new last entry. For
    // example, with 4 entries after the append and an m_added of size 2, it becomes [f,f,false],
    // then [f,f,false,true].
    m_added.resize(m_list->count() - 1, false);
    m_added.append(true);
    clearEdits();
    refresh();
}

void ListEditorPage::update()
{
    const QStringList texts = editTexts();
    // An empty key or a refused text returns before clearEdits, so only these two cases keep what
    // was typed.
    if (texts.first().isEmpty() || refused(texts))
        return;
    const int entry = selectedEntry();
    // overwrite keeps the entry's position and m_added is not touched, so an entry made by Add and
    // then updated still counts as added.
    if (entry >= 0)
        m_list->overwrite(entry, texts);
    clearEdits();
    refresh();
}

void ListEditorPage::remove()
{
    const int entry = selectedEntry();
    if (entry >= 0) {
        m_list->remove(entry);
        // Removes the flag at the same position, so later flags shift down with their entries. For
        // example, deleting entry 1 under [f,t,t] leaves [f,t] for the two remaining entries.
        if (entry < m_added.size())
            m_added.removeAt(entry);
    }
    clearEdits();
    refresh();
}

void ListEditorPage::listClicked()
{
    // The phrase page returns here, before any focus change.
    if (!m_clickCopiesEntry)
        return;
    const int entry = selectedEntry();
    if (entry >= 0) {
        const QStringList fields = m_list->fields(entry);
        for (int i = 0; i < m_edits.size(); ++i)
            m_edits[i]->setText(fields.value(i));
    }
    // Also reached when the click selected nothing, so focus still moves to the last edit, which
    // is the second field on the pages that get this far.
    m_edits.last()->setFocus(Qt::MouseFocusReason);
}

bool ListEditorPage::eventFilter(QObject *watched, QEvent *event)
{
    // Enter in an edit adds what was typed; it must not reach the dialog,
    // whose default button would close it and drop the text.
    if (event->type() == QEvent::KeyPress && m_edits.contains(qobject_cast<QLineEdit *>(watched))) {
        // The KeyPress check above guarantees the event is a QKeyEvent.
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            add();
            // Returning true consumes the key, so neither the edit nor the dialog's default button
            // sees it.
            return true;
        }
    }
    // Released, the press has already selected the entry under the pointer.
    if (watched == m_listBox->viewport() && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // The base filter runs first and its result is passed on, so the release is consumed only
        // if the base filter consumes it. listClicked then reads the selection that the press
        // made.
        const bool handled = QWidget::eventFilter(watched, event);
        listClicked();
        return handled;
    }
    return QWidget::eventFilter(watched, event);
}
