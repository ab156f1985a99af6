#pragma once

#include <QString>

#include <span>

// The English names of the country codes that the service reports for a
// session, for the "New user" popup.

struct CountryRow
{
    const char *code;
    const char *name;
};

// The country table in its fixed order: 244 rows, alphabetical by code, the
// Solomon Islands under "Sb", "Unknown" last.
std::span<const CountryRow> countryTable();

// Sets name to the country of code and returns true when code is in the table
// (compared exactly, case-sensitively; "SB" is accepted as well as "Sb").
// Otherwise returns false and leaves name as the caller passed it.
bool GetFullCountryName(const QString &code, QString &name);
