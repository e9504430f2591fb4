// Writing Jet databases of both formats: large imports and changes into copies of the
// fixtures, checked three ways (our reader, mdbtools' mdb-export, the full
// integrity check); refused records that leave the file byte for byte as it
// was; read-only files and a second writer; a crash in the middle of a
// commit.
#include "JetFixtures.h"
#include "WriteSupport.h"
#include "support/FaultyFileIo.h"

#include "dao/DaoRecordset.h"
#include "dao/jet/Catalog.h"
#include "dao/jet/DataPage.h"
#include "dao/jet/IndexPages.h"
#include "dao/jet/Integrity.h"
#include "dao/jet/PageFile.h"
#include "platform/Cp1251.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace jettest;
using cp1251::Rus;
using faults::FaultyFileIo;
using faults::UsingFileIo;

namespace {

const CString kClients = Rus("Клиенты");

struct Expected {
    CString code, name;
    COleVariant city, note, photo;
    short qty = 0;
};

int IndexDepth(const std::string& path, const CString& table, const CString& index) {
    store::jet::PageFile file(cp1251::FromUtf8(path), true);
    store::jet::PageNo at = IndexRoot(file, table, index);
    if (at == 0)
        return 0;
    for (int depth = 1;; ++depth) {
        const auto page = store::jet::ReadIndexPage(file, at);
        if (page.leaf)
            return depth;
        at = page.entries.empty() ? page.tail : page.entries.front().child;
    }
}

// Each test runs on cyrillic.mdb (Jet 4) and on its Access 97 copy.
class JetWrite : public ::testing::TestWithParam<ClientsDatabase> {};
INSTANTIATE_TEST_SUITE_P(Formats, JetWrite, ::testing::ValuesIn(ClientsDatabases()), FormatName);

TEST_P(JetWrite, ImportAndChangesKeepEveryIndexAndAgreeWithMdbtools) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    constexpr long kRows = 6000;
    std::map<long, Expected> model;
    {
        CDaoDatabase db;
        db.Open(cp1251::FromUtf8(path));
        CDaoRecordset rs(&db);
        rs.Open(dbOpenTable, kClients);
        for (; !rs.IsEOF(); rs.MoveNext()) {
            Expected e;
            e.code = rs.GetFieldValue(Rus("ШИФР")).bstrVal;
            const COleVariant name = rs.GetFieldValue(Rus("ИМЯ"));
            e.name = name.IsNull() ? CString("<null>") : name.bstrVal;
            e.city = rs.GetFieldValue(Rus("ГОРОД"));
            e.note = rs.GetFieldValue(Rus("ПРИМ"));
            e.photo = rs.GetFieldValue(Rus("ФОТО"));
            e.qty = rs.GetFieldValue(Rus("КОЛ")).iVal;
            model[rs.GetFieldValue(Rus("КОД")).lVal] = e;
        }
        const char* const cities[] = {"Тверь", "Нижний Новгород", nullptr, "Уфа"};
        for (long i = 0; i < kRows; ++i) {
            rs.AddNew();
            Expected e;
            e.code = Code('W', i);
            // Half the names start short and grow later, past their pages.
            e.name = i % 2 ? Words(static_cast<unsigned>(i), 50) : Words(static_cast<unsigned>(i), 4);
            e.city = cities[i % 4] ? COleVariant::Text(Rus(cities[i % 4])) : COleVariant::Null();
            e.qty = static_cast<short>(i % 1000);
            e.note = i % 500 == 7  ? COleVariant::Text(Words(static_cast<unsigned>(i), 9000))
                     : i % 5 == 0  ? COleVariant::Text(Words(static_cast<unsigned>(i), 30))
                     : i % 11 == 0 ? COleVariant::Text(Words(static_cast<unsigned>(i), 1500))
                                   : COleVariant::Null();
            e.photo = i % 700 == 3 ? COleVariant::Bytes(Blob(20000, static_cast<unsigned>(i)))
                      : i % 3 == 0 ? COleVariant::Bytes(Blob(40, static_cast<unsigned>(i)))
                                   : COleVariant::Null();
            rs.SetFieldValue(Rus("ШИФР"), COleVariant::Text(e.code));
            rs.SetFieldValue(Rus("ИМЯ"), COleVariant::Text(e.name));
            rs.SetFieldValue(Rus("ГОРОД"), e.city);
            rs.SetFieldValue(Rus("ФЛАГ"), COleVariant::Bool(i % 2 == 0));
            rs.SetFieldValue(Rus("КОЛ"), COleVariant::I2(e.qty));
            rs.SetFieldValue(Rus("ПРИМ"), e.note);
            rs.SetFieldValue(Rus("ФОТО"), e.photo);
            rs.Update();
            model[600 + 1 + i] = e;
        }
        // Changes: keys of unique and plain indexes, rows that grow, memo
        // values that move from inline to their own pages.
        rs.SetCurrentIndex(Rus("ПоШифру"));
        for (long i = 0; i < kRows; i += 2) {
            COleVariant key = COleVariant::Text(Code('W', i));
            ASSERT_TRUE(rs.Seek("=", &key, 1)) << i;
            const long id = rs.GetFieldValue(Rus("КОД")).lVal;
            Expected& e = model[id];
            rs.Edit();
            e.name = Words(static_cast<unsigned>(i) + 77, 50);
            rs.SetFieldValue(Rus("ИМЯ"), COleVariant::Text(e.name));
            if (i % 3 == 0) {
                e.code = Code('X', i);
                rs.SetFieldValue(Rus("ШИФР"), COleVariant::Text(e.code));
            }
            if (i % 4 == 0) {
                e.note = COleVariant::Text(Words(static_cast<unsigned>(i), 3000));
                rs.SetFieldValue(Rus("ПРИМ"), e.note);
                e.city = COleVariant::Text(Rus("Город ") + std::to_string(i % 37));
                rs.SetFieldValue(Rus("ГОРОД"), e.city);
            }
            rs.Update();
        }
        EXPECT_EQ(rs.GetRecordCount(), static_cast<long>(model.size()));
    }
    EXPECT_FALSE(fs::exists(path + "-journal"));

    // Our reader gives back every row as the model has it.
    {
        CDaoDatabase db;
        db.Open(cp1251::FromUtf8(path), FALSE, TRUE);
        CDaoRecordset rs(&db);
        rs.Open(dbOpenTable, kClients, dbReadOnly);
        std::size_t seen = 0;
        for (; !rs.IsEOF(); rs.MoveNext()) {
            const long id = rs.GetFieldValue(Rus("КОД")).lVal;
            auto it = model.find(id);
            ASSERT_NE(it, model.end()) << id;
            const Expected& e = it->second;
            EXPECT_EQ(rs.GetFieldValue(Rus("ШИФР")).bstrVal, e.code) << id;
            const COleVariant name = rs.GetFieldValue(Rus("ИМЯ"));
            EXPECT_EQ(name.IsNull() ? CString("<null>") : name.bstrVal, e.name) << id;
            EXPECT_EQ(rs.GetFieldValue(Rus("ГОРОД")), e.city) << id;
            EXPECT_EQ(rs.GetFieldValue(Rus("КОЛ")).iVal, e.qty) << id;
            EXPECT_EQ(rs.GetFieldValue(Rus("ПРИМ")), e.note) << id;
            EXPECT_EQ(rs.GetFieldValue(Rus("ФОТО")), e.photo) << id;
            ++seen;
        }
        EXPECT_EQ(seen, model.size());
        // Autonumbers went on from the table's counter.
        EXPECT_EQ(model.rbegin()->first, 600 + kRows);
    }
    EXPECT_GE(IndexDepth(path, kClients, Rus("ПоИмени")), 3);
    EXPECT_GE(IndexDepth(path, kClients, Rus("ГородИмя")), 3);
    EXPECT_GT(CountRowFlags(path).pointers, 100) << "rows that moved";
    ExpectWholeAndAgreeing(path);
}

// Every key of a unique and of a plain index changes: whole leaves empty
// and leave the tree, new ones fill elsewhere.
TEST_P(JetWrite, ChangingEveryKeyEmptiesLeavesOutOfTheTree) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    {
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(kClients, true);
        std::vector<store::RowId> ids;
        for (int i = 0; i < 4000; ++i) {
            store::Row row(table->Fields().size(), COleVariant::Null());
            row[1] = COleVariant::Text(Code('K', i));
            row[2] = COleVariant::Text(Words(static_cast<unsigned>(i), 30));
            row[6] = COleVariant::Bool(false);
            ids.push_back(table->Insert(row));
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            store::Row row;
            table->Read(ids[i], row);
            row[1] = COleVariant::Text(Code('Z', static_cast<long>(i)));
            row[2] = COleVariant::Text(Rus("Я ") + Words(static_cast<unsigned>(i) + 5, 40));
            table->Update(ids[i], row);
        }
        EXPECT_EQ(table->RowCount(), 4600);
        db->Commit();
    }
    ExpectWholeAndAgreeing(path);
}

// The position of a table's index by name, -1 when it has none.
int IndexNamed(store::Table& table, const CString& name) {
    for (std::size_t k = 0; k < table.Indexes().size(); ++k)
        if (table.Indexes()[k].m_strName == name)
            return static_cast<int>(k);
    return -1;
}

// Seeks every `step`th of `rows` rows by its name in the names' index of a
// file opened for reading: each found has its code, Code(prefix, i). Returns
// how many a search from the root does not reach.
int MissedByName(const std::string& path, int rows, int step, const std::function<CString(int)>& name,
                 char prefix) {
    auto db = store::jet::Open(cp1251::FromUtf8(path), true);
    auto table = db->OpenTable(kClients, false);
    const int byName = IndexNamed(*table, Rus("ПоИмени"));
    EXPECT_GE(byName, 0);
    if (byName < 0)
        return rows;
    int missing = 0;
    for (int i = 0; i < rows; i += step) {
        store::RowId id = 0;
        store::Row row;
        if (!table->Seek(byName, {COleVariant::Text(name(i))}, id)) {
            ++missing;
            continue;
        }
        table->Read(id, row);
        EXPECT_EQ(row[1].bstrVal, Code(prefix, i)) << i;
    }
    return missing;
}

// Keys added past the end of indexes whose intermediate pages keep a tail
// child without an entry (as other writers grow the right edge), until
// their roots split: every intermediate entry stays the last key under its
// child, so that a search from the root (ours on a file opened for reading,
// Access's) finds every row.
TEST_P(JetWrite, KeysAddedAtTheRightEdgeStayReachableFromTheRoot) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    constexpr int kRows = 5000;
    const auto name = [](int i) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%06d ", i);
        return Rus("ЯЯ") + digits + Words(static_cast<unsigned>(i), 40);
    };
    {
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(kClients, true);
        for (int i = 0; i < kRows; ++i) {
            store::Row row(table->Fields().size(), COleVariant::Null());
            row[1] = COleVariant::Text(Code('E', i));
            row[2] = COleVariant::Text(name(i));
            row[3] = COleVariant::Text(Rus("Ялта ") + std::to_string(100000 + i));
            row[6] = COleVariant::Bool(true);
            table->Insert(row);
        }
        db->Commit();
    }
    EXPECT_GE(IndexDepth(path, kClients, Rus("ПоИмени")), 3);
    EXPECT_EQ(MissedByName(path, kRows, 7, name, 'E'), 0) << "rows a search from the root does not reach";
    ExpectWholeAndAgreeing(path);
}

// The writer goes straight to the leaf its last key went into while a new
// key lies in the range a search from the root leads there. Runs of keys
// into one leaf until it splits, jumps to other leaves and back, a key that
// hundreds of rows share across several leaves, and changes that move keys
// out of a leaf and into the next: the writer's own searches find every row
// as it goes, and the file comes out whole, every entry where a search from
// the root looks for it and the distinct keys counted right.
TEST_P(JetWrite, KeysNearTheLastOneAndFarFromItLandWhereTheRootLeads) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const CString shared = Rus("Дубль");
    const auto name = [](int group, int i) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%05d ", i);
        return Rus("Группа ") + CString(1, static_cast<char>('A' + group)) + digits +
               Words(static_cast<unsigned>(i), 20);
    };
    std::map<CString, CString> names; // code -> name
    std::map<CString, store::RowId> ids;
    int byName = -1;
    const auto expectFound = [&](store::Table& table, const CString& code) {
        store::RowId found = 0;
        store::Row row;
        ASSERT_TRUE(table.Seek(byName, {COleVariant::Text(names[code])}, found))
            << cp1251::ToUtf8(names[code]);
        table.Read(found, row);
        EXPECT_EQ(row[2].bstrVal, names[code]);
        if (names[code] != shared) {
            EXPECT_EQ(row[1].bstrVal, code);
        }
    };
    {
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(kClients, true);
        for (std::size_t k = 0; k < table->Indexes().size(); ++k)
            if (table->Indexes()[k].m_strName == Rus("ПоИмени"))
                byName = static_cast<int>(k);
        ASSERT_GE(byName, 0);
        const auto add = [&](const CString& code, const CString& n) {
            store::Row row(table->Fields().size(), COleVariant::Null());
            row[1] = COleVariant::Text(code);
            row[2] = COleVariant::Text(n);
            row[3] = COleVariant::Text(Rus("Город ") + n.substr(0, 9));
            row[6] = COleVariant::Bool(false);
            names[code] = n;
            ids[code] = table->Insert(row);
        };
        // Runs of 40 ascending keys, each run in another of four groups:
        // every run begins outside the leaf the last one ended in.
        int serial = 0;
        for (int run = 0; run < 80; ++run)
            for (int j = 0; j < 40; ++j)
                add(Code('R', serial++), name(run % 4, (run / 4) * 40 + j));
        // One key for 900 rows, every third insert, the others far from it.
        for (int i = 0; i < 2700; ++i)
            add(Code('D', i), i % 3 == 0 ? shared : name(4 + i % 2, i));
        for (const auto& [code, n] : names)
            expectFound(*table, code);
        db->Commit();

        // Changes: shared keys become keys just past them, and keys of one
        // group move into another, a run at a time.
        int changed = 0;
        for (auto& [code, n] : names) {
            const bool isShared = n == shared;
            const bool inFirstGroup = n.substr(0, 8) == Rus("Группа A");
            if (!isShared && !(inFirstGroup && changed++ % 2 == 0))
                continue;
            store::Row read;
            table->Read(ids[code], read);
            store::Row row = read;
            n = isShared ? shared + Rus(" ") + code : name(3, 5000 + changed);
            row[2] = COleVariant::Text(n);
            table->UpdateAsRead(ids[code], row, read);
        }
        for (const auto& [code, n] : names)
            expectFound(*table, code);
        db->Commit();
    }
    {
        auto db = store::jet::Open(cp1251::FromUtf8(path), true);
        auto table = db->OpenTable(kClients, false);
        for (const auto& [code, n] : names)
            expectFound(*table, code);
    }
    EXPECT_GE(IndexDepth(path, kClients, Rus("ПоИмени")), 2);
    ExpectWholeAndAgreeing(path);
}

// Changes of an index that is never asked whether a key is taken (not a
// unique one) wait in a queue and go into the tree in key order: a scan in
// that index's order, begun while they wait, sees every one of them.
TEST_P(JetWrite, AnIndexOrderScanSeesTheChangesStillQueued) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const auto name = [](unsigned i) { return Words(i * 2654435761u, 30); };
    auto db = store::jet::Open(cp1251::FromUtf8(path), false);
    auto table = db->OpenTable(kClients, true);
    const int byName = IndexNamed(*table, Rus("ПоИмени"));
    ASSERT_GE(byName, 0);
    ASSERT_FALSE(table->Indexes()[static_cast<std::size_t>(byName)].m_bUnique)
        << "an index whose changes wait";
    std::multiset<CString> names;
    {
        auto cursor = table->Scan(-1);
        store::RowId id;
        store::Row row;
        while (cursor->Next(id, row))
            names.insert(row[2].IsNull() ? CString() : CString(row[2].bstrVal));
    }
    std::vector<store::RowId> ids;
    for (unsigned i = 0; i < 600; ++i) {
        store::Row row(table->Fields().size(), COleVariant::Null());
        row[1] = COleVariant::Text(Code('S', static_cast<long>(i)));
        row[2] = COleVariant::Text(name(i));
        row[6] = COleVariant::Bool(true);
        ids.push_back(table->Insert(row));
        names.insert(name(i));
    }
    for (unsigned i = 0; i < 600; i += 2) {
        store::Row read;
        table->Read(ids[i], read);
        store::Row row = read;
        row[2] = COleVariant::Text(name(i + 1000));
        table->UpdateAsRead(ids[i], row, read);
        names.erase(names.find(name(i)));
        names.insert(name(i + 1000));
    }
    std::multiset<CString> scanned;
    {
        auto cursor = table->Scan(byName);
        store::RowId id;
        store::Row row;
        while (cursor->Next(id, row))
            scanned.insert(row[2].IsNull() ? CString() : CString(row[2].bstrVal));
    }
    EXPECT_EQ(scanned.size(), names.size());
    EXPECT_TRUE(scanned == names) << "the scan missed queued changes";
    store::RowId found = 0;
    EXPECT_FALSE(table->Seek(byName, {COleVariant::Text(name(0))}, found)) << "a changed key is still there";
    EXPECT_TRUE(table->Seek(byName, {COleVariant::Text(name(1000))}, found));
    table.reset();
    db->Commit();
    db.reset();
    ExpectWholeAndAgreeing(path);
}

// Queued changes that fail half way, at a leaf found damaged, leave the
// tree with some of them in and the rest not: none of that may reach the
// file. The search that met the damage says so, the session says at once
// that it writes no more, the commit is refused and the file stays as it
// was before the session.
TEST_P(JetWrite, QueuedIndexChangesFailingHalfWayLeaveTheFileAsItWas) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const auto name = [](unsigned i) { return Words(i * 2654435761u, 40); };
    AddClientRows(path, 1500, 'H', [&](int i, store::Row& row) {
        row[2] = COleVariant::Text(name(static_cast<unsigned>(i)));
    });
    const std::vector<store::jet::PageNo> leaves = LeafChain(path, kClients, Rus("ПоИмени"));
    ASSERT_GE(leaves.size(), 4u);
    const auto pageSize =
        static_cast<std::size_t>(store::jet::PageFile(cp1251::FromUtf8(path), true).format().pageSize);
    {
        // A leaf in the middle of the chain becomes a data page.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(leaves[leaves.size() / 2] * pageSize));
        f.put(static_cast<char>(0x01));
    }
    const std::string before = FileBytes(path);
    auto db = store::jet::Open(cp1251::FromUtf8(path), false);
    auto table = db->OpenTable(kClients, true);
    const int byName = IndexNamed(*table, Rus("ПоИмени"));
    ASSERT_GE(byName, 0);
    store::Row row(table->Fields().size(), COleVariant::Null());
    row[6] = COleVariant::Bool(true);
    for (unsigned i = 0; i < 300; ++i) {
        row[1] = COleVariant::Text(Code('Q', static_cast<long>(i)));
        row[2] = COleVariant::Text(name(5000 + i));
        ASSERT_NO_THROW(table->Insert(row)) << i;
    }
    store::RowId found = 0;
    try {
        table->Seek(byName, {COleVariant::Text(name(5000))}, found);
        ADD_FAILURE() << "the damaged leaf was not met";
    } catch (const CDaoException& e) {
        EXPECT_EQ(e.m_nErrorCode, daoerr::kDamaged) << cp1251::ToUtf8(e.GetErrorMessage());
    }
    EXPECT_TRUE(db->Writes().stopped) << "the session says it can still write";
    EXPECT_THROW(db->Commit(), CDaoException);
    EXPECT_TRUE(db->Writes().stopped);
    EXPECT_EQ(db->Writes().durable, 0u);
    row[1] = COleVariant::Text(Code('Q', 1000));
    EXPECT_THROW(table->Insert(row), CDaoException) << "writing goes on after the failure";
    table.reset();
    db.reset();
    EXPECT_TRUE(FileBytes(path) == before) << "the file changed";
}

// Queued changes that land in one leaf go in as one merge. Hundreds of
// keys, some shared by three rows, that all belong between two neighbouring
// entries split that leaf again and again within one batch; then the same
// rows move elsewhere, which empties the leaves they filled, and some come
// back to their old key within that batch. The writer's own seeks find every
// row by its name as it goes, and the file comes out whole, the distinct keys
// counted right.
TEST_P(JetWrite, QueuedRunsIntoOneLeafSplitItRepeatedlyAndEmptyIt) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const ExplicitCommits explicitCommits;
    const auto packed = [](int i) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%05d ", i / 3);
        return Rus("Жук ") + digits + Words(static_cast<unsigned>(i / 3), 36);
    };
    // Short keys: the leaves they take are few beside those emptied.
    const auto moved = [](int i) { return Rus("Ящер ") + std::to_string(i); };
    constexpr int kRows = 600;
    const int leavesBefore = IndexLeaves(path, kClients, Rus("ПоИмени"));
    std::vector<store::RowId> ids;
    {
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(kClients, true);
        const int byName = IndexNamed(*table, Rus("ПоИмени"));
        ASSERT_GE(byName, 0);
        for (int i = 0; i < kRows; ++i) {
            store::Row row(table->Fields().size(), COleVariant::Null());
            row[1] = COleVariant::Text(Code('J', i));
            row[2] = COleVariant::Text(packed(i));
            row[6] = COleVariant::Bool(true);
            ids.push_back(table->Insert(row));
        }
        store::RowId found = 0;
        for (int i = 0; i < kRows; i += 3)
            EXPECT_TRUE(table->Seek(byName, {COleVariant::Text(packed(i))}, found)) << i;
        db->Commit();
    }
    const int leavesFilled = IndexLeaves(path, kClients, Rus("ПоИмени"));
    EXPECT_GE(leavesFilled, leavesBefore + 8) << "the keys split too few leaves";
    ExpectWholeAndAgreeing(path);
    {
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(kClients, true);
        const int byName = IndexNamed(*table, Rus("ПоИмени"));
        ASSERT_GE(byName, 0);
        for (int i = 0; i < kRows; ++i) {
            store::Row read;
            table->Read(ids[static_cast<std::size_t>(i)], read);
            store::Row row = read;
            row[2] = COleVariant::Text(moved(i));
            table->UpdateAsRead(ids[static_cast<std::size_t>(i)], row, read);
        }
        // Every tenth goes back: its old entry is taken out and put in
        // again, its new one put in and taken out, all in the same batch.
        for (int i = 0; i < kRows; i += 10) {
            store::Row read;
            table->Read(ids[static_cast<std::size_t>(i)], read);
            store::Row row = read;
            row[2] = COleVariant::Text(packed(i));
            table->UpdateAsRead(ids[static_cast<std::size_t>(i)], row, read);
        }
        store::RowId found = 0;
        for (int i = 0; i < kRows; ++i) {
            const bool back = i % 10 == 0;
            EXPECT_TRUE(table->Seek(byName, {COleVariant::Text(back ? packed(i) : moved(i))}, found)) << i;
            // Its old key is gone unless a row sharing it came back.
            const int group = i - i % 3;
            if (group % 10 != 0 && (group + 1) % 10 != 0 && (group + 2) % 10 != 0) {
                EXPECT_FALSE(table->Seek(byName, {COleVariant::Text(packed(i))}, found)) << i;
            }
        }
        db->Commit();
    }
    EXPECT_LE(IndexLeaves(path, kClients, Rus("ПоИмени")), leavesFilled - 4)
        << "the emptied leaves stayed in the tree";
    ExpectWholeAndAgreeing(path);
}

// Rows added in key order whose names share a long start, all in one city:
// each batch lands at the right edge of the leaves of both indexes, every
// entry of a leaf sharing most of its bytes with the others (the city's
// differ in the row pointer alone). Leaves taken in as merges up to their
// size after the shared bytes are cut the way a split must for both halves
// to fit; the file comes out whole and every row is found by its name.
TEST_P(JetWrite, InOrderRowsSharingALongStartFillLeavesWhole) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const ExplicitCommits explicitCommits;
    const auto name = [](int i) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%06d", i);
        return Rus("Яя общее начало ") + digits;
    };
    constexpr int kRows = 4000;
    const int leavesBefore = IndexLeaves(path, kClients, Rus("ПоИмени"));
    {
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(kClients, true);
        for (int i = 0; i < kRows; ++i) {
            store::Row row(table->Fields().size(), COleVariant::Null());
            row[1] = COleVariant::Text(Code('P', i));
            row[2] = COleVariant::Text(name(i));
            row[3] = COleVariant::Text(Rus("Ялта"));
            row[6] = COleVariant::Bool(true);
            table->Insert(row);
        }
        db->Commit();
    }
    EXPECT_GE(IndexLeaves(path, kClients, Rus("ПоИмени")), leavesBefore + 4)
        << "the keys split too few leaves";
    ExpectWholeAndAgreeing(path);
    EXPECT_EQ(MissedByName(path, kRows, 13, name, 'P'), 0) << "rows a search from the root does not reach";
}

// A merge into one leaf that meets damage half way through a batch: the
// keys go in before that leaf's first entry, so its neighbour before is read
// to count distinct keys, and that neighbour is no index page. Runs of the
// batch before it went in already; none of it may reach the file.
TEST_P(JetWrite, AMergedRunFailingAtItsNeighbourLeavesTheFileAsItWas) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const auto name = [](int n, const char* tail) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%05d", n);
        return Rus("Нота ") + digits + Rus(tail) + Words(static_cast<unsigned>(n), 34);
    };
    // The batch goes in at the seek below, not at a commit on the clock.
    const ExplicitCommits explicitCommits;
    std::map<std::string, int> numberOf;
    AddClientRows(path, 1500, 'N', [&](int i, store::Row& row) {
        row[2] = COleVariant::Text(name(i * 10, " "));
        numberOf[cp1251::ToUtf8(name(i * 10, " "))] = i * 10;
    });
    const std::vector<store::jet::PageNo> leaves = LeafChain(path, kClients, Rus("ПоИмени"));
    ASSERT_GE(leaves.size(), 6u);
    // The first of our keys on a leaf in the middle, whose leaf before holds
    // ours too.
    const std::size_t middle = leaves.size() / 2;
    int first = -1;
    {
        store::jet::PageFile file(cp1251::FromUtf8(path), true);
        const auto entries = store::jet::ReadIndexPage(file, leaves[middle]).entries;
        ASSERT_FALSE(entries.empty());
        auto db = store::jet::Open(cp1251::FromUtf8(path), true);
        auto table = db->OpenTable(kClients, false);
        store::Row row;
        table->Read(entries.front().row.Id(), row);
        ASSERT_FALSE(row[2].IsNull());
        const auto it = numberOf.find(cp1251::ToUtf8(CString(row[2].bstrVal)));
        ASSERT_TRUE(it != numberOf.end()) << "the middle leaf begins with a fixture's row";
        first = it->second;
    }
    ASSERT_GE(first, 10);
    const auto pageSize =
        static_cast<std::size_t>(store::jet::PageFile(cp1251::FromUtf8(path), true).format().pageSize);
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(leaves[middle - 1] * pageSize));
        f.put(static_cast<char>(0x01));
    }
    const std::string before = FileBytes(path);
    auto db = store::jet::Open(cp1251::FromUtf8(path), false);
    auto table = db->OpenTable(kClients, true);
    const int byName = IndexNamed(*table, Rus("ПоИмени"));
    ASSERT_GE(byName, 0);
    store::Row row(table->Fields().size(), COleVariant::Null());
    row[6] = COleVariant::Bool(true);
    // Runs into the first leaves, then one between the damaged leaf's last
    // key and the middle leaf's first.
    for (int i = 0; i < 20; ++i) {
        row[1] = COleVariant::Text(Code('R', i));
        row[2] = COleVariant::Text(name(i * 10 + 5, " "));
        ASSERT_NO_THROW(table->Insert(row)) << i;
    }
    for (int i = 0; i < 6; ++i) {
        row[1] = COleVariant::Text(Code('M', i));
        row[2] = COleVariant::Text(name(first - 1, i % 2 ? "а " : "б "));
        ASSERT_NO_THROW(table->Insert(row)) << i;
    }
    store::RowId found = 0;
    try {
        table->Seek(byName, {COleVariant::Text(name(5, " "))}, found);
        ADD_FAILURE() << "the damaged neighbour was not met";
    } catch (const CDaoException& e) {
        EXPECT_EQ(e.m_nErrorCode, daoerr::kDamaged) << cp1251::ToUtf8(e.GetErrorMessage());
    }
    EXPECT_TRUE(db->Writes().stopped) << "the session says it can still write";
    EXPECT_THROW(db->Commit(), CDaoException);
    row[1] = COleVariant::Text(Code('M', 1000));
    EXPECT_THROW(table->Insert(row), CDaoException) << "writing goes on after the failure";
    table.reset();
    db.reset();
    EXPECT_TRUE(FileBytes(path) == before) << "the file changed";
}

// Page `number` of the file read, handed to `change`, and written back.
void PatchPage(const std::string& path, store::jet::PageNo number,
               const std::function<void(std::uint8_t*)>& change) {
    const auto size =
        static_cast<std::size_t>(store::jet::PageFile(cp1251::FromUtf8(path), true).format().pageSize);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string page(size, '\0');
    file.seekg(static_cast<std::streamoff>(number * size));
    file.read(page.data(), static_cast<std::streamsize>(size));
    change(reinterpret_cast<std::uint8_t*>(page.data()));
    file.seekp(static_cast<std::streamoff>(number * size));
    file.write(page.data(), static_cast<std::streamsize>(size));
}

// Giving every client of `path` a new name (from `name`) is refused as
// damage naming the fault (`fault`, a piece of the message), and the file
// stays byte for byte as it was.
void ExpectRenamingEveryRowRefused(const std::string& path, const std::function<CString(unsigned)>& name,
                                   const std::string& fault) {
    const std::string before = FileBytes(path);
    bool refused = false;
    try {
        unsigned k = 0;
        ChangeAll(path, kClients, [&](store::Row& row) {
            row[2] = COleVariant::Text(name(9000 + k++));
            return true;
        });
    } catch (const CDaoException& e) {
        const std::string message = cp1251::ToUtf8(e.GetErrorMessage());
        EXPECT_EQ(e.m_nErrorCode, daoerr::kDamaged) << message;
        EXPECT_NE(message.find(fault), std::string::npos) << message;
        refused = true;
    }
    EXPECT_TRUE(refused) << "the damaged leaf was taken";
    EXPECT_TRUE(FileBytes(path) == before) << "the file changed";
}

// Writes index leaf `leaf` of the file afresh with `entries`, whole and in
// the order given (no shared prefix stored), its header as it was.
void RewriteLeaf(const std::string& path, store::jet::PageNo leaf,
                 const std::vector<store::jet::IndexEntry>& entries) {
    const store::jet::Format f = store::jet::PageFile(cp1251::FromUtf8(path), true).format();
    const auto size = static_cast<std::size_t>(f.pageSize);
    PatchPage(path, leaf, [&](std::uint8_t* p) {
        const auto base = static_cast<std::size_t>(f.indexEntriesOffset());
        std::memset(p + f.indexPrefixLengthOffset, 0, static_cast<std::size_t>(f.indexPrefixLengthSize));
        std::memset(p + f.indexMaskOffset, 0, static_cast<std::size_t>(f.indexMaskLength));
        std::memset(p + base, 0, size - base);
        std::size_t end = 0;
        for (const auto& e : entries) {
            std::vector<std::uint8_t> bytes = e.key;
            bytes.push_back(static_cast<std::uint8_t>(e.row.page >> 16));
            bytes.push_back(static_cast<std::uint8_t>(e.row.page >> 8));
            bytes.push_back(static_cast<std::uint8_t>(e.row.page));
            bytes.push_back(e.row.row);
            ASSERT_LE(base + end + bytes.size(), size);
            std::memcpy(p + base + end, bytes.data(), bytes.size());
            end += bytes.size();
            p[f.indexMaskOffset + end / 8] |= static_cast<std::uint8_t>(1u << (end % 8));
        }
        const std::size_t room = size - base - end;
        p[2] = static_cast<std::uint8_t>(room);
        p[3] = static_cast<std::uint8_t>(room >> 8);
    });
}

// A damaged file's leaf whose entries are out of order, or whose middle
// entry is shorter than what its first and last share: the entries of a
// page are written back without that shared start, so such a leaf must
// never be written. Changing every record (which rewrites that leaf) is
// refused as damage and the file stays as it was; a scan in that index's
// order and our integrity check meet the leaf without a crash.
TEST_P(JetWrite, AnIndexLeafOutOfOrderIsNeverWrittenBack) {
    TempDir dir;
    const std::string made = GetParam().make(dir);
    if (made.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    // Names that begin alike: the entries of a leaf share a long start.
    const auto name = [](unsigned i) { return Rus("Иванов ") + Words(i * 2654435761u, 30); };
    AddClientRows(made, 1500, 'L', [&](int i, store::Row& row) {
        row[2] = COleVariant::Text(name(static_cast<unsigned>(i)));
    });
    const std::vector<store::jet::PageNo> leaves = LeafChain(made, kClients, Rus("ПоИмени"));
    ASSERT_GE(leaves.size(), 4u);
    // A leaf from the middle of the chain on whose entries fit on the page
    // whole (RewriteLeaf stores no shared prefix).
    store::jet::PageNo leaf = 0;
    std::vector<store::jet::IndexEntry> entries;
    {
        store::jet::PageFile file(cp1251::FromUtf8(made), true);
        const auto room =
            static_cast<std::size_t>(file.format().pageSize - file.format().indexEntriesOffset());
        for (std::size_t k = leaves.size() / 2; k < leaves.size() && leaf == 0; ++k) {
            entries = store::jet::ReadIndexPage(file, leaves[k]).entries;
            std::size_t whole = 0;
            for (const auto& e : entries)
                whole += e.key.size() + 4;
            if (whole <= room)
                leaf = leaves[k];
        }
    }
    ASSERT_NE(leaf, 0u) << "no leaf whose entries fit whole";
    ASSERT_GE(entries.size(), 4u);
    using Entries = std::vector<store::jet::IndexEntry>;
    const struct {
        const char* what;
        std::function<void(Entries&)> damage;
        const char* fault;
    } cases[] = {
        {"two entries swapped", [](Entries& e) { std::swap(e[1], e[2]); }, "не по порядку"},
        {"a middle entry shorter than the shared start", [](Entries& e) { e[1].key.resize(1); },
         "не по порядку"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File(std::string("damaged-") + std::to_string(&c - cases) + ".mdb");
        std::filesystem::copy_file(made, path, std::filesystem::copy_options::overwrite_existing);
        Entries damaged = entries;
        c.damage(damaged);
        RewriteLeaf(path, leaf, damaged);
        ExpectRenamingEveryRowRefused(path, name, c.fault);

        std::size_t rows = 0, scanned = 0;
        try {
            auto db = store::jet::Open(cp1251::FromUtf8(path), true);
            auto table = db->OpenTable(kClients, false);
            store::RowId id;
            store::Row row;
            for (auto cursor = table->Scan(-1); cursor->Next(id, row);)
                ++rows;
            const int byName = IndexNamed(*table, Rus("ПоИмени"));
            ASSERT_GE(byName, 0);
            for (auto cursor = table->Scan(byName); cursor->Next(id, row);)
                ++scanned;
            EXPECT_EQ(scanned, rows) << "the walk lost records";
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.m_nErrorCode, daoerr::kDamaged) << cp1251::ToUtf8(e.GetErrorMessage());
        }
        const std::vector<std::string> problems = store::jet::CheckDatabase(cp1251::FromUtf8(path));
        EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [](const std::string& p) {
            return p.find("out of order") != std::string::npos;
        })) << "the integrity check passes the leaf";
    }
}

// A damaged file's leaf whose entry-end bitmap does not describe entries
// the page holds: an end past the page's last byte, an end at the first
// byte of the entries (an empty entry), a shared prefix longer than the
// first entry. The writer parses the leaf when a change comes to it: every
// change is refused as damage, nothing is read past the page, and the
// file stays as it was.
TEST_P(JetWrite, AnIndexLeafWithEntriesOutsideItsPageIsRefused) {
    TempDir dir;
    const std::string made = GetParam().make(dir);
    if (made.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const auto name = [](unsigned i) { return Rus("Петров ") + Words(i * 2654435761u, 30); };
    AddClientRows(made, 1500, 'P', [&](int i, store::Row& row) {
        row[2] = COleVariant::Text(name(static_cast<unsigned>(i)));
    });
    const std::vector<store::jet::PageNo> leaves = LeafChain(made, kClients, Rus("ПоИмени"));
    ASSERT_GE(leaves.size(), 4u);
    const store::jet::PageNo leaf = leaves[leaves.size() / 2];
    const store::jet::Format f = store::jet::PageFile(cp1251::FromUtf8(made), true).format();
    const auto size = static_cast<std::size_t>(f.pageSize);
    const auto base = static_cast<std::size_t>(f.indexEntriesOffset());
    // The bitmap marks more ends than the page has bytes for entries.
    ASSERT_GT(base + static_cast<std::size_t>(f.indexMaskLength) * 8, size);
    const struct {
        const char* what;
        std::function<void(std::uint8_t*)> damage;
        const char* fault;
    } cases[] = {
        {"an entry ending past the page",
         [&](std::uint8_t* p) { p[f.indexMaskOffset + f.indexMaskLength - 1] |= 0x80; },
         "за границу страницы"},
        {"an empty first entry", [&](std::uint8_t* p) { p[f.indexMaskOffset] |= 0x01; }, "пустая запись"},
        {"a shared prefix longer than the first entry",
         [&](std::uint8_t* p) {
             const std::size_t at = static_cast<std::size_t>(f.indexPrefixLengthOffset);
             p[at] = 0xF0;
         },
         "общее начало записей длиннее записи"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File(std::string("outside-") + std::to_string(&c - cases) + ".mdb");
        std::filesystem::copy_file(made, path, std::filesystem::copy_options::overwrite_existing);
        PatchPage(path, leaf, c.damage);
        ExpectRenamingEveryRowRefused(path, name, c.fault);
    }
}

// A leaf that splits points its right neighbour back at the new half. A
// neighbour that is no index page at all (a damaged file) is refused as
// damage, and the file stays as it was; an intact one ends up with every
// key reachable and the links as mdbtools and our check expect.
TEST_P(JetWrite, ASplitRelinksItsNeighbourOrRefusesADamagedOne) {
    TempDir dir;
    const std::string made = GetParam().make(dir);
    if (made.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const auto name = [](unsigned i) { return Rus("Сидоров ") + Words(i * 2654435761u, 30); };
    AddClientRows(made, 1500, 'S', [&](int i, store::Row& row) {
        row[2] = COleVariant::Text(name(static_cast<unsigned>(i)));
    });
    const std::vector<store::jet::PageNo> leaves = LeafChain(made, kClients, Rus("ПоИмени"));
    ASSERT_GE(leaves.size(), 4u);
    const std::size_t middle = leaves.size() / 2;
    // The names of a middle leaf's rows but its last: rows added with them
    // land inside that leaf (after the row of the same name), never at its
    // edges, where the neighbours would be read for their keys.
    std::vector<CString> names;
    {
        std::vector<store::jet::IndexEntry> entries;
        {
            store::jet::PageFile file(cp1251::FromUtf8(made), true);
            entries = store::jet::ReadIndexPage(file, leaves[middle]).entries;
        }
        ASSERT_GE(entries.size(), 4u);
        auto db = store::jet::Open(cp1251::FromUtf8(made), true);
        auto table = db->OpenTable(kClients, false);
        for (std::size_t k = 1; k + 1 < entries.size(); ++k) {
            store::Row row;
            table->Read(entries[k].row.Id(), row);
            names.push_back(row[2].bstrVal);
        }
    }
    const auto addAlike = [&](const std::string& path) {
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(kClients, true);
        store::Row row(table->Fields().size(), COleVariant::Null());
        row[6] = COleVariant::Bool(true);
        for (int i = 0; i < 300; ++i) {
            row[1] = COleVariant::Text(Code('Z', i));
            row[2] = COleVariant::Text(names[static_cast<std::size_t>(i) % names.size()]);
            table->Insert(row);
        }
        db->Commit();
    };
    const std::string damaged = dir.File("damaged.mdb");
    std::filesystem::copy_file(made, damaged);
    PatchPage(damaged, leaves[middle + 1], [](std::uint8_t* p) { p[0] = 0x01; });
    const std::string before = FileBytes(damaged);
    try {
        addAlike(damaged);
        ADD_FAILURE() << "the split took a neighbour that is no index page";
    } catch (const CDaoException& e) {
        EXPECT_EQ(e.m_nErrorCode, daoerr::kDamaged) << cp1251::ToUtf8(e.GetErrorMessage());
    }
    EXPECT_TRUE(FileBytes(damaged) == before) << "the file changed";

    ASSERT_NO_THROW(addAlike(made));
    const std::vector<store::jet::PageNo> after = LeafChain(made, kClients, Rus("ПоИмени"));
    EXPECT_GT(after.size(), leaves.size()) << "no leaf split";
    EXPECT_TRUE(store::jet::CheckDatabase(cp1251::FromUtf8(made)).empty());
    ExpectWholeAndAgreeing(made);
}

// An index of more leaves than the writer keeps parsed: it drops some of
// them as it goes (never one with changes not yet written) and parses them
// again when keys come back to them, between commits and within one. Each
// commit also drops the leaves it wrote: the changes between frequent
// commits come back to leaves parsed anew from the pages written.
TEST_P(JetWrite, AnIndexLargerThanTheParsedPagesKeptStaysRight) {
    if (GetParam().format != std::string("Jet3"))
        GTEST_SKIP() << "Access 97's smaller pages reach the limit with fewer rows";
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    // Only the commits below: the changed leaves written back within one
    // commit must not depend on the machine's speed.
    const ExplicitCommits explicitCommits;
    constexpr int kRows = 26000;
    const auto name = [](unsigned i) { return Words(i * 2654435761u, 48); };
    const auto city = [](unsigned i) { return Words(i * 40503u + 7, 29); };
    {
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(kClients, true);
        std::vector<store::RowId> ids;
        for (int i = 0; i < kRows; ++i) {
            store::Row row(table->Fields().size(), COleVariant::Null());
            row[1] = COleVariant::Text(Code('T', i));
            row[2] = COleVariant::Text(name(static_cast<unsigned>(i)));
            row[3] = COleVariant::Text(city(static_cast<unsigned>(i)));
            row[6] = COleVariant::Bool(true);
            ids.push_back(table->Insert(row));
            if (i == kRows / 2)
                db->Commit();
        }
        for (int i = 0; i < kRows; i += 3) {
            store::Row read;
            table->Read(ids[static_cast<std::size_t>(i)], read);
            store::Row row = read;
            row[3] = COleVariant::Text(city(static_cast<unsigned>(i) + 1));
            table->UpdateAsRead(ids[static_cast<std::size_t>(i)], row, read);
            if (i % 1500 == 0)
                db->Commit();
        }
        db->Commit();
    }
    EXPECT_GT(IndexLeaves(path, kClients, Rus("ГородИмя")), 1100)
        << "fewer leaves than the writer keeps parsed";
    ExpectWholeAndAgreeing(path);
}

// A writer keeps the leaves it changed parsed up to a bound, and past it
// writes them into the page file. A record refused after a lookup of its
// key (a duplicate in a unique index) must not leave that move behind: the
// table took it for a record half written and dropped every record since
// the last commit, while still counting them as taken.
TEST_P(JetWrite, RefusedDuplicatesAmongScatteredInsertsLoseNoRecordTaken) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const ExplicitCommits explicitCommits;
    constexpr int kBase = 80000, kAdded = 3000;
    AddClientRows(path, kBase, 'P', [](int, store::Row&) {});
    const auto countRows = [&] {
        auto db = store::jet::Open(cp1251::FromUtf8(path), true);
        auto table = db->OpenTable(kClients, false);
        auto cursor = table->Scan(-1);
        store::RowId id;
        store::Row row;
        long rows = 0;
        while (cursor->Next(id, row))
            ++rows;
        return rows;
    };
    const long before = countRows();
    int refused = 0;
    {
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(kClients, true);
        for (int i = 0; i < kAdded; ++i) {
            // Codes spread over the whole unique index, so that its changed
            // leaves pass the bound within the one commit.
            const long n = static_cast<long>((static_cast<unsigned>(i) * 2654435761u) % kBase);
            store::Row row(table->Fields().size(), COleVariant::Null());
            row[1] = COleVariant::Text(Code('P', n) + "X");
            row[6] = COleVariant::Bool(true);
            table->Insert(row);
            row[1] = COleVariant::Text(Code('P', n));
            try {
                table->Insert(row);
            } catch (const CDaoException& e) {
                EXPECT_EQ(e.m_nErrorCode, daoerr::kDuplicateKey) << e.GetErrorMessage();
                ++refused;
            }
        }
        EXPECT_FALSE(db->Writes().stopped);
        db->Commit();
        const store::WriteState writes = db->Writes();
        EXPECT_EQ(writes.accepted, static_cast<std::uint64_t>(kAdded));
        EXPECT_EQ(writes.durable, writes.accepted);
    }
    EXPECT_EQ(refused, kAdded);
    EXPECT_EQ(countRows(), before + kAdded);
    ExpectWholeAndAgreeing(path);
}

// A unique index is not asked again for a key that a Seek has just missed
// in it: that answer must end with the first change of the table, and
// must excuse no other key and no other index.
TEST_P(JetWrite, AKeyASeekMissedIsStillRefusedOnceTaken) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    auto db = store::jet::Open(cp1251::FromUtf8(path), false);
    auto table = db->OpenTable(kClients, true);
    int byCode = -1, primary = -1;
    for (std::size_t i = 0; i < table->Indexes().size(); ++i) {
        if (table->Indexes()[i].m_strName == Rus("ПоШифру"))
            byCode = static_cast<int>(i);
        if (table->Indexes()[i].m_bPrimary)
            primary = static_cast<int>(i);
    }
    ASSERT_GE(byCode, 0);
    ASSERT_GE(primary, 0);
    store::RowId someId = 0;
    store::Row some;
    {
        auto cursor = table->Scan(-1);
        ASSERT_TRUE(cursor->Next(someId, some));
    }
    const auto row = [&](std::int32_t id, const char* code) {
        store::Row r(table->Fields().size(), COleVariant::Null());
        r[0] = COleVariant::I4(id);
        r[1] = COleVariant::Text(Rus(code));
        r[6] = COleVariant::Bool(true);
        return r;
    };
    const auto refused = [&](const std::function<void()>& write, const char* what) {
        try {
            write();
            ADD_FAILURE() << what << ": accepted";
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.m_nErrorCode, daoerr::kDuplicateKey) << what << ": " << e.GetErrorMessage();
        }
    };
    store::RowId found = 0;
    const long rowsBefore = table->RowCount();

    // Missed, then taken by an insert: a second insert of it is refused.
    ASSERT_FALSE(table->Seek(byCode, {COleVariant::Text(Rus("Ш-НОВЫЙ1"))}, found));
    table->Insert(row(900001, "Ш-НОВЫЙ1"));
    refused([&] { table->Insert(row(900002, "Ш-НОВЫЙ1")); }, "an insert after an insert of the key missed");

    // Missed, then taken by a change of another row.
    ASSERT_FALSE(table->Seek(byCode, {COleVariant::Text(Rus("Ш-НОВЫЙ2"))}, found));
    store::Row changed = some;
    changed[1] = COleVariant::Text(Rus("Ш-НОВЫЙ2"));
    table->Update(someId, changed);
    refused([&] { table->Insert(row(900003, "Ш-НОВЫЙ2")); }, "an insert after a change to the key missed");

    // A miss in one index excuses nothing in another, nor another key.
    ASSERT_FALSE(table->Seek(byCode, {COleVariant::Text(Rus("Ш-НОВЫЙ3"))}, found));
    refused([&] { table->Insert(row(some[0].lVal, "Ш-НОВЫЙ3")); }, "a taken primary key");
    ASSERT_FALSE(table->Seek(primary, {COleVariant::I4(900004)}, found));
    refused([&] { table->Insert(row(900004, "Ш-НОВЫЙ1")); }, "a taken code after a missed primary key");

    // What a miss is for: the record is added once.
    ASSERT_FALSE(table->Seek(primary, {COleVariant::I4(900005)}, found));
    table->Insert(row(900005, "Ш-НОВЫЙ5"));
    ASSERT_TRUE(table->Seek(primary, {COleVariant::I4(900005)}, found));
    refused([&] { table->Insert(row(900005, "Ш-НОВЫЙ6")); }, "the primary key just added");
    EXPECT_EQ(table->RowCount(), rowsBefore + 2);
    table.reset();
    db->Commit();
    db.reset();
    ExpectWholeAndAgreeing(path);
}

TEST_P(JetWrite, AChangeTakesTheValuesReadOnlyWhileTheRowIsAsRead) {
    // The values read are the old ones whose index entries a change takes
    // away: taken from a read that another write overtook, the entries of
    // the newer values would stay behind in the indexes.
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    {
        auto db = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = db->OpenTable(kClients, true);
        auto other = db->OpenTable(kClients, true);
        auto cursor = table->Scan(-1);
        std::vector<store::RowId> ids;
        store::RowId id;
        store::Row row;
        while (ids.size() < 30 && cursor->Next(id, row))
            ids.push_back(id);
        cursor.reset();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            store::Row read;
            table->Read(ids[i], read);
            store::Row changed = read;
            changed[2] = COleVariant::Text(Rus("Новое ") + std::to_string(i));
            changed[1] = COleVariant::Text(Code('N', static_cast<long>(i)));
            switch (i % 3) {
            case 0: // nothing between the read and the change
                break;
            case 1: { // the same row changed by another table since
                store::Row between = read;
                between[2] = COleVariant::Text(Rus("Между ") + std::to_string(i));
                between[1] = COleVariant::Text(Code('M', static_cast<long>(i)));
                other->Update(ids[i], between);
                break;
            }
            default: { // another row read last
                store::Row last;
                table->Read(ids[(i + 1) % ids.size()], last);
                table->UpdateAsRead(ids[i], changed, last);
                continue;
            }
            }
            table->UpdateAsRead(ids[i], changed, read);
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            table->Read(ids[i], row);
            EXPECT_EQ(row[2], COleVariant::Text(Rus("Новое ") + std::to_string(i)));
        }
        db->Commit();
    }
    ExpectWholeAndAgreeing(path);
}

TEST_P(JetWrite, RefusedRecordsLeaveTheFileByteForByte) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    CDaoDatabase db;
    db.Open(cp1251::FromUtf8(path));
    CString takenCode, otherCode;
    long takenId = 0;
    store::Row takenGoods;
    {
        CDaoRecordset rs(&db);
        rs.Open(dbOpenTable, kClients, dbReadOnly);
        takenCode = rs.GetFieldValue(Rus("ШИФР")).bstrVal;
        takenId = rs.GetFieldValue(Rus("КОД")).lVal;
        rs.MoveNext();
        otherCode = rs.GetFieldValue(Rus("ШИФР")).bstrVal;
        CDaoRecordset goods(&db);
        goods.Open(dbOpenTable, Rus("Товары"), dbReadOnly);
        for (short i = 0; i < goods.GetFieldCount(); ++i)
            takenGoods.push_back(goods.GetFieldValue(i));
    }
    const std::string before = FileBytes(path);
    struct Case {
        const char* what;
        const char* table;
        bool edit;
        std::vector<std::pair<const char*, COleVariant>> fields;
        long error;
    };
    const Case cases[] = {
        {"duplicate in a unique index",
         "Клиенты",
         false,
         {{"ШИФР", COleVariant::Text(takenCode)}},
         daoerr::kDuplicateKey},
        {"duplicate by a change",
         "Клиенты",
         true,
         {{"ШИФР", COleVariant::Text(otherCode)}},
         daoerr::kDuplicateKey},
        {"duplicate primary key",
         "Клиенты",
         false,
         {{"КОД", COleVariant::I4(takenId)}},
         daoerr::kDuplicateKey},
        {"duplicate two-field primary key",
         "Товары",
         false,
         {{"АРТИКУЛ", takenGoods[0]}, {"СКЛАД", takenGoods[1]}},
         daoerr::kDuplicateKey},
        {"Null in a primary key",
         "Товары",
         false,
         {{"АРТИКУЛ", COleVariant::Text("A-1")}},
         daoerr::kNullInIndex},
        {"Null in a required field",
         "Клиенты",
         false,
         {{"ШИФР", COleVariant::Null()}},
         daoerr::kRequiredNull},
        {"zero-length text", "Клиенты", false, {{"ИМЯ", COleVariant::Text("")}}, daoerr::kZeroLength},
        {"text too long",
         "Клиенты",
         false,
         {{"ШИФР", COleVariant::Text("1234567890123")}},
         daoerr::kFieldTooSmall},
        {"not a number", "Клиенты", false, {{"КОЛ", COleVariant::Text("abc")}}, daoerr::kTypeConversion},
        {"out of the type's range", "Клиенты", false, {{"Б", COleVariant::I4(256)}}, daoerr::kTypeConversion},
        {"validation rule", "Клиенты", false, {{"КОЛ", COleVariant::I2(-1)}}, daoerr::kFieldValidation},
        {"validation rule by a change",
         "Клиенты",
         true,
         {{"КОЛ", COleVariant::I2(-7)}},
         daoerr::kFieldValidation},
    };
    for (const auto& c : cases) {
        CDaoRecordset rs(&db);
        rs.Open(dbOpenTable, Rus(c.table));
        try {
            if (c.edit) {
                rs.Edit();
            } else {
                rs.AddNew();
                if (std::string(c.table) == "Клиенты") {
                    rs.SetFieldValue(Rus("ШИФР"), COleVariant::Text(Rus("Ш-ОТКАЗ")));
                    rs.SetFieldValue(Rus("ФЛАГ"), COleVariant::Bool(false));
                }
            }
            for (const auto& [field, value] : c.fields)
                rs.SetFieldValue(Rus(field), value);
            rs.Update();
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.m_nErrorCode, c.error) << c.what << ": " << cp1251::ToUtf8(e.GetErrorMessage());
            if (c.error == daoerr::kDuplicateKey) {
                EXPECT_NE(e.GetErrorMessage().find("'"), std::string::npos) << "names the index";
            }
            rs.CancelUpdate();
        }
        rs.Close();
        db.Store().Commit();
        EXPECT_TRUE(FileBytes(path) == before) << c.what << " changed the file";
    }
    // The same surface does write an acceptable record.
    {
        CDaoRecordset rs(&db);
        rs.Open(dbOpenTable, kClients);
        rs.AddNew();
        rs.SetFieldValue(Rus("ШИФР"), COleVariant::Text(Rus("Ш-ПРИНЯТ")));
        rs.SetFieldValue(Rus("ФЛАГ"), COleVariant::Bool(true));
        rs.Update();
    }
    db.Close();
    EXPECT_FALSE(FileBytes(path) == before);
    ExpectWholeAndAgreeing(path);
}

// Copies of every row of every table of Access-made files, with changed
// keys, then changes of half of them; once for each format.
struct AccessFiles {
    const char* format;
    std::vector<const char*> files;
    bool latin; // the Access 97 files keep their text in Windows-1252
    int minWritten;
};

void PrintTo(const AccessFiles& files, std::ostream* os) {
    *os << files.format;
}

class AccessMadeFiles : public ::testing::TestWithParam<AccessFiles> {};

TEST_P(AccessMadeFiles, TakeRowsIntoEveryIndexLayout) {
    const std::vector<const char*>& files = GetParam().files;
    const bool latin = GetParam().latin;
    int written = 0;
    for (const char* file : files) {
        SCOPED_TRACE(file);
        TempDir dir;
        const std::string path = CopyFixture(dir, file);
        if (path.empty())
            GTEST_SKIP() << "the shared fixtures are not here";
        {
            auto db = store::jet::Open(cp1251::FromUtf8(path), false);
            for (const auto& info : db->Tables()) {
                if (info.m_lAttributes != 0)
                    continue;
                SCOPED_TRACE(cp1251::ToUtf8(info.m_strName));
                std::unique_ptr<store::Table> table;
                try {
                    table = db->OpenTable(info.m_strName, true);
                } catch (const CDaoException& e) {
                    std::printf("%s: %s\n", file, cp1251::ToUtf8(e.GetErrorMessage()).c_str());
                    continue;
                }
                std::vector<store::Row> rows;
                {
                    auto cursor = table->Scan(-1);
                    store::RowId id;
                    store::Row row;
                    while (cursor->Next(id, row) && rows.size() < 400)
                        rows.push_back(row);
                }
                const auto& fields = table->Fields();
                // An empty table gets rows made up by type, long texts included
                // (as long as a row stays within a page).
                std::size_t texts = 1;
                for (const auto& f : fields)
                    texts += f.m_nType == dbText;
                for (int n = 0; rows.empty() && n < 3000; ++n) {
                    store::Row made(fields.size(), COleVariant::Null());
                    for (std::size_t c = 0; c < fields.size(); ++c) {
                        switch (fields[c].m_nType) {
                        case dbText:
                            made[c] = COleVariant::Text(
                                (std::to_string(n * 7919 % 3001) + " " +
                                 Words(static_cast<unsigned>(n + c), 250, latin))
                                    .substr(0,
                                            std::min<std::size_t>(static_cast<std::size_t>(fields[c].m_lSize),
                                                                  1600 / texts)));
                            break;
                        case dbLong:
                            made[c] =
                                fields[c].IsAutoIncrement() ? COleVariant::Null() : COleVariant::I4(n * 13);
                            break;
                        case dbInteger:
                            made[c] = COleVariant::I2(static_cast<short>(n % 30000));
                            break;
                        case dbBoolean:
                            made[c] = COleVariant::Bool(n % 2 == 0);
                            break;
                        default:
                            break;
                        }
                    }
                    table->Insert(made);
                    ++written;
                }
                std::vector<store::RowId> added;
                for (int copy = 1; copy <= 8 && !rows.empty(); ++copy) {
                    for (const auto& original : rows) {
                        store::Row row = original;
                        for (std::size_t c = 0; c < fields.size(); ++c) {
                            COleVariant& v = row[c];
                            if (fields[c].IsAutoIncrement())
                                v = COleVariant::Null();
                            else if (v.vt == VT_BSTR && fields[c].m_nType == dbText)
                                v.bstrVal =
                                    (std::to_string(copy) + "~" + v.bstrVal)
                                        .substr(0, static_cast<std::size_t>(std::max(1L, fields[c].m_lSize)));
                            else if (v.vt == VT_I4)
                                v.lVal += 1000000 * copy;
                            else if (v.vt == VT_I2)
                                v.iVal = static_cast<short>(v.iVal ^ (copy << 11));
                        }
                        try {
                            added.push_back(table->Insert(row));
                        } catch (const CDaoException& e) {
                            if (e.m_nErrorCode != daoerr::kDuplicateKey &&
                                e.m_nErrorCode != daoerr::kNullInIndex)
                                throw;
                        }
                    }
                }
                for (std::size_t k = 0; k < added.size(); k += 2) {
                    store::Row row;
                    table->Read(added[k], row);
                    for (std::size_t c = 0; c < fields.size(); ++c)
                        if (row[c].vt == VT_BSTR && fields[c].m_nType == dbText &&
                            !fields[c].IsAutoIncrement())
                            row[c].bstrVal =
                                ("u" + row[c].bstrVal)
                                    .substr(0, static_cast<std::size_t>(std::max(1L, fields[c].m_lSize)));
                    try {
                        table->Update(added[k], row);
                    } catch (const CDaoException& e) {
                        if (e.m_nErrorCode != daoerr::kDuplicateKey)
                            throw;
                    }
                }
                written += static_cast<int>(added.size());
            }
            db->Commit();
        }
        // Access's own counts of distinct keys are loose in these files.
        ExpectWholeAndAgreeing(path, false);
    }
    EXPECT_GT(written, GetParam().minWritten);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AccessMadeFiles,
    ::testing::Values(AccessFiles{"Jet4",
                                  {"jet4/testV2000.mdb", "jet4/indexTestV2000.mdb",
                                   "jet4/compIndexTestV2000.mdb", "jet4/bigIndexTestV2000.mdb"},
                                  false,
                                  2000},
                      AccessFiles{"Jet3",
                                  {"jet3/testV1997.mdb", "jet3/indexTestV1997.mdb",
                                   "jet3/compIndexTestV1997.mdb", "jet3/testIndexCodesV1997.mdb",
                                   "jet3/test2V1997.mdb", "jet3/overflowTestV1997.mdb",
                                   "jet3/delColTestV1997.mdb", "jet3/queryTestV1997.mdb"},
                                  true,
                                  10000}),
    [](const auto& info) { return std::string(info.param.format); });

TEST_P(JetWrite, ReadOnlyFilesAndSecondWritersAreRefusedUntouched) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    const std::string before = FileBytes(path);
    {
        auto writer = store::jet::Open(cp1251::FromUtf8(path), false);
        auto table = writer->OpenTable(kClients, true);
        EXPECT_FALSE(table->IsReadOnly());
        // A second database may open, and read: it is refused when it
        // would write.
        auto second = store::jet::Open(cp1251::FromUtf8(path), false);
        try {
            second->OpenTable(kClients, true);
            ADD_FAILURE() << "a second writer was let in";
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.m_nErrorCode, daoerr::kFileInUse);
            EXPECT_NE(e.GetErrorMessage().find(Rus("уже открыта")), std::string::npos);
        }
        EXPECT_EQ(second->OpenTable(kClients, false)->RowCount(), 600);
        // Readers need no lock.
        auto reader = store::jet::Open(cp1251::FromUtf8(path), true);
        EXPECT_EQ(reader->OpenTable(kClients, false)->RowCount(), 600);
    }
    EXPECT_TRUE(FileBytes(path) == before);

    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    CDaoDatabase db;
    db.Open(cp1251::FromUtf8(path));
    CDaoRecordset rs(&db);
    try {
        rs.Open(dbOpenTable, kClients);
        ADD_FAILURE() << "a read-only file was opened for writing";
    } catch (const CDaoException& e) {
        EXPECT_EQ(e.m_nErrorCode, daoerr::kNotUpdatable);
        EXPECT_NE(e.GetErrorMessage().find(Rus("только для чтения")), std::string::npos)
            << cp1251::ToUtf8(e.GetErrorMessage());
    }
    rs.Open(dbOpenTable, kClients, dbReadOnly);
    EXPECT_FALSE(rs.CanUpdate());
    EXPECT_EQ(rs.GetRecordCount(), 600);
    rs.Close();
    db.Close();
    EXPECT_TRUE(FileBytes(path) == before);
}

// A child process writes three groups of records, each made durable by a
// commit, and dies while the third commit writes its pages into the
// database file. The database then opens with the first two groups whole
// and nothing of the third.
TEST_P(JetWrite, CrashInTheMiddleOfACommitIsRolledBack) {
    TempDir dir;
    const std::string path = GetParam().make(dir);
    if (path.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    constexpr int kGroup = 900;
    const FaultyFileIo::Match pageWrites{{FaultyFileIo::Op::Write}, "database"};
    // Three groups of rows, a commit each; the third commit's writes of
    // pages counted from `*third` on, and the process killed at the write
    // `crashAt` of them when given.
    const auto work = [&](const std::string& file, FaultyFileIo& io, std::size_t crashAt,
                          std::size_t* third) {
        UsingFileIo using_(io);
        // Only the test's own commits.
        const auto interval = store::CommitIntervalSetting();
        store::CommitIntervalSetting() = std::chrono::hours(1);
        auto db = store::jet::Open(cp1251::FromUtf8(file), false);
        auto table = db->OpenTable(kClients, true);
        for (int group = 0; group < 3; ++group) {
            if (group == 2) {
                *third = io.Seen(pageWrites);
                if (crashAt > 0)
                    io.FailAt(pageWrites, *third + crashAt, FaultyFileIo::Failure::Killed);
            }
            for (int i = 0; i < kGroup; ++i) {
                store::Row row(table->Fields().size(), COleVariant::Null());
                row[1] = COleVariant::Text(Code(static_cast<char>('A' + group), i));
                row[2] = COleVariant::Text(Words(static_cast<unsigned>(i), 40));
                row[6] = COleVariant::Bool(true);
                table->Insert(row);
            }
            db->Commit();
        }
        table.reset();
        db.reset();
        store::CommitIntervalSetting() = interval;
    };
    // How many writes the third commit makes, in a run that is not killed.
    std::size_t writes = 0;
    {
        const std::string counted = dir.File("counted.mdb");
        fs::copy_file(path, counted, fs::copy_options::overwrite_existing);
        FaultyFileIo io;
        std::size_t third = 0;
        work(counted, io, 0, &third);
        writes = io.Seen(pageWrites) - third;
    }
    ASSERT_GE(writes, 2u) << "the third commit writes its pages in one go";
    // At its first write and half way through it.
    for (std::size_t crashAfter : {std::size_t{1}, writes / 2 + 1}) {
        SCOPED_TRACE(crashAfter);
        const std::string crashed = dir.File("crash.mdb");
        fs::copy_file(path, crashed, fs::copy_options::overwrite_existing);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                FaultyFileIo io;
                std::size_t third = 0;
                work(crashed, io, crashAfter, &third);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), FaultyFileIo::kKilledStatus)
            << "the child did not stop inside its third commit";
        ASSERT_TRUE(fs::exists(crashed + "-journal"));

        CDaoDatabase db;
        db.Open(cp1251::FromUtf8(crashed));
        EXPECT_FALSE(fs::exists(crashed + "-journal")) << "the journal was not rolled back";
        CDaoRecordset rs(&db);
        rs.Open(dbOpenTable, kClients, dbReadOnly);
        EXPECT_EQ(rs.GetRecordCount(), 600 + 2 * kGroup);
        rs.SetCurrentIndex(Rus("ПоШифру"));
        for (int group = 0; group < 3; ++group)
            for (int i = 0; i < kGroup; i += 97) {
                COleVariant key = COleVariant::Text(Code(static_cast<char>('A' + group), i));
                EXPECT_EQ(rs.Seek("=", &key, 1) != FALSE, group < 2) << group << " " << i;
            }
        rs.Close();
        db.Close();
        ExpectWholeAndAgreeing(crashed);
    }
}

} // namespace
