// Index order and Seek on every index of every fixture: the B-tree walk
// gives each row once, the key encoder reproduces every entry Jet (or the
// library that made the file) wrote, the page order agrees with the
// encoder's byte order, and Seek finds each row by its own key and misses
// keys that are not there.
#include "JetFixtures.h"

#include "dao/jet/Catalog.h"
#include "dao/jet/DataPage.h"
#include "dao/jet/IndexPages.h"
#include "dao/jet/KeyEncoder.h"
#include "dao/jet/LongValue.h"
#include "dao/jet/Text.h"
#include "platform/Cp1251.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace fs = std::filesystem;
using namespace store::jet;
using namespace jettest;

namespace {

// The key of a stored row as Jet encodes it, text taken as Unicode
// straight from the row (not through Windows-1251, which loses letters).
KeyBytes StoredKey(PageFile& file, const TableDef& def, const RowDecoder& decoder, const RealIndex& index,
                   Bytes row) {
    // Columns are appended in the index's own order, so comparing two finished keys compares their
    // first columns first. Each part is written ascending or descending as its index column says.
    KeyBytes key;
    bool impossible = false;
    for (const auto& ic : index.columns) {
        const ColumnDef& c = *def.ColumnByNumber(ic.columnNumber);
        if (c.type == kColText || c.type == kColMemo) {
            Bytes raw;
            // A text column for which RawColumn gives nothing falls through to AppendColumnKey
            // below, like the columns of other types.
            if (decoder.RawColumn(row, c, raw)) {
                std::u16string text;
                if (c.type == kColMemo) {
                    // A memo's bytes in the row only lead to its text, which ReadLongValue
                    // fetches. The result is kept in a local because DecodeText reads it through a
                    // Bytes view.
                    const auto bytes = ReadLongValue(file, raw);
                    text = DecodeText(Bytes(bytes.data(), bytes.size()), file.format().unicode(),
                                      file.header().codePage);
                } else {
                    text = DecodeText(raw, file.format().unicode(), file.header().codePage);
                }
                AppendTextKey(key, file.header(), c, text, ic.ascending);
                continue;
            }
        }
        AppendColumnKey(key, file.header(), c, decoder.DecodeColumn(row, c), ic.ascending, impossible);
    }
    return key;
}

// Works on Windows-1251 bytes: small Latin letters and 0xE0 to 0xFF lie 0x20 above their capitals,
// so 0xE0 becomes 0xC0. The letter ё (0xB8) lies only 0x10 above Ё (0xA8) and needs its own
// branch.
std::string Upper(const CString& s) {
    std::string out = s;
    for (auto& ch : out) {
        // Where char is signed, a Cyrillic byte is negative and would fail the range tests below
        // without this cast.
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'a' && b <= 'z') || b >= 0xE0)
            ch = static_cast<char>(b - 0x20);
        else if (b == 0xB8)
            ch = static_cast<char>(0xA8);
    }
    return out;
}
// The inverse of Upper. The bound below 0xE0 keeps letters that are already small as they are;
// adding 0x20 to 0xE0 would give 0x100, which wraps to a zero byte.
std::string Lower(const CString& s) {
    std::string out = s;
    for (auto& ch : out) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b < 0xE0))
            ch = static_cast<char>(b + 0x20);
        else if (b == 0xA8)
            ch = static_cast<char>(0xB8);
    }
    return out;
}

// Jet's equality of key values for the checks below: text without regard
// to case or trailing spaces, everything else by value.
bool SameKeyValue(const COleVariant& a, const COleVariant& b) {
    if (a.vt == VT_BSTR && b.vt == VT_BSTR) {
        // Only trailing spaces go, so "ab  " equals "AB" but " ab" does not.
        auto trim = [](std::string s) {
            while (!s.empty() && s.back() == ' ')
                s.pop_back();
            return Upper(s);
        };
        return trim(a.bstrVal) == trim(b.bstrVal);
    }
    return a == b;
}

// A question mark is taken as the trace of a letter that Windows-1251 could not hold. A text that
// really contains one counts as lossy too, so its row is not sought.
bool Lossy(const store::Row& key) {
    for (const auto& v : key)
        if (v.vt == VT_BSTR && v.bstrVal.find('?') != std::string::npos)
            return true;
    return false;
}

// One Totals runs through all databases, so the test can check at the end that enough was really
// compared. A seek is a row found by its own key; a miss is a variant that no stored key matches.
struct Totals {
    int indexes = 0, entries = 0, seeks = 0, misses = 0, lossy = 0;
};

// Reads one table by two paths, the raw pages through file and the public interface through table,
// and holds them against each other. Both must be the table that entry names. A failed ASSERT
// leaves only this function, so the caller goes on with the next table.
void CheckTable(const std::string& path, PageFile& file, const CatalogEntry& entry, store::Table& table,
                Totals& totals) {
    const TableDef def = ReadTableDef(file, entry.TableDefPage());
    const RowDecoder decoder(file, def);

    // The rows as a scan without an index gives them, by row id. They are the reference for what
    // each index must hold.
    std::map<store::RowId, store::Row> rows;
    {
        auto cursor = table.Scan(-1);
        store::RowId id;
        store::Row row;
        while (cursor->Next(id, row))
            rows[id] = row;
    }
    const auto& fields = table.Fields();
    // An unknown name is recorded as a failure and answered with field 0, so the remaining checks
    // still run. Both returns must be std::size_t, or the lambda's return type could not be
    // deduced.
    const auto fieldIndex = [&](const CString& name) {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].m_strName == name)
                return i;
        ADD_FAILURE() << "index field " << name << " not among the fields";
        return std::size_t{0};
    };

    // The number li means the same index in def.indexes, in table.Indexes() and in the Scan and
    // Seek calls below. The pages and key columns come from the real index it refers to.
    for (std::size_t li = 0; li < def.indexes.size(); ++li) {
        const CDaoIndexInfo& info = table.Indexes()[li];
        SCOPED_TRACE("index " + cp1251::ToUtf8(info.m_strName));
        const RealIndex& real = def.realIndexes[def.indexes[li].realIndex];
        // Positions of the key fields within a row, in index order. The function keyOf uses them
        // to build the key that Seek expects.
        std::vector<std::size_t> keyFields;
        for (const auto& f : info.m_pFieldInfos)
            keyFields.push_back(fieldIndex(f.m_strName));
        const auto keyOf = [&](const store::Row& row) {
            store::Row key;
            for (auto k : keyFields)
                key.push_back(row[k]);
            return key;
        };
        // One text column whose sort order the encoder cannot handle rules out key comparison for
        // the whole index. The walk, the order and the row count are checked all the same.
        bool textOk = true;
        for (const auto& ic : real.columns) {
            const ColumnDef& c = *def.ColumnByNumber(ic.columnNumber);
            if ((c.type == kColText || c.type == kColMemo) && !CanEncodeText(file.header(), c))
                textOk = false;
        }
        ++totals.indexes;

        // The walk: every row once, keys as the encoder makes them, in
        // non-decreasing order (entries with the row pointer strictly
        // increasing).
        IndexWalker walker(file, real.root);
        // This entry and the previous one are all the order check needs: if each neighbouring pair
        // is in order, the whole walk is.
        IndexEntry e;
        std::vector<store::RowId> order;
        KeyBytes previous;
        RowPointer previousRow;
        bool first = true;
        while (walker.Next(e)) {
            // The entry must lead to a live row, since the row's bytes are used next to rebuild
            // the key.
            const auto data = ReadRow(file, e.row, def.page);
            ASSERT_TRUE(data.has_value()) << "entry for a deleted row";
            if (textOk) {
                EXPECT_EQ(StoredKey(file, def, decoder, real, data->bytes), e.key)
                    << "row " << e.row.Id() << " of " << path;
            }
            if (!first) {
                // Equal keys are allowed here even in a unique index, which may repeat Nulls. The
                // row pointer then decides, and as it must strictly increase, the same entry given
                // twice in succession fails too.
                const int c = CompareKeys(previous, e.key);
                EXPECT_LE(c, 0) << "keys out of order at row " << e.row.Id();
                if (c == 0) {
                    EXPECT_LT(previousRow.Id(), e.row.Id()) << "equal keys out of row order";
                }
            }
            previous = e.key;
            previousRow = e.row;
            first = false;
            order.push_back(e.row.Id());
            ++totals.entries;
        }
        // The set drops repeats, so it is smaller than the list as soon as one row comes up twice,
        // however far apart.
        std::set<store::RowId> seen(order.begin(), order.end());
        EXPECT_EQ(seen.size(), order.size()) << "a row appears twice";
        for (const auto& [id, row] : rows) {
            // A row is left out only if the index ignores Nulls and every key field is Null:
            // (Null, 5) stays in, (Null, Null) does not. A Boolean field never counts as Null
            // here, so an index with one must hold every row.
            bool allNull = true;
            for (auto k : keyFields)
                allNull &= row[k].IsNull() && fields[k].m_nType != dbBoolean;
            const bool expected = !(info.m_bIgnoreNulls && allNull);
            EXPECT_EQ(seen.count(id) == 1, expected) << "row " << id;
        }
        // The loop above asks only about rows the scan gave. Where all of those are in the index,
        // one entry for any other row makes the set larger than the map.
        EXPECT_EQ(seen.size() <= rows.size(), true);

        // The public cursor walks the same order.
        {
            auto cursor = table.Scan(static_cast<int>(li));
            store::RowId id;
            store::Row row;
            std::vector<store::RowId> publicOrder;
            while (cursor->Next(id, row))
                publicOrder.push_back(id);
            // Comparing lists rather than sets makes the order count as well as the rows.
            EXPECT_EQ(publicOrder, order);
        }

        // Without an encoder for the text, Seek must throw rather than report a row as absent. An
        // empty table offers no key to try, and the checks after this need encoded keys, so the
        // index is done.
        if (!textOk) {
            store::RowId found;
            if (!rows.empty()) {
                EXPECT_THROW(table.Seek(static_cast<int>(li), keyOf(rows.begin()->second), found),
                             CDaoException);
            }
            continue;
        }

        // Seek by each row's own key, then by variants of it. Whether a
        // variant is there is decided by the encoded keys of all rows (Jet
        // treats many characters as equal or ignores them), and for plain
        // letters and digits also by comparing the values without regard
        // to case.
        std::set<KeyBytes> storedKeys;
        // The same rows as plain values, so that the encoder's idea of equality can be held
        // against one that does not use the encoder.
        std::vector<store::Row> plainKeys;
        for (const auto& [id, row] : rows) {
            const auto data = ReadRow(file, RowPointer::FromId(id), def.page);
            storedKeys.insert(StoredKey(file, def, decoder, real, data->bytes));
            plainKeys.push_back(keyOf(row));
        }
        // Tells whether value comparison can be relied on for a key. Values other than text pass;
        // a text such as "A-1" does not, because of its hyphen.
        const auto plain = [](const store::Row& key) {
            for (const auto& v : key) {
                if (v.vt != VT_BSTR)
                    continue;
                for (unsigned char ch : v.bstrVal)
                    if (!std::isalnum(ch) && ch != ' ' && ch < 0xC0 && ch != 0xA8 && ch != 0xB8)
                        return false;
            }
            return true;
        };
        // Every field must match, so a composite key is present only if a single row has all its
        // values.
        const auto presentByValue = [&](const store::Row& key) {
            for (const auto& k : plainKeys) {
                bool same = true;
                for (std::size_t i = 0; i < k.size() && same; ++i)
                    same = SameKeyValue(k[i], key[i]);
                if (same)
                    return true;
            }
            return false;
        };
        // The encoder is given values here, as a caller of Seek would have them, while StoredKey
        // starts from the row's bytes. Both must arrive at the same key.
        const auto encoded = [&](const store::Row& key) {
            return EncodeIndexKey(file.header(), def, real, key);
        };
        for (const auto& [id, row] : rows) {
            const store::Row key = keyOf(row);
            if (Lossy(key)) {
                ++totals.lossy; // a letter Windows-1251 lacks: the key cannot be spelled
                continue;
            }
            if (!seen.count(id))
                continue; // left out of an IgnoreNulls index
            store::RowId found = -1;
            ASSERT_TRUE(table.Seek(static_cast<int>(li), key, found))
                << "row " << id << " not found by its key";
            // In an index that is not unique, Seek may answer with another row of equal key. So
            // the keys are compared here, and the row ids only for a unique index below.
            const auto foundData = ReadRow(file, RowPointer::FromId(found), def.page);
            EXPECT_EQ(StoredKey(file, def, decoder, real, foundData->bytes), encoded(key))
                << "Seek found a row with another key";
            // One Null in a composite key is enough to exempt the row from the id check.
            bool anyNull = false;
            for (const auto& v : key)
                anyNull |= v.IsNull();
            if (info.m_bUnique && !anyNull) { // a unique index may hold many Nulls
                EXPECT_EQ(found, id);
            }
            ++totals.seeks;

            // Variants: other letter case (found), an added letter, ё for е
            // and е for ё, and numbers moved past the stored range (found
            // only when some row has them).
            std::vector<store::Row> variants;
            // Each variant changes one field and leaves the others as stored, so in a composite
            // key a miss comes from that field alone.
            for (std::size_t i = 0; i < key.size(); ++i) {
                const COleVariant& v = key[i];
                const auto with = [&](COleVariant changed) {
                    store::Row k = key;
                    k[i] = std::move(changed);
                    variants.push_back(std::move(k));
                };
                // The field's type decides, not the value's, because a Null in a text field is no
                // VT_BSTR. Such a Null gets no variant.
                const bool text =
                    fields[keyFields[i]].m_nType == dbText || fields[keyFields[i]].m_nType == dbMemo;
                if (!text) {
                    // Flipping bit 30 moves the number far off without any signed overflow: 5
                    // becomes 1073741829.
                    if (v.vt == VT_I4)
                        with(COleVariant::I4(v.lVal ^ 0x40000000));
                    continue;
                }
                if (v.vt == VT_BSTR && !file.format().unicode()) {
                    // Access 97's order indexes Latin letters only.
                    with(COleVariant::Text(Upper(v.bstrVal)));
                    with(COleVariant::Text(Lower(v.bstrVal)));
                    with(COleVariant::Text(v.bstrVal + "Q"));
                } else if (v.vt == VT_BSTR) {
                    with(COleVariant::Text(Upper(v.bstrVal)));
                    with(COleVariant::Text(Lower(v.bstrVal)));
                    with(COleVariant::Text(v.bstrVal + cp1251::Rus("Ж")));
                    // All letters are swapped in one pass, and the else branches keep a changed
                    // letter from being changed back: "тёмное" becomes "темноё". The Latin e goes
                    // one way only, to the Cyrillic letter that looks like it.
                    CString swapped = v.bstrVal;
                    for (auto& ch : swapped) {
                        if (ch == cp1251::Rus("ё")[0])
                            ch = cp1251::Rus("е")[0];
                        else if (ch == cp1251::Rus("е")[0])
                            ch = cp1251::Rus("ё")[0];
                        else if (ch == 'e')
                            ch = cp1251::Rus("е")[0]; // Cyrillic look-alike
                    }
                    // An unchanged text would only repeat the seek by the row's own key.
                    if (swapped != v.bstrVal)
                        with(COleVariant::Text(swapped));
                } else if (v.vt == VT_I4) {
                    with(COleVariant::I4(v.lVal ^ 0x40000000));
                } else if (v.vt == VT_I2) {
                    with(COleVariant::I2(static_cast<std::int16_t>(v.iVal ^ 0x4000)));
                } else if (v.vt == VT_R8) {
                    with(COleVariant::R8(v.dblVal * 3 + 0.5));
                }
            }
            for (const auto& variant : variants) {
                store::RowId ignored;
                // A variant may well be present, through its own row when only the case differs or
                // through another row. The expected answer therefore comes from the keys of all
                // rows.
                const bool expected = storedKeys.count(encoded(variant)) == 1;
                // Both keys must be plain, since for other characters the encoder may rightly call
                // texts equal that differ as values.
                if (plain(variant) && plain(key)) {
                    EXPECT_EQ(expected, presentByValue(variant))
                        << "the encoder disagrees with plain equality";
                }
                EXPECT_EQ(table.Seek(static_cast<int>(li), variant, ignored), expected)
                    << "variant of row " << id;
                // The bool adds 1 for a variant that should be absent and 0 otherwise.
                totals.misses += !expected;
            }
        }
    }
}

} // namespace

// Opens each database twice, as raw pages and through the public interface, and gives CheckTable
// both views of each table. Catalog entries of other types are passed over.
TEST(JetIndex, EveryIndexWalksInKeyOrderAndSeeksEveryRow) {
    const auto databases = AllDatabases();
    if (databases.empty())
        GTEST_SKIP() << "no fixtures in ../shared/fixtures/mdb";
    Totals totals;
    for (const auto& path : databases) {
        SCOPED_TRACE(path);
        PageFile file(cp1251::FromUtf8(path), true);
        Catalog catalog(file);
        auto db = OpenUtf8(path);
        for (const auto& entry : catalog.Tables()) {
            if (entry.type != kObjectTable)
                continue;
            SCOPED_TRACE(cp1251::ToUtf8(entry.name));
            auto table = db->OpenTable(entry.name, false);
            CheckTable(path, file, entry, *table, totals);
        }
    }
    std::printf("%d indexes, %d entries, %d seeks, %d absent keys, %d keys not spelled in Windows-1251\n",
                totals.indexes, totals.entries, totals.seeks, totals.misses, totals.lossy);
    // The checks sit in loops that would pass without comparing anything if the fixtures had no
    // indexes or rows. These floors make such an empty run fail.
    EXPECT_GT(totals.entries, 3000);
    EXPECT_GT(totals.misses, 500);
}

// Seeks first go through a real index, where equal row ids show that two spellings reach the same
// row. After that the encoders are compared directly, without a file.
TEST(JetIndex, TextKeysIgnoreCaseButNotAccents) {
    const std::string path = Fixture("generated/cyrillic.mdb");
    if (path.empty() || !fs::exists(path))
        GTEST_SKIP() << "cyrillic.mdb fixture missing";
    auto db = OpenUtf8(path);
    auto t = db->OpenTable(cp1251::Rus("Клиенты"), false);
    // Stays -1 if no index has the name, which the assertion after the loop catches before the
    // number reaches Seek.
    int byName = -1;
    for (std::size_t i = 0; i < t->Indexes().size(); ++i)
        if (t->Indexes()[i].m_strName == cp1251::Rus("ПоШифру"))
            byName = static_cast<int>(i);
    ASSERT_GE(byName, 0);
    store::RowId a = 0, b = 0;
    ASSERT_TRUE(t->Seek(byName, {COleVariant::Text(cp1251::Rus("Ш-000000"))}, a));
    ASSERT_TRUE(t->Seek(byName, {COleVariant::Text(cp1251::Rus("ш-000000"))}, b));
    EXPECT_EQ(a, b);
    ASSERT_TRUE(t->Seek(byName, {COleVariant::Text(cp1251::Rus("Ш-000000   "))}, b))
        << "trailing spaces count";
    EXPECT_EQ(a, b);
    // Щ is a letter of its own, not a form of Ш, so this key is absent. The Null key below finds
    // nothing either.
    EXPECT_FALSE(t->Seek(byName, {COleVariant::Text(cp1251::Rus("Щ-000000"))}, b));
    EXPECT_FALSE(t->Seek(byName, {COleVariant::Null()}, b));

    // The two encoders agree with each other on what equal means.
    EXPECT_EQ(EncodeGeneralText(u"Ёлка", true), EncodeGeneralText(u"ёЛКА", true));
    EXPECT_NE(EncodeGeneralText(u"Ёлка", true), EncodeGeneralText(u"Елка", true));
    // Together with the next line this fixes the place of Ё: after Е, but before Ж.
    EXPECT_LT(EncodeGeneralText(u"Елка", true), EncodeGeneralText(u"Ёлка", true));
    EXPECT_LT(EncodeGeneralText(u"ёлка", true), EncodeGeneralText(u"Жук", true));
    // The second argument is the direction. The pair from the line above, encoded as descending,
    // must compare the other way round.
    EXPECT_GT(EncodeGeneralText(u"ёлка", false), EncodeGeneralText(u"Жук", false));
    EXPECT_EQ(EncodeGeneral97Text(u"Resume", true), EncodeGeneral97Text(u"RESUME", true));
    EXPECT_NE(EncodeGeneral97Text(u"R\u00e9sum\u00e9", true), EncodeGeneral97Text(u"Resume", true));
}

// Changes the sort order of one column in a copy of the fixture, on disk. Seek must then refuse
// with an error that names the order, while a walk through the same index still gives every row.
TEST(JetIndex, SeekOnAnUnknownSortOrderIsRefused) {
    const std::string source = Fixture("generated/cyrillic.mdb");
    if (source.empty() || !fs::exists(source))
        GTEST_SKIP() << "cyrillic.mdb fixture missing";
    // The process id keeps test runs at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("velmarin-jet-sort-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path copy = dir / "sort.mdb";
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    // The copy may take over read-only permissions from the fixture, and the patch below has to
    // open it for writing.
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);

    // Give the text column ШИФР the Cyrillic sort order 1049.
    PageNo tdef = 0;
    // File offset of the column's sort order field. Zero means that no column matched, which is
    // checked before anything is written.
    std::size_t block = 0;
    {
        // The braces close this reader before the file is changed underneath it.
        PageFile file(cp1251::FromUtf8(copy.string()), true);
        Catalog catalog(file);
        const CatalogEntry* e = catalog.Find(cp1251::Rus("Клиенты"));
        ASSERT_NE(e, nullptr);
        tdef = e->TableDefPage();
        const TableDef def = ReadTableDef(file, tdef);
        const Format& f = file.format();
        PagePtr page = file.Get(tdef);
        // The column blocks follow the index counts, one record for each real index, so their
        // start depends on how many real indexes the table has.
        const std::size_t columns = f.tdefIndexCounts + def.realIndexes.size() * f.realIndexCountSize;
        for (std::size_t i = 0; i < def.columns.size(); ++i) {
            // Blocks have a fixed size and are looked through by type and column number. The
            // offset in the file is then the page number times the page size, plus the block's
            // place in the page, plus the field's place in the block.
            Bytes b = page->View().Sub(columns + i * f.columnBlockSize, f.columnBlockSize);
            if (b.U8(f.colType) == kColText && b.U16(f.colNumber) == def.ColumnByNumber(1)->number)
                block = static_cast<std::size_t>(tdef) * f.pageSize + columns + i * f.columnBlockSize +
                        f.colSortOrder;
        }
        // Confirms that column number 1, which the search relied on, is the one meant.
        ASSERT_EQ(cp1251::ToUtf8(def.ColumnByNumber(1)->name), "ШИФР");
    }
    ASSERT_NE(block, 0u);
    {
        // Opening for both reading and writing keeps the rest of the file, where writing alone
        // would empty it. The stream closes at the end of the block, so the bytes are out before
        // the database is opened.
        std::fstream out(copy, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(block));
        // 1049 is 0x0419, stored with the low byte first: 0x19 + 4 * 256 = 25 + 1024.
        const char order[2] = {0x19, 0x04};
        out.write(order, 2);
    }
    auto db = OpenUtf8(copy.string());
    auto t = db->OpenTable(cp1251::Rus("Клиенты"), false);
    int byCode = -1;
    for (std::size_t i = 0; i < t->Indexes().size(); ++i)
        if (t->Indexes()[i].m_strName == cp1251::Rus("ПоШифру"))
            byCode = static_cast<int>(i);
    ASSERT_GE(byCode, 0);
    store::RowId found;
    try {
        t->Seek(byCode, {COleVariant::Text(cp1251::Rus("Ш-000000"))}, found);
        // Reached only if Seek returned, whether or not it found the row.
        ADD_FAILURE() << "Seek on an unknown sort order answered";
    } catch (const CDaoException& e) {
        EXPECT_EQ(e.m_nErrorCode, daoerr::kInvalidOperation);
        // The message must name the sort order, so that the error tells which one is not
        // supported.
        EXPECT_NE(e.GetErrorMessage().find("1049"), std::string::npos);
    }
    // Walking the index needs no encoding and still works.
    auto cursor = t->Scan(byCode);
    store::RowId id;
    store::Row row;
    int n = 0;
    while (cursor->Next(id, row))
        ++n;
    EXPECT_EQ(n, 600);
    fs::remove_all(dir);
}
