#include "TableWriter.h"

#include "DataPage.h"
#include "LongValue.h"
#include "PageRows.h"
#include "Text.h"
#include "platform/Cp1251.h"

#include <cassert>
#include <cstring>

namespace store::jet {

namespace {

// Row offset flags as Access writes them: 0x4000 alone marks the pointer
// left where a row stood before it moved, 0x8000 alone the moved data
// (which scans pass over), both a deleted row (PageRows).
constexpr std::uint16_t kMovedDataRow = 0x8000;
constexpr std::uint16_t kOverflowRow = 0x4000;
constexpr std::size_t kMinRowSize = 4; // room for a pointer if the row moves

// A column a change leaves as it was: equal values, or a stored number that
// is not one (NaN, never equal to itself) given back bit for bit, which
// the encoder would refuse to write again.
bool SameStored(const COleVariant& given, const COleVariant& stored) {
    if (given == stored)
        return true;
    if (given.vt != stored.vt)
        return false;
    if (given.vt == VT_R8 || given.vt == VT_DATE)
        return std::memcmp(&given.dblVal, &stored.dblVal, sizeof given.dblVal) == 0;
    if (given.vt == VT_R4)
        return std::memcmp(&given.fltVal, &stored.fltVal, sizeof given.fltVal) == 0;
    return false;
}

CString Quoted(const CString& s) {
    return "'" + s + "'";
}

} // namespace

std::vector<IndexRule> IndexRulesOf(const TableDef& def) {
    std::vector<IndexRule> rules(def.realIndexes.size());
    for (std::size_t r = 0; r < def.realIndexes.size(); ++r) {
        const RealIndex& ri = def.realIndexes[r];
        IndexRule& rule = rules[r];
        rule.unique = (ri.flags & 0x01) != 0;
        rule.noNulls = (ri.flags & 0x08) != 0;
        rule.ignoreNulls = (ri.flags & 0x02) != 0;
        for (const auto& ic : ri.columns)
            for (std::size_t c = 0; c < def.columns.size(); ++c)
                if (def.columns[c].number == ic.columnNumber)
                    rule.columns.push_back(c);
    }
    for (const auto& li : def.indexes) {
        IndexRule& rule = rules[li.realIndex];
        if (li.kind == 1) {
            rule.unique = rule.noNulls = true;
            rule.name = li.name;
        } else if (rule.name.empty()) {
            rule.name = li.name;
        }
    }
    return rules;
}

TableWriter::TableWriter(PageFile& file, PageAllocator& allocator, TableDef& def, const RowDecoder& decoder,
                         CString tableName, std::vector<IndexRule> rules)
    : m_file(file), m_allocator(allocator), m_def(def), m_decoder(decoder), m_name(std::move(tableName)),
      m_rules(std::move(rules)), m_encoder(file, def), m_longValues(file, allocator, def),
      m_rowPages(file, allocator, def.page, false, def.ownedPages, def.freePages) {
    for (std::size_t i = 0; i < def.realIndexes.size(); ++i) {
        m_indexes.push_back(std::make_unique<IndexWriter>(file, allocator, def, i));
        const std::size_t at = static_cast<std::size_t>(file.format().tdefIndexCounts) +
                               i * static_cast<std::size_t>(file.format().realIndexCountSize) + 4;
        m_indexes.back()->SetUniqueCount(file.Get(def.page)->View().U32(at));
        // Only a unique index is looked up while rows change (for their new
        // keys); the others may gather their changes.
        m_indexes.back()->SetDeferred(i < m_rules.size() && !m_rules[i].unique);
    }
    for (std::size_t i = 0; i < def.columns.size(); ++i)
        if (def.columns[i].IsAutoLong() && def.columns[i].type == kColLong)
            m_autoColumn = static_cast<int>(i);
    for (const ColumnDef& c : def.columns) {
        m_columnTypes.push_back(c.type);
        m_longValue.push_back(c.IsLongValue());
    }
}

void TableWriter::KeysOf(const Row& values, const Texts* texts, std::vector<KeyBytes>& keys,
                         std::vector<bool>& skip, const std::vector<bool>* leave) {
    keys.resize(m_def.realIndexes.size());
    skip.assign(m_def.realIndexes.size(), false);
    for (std::size_t i = 0; i < m_def.realIndexes.size(); ++i) {
        if (leave && (*leave)[i]) {
            skip[i] = true;
            continue;
        }
        const IndexRule& rule = m_rules[i];
        bool allNull = true;
        for (std::size_t c : rule.columns)
            if (!values[c].IsNull() && m_columnTypes[c] != kColBoolean)
                allNull = false;
        skip[i] = rule.ignoreNulls && allNull;
        if (!skip[i])
            EncodeRowKey(keys[i], m_file.header(), m_def, m_def.realIndexes[i], rule.columns, values, texts);
    }
}

void TableWriter::CheckKeys(const Row& values, const std::vector<KeyBytes>& keys,
                            const std::vector<bool>& skip, const std::vector<KeyBytes>* old,
                            const std::vector<bool>* oldSkip) {
    for (std::size_t i = 0; i < m_def.realIndexes.size(); ++i) {
        const IndexRule& rule = m_rules[i];
        if (skip[i])
            continue;
        if (old && !(*oldSkip)[i] && (*old)[i] == keys[i])
            continue; // unchanged: nothing to check or write
        bool allNull = true;
        for (std::size_t c : rule.columns) {
            const bool null = values[c].IsNull() && m_def.columns[c].type != kColBoolean;
            if (null && rule.noNulls)
                throw CDaoException(daoerr::kNullInIndex,
                                    cp1251::Rus("Индекс или ключевое поле ") + Quoted(rule.name) +
                                        cp1251::Rus(" таблицы ") + Quoted(m_name) +
                                        cp1251::Rus(" не может содержать значение Null (поле ") +
                                        Quoted(m_def.columns[c].name) + ").");
            allNull = allNull && null;
        }
        if (rule.unique && !allNull && !StillMissed(i, keys[i]) && m_indexes[i]->HasKey(keys[i]))
            throw CDaoException(daoerr::kDuplicateKey,
                                cp1251::Rus("Изменения не были успешными, так как они создают повторяющиеся "
                                            "значения в индексе ") +
                                    Quoted(rule.name) + cp1251::Rus(" таблицы ") + Quoted(m_name) + ".");
    }
}

RowPointer TableWriter::Place(const std::vector<std::uint8_t>& row, std::uint16_t flags) {
    auto page = m_rowPages.PageFor(row.size());
    const int number = PlaceRow(*page, m_file.format(), row.data(), row.size(), flags);
    if (number < 0)
        ThrowDamagedRus("запись не помещается на пустую страницу");
    return {page->number, static_cast<std::uint8_t>(number)};
}

void TableWriter::WriteInto(RowPointer slot) {
    const Format& f = m_file.format();
    auto page = m_file.Modify(slot.page);
    std::size_t size = 0;
    RowBytes(*page, f, slot.row, size);
    if (size != m_row.size() && !ResizeRow(*page, f, slot.row, m_row.size()))
        ThrowDamagedRus("строка не помещается на свое место на странице");
    std::uint8_t* at = RowBytes(*page, f, slot.row, size);
    std::memcpy(at, m_row.data(), m_row.size());
}

void TableWriter::DeleteData(RowPointer at) {
    auto page = m_file.Modify(at.page);
    DeleteRow(*page, m_file.format(), at.row);
    m_rowPages.Freed(at.page);
}

RowPointer TableWriter::Insert(const Row& given) {
    m_readKnown = false;
    // Checks. The values are read where they are; only a row that takes a
    // new counter value is copied first.
    const Row* numbered = &given;
    std::int64_t autoValue = -1;
    if (m_autoColumn >= 0 && given.size() == m_def.columns.size()) {
        const COleVariant& v = given[static_cast<std::size_t>(m_autoColumn)];
        if (v.IsNull() || v.IsEmpty()) {
            autoValue = static_cast<std::int64_t>(m_def.nextAutoNumber) + 1;
            if (autoValue > 0x7FFFFFFF)
                throw CDaoException(daoerr::kFieldTooSmall, cp1251::Rus("Счетчик таблицы ") + Quoted(m_name) +
                                                                cp1251::Rus(" исчерпан."));
            m_values = given;
            m_values[static_cast<std::size_t>(m_autoColumn)] =
                COleVariant::I4(static_cast<std::int32_t>(autoValue));
            numbered = &m_values;
        } else if (v.vt == VT_I4 && v.lVal > 0) {
            autoValue = v.lVal;
        }
    }
    const Row& values = m_encoder.Prepare(*numbered);
    m_encoder.Layout();
    KeysOf(values, nullptr, m_keys, m_skip, nullptr);
    CheckKeys(values, m_keys, m_skip, nullptr, nullptr);

    // Writes.
    m_encoder.Build(m_longValues, kMinRowSize, m_row);
    const RowPointer at = Place(m_row, 0);
    for (std::size_t i = 0; i < m_indexes.size(); ++i)
        if (!m_skip[i])
            m_indexes[i]->Insert(m_keys[i], at);
    ++m_def.rowCount;
    if (autoValue > static_cast<std::int64_t>(m_def.nextAutoNumber))
        m_def.nextAutoNumber = static_cast<std::uint32_t>(autoValue);
    m_defDirty = true;
    return at;
}

void TableWriter::StartCopy() {
    // The copy's entries come in their index's order already: holding them
    // back to sort them would gain nothing.
    for (auto& index : m_indexes) {
        index->Empty();
        index->SetUniqueCount(0);
        index->SetDeferred(false);
    }
    m_rowPages.FillInTurn();
    m_longValues.FillInTurn();
    m_def.rowCount = 0;
    m_defDirty = true;
}

RowPointer TableWriter::InsertCopy(const std::vector<Bytes>& data, const std::vector<bool>& present) {
    m_readKnown = false;
    m_encoder.PrepareCopy(data, present);
    m_encoder.Layout();
    m_encoder.Build(m_longValues, kMinRowSize, m_row);
    const RowPointer at = Place(m_row, 0);
    ++m_def.rowCount;
    m_defDirty = true;
    return at;
}

void TableWriter::InsertCopyEntry(std::size_t realIndex, const KeyBytes& key, RowPointer row) {
    m_indexes.at(realIndex)->Insert(key, row);
    m_defDirty = true;
}

void TableWriter::Update(RowPointer at, const Row& given, const Row* asRead) {
    const Format& f = m_file.format();
    PagePtr headPage = m_file.GetTyped(at.page, kPageData, "страницей данных");
    if (headPage->View().U32(f.dataTdefOffset) != m_def.page)
        ThrowDamagedRus("строка принадлежит другой таблице");
    RowSlot head = LocateRow(headPage, at.row, f);
    if (head.deleted)
        throw CDaoException(daoerr::kNoCurrentRecord, cp1251::Rus("Запись удалена."));
    std::optional<RowSlot> data = ReadRow(m_file, at, m_def.page);
    if (!data)
        throw CDaoException(daoerr::kNoCurrentRecord, cp1251::Rus("Запись удалена."));
    if (head.bytes.size() < kMinRowSize)
        throw CDaoException(daoerr::kNotSupported, cp1251::Rus("Запись таблицы ") + Quoted(m_name) +
                                                       cp1251::Rus(" слишком коротка для изменения."));
    // The same bytes as the read's: the columns lie where it found them.
    const Row* oldValues = &m_old;
    if (asRead && asRead->size() == m_def.columns.size() && m_readKnown && m_readAt.page == at.page &&
        m_readAt.row == at.row && m_readBytes.size() == data->bytes.size() &&
        std::memcmp(m_readBytes.data(), data->bytes.data(), m_readBytes.size()) == 0 &&
        m_readSpans.size() == m_def.columns.size())
        oldValues = asRead;
    else
        m_decoder.Decode(data->bytes, m_old, m_readSpans);
    const Row& old = *oldValues;
    m_readKnown = false;
    if (given.size() != m_def.columns.size())
        m_encoder.Prepare(given); // refuses the count of values
    // The values are read where they are; only a row without its counter
    // value is copied, to take the stored one.
    const Row* numbered = &given;
    if (m_autoColumn >= 0) {
        const std::size_t a = static_cast<std::size_t>(m_autoColumn);
        if (given[a].IsNull() || given[a].IsEmpty()) {
            m_values = given;
            m_values[a] = old[a];
            numbered = &m_values;
        }
    }
    // Most changes leave most columns alone: an index over none of the
    // changed ones keeps its entry as it is, and a row with nothing changed
    // is not written at all.
    // A column the change leaves alone that has bytes keeps them as they
    // are, unlooked at by the encoder. Found in the same pass as the
    // comparison: a change that reaches the store nearly always changes
    // something, and each pass over a wide row costs.
    using Span = RowDecoder::ColumnSpan;
    const std::size_t columns = m_def.columns.size();
    bool allSame = true;
    m_sameColumn.resize(columns);
    m_stored.resize(columns);
    m_storedPresent.resize(columns);
    m_keptColumn.resize(columns);
    // Either branch above leaves a span for every column: the as-read one
    // asks for it, the decoder gives it.
    assert(m_readSpans.size() == columns);
    for (std::size_t i = 0; i < columns; ++i) {
        const bool same = SameStored((*numbered)[i], old[i]);
        m_sameColumn[i] = same;
        allSame = allSame && same;
        const Span span = m_readSpans[i];
        m_storedPresent[i] = span.offset != Span::kNull;
        m_stored[i] =
            span.offset < Span::kNoBytes ? Bytes(data->bytes.data() + span.offset, span.size) : Bytes();
        m_keptColumn[i] = same && m_storedPresent[i] && m_columnTypes[i] != kColBoolean && !old[i].IsNull();
    }
    if (allSame)
        return;
    m_indexSame.assign(m_indexes.size(), true);
    for (std::size_t i = 0; i < m_indexes.size(); ++i)
        for (std::size_t c : m_rules[i].columns)
            if (!m_sameColumn[c])
                m_indexSame[i] = false;
    m_textNeeded.assign(m_def.columns.size(), 0);
    for (std::size_t i = 0; i < m_indexes.size(); ++i)
        if (!m_indexSame[i])
            for (std::size_t c : m_rules[i].columns)
                m_textNeeded[c] = 1;
    // Where the row's bytes are now: its own slot or the one it moved to.
    RowPointer dataAt = at;
    if (head.overflow)
        dataAt = RowPointer::FromLE(head.bytes.U32(0));
    const std::size_t slotSize = data->bytes.size();

    // Checks. Values the change leaves alone keep their stored bytes: a
    // text may hold characters Windows-1251 lacks, and a long value need
    // not be written again.
    const Row& values = m_encoder.Prepare(*numbered, &m_keptColumn, &m_stored);
    m_oldTexts.resize(m_def.columns.size());
    m_newTexts.resize(m_def.columns.size());
    // The values Prepare gave back are the ones compared above unless it
    // put some into their stored form.
    const bool formed = &values != numbered;
    const Header& h = m_file.header();
    // One pass over the columns for the texts a changed index needs (only
    // those are ever held, so only those are cleared, by the list of them
    // rather than by a look at every column), the values kept as
    // stored, and the rows of the long values the change replaces, found
    // while the old row's bytes are still what was read.
    m_replaced.clear();
    for (std::size_t i : m_textsHeld) {
        m_oldTexts[i].reset();
        m_newTexts[i].reset();
    }
    m_textsHeld.clear();
    for (std::size_t i = 0; i < columns; ++i) {
        if (m_longValue[i] && !m_sameColumn[i] && m_storedPresent[i]) {
            try {
                for (const RowPointer& row : LongValueRows(m_file, m_stored[i]))
                    m_replaced.emplace_back(i, row);
            } catch (const CDaoException&) {
                // A damaged old value is left as it is.
            }
        }
        const std::uint8_t type = m_columnTypes[i];
        if (type == kColBoolean || old[i].IsNull() || !m_storedPresent[i])
            continue;
        if (type == kColText && m_textNeeded[i]) {
            m_textsHeld.push_back(i); // first: a text is never held unlisted
            m_oldTexts[i] = DecodeText(m_stored[i], h.format.unicode(), h.codePage);
        }
        if (m_keptColumn[i]) {
            m_newTexts[i] = m_oldTexts[i];
        } else if (formed && values[i] == old[i]) {
            // A value that only its stored form makes the same.
            m_encoder.Keep(i, m_stored[i]);
            m_newTexts[i] = m_oldTexts[i];
        }
    }
    m_encoder.Layout();
    KeysOf(values, &m_newTexts, m_keys, m_skip, &m_indexSame);
    KeysOf(old, &m_oldTexts, m_oldKeys, m_oldSkip, &m_indexSame);
    CheckKeys(values, m_keys, m_skip, &m_oldKeys, &m_oldSkip);

    // Writes. The long values the change replaces give their rows back
    // first, deleted as Access deletes them so that no reader takes them for
    // a value still in use, and the new values may take that room.
    for (const auto& [column, row] : m_replaced)
        m_longValues.Free(m_def.columns[column], row);
    const std::size_t size = std::max(m_encoder.Size(), kMinRowSize);
    // On a page whose rows cannot slide the row keeps its slot's size,
    // padding filling it between the data and the trailer.
    const bool slides = RowsInOrder(*m_file.Get(dataAt.page), f);
    m_encoder.Build(m_longValues, size <= slotSize && !slides ? slotSize : size, m_row);
    if (m_row.size() <= slotSize) {
        const bool sameBytes = m_row.size() == data->bytes.size() &&
                               std::memcmp(m_row.data(), data->bytes.data(), m_row.size()) == 0;
        if (!sameBytes) {
            WriteInto(dataAt);
            if (m_row.size() < slotSize)
                m_rowPages.Freed(dataAt.page);
        }
    } else if (head.overflow && RowCanTake(*m_file.Get(at.page), f, at.row, m_row.size())) {
        // Back to its own page, which has room again.
        WriteInto(at);
        SetRowFlags(*m_file.Modify(at.page), f, at.row, 0);
        DeleteData(dataAt);
    } else if (RowCanTake(*m_file.Get(dataAt.page), f, dataAt.row, m_row.size())) {
        WriteInto(dataAt);
    } else {
        const RowPointer moved = Place(m_row, kMovedDataRow);
        // Data that had moved before is deleted where it was: only the new
        // place may be reached.
        if (head.overflow)
            DeleteData(dataAt);
        auto page = m_file.Modify(at.page);
        std::uint8_t pointer[kMinRowSize] = {};
        Put32(pointer, static_cast<std::uint32_t>(moved.Id()));
        if (ResizeRow(*page, f, at.row, kMinRowSize)) {
            std::size_t n = 0;
            std::memcpy(RowBytes(*page, f, at.row, n), pointer, kMinRowSize);
            m_rowPages.Freed(at.page);
        } else {
            std::size_t start = 0, end = 0;
            RowBounds(*page, at.row, f, start, end);
            std::memset(page->bytes.data() + start, 0, end - start);
            std::memcpy(page->bytes.data() + start, pointer, kMinRowSize);
        }
        SetRowFlags(*page, f, at.row, kOverflowRow);
    }
    for (std::size_t i = 0; i < m_indexes.size(); ++i) {
        if (m_indexSame[i])
            continue;
        const bool same = !m_skip[i] && !m_oldSkip[i] && m_keys[i] == m_oldKeys[i];
        if (same)
            continue;
        if (!m_oldSkip[i])
            m_indexes[i]->Remove(m_oldKeys[i], at);
        if (!m_skip[i])
            m_indexes[i]->Insert(m_keys[i], at);
    }
    m_defDirty = true;
}

void TableWriter::RememberRead(RowPointer at, Bytes stored, std::vector<RowDecoder::ColumnSpan>& spans) {
    m_readAt = at;
    m_readBytes.assign(stored.data(), stored.data() + stored.size());
    // Every row a seek finds is read, and most are not changed after: the
    // spans are taken over, not copied.
    m_readSpans.swap(spans);
    m_readKnown = true;
}

bool TableWriter::Find(std::size_t realIndex, const KeyBytes& key, RowPointer& found) {
    m_missedIndex = kNoMiss;
    if (m_indexes.at(realIndex)->Find(key, found))
        return true;
    m_missedKey.assign(key.begin(), key.end());
    m_missedIndex = realIndex;
    m_missedChanges = m_indexes[realIndex]->Changes();
    return false;
}

// A key the last Find missed in this index, with no change of the index
// since, is not there: an import seeks each record by its key before it
// adds it, and need not ask the index again.
bool TableWriter::StillMissed(std::size_t realIndex, const KeyBytes& key) const {
    return realIndex == m_missedIndex && m_indexes[realIndex]->Changes() == m_missedChanges &&
           key == m_missedKey;
}

void TableWriter::Sync() {
    for (auto& index : m_indexes)
        index->Flush();
    if (!m_defDirty)
        return;
    const Format& f = m_file.format();
    auto page = m_file.Modify(m_def.page);
    std::uint8_t* p = page->bytes.data();
    Put32(p + f.tdefRowCount, m_def.rowCount);
    Put32(p + f.tdefAutoNumber, m_def.nextAutoNumber);
    for (std::size_t i = 0; i < m_indexes.size(); ++i) {
        const std::size_t at = static_cast<std::size_t>(f.tdefIndexCounts) +
                               i * static_cast<std::size_t>(f.realIndexCountSize) + 4;
        Put32(p + at, m_indexes[i]->UniqueCount());
    }
    m_defDirty = false;
}

void TableWriter::Settle() {
    for (auto& index : m_indexes)
        index->ApplyQueued();
}

bool TableWriter::Failed() const {
    for (const auto& index : m_indexes)
        if (index->Failed())
            return true;
    return false;
}

std::size_t TableWriter::PendingPages() const {
    std::size_t n = 0;
    for (const auto& index : m_indexes)
        n += index->DirtyCount();
    return n;
}

void TableWriter::Reset(const TableDef& committed) {
    // Every index forgets first: a failure to read the counters back must
    // not leave one with changes that were dropped.
    for (auto& index : m_indexes)
        index->Reset();
    for (std::size_t i = 0; i < m_indexes.size(); ++i) {
        const std::size_t at = static_cast<std::size_t>(m_file.format().tdefIndexCounts) +
                               i * static_cast<std::size_t>(m_file.format().realIndexCountSize) + 4;
        m_indexes[i]->SetUniqueCount(m_file.Get(m_def.page)->View().U32(at));
    }
    m_def.rowCount = committed.rowCount;
    m_def.nextAutoNumber = committed.nextAutoNumber;
    m_rowPages.Reset();
    m_longValues.Reset();
    m_readKnown = false;
    m_defDirty = false;
}

} // namespace store::jet
