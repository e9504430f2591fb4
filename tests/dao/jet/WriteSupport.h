#pragma once
// What the tests that write Jet files share: fixture copies, file bytes,
// made-up values, and the check that a written file is whole (our
// integrity check) and reads the same through mdbtools.
#include "JetFixtures.h"

#include "dao/Store.h"
#include "dao/jet/JetStore.h"
#include "dao/jet/PageFile.h"
#include "platform/Cp1251.h"
#include "platform/Types.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace jettest {

// Commits only when a test asks for them, for as long as it lives.
class ExplicitCommits {
public:
    ExplicitCommits() : m_saved(store::CommitIntervalSetting()) {
        store::CommitIntervalSetting() = std::chrono::hours(1);
    }
    ~ExplicitCommits() { store::CommitIntervalSetting() = m_saved; }
    ExplicitCommits(const ExplicitCommits&) = delete;
    ExplicitCommits& operator=(const ExplicitCommits&) = delete;

private:
    std::chrono::milliseconds m_saved;
};

// A writable copy of a fixture (relative to mdb/) in `dir`; empty when the
// fixtures are not there.
std::string CopyFixture(const TempDir& dir, const std::string& relative);

// The databases the write tests run on, each holding cyrillic.mdb's tables
// Клиенты and Товары with their records: a copy of that Jet 4 file, and
// the same tables made in an Access 97 file (support/JetTableMaker.h).
// `make` gives an empty path when the fixtures are not there.
struct ClientsDatabase {
    const char* format;
    std::string (*make)(const TempDir& dir);
};
std::vector<ClientsDatabase> ClientsDatabases();
inline void PrintTo(const ClientsDatabase& db, std::ostream* os) {
    *os << db.format;
}
// A test on one of them is named by its format.
inline std::string FormatName(const ::testing::TestParamInfo<ClientsDatabase>& info) {
    return info.param.format;
}
std::string FileBytes(const std::string& path);

// The global map made to fit few pages: its inline row cut to name the
// first `pages` pages (what it said of them kept) and page 1 filled, by a
// longer second row, so that the row cannot grow; the file then goes past
// what the inline map can name after a few more pages, as a file of about
// 128 MB does with an Access-made page 1. False when page 1 does not allow
// it.
bool NarrowGlobalMap(const std::string& path, std::size_t pages);
// ClientsDatabases() whose global map names a few pages more than the
// file has (NarrowGlobalMap).
std::vector<ClientsDatabase> NarrowMapClientsDatabases();
// Whether the global map is a list of map pages instead of inline.
bool GlobalMapIsList(const std::string& path);
// The pages inside the file the global map marks free, in either form.
std::vector<std::uint32_t> GlobalFreePages(const std::string& path);

// Our integrity check over every user table, and each of them compared
// row by row with mdb-export and counted by mdb-count.
void ExpectWholeAndAgreeing(const std::string& path, bool strictCounts = true);

// Row offsets of the file's data pages by their flags: data of rows that
// moved (0x8000), the pointers left where they stood (0x4000), deleted rows
// (both).
struct RowFlags {
    int moved = 0, pointers = 0, deleted = 0;
};
RowFlags CountRowFlags(const std::string& path);

// Changes, in one session, every record of `table` that `change` changes
// (it returns whether it did).
template <class F> void ChangeAll(const std::string& path, const CString& table, F change) {
    auto db = store::jet::Open(cp1251::FromUtf8(path), false);
    auto writer = db->OpenTable(table, true);
    std::vector<store::RowId> ids;
    {
        auto cursor = writer->Scan(-1);
        store::RowId id;
        store::Row row;
        while (cursor->Next(id, row))
            ids.push_back(id);
    }
    for (store::RowId id : ids) {
        store::Row row;
        writer->Read(id, row);
        if (change(row))
            writer->Update(id, row);
    }
    writer.reset();
    db->Commit();
}

// Adds `count` records to Клиенты in one session: each with the code
// Code(prefix, i) and the flag field set, the rest Null, then as `fill`
// makes it. Returns their ids.
std::vector<store::RowId> AddClientRows(const std::string& path, int count, char prefix,
                                        const std::function<void(int, store::Row&)>& fill);

// The root page of a table's index, 0 when it has none of that name.
store::jet::PageNo IndexRoot(store::jet::PageFile& file, const CString& table, const CString& index);
// The leaves of an index along their chain, from the leftmost; none when
// the table has no index of that name.
std::vector<store::jet::PageNo> LeafChain(const std::string& path, const CString& table,
                                          const CString& index);
// How many of them (a split adds one, an emptied leaf leaves it).
int IndexLeaves(const std::string& path, const CString& table, const CString& index);

// Deterministic text of Russian words, `length` characters long; of words
// in Latin letters (those Windows-1251 and -1252 share) when `latin`.
CString Words(unsigned seed, std::size_t length, bool latin = false);
// "P-0000042".
CString Code(char prefix, long n);
std::vector<std::uint8_t> Blob(std::size_t n, unsigned seed);

} // namespace jettest
