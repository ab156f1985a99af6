/*
 * Stores the filter and push-URL lists in the settings file and builds the filter box from them.
 * Both lists go through the same three templates, which reach an item's two stored texts through
 * member pointers, so the two kinds differ only in section and key names. Reading filters also
 * counts their matches: countMatches compiles each mask through the shared UrlMaskCache and asks
 * sessionPassesMask of every session, and recountFilters repeats that count each time the box is
 * refilled.
 */
#include "url_lists.h"

#include "session_model.h"
#include "url_mask.h"

#include "platform/ini_file.h"

namespace {

const QString FilterSection = QStringLiteral("FilterList");
const QString PushUrlSection = QStringLiteral("PushUrlList");
const QString CountKey = QStringLiteral("Count");

// Key numbers count from 1, as readList expects: "Name" and 3 give "Name3".
QString numberedKey(const char *word, int position)
{
    return QLatin1String(word) + QString::number(position);
}

// Erases the section and writes it whole in one save: "Count", then each
// item's two keys in list order.
template<typename List, typename Item>
bool writeList(IniFile &ini, const QString &section, const List &list, const char *firstKey,
               QString Item::*first, const char *secondKey, QString Item::*second)
{
    IniFile::Batch batch(ini);
    // Erasing first drops the keys of entries that a shorter list no longer has: a list shrunk
    // from 5 to 3 entries would otherwise leave Name4 and Name5 behind.
    ini.eraseSection(section);
    ini.writeInteger(section, CountKey, list.count());
    int position = 0;
    for (const Item *item : list) {
        ++position;
        ini.writeString(section, numberedKey(firstKey, position), item->*first);
        ini.writeString(section, numberedKey(secondKey, position), item->*second);
    }
    return ini.save();
}

// Reads the section written by writeList into `list`, replacing what it
// held: "Count" items, each from its two keys (a missing key reads as empty).
// No section gives an empty list.
template<typename List, typename Item>
void readList(List &list, const IniFile &ini, const QString &section, const char *firstKey,
              QString Item::*first, const char *secondKey, QString Item::*second)
{
    list.clear();
    if (!ini.sectionExists(section))
        return;
    // Keys are read from 1 to count; a count of 0 or below reads no item.
    const int count = ini.readListCount(section);
    for (int i = 1; i <= count; ++i) {
        auto item = std::make_unique<Item>();
        item.get()->*first = ini.readString(section, numberedKey(firstKey, i));
        item.get()->*second = ini.readString(section, numberedKey(secondKey, i));
        list.Add(std::move(item));
    }
}

template<typename List, typename Item>
void copyList(const List &from, List &to, QString Item::*first, QString Item::*second)
{
    // Copying a list into itself would otherwise clear it first and lose every entry, since
    // to.clear() destroys the items that from iterates.
    if (&from == &to)
        return;
    to.clear();
    for (const Item *item : from) {
        // Only the two stored texts are copied, so a filter's copy keeps its default MatchCount of
        // 0.
        auto copy = std::make_unique<Item>();
        copy.get()->*first = item->*first;
        copy.get()->*second = item->*second;
        to.Add(std::move(copy));
    }
}

} // namespace

void copyFilterList(const FilterList &from, FilterList &to)
{
    copyList(from, to, &Filter::Name, &Filter::FilterString);
}

void copyPushUrlList(const PushUrlList &from, PushUrlList &to)
{
    copyList(from, to, &PushUrl::Title, &PushUrl::Url);
}

namespace {

// Sets every filter's MatchCount: the sessions of the list that pass its mask
// (a session without pages passes every mask). Each session is asked of every mask in
// turn: what its pages said of the masks is then read while it is at hand.
void countMatches(FilterList &filters, const SessionList &sessions, UrlMaskCache &masks)
{
    // compiled.at(f) is the mask of filters.at(f). Every count is reset before any session is
    // counted, so a recount never adds onto an old one.
    QList<UrlMask> compiled;
    compiled.reserve(filters.count());
    for (Filter *filter : filters) {
        compiled.append(masks.mask(filter->FilterString));
        filter->MatchCount = 0;
    }
    for (int i = sessions.count() - 1; i >= 0; --i) {
        const Session *session = sessions.at(i);
        for (int f = 0; f < compiled.size(); ++f) {
            // A session whose Pages is null counts for every filter. A valid mask's verdict is
            // kept with the session's pages under the mask's id, so a recount through the same
            // cache asks only pages not tried yet.
            if (!session->Pages || sessionPassesMask(*session->Pages, compiled.at(f)))
                ++filters.at(f)->MatchCount;
        }
    }
}

} // namespace

void readFilterList(FilterList &filters, const IniFile &ini, const SessionList &sessions,
                    UrlMaskCache &masks)
{
    readList(filters, ini, FilterSection, "Name", &Filter::Name, "FilterString", &Filter::FilterString);
    // Counting needs the names and masks just read, so it has to follow readList.
    countMatches(filters, sessions, masks);
}

bool writeFilterList(IniFile &ini, const FilterList &filters)
{
    return writeList(ini, FilterSection, filters, "Name", &Filter::Name, "FilterString",
                     &Filter::FilterString);
}

void readPushUrlList(PushUrlList &pushUrls, const IniFile &ini)
{
    readList(pushUrls, ini, PushUrlSection, "Title", &PushUrl::Title, "Url", &PushUrl::Url);
}

bool writePushUrlList(IniFile &ini, const PushUrlList &pushUrls)
{
    return writeList(ini, PushUrlSection, pushUrls, "Title", &PushUrl::Title, "Url",
                     &PushUrl::Url);
}

FilterBoxContents recountFilters(FilterList &filters, const SessionList &sessions,
                                 UrlMaskCache &masks, int selectedIndex)
{
    // A negative selection (none) is kept as item 0, all visitors.
    const int noted = selectedIndex < 0 ? 0 : selectedIndex;
    FilterBoxContents box;
    box.items.reserve(filters.count() + 1);
    box.items.append(QStringLiteral("All visitors (%1)").arg(sessions.count()));
    // Counted before the filter items are built, since each item shows its filter's new
    // MatchCount.
    countMatches(filters, sessions, masks);
    for (const Filter *filter : filters)
        box.items.append(filter->Name + QStringLiteral(" (") + QString::number(filter->MatchCount) + u')');
    // With two filters the box has 3 items, so a selectedIndex of 2 stays 2, while 3 gives -1.
    box.currentIndex = noted < box.items.size() ? noted : -1;
    return box;
}

int filterEntryAfterEdit(const FilterList &filters, const QString &name, const QString &mask)
{
    // These hold box entries, not list positions: the filter at position i is entry i + 1, so 0
    // means no match found yet.
    int sameName = 0;
    int sameMask = 0;
    for (int i = 0; i < filters.count(); ++i) {
        const Filter *filter = filters.at(i);
        const bool nameMatches = filter->Name == name;
        const bool maskMatches = filter->FilterString == mask;
        // An exact match wins at once, even after an earlier name-only match: for [A/x, B/y, B/z]
        // and B/z the result is 3, not 2.
        if (nameMatches && maskMatches)
            return i + 1;
        if (nameMatches && sameName == 0)
            sameName = i + 1;
        if (maskMatches && sameMask == 0)
            sameMask = i + 1;
    }
    // A name match wins over a mask match: for [A/x, B/y] and B/x the result is 2, the filter
    // named B, although filter 1 has the mask.
    return sameName != 0 ? sameName : sameMask;
}

QList<PushMenuItem> pushMenuItems(const PushUrlList &pushUrls)
{
    QList<PushMenuItem> items;
    items.reserve(pushUrls.count());
    // index is the entry's position in pushUrls, counting from 0.
    int index = 0;
    for (const PushUrl *pushUrl : pushUrls)
        items.append({pushUrl->Title, index++});
    return items;
}
