#pragma once
// Adding and changing the rows of one Jet 3 or Jet 4 table: every check first (value
// forms, row size, Null in a primary key or required index, duplicates in
// unique indexes), then the writes: long values, the row on a data page
// with room (a new page from the allocator when none has), the table's
// usage maps, every index, and the definition's row count, autonumber and
// index entry counts.
//
// A changed row that no longer fits where it is moves to another page; its
// original slot then holds a pointer to it (flagged 0x4000) and its data is
// flagged 0x8000, so that the row keeps its address, no index entry has to
// follow it and scans see it once. When it moves again, or a long value is
// replaced, what it leaves behind is flagged deleted (0xC000).
#include "IndexWriter.h"
#include "RowDecoder.h"
#include "RowEncoder.h"

namespace store::jet {

struct IndexRule {
    CString name;         // the logical index named in refusals
    bool unique = false;  // also set for the primary key
    bool noNulls = false; // primary key or required
    bool ignoreNulls = false;
    std::vector<std::size_t> columns; // positions in the definition's columns
};

// One rule per physical index of the definition, from its flags and the
// logical indexes over it (refusals name the logical index, the primary key
// first).
std::vector<IndexRule> IndexRulesOf(const TableDef& def);

class TableWriter {
public:
    TableWriter(PageFile& file, PageAllocator& allocator, TableDef& def, const RowDecoder& decoder,
                CString tableName, std::vector<IndexRule> rules);

    RowPointer Insert(const Row& values);
    // `asRead`, when given, is the row's values as they were decoded when
    // it was last read (see RememberRead).
    void Update(RowPointer at, const Row& values, const Row* asRead = nullptr);
    bool Find(std::size_t realIndex, const KeyBytes& key, RowPointer& found);
    // A row just read: a change of that row that follows before any other
    // write, given the values then decoded, takes them for its old values
    // instead of decoding the row again, once its stored bytes compare
    // equal to these.
    void RememberRead(RowPointer at, Bytes stored);

    // Puts parsed index pages and the definition's counters into the page
    // file, so that readers of the pages see every change.
    void Sync();
    // Changed pages held beyond the page file (parsed index pages).
    std::size_t PendingPages() const;
    // After the page file dropped its changes: forget what was built on them.
    void Reset(const TableDef& committed);

private:
    using Texts = std::vector<std::optional<std::u16string>>;
    // Indexes marked in `leave` are not encoded and count as skipped.
    void KeysOf(const Row& values, const Texts* texts, std::vector<KeyBytes>& keys, std::vector<bool>& skip,
                const std::vector<bool>* leave);
    void CheckKeys(const Row& values, const std::vector<KeyBytes>& keys, const std::vector<bool>& skip,
                   const std::vector<KeyBytes>* old, const std::vector<bool>* oldSkip);
    RowPointer Place(const std::vector<std::uint8_t>& row, std::uint16_t flags);
    void MarkDeleted(RowPointer at);
    void FindInsertPage();

    PageFile& m_file;
    PageAllocator& m_allocator;
    TableDef& m_def;
    const RowDecoder& m_decoder;
    CString m_name;
    std::vector<IndexRule> m_rules;
    std::vector<std::unique_ptr<IndexWriter>> m_indexes;
    RowEncoder m_encoder;
    LongValueWriter m_longValues;
    UsageMapWriter m_owned, m_free;
    PageNo m_insertPage = 0;
    bool m_insertPageKnown = false;
    bool m_defDirty = false;
    int m_autoColumn = -1;
    std::vector<std::uint8_t> m_row;
    std::vector<KeyBytes> m_keys, m_oldKeys;
    std::vector<bool> m_skip, m_oldSkip;
    Row m_old, m_values;
    std::vector<std::uint8_t> m_readBytes;
    RowPointer m_readAt;
    bool m_readKnown = false;
    std::vector<bool> m_sameColumn, m_indexSame, m_textNeeded;
    Texts m_oldTexts, m_newTexts;
    std::vector<Bytes> m_stored;
    std::vector<bool> m_storedPresent, m_textInIndex;
    std::vector<RowPointer> m_replaced;
};

} // namespace store::jet
