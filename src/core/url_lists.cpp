#include "url_lists.h"

#include "session_model.h"
#include "url_mask.h"

#include "platform/ini_file.h"

namespace {

const QString FilterSection = QStringLiteral("FilterList");
const QString PushUrlSection = QStringLiteral("PushUrlList");
const QString CountKey = QStringLiteral("Count");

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

} // namespace

int countFilteredSessions(const TSessionList &sessions, const UrlMask &mask)
{
    int count = 0;
    for (int i = sessions.count() - 1; i >= 0; --i) {
        const TSession *session = sessions.at(i);
        if (!session->Pages || SessionFiltered(*session->Pages, mask))
            ++count;
    }
    return count;
}

void readFilterList(TFilterList &filters, const IniFile &ini, const TSessionList &sessions,
                    UrlMaskCache &masks)
{
    filters.clear();
    if (!ini.sectionExists(FilterSection))
        return;
    const int count = ini.readListCount(FilterSection);
    for (int i = 1; i <= count; ++i) {
        auto filter = std::make_unique<TFilter>();
        filter->Name = ini.readString(FilterSection, numberedKey("Name", i));
        filter->FilterString = ini.readString(FilterSection, numberedKey("FilterString", i));
        filter->MatchCount = countFilteredSessions(sessions, masks.mask(filter->FilterString));
        filters.Add(std::move(filter));
    }
}

bool writeFilterList(IniFile &ini, const TFilterList &filters)
{
    return writeList(ini, FilterSection, filters, "Name", &TFilter::Name, "FilterString",
                     &TFilter::FilterString);
}

void readPushUrlList(TPushUrlList &pushUrls, const IniFile &ini)
{
    pushUrls.clear();
    if (!ini.sectionExists(PushUrlSection))
        return;
    const int count = ini.readListCount(PushUrlSection);
    for (int i = 1; i <= count; ++i) {
        auto pushUrl = std::make_unique<TPushUrl>();
        pushUrl->Title = ini.readString(PushUrlSection, numberedKey("Title", i));
        pushUrl->Url = ini.readString(PushUrlSection, numberedKey("Url", i));
        pushUrls.Add(std::move(pushUrl));
    }
}

bool writePushUrlList(IniFile &ini, const TPushUrlList &pushUrls)
{
    return writeList(ini, PushUrlSection, pushUrls, "Title", &TPushUrl::Title, "Url",
                     &TPushUrl::Url);
}

FilterBoxContents recountFilters(TFilterList &filters, const TSessionList &sessions,
                                 UrlMaskCache &masks, int selectedIndex)
{
    const int noted = selectedIndex < 0 ? 0 : selectedIndex;
    FilterBoxContents box;
    box.items.reserve(filters.count() + 1);
    box.items.append(QStringLiteral("All visitors (%1)").arg(sessions.count()));
    for (TFilter *filter : filters) {
        filter->MatchCount = countFilteredSessions(sessions, masks.mask(filter->FilterString));
        box.items.append(filter->Name + QStringLiteral(" (") + QString::number(filter->MatchCount)
                         + u')');
    }
    box.currentIndex = noted < box.items.size() ? noted : -1;
    return box;
}

QList<PushMenuItem> pushMenuItems(const TPushUrlList &pushUrls)
{
    QList<PushMenuItem> items;
    items.reserve(pushUrls.count());
    int index = 0;
    for (const TPushUrl *pushUrl : pushUrls)
        items.append({pushUrl->Title, index++});
    return items;
}
