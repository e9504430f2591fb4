#pragma once
// Adding and changing the rows of one Jet 3 or Jet 4 table: every check first (value
// forms, row size, Null in a primary key or required index, duplicates in
// unique indexes), then the writes: long values, the row on a data page
// with room (a new page from the allocator when none has), the table's
// usage maps, every index, and the definition's row count, autonumber and
// index entry counts.
//
// A changed row keeps its address. One that grows takes room on its page
// when the page has it; else it moves to another page, and its original
// slot shrinks to a pointer to it (flagged 0x4000) while its data is
// flagged 0x8000, so that no index entry has to follow it and scans see it
// once. A moved row that grows again goes back to its own page when that
// has room. What a row leaves behind when it shrinks or moves, and the
// rows of the long values a change replaces, are deleted (0xC000) with
// their room given back to their pages, and new rows and long values go
// first into the table's pages with room (PagesWithRoom).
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

    // For a copy of the table into a file whose pages were freed: every
    // index empty on its root, no rows counted, and rows and long values
    // placed on pages one after the other. The table's usage maps must be
    // empty already.
    void StartCopy();
    // Adds a stored row as it is, to no index: `data` and `present` as
    // RawAll gives them, but a long value's data in place of its field. The
    // counters (autonumber included) stay as the definition has them.
    RowPointer InsertCopy(const std::vector<Bytes>& data, const std::vector<bool>& present);
    // Adds an entry, taken as it is, to a physical index of a copy; entries
    // come in their order.
    void InsertCopyEntry(std::size_t realIndex, const KeyBytes& key, RowPointer row);
    // A row just read: a change of that row that follows before any other
    // write, given the values then decoded, takes them for its old values
    // instead of decoding the row again, once its stored bytes compare
    // equal to these; and takes where each column lies in them from
    // `spans`, which it takes over (giving back its own buffer).
    void RememberRead(RowPointer at, Bytes stored, std::vector<RowDecoder::ColumnSpan>& spans);

    // Puts parsed index pages and the definition's counters into the page
    // file, so that readers of the pages see every change.
    void Sync();
    // Puts the index changes still queued into the parsed index pages,
    // whose changed pages PendingPages then counts as they are.
    void Settle();
    // Changed pages held beyond the page file (parsed index pages), and the
    // pages the index changes still queued are expected to change.
    std::size_t PendingPages() const;
    // An index's queued changes failed half way in: nothing more of this
    // session may be written.
    bool Failed() const;
    // After the page file dropped its changes: forget what was built on them.
    void Reset(const TableDef& committed);

private:
    using Texts = std::vector<std::optional<std::u16string>>;
    // Indexes marked in `leave` are not encoded and count as skipped.
    void KeysOf(const Row& values, const Texts* texts, std::vector<KeyBytes>& keys, std::vector<bool>& skip,
                const std::vector<bool>* leave);
    void CheckKeys(const Row& values, const std::vector<KeyBytes>& keys, const std::vector<bool>& skip,
                   const std::vector<KeyBytes>* old, const std::vector<bool>* oldSkip);
    bool StillMissed(std::size_t realIndex, const KeyBytes& key) const;
    RowPointer Place(const std::vector<std::uint8_t>& row, std::uint16_t flags);
    // Writes m_row into a slot that can take it.
    void WriteInto(RowPointer slot);
    void DeleteData(RowPointer at);

    PageFile& m_file;
    PageAllocator& m_allocator;
    TableDef& m_def;
    const RowDecoder& m_decoder;
    CString m_name;
    std::vector<IndexRule> m_rules;
    std::vector<std::unique_ptr<IndexWriter>> m_indexes;
    RowEncoder m_encoder;
    LongValueWriter m_longValues;
    PagesWithRoom m_rowPages;
    bool m_defDirty = false;
    int m_autoColumn = -1;
    std::vector<std::uint8_t> m_row;
    std::vector<KeyBytes> m_keys, m_oldKeys;
    std::vector<bool> m_skip, m_oldSkip;
    Row m_old, m_values;
    std::vector<std::uint8_t> m_readBytes;
    std::vector<RowDecoder::ColumnSpan> m_readSpans; // where each column lay
    RowPointer m_readAt;
    bool m_readKnown = false;
    std::vector<bool> m_indexSame;
    // A byte a column rather than a bit: set and asked for every column of
    // every changed row.
    std::vector<std::uint8_t> m_sameColumn, m_textNeeded, m_storedPresent, m_keptColumn;
    Texts m_oldTexts, m_newTexts;
    std::vector<std::size_t> m_textsHeld; // the columns of those that hold a text
    std::vector<Bytes> m_stored;
    std::vector<std::pair<std::size_t, RowPointer>> m_replaced; // column, long-value row
    // The columns' types and which hold long values, packed: every change
    // asks them of every column, and the definitions are large.
    std::vector<std::uint8_t> m_columnTypes, m_longValue;
    // The physical index and key of the last Find that found nothing, and
    // the index's count of changes then (StillMissed).
    static constexpr std::size_t kNoMiss = static_cast<std::size_t>(-1);
    std::size_t m_missedIndex = kNoMiss;
    std::uint64_t m_missedChanges = 0;
    KeyBytes m_missedKey;
};

} // namespace store::jet
