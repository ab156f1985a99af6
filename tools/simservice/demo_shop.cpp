/*
 * Holds the demo lamp shop's fixed data and the pickers that draw from it: a page graph whose
 * links are indices, referrers that name their landing page, and lists of countries, address
 * prefixes, chat askers and visitor replies. Each picker turns a value from the given RandomSource
 * into an index. The shop pages and referrer lists are function-local statics, built once on first
 * use.
 */
#include "demo_shop.h"

#include "simservice/random_source.h"

#include <iterator>

namespace simservice {

namespace {

const char *const kShop = "http://www.lamps-and-more.example";

const char *const kCountries[] = {"US", "GB", "DE", "FR", "CA", "NL", "RU", "AU", "SE", "Unknown"};
// The three IPv4 blocks reserved for documentation, each ending in a dot so a host number can
// follow.
const char *const kIpPrefixes[] = {"192.0.2.", "198.51.100.", "203.0.113."};

const Asker kAskers[] = {
    {"Anna", "anna@example.org", "Do you ship to Canada?"},
    {"Mark Davis", "mark.davis@example.com", "Is the brass desk lamp available in black?"},
    {"Olga", "", "How long does delivery take?"},
    {"Tom", "tom@example.net", "Can I return a bulb pack that I have opened?"},
    {"Sophie", "sophie@example.org", "Which bulb fits the arc floor lamp?"},
};

const char *const kVisitorLines[] = {
    "Thanks!",
    "Great, and how much is shipping?",
    "OK, I will think about it.",
    "Does it come with a bulb?",
    "Perfect, thank you for your help.",
    "Could you send me the dimensions?",
};

} // namespace

const std::vector<ShopPage> &shopPages()
{
    // Each entry is a path and the indices of the pages a visitor may move to from it; every index
    // must lie in 0 to 12 and no list may be empty, since nextShopPage picks from it. The trailing
    // numbers give each page's index.
    static const std::vector<ShopPage> pages = {
        {"/", {1, 2, 3, 4, 10}},                              // 0
        {"/catalog/desk-lamps/", {5, 6, 0, 2}},               // 1
        {"/catalog/floor-lamps/", {7, 0, 1}},                 // 2
        {"/catalog/bulbs/", {8, 0, 1}},                       // 3
        {"/delivery.html", {0, 11, 9}},                       // 4
        {"/product/brass-desk-lamp", {9, 6, 1, 4}},           // 5
        {"/product/clip-on-reading-lamp", {9, 5, 1}},         // 6
        {"/product/arc-floor-lamp", {9, 2, 4}},               // 7
        {"/product/led-bulb-e27-pack", {9, 3, 0}},            // 8
        {"/cart/", {12, 4, 0}},                               // 9
        {"/search?q=lamp+shade", {5, 7, 1}},                  // 10
        {"/contact.html", {0}},                               // 11
        {"/checkout/", {0, 11}},                              // 12
    };
    return pages;
}

QString shopPageUrl(int page)
{
    // page must be a valid index, as nothing checks it; page 9 yields the shop's base followed by
    // /cart/.
    return QString::fromLatin1(kShop) + QString::fromLatin1(shopPages()[page].path);
}

int nextShopPage(int page, RandomSource &random)
{
    const auto &next = shopPages()[page].next;
    // From page 11, whose only link is 0, the result is always the home page.
    return next[random.between(0, int(next.size()) - 1)];
}

const std::vector<Referrer> &searchReferrers()
{
    // The number after each URL is the index of the page the visitor lands on, such as 5 for the
    // brass desk lamp.
    static const std::vector<Referrer> refs = {
        {"http://www.google.com/search?hl=en&q=brass+desk+lamp", 5},
        {"http://www.google.co.uk/search?q=arc+floor+lamp&ie=UTF-8", 7},
        {"http://search.yahoo.com/search?p=led+bulb+e27&fr=yfp-t", 8},
        {"http://search.mywebsearch.com/mywebsearch/GGmain.jhtml?id=ZUxdm&searchfor=reading+lamp", 6},
        {"http://www.google.com/search?q=lamp+shop+free+delivery", 4},
    };
    return refs;
}

const std::vector<Referrer> &otherReferrers()
{
    static const std::vector<Referrer> refs = {
        {"http://www.lighting-forum.example/topic/1024", 7},
        {"http://www.shopping-guide.example/home/lamps", 1},
        {"http://blog.cosy-rooms.example/2024/reading-corner", 6},
    };
    return refs;
}

QString randomCountry(RandomSource &random)
{
    return QString::fromLatin1(kCountries[random.between(0, int(std::size(kCountries)) - 1)]);
}

QString randomDocumentationAddress(RandomSource &random)
{
    // A result is one of the three prefixes followed by a host number between 2 and 254.
    return QString::fromLatin1(kIpPrefixes[random.between(0, 2)]) + QString::number(random.between(2, 254));
}

const Asker &randomAsker(RandomSource &random)
{
    // Returns a reference into the static table, so it stays valid for the whole run; one asker
    // has an empty email.
    return kAskers[random.between(0, int(std::size(kAskers)) - 1)];
}

QString randomVisitorLine(RandomSource &random)
{
    return QString::fromLatin1(kVisitorLines[random.between(0, int(std::size(kVisitorLines)) - 1)]);
}

} // namespace simservice
