/*
 * Tests GetFullCountryName and countryTable. The parameterized test feeds each code and expects a
 * name only on an exact, case-sensitive match; otherwise the caller's string must come back
 * untouched. The table tests check the table's size, its order, its distinct codes, and that every
 * row is found again by its own code.
 */
#include "core/country_names.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

struct Lookup
{
    const char *code;
    const char *name; // nullptr: no match, the caller's text stays
};

class CountryNameLookup : public ::testing::TestWithParam<Lookup>
{
};

} // namespace

TEST_P(CountryNameLookup, AssignsOnlyOnAMatch)
{
    const Lookup &c = GetParam();
    const QString untouched = QStringLiteral("caller's text");
    // The string is pre-filled so that a failed lookup that wrote anything into it would show.
    QString name = untouched;
    const bool matched = GetFullCountryName(QString::fromLatin1(c.code), name);
    EXPECT_EQ(matched, c.name != nullptr);
    EXPECT_EQ(name, c.name ? QString::fromLatin1(c.name) : untouched);
}

INSTANTIATE_TEST_SUITE_P(Codes, CountryNameLookup, ::testing::Values(
    Lookup{"US", "United States"},
    Lookup{"us", nullptr},
    Lookup{"Us", nullptr},
    Lookup{"GB", "Great Britain (UK)"},
    Lookup{"UK", "United Kingdom"},
    Lookup{"Sb", "Solomon Islands"},
    Lookup{"SB", "Solomon Islands"},
    Lookup{"sb", nullptr},
    Lookup{"Unknown", "Unknown"},
    Lookup{"UNKNOWN", nullptr},
    Lookup{"unknown", nullptr},
    Lookup{"", nullptr},
    Lookup{" US", nullptr},
    Lookup{"US ", nullptr},
    Lookup{"USA", nullptr},
    Lookup{"U", nullptr},
    Lookup{"XX", nullptr},
    // Withdrawn codes keep their old names.
    Lookup{"SU", "USSR (former)"},
    Lookup{"YU", "Yugoslavia"},
    Lookup{"ZR", "Zaire"},
    Lookup{"TP", "East Timor"},
    Lookup{"AD", "Andorra"},
    Lookup{"ZW", "Zimbabwe"},
    Lookup{"CI", "Cote DIvoire (Ivory Coast)"},
    Lookup{"RU", "Russian Federation"}));

TEST(CountryNames, TableHasItsFixedShape)
{
    const auto table = countryTable();
    ASSERT_EQ(table.size(), 244u);
    EXPECT_STREQ(table.front().code, "AD");
    EXPECT_STREQ(table.back().code, "Unknown");
    EXPECT_STREQ(table.back().name, "Unknown");

    // Alphabetical by code, with "Sb" standing where "SB" would.
    QSet<QString> codes;
    QString previous;
    int twoCapitals = 0;
    // The last row ("Unknown") is left out of the order check because "UNKNOWN" sorts before "ZW".
    // It is added to the set after the loop.
    for (std::size_t i = 0; i + 1 < table.size(); ++i) {
        const QString code = QString::fromLatin1(table[i].code);
        // Comparing upper-cased keys lets "Sb" be checked as "SB", between "SA" and "SC". Strict
        // less-than also rejects duplicates that differ only in case.
        const QString key = code.toUpper();
        EXPECT_LT(previous, key) << "row " << i << ": " << table[i].code;
        previous = key;
        codes.insert(code);
        if (code.size() == 2 && code == key)
            ++twoCapitals;
    }
    codes.insert(QString::fromLatin1(table.back().code));
    // 244 distinct codes for 244 rows means no code repeats exactly.
    EXPECT_EQ(codes.size(), 244);
    // The loop sees 243 rows. Every one but "Sb" is two capitals, giving 242.
    EXPECT_EQ(twoCapitals, 242);
    EXPECT_TRUE(codes.contains(QStringLiteral("Sb")));
    EXPECT_FALSE(codes.contains(QStringLiteral("SB")));
}

TEST(CountryNames, EveryRowIsFound)
{
    for (const CountryRow &row : countryTable()) {
        QString name;
        EXPECT_TRUE(GetFullCountryName(QString::fromLatin1(row.code), name)) << row.code;
        EXPECT_EQ(name, QString::fromLatin1(row.name)) << row.code;
        EXPECT_FALSE(name.isEmpty()) << row.code;
    }
}
