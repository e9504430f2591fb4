/*
 * Writes a new empty table straight into a Jet 3 or Jet 4 database as raw pages, and builds on
 * that to make a Jet 3 copy of two fixture tables with their records. MakeTable allocates the
 * pages first, because the definition stores their numbers, then assembles the definition in
 * memory, copies it into its page and enters the table in the catalog. The small byte helpers
 * produce little-endian fields, and the Format of the open file supplies offsets and sizes.
 * MakeJet3Clients has to set the code page before it makes tables, since names are encoded by the
 * code page in the header.
 */
#include "JetTableMaker.h"

#include "dao/jet/Catalog.h"
#include "dao/jet/DataPage.h"
#include "dao/jet/JetStore.h"
#include "dao/jet/RowEncoder.h"
#include "dao/jet/TableWriter.h"
#include "dao/jet/Text.h"
#include "platform/Cp1251.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace store::jet;

namespace jettest {

namespace {

using Bytes8 = std::vector<std::uint8_t>;

// Writes the low `width` bytes of v at `at`, lowest byte first: 0x0102 in two bytes at 2 puts 02
// at 2 and 01 at 3.
void Put(Bytes8& b, std::size_t at, std::uint64_t v, int width) {
    // Growing with zeros lets callers set fields at scattered offsets; the gaps between them read
    // as 0.
    if (b.size() < at + static_cast<std::size_t>(width))
        b.resize(at + static_cast<std::size_t>(width), 0);
    for (int i = 0; i < width; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Append(Bytes8& b, std::uint64_t v, int width) {
    Put(b, b.size(), v, width);
}

// A name or property text as the format stores it: Jet 4 UCS-2, Jet 3 the
// database's code page.
Bytes8 Stored(const Header& h, const char* utf8) {
    // The text passes through Windows-1251 in both formats, so names and rules are meant to hold
    // characters of that code page.
    const std::u16string text = cp1251::ToUtf16(cp1251::FromUtf8(utf8));
    Bytes8 out;
    if (h.format.unicode()) {
        for (char16_t ch : text)
            Append(out, ch, 2);
        return out;
    }
    std::string bytes;
    // A code page other than 1251 is encoded as 1252, and text that does not fit it stops the
    // build instead of being stored damaged.
    if (!EncodeJet3Text(std::u16string_view(text), h.codePage == 1251 ? 1251 : 1252, bytes))
        throw std::runtime_error(std::string("the code page cannot hold ") + utf8);
    out.assign(bytes.begin(), bytes.end());
    return out;
}

void AppendName(Bytes8& b, const Header& h, const char* utf8) {
    const Bytes8 name = Stored(h, utf8);
    // The prefix counts stored bytes, not characters: КОД gives 6 in Jet 4 and 3 in Jet 3 with
    // code page 1251.
    Append(b, name.size(), h.format.nameLengthSize);
    b.insert(b.end(), name.begin(), name.end());
}

// Bytes the column takes in a row: its type's size, a text's or binary's
// length.
std::size_t TypeSize(const MadeColumn& c, const Format& f) {
    ColumnDef def;
    def.type = c.type;
    // Sizes of text are given in characters, and Jet 4 needs two bytes for one: size 12 becomes 24
    // there and stays 12 in Jet 3.
    def.length = static_cast<std::uint16_t>(c.type == kColText && f.unicode() ? 2 * c.size : c.size);
    return FixedColumnSize(def);
}

// Decides where a column lives in the row: text and binary follow their flag, memo and OLE are
// variable, and the other types are fixed.
bool IsFixed(const MadeColumn& c) {
    if (c.type == kColText || c.type == kColBinary)
        return c.fixed;
    return c.type != kColMemo && c.type != kColOle;
}

// The property blob of the catalog row: names, then the table's block and
// one block per column with properties.
Bytes8 Properties(const Header& h, const MadeTable& t) {
    // Entries refer to property names by their position here. The list fills while the column
    // blocks are built, so those blocks wait in `chunks` until the finished list has been written
    // ahead of them.
    std::vector<const char*> names;
    // Returns the position of a name, adding it on first use, so that "Required" is 0 for every
    // column and is stored once.
    const auto nameIndex = [&](const char* n) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (std::strcmp(names[i], n) == 0)
                return i;
        names.push_back(n);
        return names.size() - 1;
    };
    const auto entry = [&](Bytes8& block, const char* name, std::uint8_t type, const Bytes8& data) {
        // The length covers the whole entry: 2 + 1 + 1 + 2 + 2 bytes of head plus the data, so a
        // one-byte Required entry has length 9.
        Append(block, 8 + data.size(), 2);
        Append(block, 0, 1); // not a property the definition fixes
        Append(block, type, 1);
        Append(block, nameIndex(name), 2);
        Append(block, data.size(), 2);
        block.insert(block.end(), data.begin(), data.end());
    };
    std::vector<Bytes8> chunks;
    const auto chunk = [&](std::uint16_t type, const char* objectName, const Bytes8& entries) {
        Bytes8 body;
        Bytes8 head;
        const Bytes8 name = objectName ? Stored(h, objectName) : Bytes8();
        // This inner length counts itself (4), the name's length field (2) and the name, but not
        // the entries that follow.
        Append(head, 6 + name.size(), 4);
        Append(head, name.size(), 2);
        head.insert(head.end(), name.begin(), name.end());
        body = head;
        body.insert(body.end(), entries.begin(), entries.end());
        Bytes8 c;
        // The outer length counts itself, the type and the whole body. The table's block, with no
        // name and no entries, has a body of 6 and so a length of 12.
        Append(c, 6 + body.size(), 4);
        Append(c, type, 2);
        c.insert(c.end(), body.begin(), body.end());
        chunks.push_back(std::move(c));
    };
    // The table's own block comes before those of the columns and carries neither name nor
    // properties.
    chunk(0x00, nullptr, {});
    for (const MadeColumn& c : t.columns) {
        Bytes8 entries;
        // Required is written for each column, whether true or false, so no column is left without
        // a block.
        entry(entries, "Required", 0x01, {static_cast<std::uint8_t>(c.required ? 0xFF : 0x00)});
        if (c.type == kColText || c.type == kColMemo)
            entry(entries, "AllowZeroLength", 0x01, {static_cast<std::uint8_t>(c.zeroLength ? 0xFF : 0x00)});
        if (c.rule)
            entry(entries, "ValidationRule", 0x0A, Stored(h, c.rule));
        if (c.ruleText)
            entry(entries, "ValidationText", 0x0A, Stored(h, c.ruleText));
        chunk(0x01, c.name, entries);
    }
    // The blob's four-byte signature differs by format.
    Bytes8 out = h.format.unicode() ? Bytes8{'M', 'R', '2', 0} : Bytes8{'K', 'K', 'D', 0};
    Bytes8 nameList;
    for (const char* n : names) {
        const Bytes8 stored = Stored(h, n);
        Append(nameList, stored.size(), 2);
        nameList.insert(nameList.end(), stored.begin(), stored.end());
    }
    // Both 6s in this head's arithmetic are the same as in a chunk: four bytes of length and two
    // of type. The names must be complete by now.
    Append(out, 6 + nameList.size(), 4);
    Append(out, 0x80, 2);
    out.insert(out.end(), nameList.begin(), nameList.end());
    for (const auto& c : chunks)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

// Finds the number an index block uses for a column. Names are compared byte for byte, and an
// unknown one throws, so a misspelt index column cannot end up in the file.
std::size_t ColumnIndex(const MadeTable& t, const char* name) {
    for (std::size_t i = 0; i < t.columns.size(); ++i)
        if (std::strcmp(t.columns[i].name, name) == 0)
            return i;
    throw std::runtime_error(std::string("no column ") + name);
}

} // namespace

void MakeTable(const std::string& path, const MadeTable& t) {
    PageFile file(cp1251::FromUtf8(path), false);
    const Header& h = file.header();
    const Format& f = h.format;
    PageAllocator allocator(file);
    // Jet 4 repeats a four-byte value in the definition, its columns and its indexes; it is taken
    // from the catalog's own definition in this file. Jet 3 has no such fields.
    const std::uint32_t unknown = f.unicode() ? file.Get(Catalog::kCatalogPage)->View().U32(12) : 0;

    // Pages: the definition, one page of usage maps, an empty leaf per index.
    auto tdef = allocator.Allocate(kPageTableDef);
    const PageNo tdefPage = tdef->number;
    auto maps = allocator.Allocate(kPageData);
    // The page has no rows yet, so everything behind the start of the row table counts as free.
    Put(maps->bytes, 2, static_cast<std::uint64_t>(f.pageSize - f.dataRowTableOffset), 2);
    const PageNo mapPage = maps->number;
    // Adds an all-zero usage map as a row of the shared map page and returns the pointer to it.
    // The maps of the table, the indexes and the memo or OLE columns must all fit that one page.
    const auto newMap = [&]() -> std::uint32_t {
        Bytes8 row(5 + static_cast<std::size_t>(f.usageMapBytes), 0);
        int number = 0;
        if (!AppendRow(*file.Modify(mapPage), f, row.data(), row.size(), 0, number))
            throw std::runtime_error("the usage maps do not fit their page");
        // The page number sits above the low byte, which holds the row number: row 4 of page 0x123
        // is 0x12304.
        return (mapPage << 8) | static_cast<std::uint32_t>(number);
    };
    const std::uint32_t owned = newMap(), freeMap = newMap();
    std::vector<std::uint32_t> indexMaps;
    std::vector<PageNo> roots;
    for (std::size_t i = 0; i < t.indexes.size(); ++i) {
        indexMaps.push_back(newMap());
        auto leaf = allocator.Allocate(kPageIndexLeaf);
        // An empty leaf is free from the start of its entry area to the end of the page.
        Put(leaf->bytes, 2, static_cast<std::uint64_t>(f.pageSize - f.indexEntriesOffset()), 2);
        // The leaf names the definition page it belongs to, which is why that page was allocated
        // first.
        Put(leaf->bytes, 4, tdefPage, 4);
        roots.push_back(leaf->number);
        // The index's map has to list its root leaf, as the leaf is already in use.
        UsageMapWriter(file, allocator, indexMaps.back()).Add(leaf->number);
    }
    std::vector<std::pair<std::uint16_t, std::pair<std::uint32_t, std::uint32_t>>> longValueMaps;

    // Column layout: fixed columns one after another, variable ones in order.
    std::size_t fixedOffset = 0, varCount = 0;
    Bytes8 columns;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        const MadeColumn& c = t.columns[i];
        const bool fixed = IsFixed(c);
        Bytes8 block(static_cast<std::size_t>(f.columnBlockSize), 0);
        Put(block, static_cast<std::size_t>(f.colType), c.type, 1);
        Put(block, static_cast<std::size_t>(f.colNumber), i, 2);
        Put(block, static_cast<std::size_t>(f.colNumber) + 4, i, 2);
        // Counts variable columns only. In Клиенты, ШИФР gets 0 although it is column 1, and ИМЯ
        // gets 1.
        Put(block, static_cast<std::size_t>(f.colVarIndex), fixed ? 0 : varCount, 2);
        if (f.unicode()) {
            Put(block, 1, unknown, 4);
            // Numeric columns record precision and scale where the other types record a sort
            // order.
            if (c.type == kColNumeric) {
                Put(block, static_cast<std::size_t>(f.colPrecision), c.precision, 1);
                Put(block, static_cast<std::size_t>(f.colScale), c.scale, 1);
            } else {
                Put(block, static_cast<std::size_t>(f.colSortOrder), 1033, 2);
            }
            if (c.type == kColText || c.type == kColMemo)
                Put(block, static_cast<std::size_t>(f.colExtFlags), 0x01, 1); // compressed text
        } else {
            Put(block, 7, 1, 2);
            Put(block, static_cast<std::size_t>(f.colSortOrder), 1033, 2);
            Put(block, static_cast<std::size_t>(f.colCodePage), static_cast<std::uint64_t>(h.codePage), 2);
        }
        // MadeColumn::required does not show in these flags; Properties stores it in the catalog
        // row instead.
        std::uint8_t flags = 0x02; // may be Null
        if (fixed)
            flags |= 0x01;
        if (c.autoNumber)
            flags |= 0x04;
        Put(block, static_cast<std::size_t>(f.colFlags), flags, 1);
        // Fixed columns are packed without gaps: in Клиенты the Long КОД is at 0 and takes 4
        // bytes, so the currency СУММА starts at 4 and ДАТА at 12.
        Put(block, static_cast<std::size_t>(f.colFixedOffset), fixed ? fixedOffset : 0, 2);
        // A boolean declares length 1 whatever TypeSize gives, while the offset of the next fixed
        // column still moves on by TypeSize.
        Put(block, static_cast<std::size_t>(f.colLength), c.type == kColBoolean ? 1 : TypeSize(c, f), 2);
        if (fixed)
            fixedOffset += TypeSize(c, f);
        else
            ++varCount;
        // Memo and OLE columns keep their long values on pages tracked by two maps of their own;
        // the pointers go at the end of the definition.
        if (c.type == kColMemo || c.type == kColOle) {
            const std::uint32_t lvOwned = newMap(), lvFree = newMap();
            longValueMaps.push_back({static_cast<std::uint16_t>(i), {lvOwned, lvFree}});
        }
        columns.insert(columns.end(), block.begin(), block.end());
    }

    // The parts follow one another in a fixed order: header, index counts, column blocks, column
    // names, real index blocks, logical index blocks, index names, long value maps and an end
    // mark. Readers find a part by the size of those before it, so none may move.
    Bytes8 def;
    Put(def, 0, kPageTableDef, 1);
    Put(def, 1, 0x01, 1);
    if (!f.unicode()) {
        Put(def, 2, 'V', 1);
        Put(def, 3, 'C', 1);
    }
    Put(def, 4, 0, 4);
    if (f.unicode()) {
        Put(def, 12, unknown, 4);
        Put(def, 24, 0x01, 1);
    }
    Put(def, static_cast<std::size_t>(f.tdefRowCount), 0, 4);
    Put(def, static_cast<std::size_t>(f.tdefAutoNumber), 0, 4);
    Put(def, static_cast<std::size_t>(f.tdefTableType), 0x4E, 1);
    Put(def, static_cast<std::size_t>(f.tdefMaxCols), t.columns.size(), 2);
    Put(def, static_cast<std::size_t>(f.tdefVarCols), varCount, 2);
    Put(def, static_cast<std::size_t>(f.tdefCols), t.columns.size(), 2);
    // Each index gets one logical and one real block, hence the same count twice.
    Put(def, static_cast<std::size_t>(f.tdefLogicalIndexes), t.indexes.size(), 4);
    Put(def, static_cast<std::size_t>(f.tdefRealIndexes), t.indexes.size(), 4);
    Put(def, static_cast<std::size_t>(f.tdefOwnedPages), owned, 4);
    Put(def, static_cast<std::size_t>(f.tdefFreePages), freeMap, 4);
    // Pads the header to its full length and leaves a zeroed count record for each index, as fits
    // a table without rows.
    def.resize(static_cast<std::size_t>(f.tdefIndexCounts) +
                   t.indexes.size() * static_cast<std::size_t>(f.realIndexCountSize),
               0);
    def.insert(def.end(), columns.begin(), columns.end());
    for (const MadeColumn& c : t.columns)
        AppendName(def, h, c.name);
    for (std::size_t i = 0; i < t.indexes.size(); ++i) {
        const MadeIndex& ix = t.indexes[i];
        Bytes8 block(static_cast<std::size_t>(f.realIndexBlockSize), 0);
        if (f.unicode())
            Put(block, 0, unknown, 4);
        std::size_t at = static_cast<std::size_t>(f.realIndexLeadSkip);
        // A real index block has ten column slots of three bytes, number and direction, and unused
        // ones hold 0xFFFF. ГородИмя fills two: column 3 with 0x01 for ascending, then column 2
        // with 0x02 for descending. The loop leaves `at` just behind the tenth slot, where the map
        // pointer and root page go.
        for (std::size_t slot = 0; slot < 10; ++slot, at += 3) {
            if (slot < ix.columns.size()) {
                Put(block, at, ColumnIndex(t, ix.columns[slot].first), 2);
                Put(block, at + 2, ix.columns[slot].second ? 0x02 : 0x01, 1);
            } else {
                Put(block, at, 0xFFFF, 2);
            }
        }
        Put(block, at, indexMaps[i], 4);
        Put(block, at + 4, roots[i], 4);
        // A primary key is unique and required even when the caller sets neither, so its flags are
        // 0x09; ПоШифру, merely unique, gets 0x01.
        std::uint8_t flags = 0;
        if (ix.unique || ix.primary)
            flags |= 0x01;
        if (ix.ignoreNulls)
            flags |= 0x02;
        if (ix.required || ix.primary)
            flags |= 0x08;
        Put(block, at + 8 + static_cast<std::size_t>(f.realIndexFlagsSkip), flags, 1);
        def.insert(def.end(), block.begin(), block.end());
    }
    // Logical index i refers to real index i, and the names that follow the blocks keep this order
    // too.
    for (std::size_t i = 0; i < t.indexes.size(); ++i) {
        Bytes8 block(static_cast<std::size_t>(f.logicalIndexBlockSize), 0);
        const std::size_t at = static_cast<std::size_t>(f.logicalIndexLeadSkip);
        if (f.unicode())
            Put(block, 0, unknown, 4);
        Put(block, at, i, 4);
        Put(block, at + 4, i, 4);
        Put(block, at + 9, 0xFFFFFFFFu, 4);
        Put(block, at + 17, 0x04, 1);
        Put(block, at + 18, 0x04, 1);
        Put(block, at + 19, t.indexes[i].primary ? 1 : 0, 1);
        def.insert(def.end(), block.begin(), block.end());
    }
    for (const MadeIndex& ix : t.indexes)
        AppendName(def, h, ix.name);
    for (const auto& [column, pair] : longValueMaps) {
        Append(def, column, 2);
        Append(def, pair.first, 4);
        Append(def, pair.second, 4);
    }
    // The mark ends the list of long value maps and is needed even when the list is empty.
    Append(def, 0xFFFF, 2);
    if (def.size() > static_cast<std::size_t>(f.pageSize))
        throw std::runtime_error("the definition does not fit one page");
    // The size can be filled in only now that every part has been appended.
    Put(def, 8, def.size(), 4);
    if (f.unicode())
        Put(def, 2, static_cast<std::uint64_t>(f.pageSize) - def.size() - 8, 2);
    std::memcpy(file.Modify(tdefPage)->bytes.data(), def.data(), def.size());

    // The catalog row, written as any row is, keeping the catalog's indexes.
    TableDef catalogDef = ReadTableDef(file, Catalog::kCatalogPage);
    RowDecoder decoder(file, catalogDef);
    // Catalog columns that are not named below stay Null.
    store::Row row(catalogDef.columns.size(), COleVariant::Null());
    std::int32_t parent = 0;
    COleVariant owner = COleVariant::Null();
    {
        Catalog catalog(file);
        // The catalog's entry for itself supplies the parent and the owner, so the new table sits
        // beside it under the same owner.
        const CatalogEntry* any = catalog.Find("MSysObjects");
        if (!any)
            throw std::runtime_error("the catalog does not list itself");
        store::Row known;
        decoder.Decode(ReadRow(file, any->row, Catalog::kCatalogPage)->bytes, known);
        for (std::size_t i = 0; i < catalogDef.columns.size(); ++i) {
            if (catalogDef.columns[i].name == "ParentId")
                parent = known[i].lVal;
            if (catalogDef.columns[i].name == "Owner")
                owner = known[i];
        }
    }
    const Bytes8 props = Properties(h, t);
    for (std::size_t i = 0; i < catalogDef.columns.size(); ++i) {
        const CString& n = catalogDef.columns[i].name;
        // The Id is the page of the definition, which ties the catalog entry to the table.
        if (n == "Id")
            row[i] = COleVariant::I4(static_cast<std::int32_t>(tdefPage));
        else if (n == "ParentId")
            row[i] = COleVariant::I4(parent);
        else if (n == "Name")
            row[i] = COleVariant::Text(cp1251::FromUtf8(t.name));
        else if (n == "Type")
            row[i] = COleVariant::I2(1);
        else if (n == "DateCreate" || n == "DateUpdate")
            row[i] = COleVariant::Date(45000.5);
        else if (n == "Owner")
            row[i] = owner;
        else if (n == "Flags")
            row[i] = COleVariant::I4(0);
        else if (n == "LvProp")
            row[i] = COleVariant::Bytes(props);
    }
    TableWriter writer(file, allocator, catalogDef, decoder, "MSysObjects", IndexRulesOf(catalogDef));
    writer.Insert(row);
    writer.Sync();
    file.Commit();
}

// Edits page 0 through a plain stream, outside PageFile, so it should run while nothing has the
// database open.
void SetCodePage(const std::string& path, int codePage) {
    std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<std::uint8_t> page(4096, 0);
    io.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page.size()));
    // The version byte is read before the mask is applied and decides which layout the mask and
    // offsets follow.
    const Format f = page[0x14] == 0 ? Format::Jet3() : Format::Jet4();
    // Applying the mask a second time restores it, so the same call uncovers the header here and
    // covers it again below.
    ApplyHeaderMask(page.data(), f);
    // Low byte first: 1251 is 0x04E3, stored as E3 04.
    page[static_cast<std::size_t>(f.codePageOffset)] = static_cast<std::uint8_t>(codePage);
    page[static_cast<std::size_t>(f.codePageOffset) + 1] = static_cast<std::uint8_t>(codePage >> 8);
    ApplyHeaderMask(page.data(), f);
    io.seekp(0);
    // Writes back one page of the detected format, which for Jet 3 is less than the 4096 bytes
    // read.
    io.write(reinterpret_cast<const char*>(page.data()), f.pageSize);
}

std::string MakeJet3Clients(const std::string& folder, const std::string& name) {
    const fs::path root = fs::path(VELMARIN_SOURCE_ROOT) / ".." / "shared" / "fixtures" / "mdb";
    const fs::path source = root / "generated" / "cyrillic.mdb";
    const fs::path access97 = root / "jet3" / "queryTestV1997.mdb";
    if (!fs::exists(source) || !fs::exists(access97))
        return {};
    const std::string path = (fs::path(folder) / name).string();
    fs::copy_file(access97, path, fs::copy_options::overwrite_existing);
    // The copy takes over the fixture's permissions, and a read-only fixture would otherwise give
    // a file that cannot be changed.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    // Must come before MakeTable, which encodes names by the header's code page; Cyrillic names do
    // not fit 1252.
    SetCodePage(path, 1251);
    // Rows are copied below by position, so the columns here have to stand in the order of the
    // source table.
    MakeTable(path, {"Клиенты",
                     {{"КОД", kColLong, 0, false, true},
                      {"ШИФР", kColText, 12, false, false, true, false},
                      {"ИМЯ", kColText, 50, false, false, false, false},
                      {"ГОРОД", kColText, 30},
                      {"СУММА", kColCurrency},
                      {"ДАТА", kColDate},
                      {"ФЛАГ", kColBoolean},
                      {"ВЕС", kColDouble},
                      {"КОЛ", kColInteger, 0, false, false, false, true, ">=0",
                       "Количество не может быть отрицательным"},
                      {"Б", kColByte},
                      {"ДОЛЯ", kColSingle},
                      {"ДЕС", kColCurrency},
                      {"ПРИМ", kColMemo},
                      {"ФОТО", kColOle}},
                     {{"PrimaryKey", {{"КОД", false}}, true},
                      {"ПоШифру", {{"ШИФР", false}}, false, true},
                      {"ПоИмени", {{"ИМЯ", false}}},
                      {"ГородИмя", {{"ГОРОД", false}, {"ИМЯ", true}}}}});
    MakeTable(path, {"Товары",
                     {{"АРТИКУЛ", kColText, 20},
                      {"СКЛАД", kColLong},
                      {"НАЗВАНИЕ", kColText, 100},
                      {"ЦЕНА", kColCurrency},
                      {"КЛЮЧ", kColGuid}},
                     {{"PrimaryKey", {{"АРТИКУЛ", false}, {"СКЛАД", false}}, true}}});
    // The records, in the order of the source's pages.
    auto from = Open(cp1251::FromUtf8(source.string()), true);
    auto to = Open(cp1251::FromUtf8(path), false);
    for (const char* tableName : {"Клиенты", "Товары"}) {
        auto in = from->OpenTable(cp1251::Rus(tableName), false);
        auto out = to->OpenTable(cp1251::Rus(tableName), true);
        auto cursor = in->Scan(-1);
        store::RowId id;
        store::Row values;
        while (cursor->Next(id, values)) {
            // Decimals are turned into currency, an integer count of ten-thousandths; other values
            // pass unchanged.
            for (auto& v : values)
                if (v.vt == VT_DECIMAL) {
                    // Currency keeps four decimals, as ДЕС has them.
                    DECIMAL d = v.decVal;
                    std::int64_t m = static_cast<std::int64_t>(d.lo64);
                    // Brings the scale to four: 12.5 is 125 with scale 1 and becomes 125000. Extra
                    // decimals are cut off, not rounded: 1.234567 becomes 12345.
                    for (int s = d.scale; s < 4; ++s)
                        m *= 10;
                    for (int s = d.scale; s > 4; --s)
                        m /= 10;
                    v = COleVariant::Currency(d.negative ? -m : m);
                }
            out->Insert(values);
        }
    }
    // One commit covers the records of both tables.
    to->Commit();
    return path;
}

} // namespace jettest
