#pragma once

#include "owning_list.h"

#include <QList>
#include <QString>
#include <QStringList>

class IniFile;
class SessionList;
class UrlMaskCache;

// A named URL mask and the number of live sessions that pass it.
class Filter
{
public:
    QString Name;
    QString FilterString;
    int MatchCount = 0; // never stored
};

class FilterList final : public OwningList<Filter>
{
};

// A named address that the operator can push into a visitor's browser.
class PushUrl
{
public:
    QString Title;
    QString Url;
};

class PushUrlList final : public OwningList<PushUrl>
{
};

// Makes `to` hold copies of the entries of `from`, in order (a filter's copy
// has its name and mask; its match count starts at 0). The settings dialog
// edits such copies and hands them back at "Ok".
void copyFilterList(const FilterList &from, FilterList &to);
void copyPushUrlList(const PushUrlList &from, PushUrlList &to);

// The lists live in "config.ini", each written whole: the section is erased,
// then "Count" and numbered keys from 1. Reading replaces every entry of the
// list; a missing section gives an empty list, a "Count" beyond the stored
// entries gives entries with empty texts. Values read back as profile files
// give them: without surrounding blanks or one pair of surrounding quotes.
// The writers return false when the file could not be saved.

// Section "FilterList": "Name"i, "FilterString"i. Also counts every filter's
// matches among the sessions.
void readFilterList(FilterList &filters, const IniFile &ini, const SessionList &sessions,
                    UrlMaskCache &masks);
bool writeFilterList(IniFile &ini, const FilterList &filters);

// Section "PushUrlList": "Title"i, "Url"i.
void readPushUrlList(PushUrlList &pushUrls, const IniFile &ini);
bool writePushUrlList(IniFile &ini, const PushUrlList &pushUrls);

// The filter box: item 0 for all visitors, then one item per filter.
struct FilterBoxContents
{
    QStringList items;
    int currentIndex = -1; // -1: no item selected
};

// Recounts every filter's matches and gives the filter box's items, with the
// item that was selected (selectedIndex; none counts as item 0) selected
// again, or none when the refilled box no longer has that item.
FilterBoxContents recountFilters(FilterList &filters, const SessionList &sessions,
                                 UrlMaskCache &masks, int selectedIndex);

// The filter box's entry for the filter that was chosen (by its name and
// mask) after the list was edited: the first filter with that name and mask,
// else the first with that name (its mask was changed), else the first with
// that mask (it was renamed), else 0, all visitors (the filter is gone).
int filterEntryAfterEdit(const FilterList &filters, const QString &name, const QString &mask);

// One push URL in the push menu: its caption and its position in the list.
struct PushMenuItem
{
    QString title;
    int index = 0;
};

// The push menu's items in list order; the menu closes with a separator and
// PushCustomUrlCaption.
QList<PushMenuItem> pushMenuItems(const PushUrlList &pushUrls);
inline constexpr char PushCustomUrlCaption[] = "Push custom Url";
