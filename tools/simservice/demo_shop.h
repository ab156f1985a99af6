#pragma once
// The demo's small shop that invented visitors browse: its pages and where a
// visitor goes on from each, the referrers that bring visitors to it, and who
// they are.

#include <QString>

#include <vector>

namespace simservice {

class RandomSource;

struct ShopPage {
    const char *path;
    std::vector<int> next; // indexes of pages a visitor goes on to
};

const std::vector<ShopPage> &shopPages();
QString shopPageUrl(int page);
int nextShopPage(int page, RandomSource &random); // one of the pages a visitor goes on to

struct Referrer {
    const char *url;
    int landing; // the page it leads to
};

const std::vector<Referrer> &searchReferrers();
const std::vector<Referrer> &otherReferrers();

QString randomCountry(RandomSource &random);
QString randomDocumentationAddress(RandomSource &random); // in a range kept for examples

struct Asker {
    const char *name;
    const char *email;
    const char *question;
};

const Asker &randomAsker(RandomSource &random);
QString randomVisitorLine(RandomSource &random); // a visitor's answer in a chat

} // namespace simservice
