#pragma once
// Tables the tests need but no Access-made file of the right format has:
// an empty table added to a copy of an Access-made database, laid out as
// Access lays out its own in either format (definition page, usage maps on
// a page of their own, an empty leaf for each index, the catalog row with
// its properties). The program itself never creates tables.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace jettest {

struct MadeColumn {
    const char* name; // UTF-8
    std::uint8_t type;
    std::uint16_t size = 0;         // text: characters; binary: bytes; others: the type's own
    bool fixed = false;             // text or binary of fixed length
    bool autoNumber = false;        // Long only
    bool required = false;          // the Required property
    bool zeroLength = true;         // the AllowZeroLength property of a text or memo
    const char* rule = nullptr;     // the ValidationRule property (UTF-8)
    const char* ruleText = nullptr; // and its ValidationText
    std::uint8_t precision = 0, scale = 0;
};

struct MadeIndex {
    const char* name;
    std::vector<std::pair<const char*, bool>> columns; // name, descending
    bool primary = false, unique = false, ignoreNulls = false, required = false;
};

struct MadeTable {
    const char* name;
    std::vector<MadeColumn> columns;
    std::vector<MadeIndex> indexes;
};

// Adds the table, empty, to the database at `path` (UTF-8) and commits.
void MakeTable(const std::string& path, const MadeTable& table);

// Declares another code page for the text of a database (page 0).
void SetCodePage(const std::string& path, int codePage);

// The tables Клиенты and Товары of the shared cyrillic.mdb (as
// support/ClientsTable.h describes Клиенты), made in a copy of an Access 97
// file whose text is in Windows-1251, with the records of cyrillic.mdb
// copied into them. Access 97 has no decimal type: ДЕС is a currency field
// there. Returns the path (`name` in `folder`), or an empty string when the
// shared fixtures are not here.
std::string MakeJet3Clients(const std::string& folder, const std::string& name = "clients97.mdb");

} // namespace jettest
