#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class MessageBoxes;
class QLineEdit;
class QListWidget;
class FilterList;
class PushUrlList;

// The list that one editor page changes: entries of one or two text fields,
// the first of which is the entry's key.
class EditedList
{
public:
    virtual ~EditedList() = default;
    virtual int count() const = 0;
    virtual QStringList fields(int index) const = 0;
    virtual void append(const QStringList &fields) = 0;
    virtual void overwrite(int index, const QStringList &fields) = 0;
    virtual void remove(int index) = 0;
};

// A page of the settings dialog that edits a list: a list box of the
// entries' keys, an edit per field, and "Add", "Update" and "Delete".
// - Add appends the edits as a new entry unless the key edit is empty (then
//   nothing happens) or an entry has that key already, compared exactly
//   (then the duplicate message is shown and the edits keep their text).
// - Update overwrites the selected entry unless the key edit is empty (then
//   nothing happens); there is no duplicate check.
// - Add and Update refuse edits that cannot be an entry (on the filter page
//   a mask that is invalid), with the reason in an error box; the edits keep
//   their text.
// - Delete removes the selected entry.
// Update and Delete refill the list box and clear the edits whether an entry
// was selected or not; so does a successful Add. Enter in an edit is Add
// (never the dialog's default button). Every change reaches the list at
// once. Positions in the list box are positions in the list.
class ListEditorPage : public QWidget
{
    Q_OBJECT

public:
    // The three pages of the settings dialog: the URL filters and the push
    // URLs (working copies, taken by the dialog's "Ok"), and the live canned
    // phrases.
    static ListEditorPage *createFilterEditor(FilterList &filters, MessageBoxes &boxes);
    static ListEditorPage *createPushUrlEditor(PushUrlList &pushUrls, MessageBoxes &boxes);
    static ListEditorPage *createCannedPhraseEditor(QStringList &phrases, MessageBoxes &boxes);

    ~ListEditorPage() override;

    // Refills the list box from the list; nothing is selected afterwards.
    void refresh();
    // Refills the list box and counts every entry as one that was there
    // before (the dialog opens).
    void beginEditing();
    // The positions of the entries that Add made since beginEditing() and
    // that are still there, in list order (updated ones included).
    QList<int> entriesAdded() const;
    void add();
    void update();
    void remove();
    // The selected entry's position in the list; -1 when the list box has no
    // selection or its position names no entry of the list.
    int selectedEntry() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Layout;
    ListEditorPage(const Layout &layout, std::unique_ptr<EditedList> list, MessageBoxes &boxes);

    QStringList editTexts() const;
    // Tells the operator why the edits cannot be an entry; false when they can.
    bool refused(const QStringList &texts);
    void clearEdits();
    // A click in the list box: the filter and push URL pages copy the
    // selected entry into the edits; the focus goes to the second edit.
    void listClicked();

    std::unique_ptr<EditedList> m_list;
    MessageBoxes &m_boxes;
    QString m_duplicateMessage;
    bool m_clickCopiesEntry = false;
    std::function<QString(const QStringList &)> m_refusal;
    QListWidget *m_listBox = nullptr;
    QList<QLineEdit *> m_edits;
    QList<bool> m_added; // per entry: made by Add since beginEditing()
};
