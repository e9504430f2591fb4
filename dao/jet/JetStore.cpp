#include "JetStore.h"

#include "Catalog.h"
#include "DataPage.h"
#include "IndexOrderRows.h"
#include "IndexPages.h"
#include "KeyEncoder.h"
#include "LockFile.h"
#include "PagesInUse.h"
#include "Properties.h"
#include "ShadowPages.h"
#include "TableWriter.h"
#include "Text.h"
#include "platform/Cp1251.h"

#include <chrono>
#include <map>

namespace store::jet {

namespace {

short DaoType(std::uint8_t t) {
    switch (t) {
    case kColBoolean:
        return dbBoolean;
    case kColByte:
        return dbByte;
    case kColInteger:
        return dbInteger;
    case kColLong:
        return dbLong;
    case kColCurrency:
        return dbCurrency;
    case kColSingle:
        return dbSingle;
    case kColDouble:
        return dbDouble;
    case kColDate:
        return dbDate;
    case kColBinary:
        return dbBinary;
    case kColText:
        return dbText;
    case kColOle:
        return dbLongBinary;
    case kColMemo:
        return dbMemo;
    case kColGuid:
        return dbGUID;
    case kColNumeric:
        return dbDecimal;
    default:
        return dbLongBinary;
    }
}

long DaoSize(const ColumnDef& c, const Format& f) {
    switch (c.type) {
    case kColBoolean:
    case kColByte:
        return 1;
    case kColInteger:
        return 2;
    case kColLong:
    case kColSingle:
        return 4;
    case kColCurrency:
    case kColDouble:
    case kColDate:
        return 8;
    case kColGuid:
    case kColNumeric:
        return 16;
    case kColText:
        return f.unicode() ? c.length / 2 : c.length;
    case kColBinary:
        return c.length;
    default:
        return 0;
    }
}

CString Quoted(const CString& s) {
    return "'" + s + "'";
}

[[noreturn]] void NotUpdatable(const CString& table, const CString& why) {
    throw CDaoException(daoerr::kNotUpdatable, cp1251::Rus("Запись в таблицу ") + Quoted(table) +
                                                   cp1251::Rus(" невозможна: ") + why + ".");
}

// What a table's cursors share with it; cursors keep it alive, so one
// that outlives its Table stays valid. One state per table and database,
// so that every Table opened on it sees the same counters.
struct TableState {
    TableState(std::shared_ptr<PageFile> f, PageNo page)
        : file(std::move(f)), def(ReadTableDef(*file, page)), committed(def), decoder(*file, def) {}
    std::shared_ptr<PageFile> file;
    TableDef def;
    TableDef committed; // the counters as of the last Commit
    RowDecoder decoder;
    std::unique_ptr<TableWriter> writer;

    // Readers of pages first get the writer's pending index pages.
    void SyncForReading() {
        if (writer && writer->PendingPages() > 0)
            writer->Sync();
    }
};
using StatePtr = std::shared_ptr<TableState>;

// The writing side of one open database: the allocator, every table that
// was written, and the grouping of changes into commits.
struct Session {
    explicit Session(std::shared_ptr<PageFile> f) : file(std::move(f)) {
        if (file->readOnly())
            return;
        allocator = std::make_unique<PageAllocator>(*file);
        // Before a page the global map calls free is reused, the tables'
        // own maps must agree; a file whose maps cannot be read reuses none.
        allocator->GuardWith(
            [file = file.get(), inUse = std::optional<std::vector<bool>>()](PageNo page) mutable {
                if (!inUse) {
                    try {
                        inUse = PagesInUse(*file);
                    } catch (const CDaoException&) {
                        inUse.emplace();
                    }
                }
                return inUse->empty() || page >= inUse->size() || (*inUse)[page];
            });
    }
    std::shared_ptr<PageFile> file;
    std::unique_ptr<PageAllocator> allocator;
    std::map<PageNo, StatePtr> states;
    // After a failure that cost changes, nothing more is written.
    bool broken = false;
    // Broken, or about to be: a read (a seek, a scan) that put an index's
    // queued changes in and failed half way leaves the session unable to
    // write, though only its next write or commit finds out.
    bool Stopped() const {
        if (broken)
            return true;
        for (const auto& [page, state] : states)
            if (state->writer && state->writer->Failed())
                return true;
        return false;
    }
    std::uint64_t accepted = 0, durable = 0;
    // The commit in the background: the writes it makes durable, and the
    // tables' counters as it stores them.
    std::uint64_t flightAccepted = 0;
    std::vector<std::pair<StatePtr, TableDef>> flightDefs;
    std::chrono::steady_clock::time_point lastCommit = std::chrono::steady_clock::now();

    void SyncAll() {
        for (auto& [page, state] : states)
            if (state->writer)
                state->writer->Sync();
    }
    // Makes every write durable, waiting for the disk.
    void Commit() {
        // A broken session dropped its changes when it broke; there is
        // nothing to make durable, and the file must not be touched.
        if (broken)
            return;
        Land();
        const std::uint64_t before = file->commits();
        try {
            SyncAll();
            file->Commit();
        } catch (...) {
            broken = true;
            if (file->commits() != before) {
                // It took effect before the failure.
                MarkCommitted();
            } else {
                Abandon();
            }
            throw;
        }
        MarkCommitted();
    }
    void MarkCommitted() {
        for (auto& [page, state] : states)
            state->committed = state->def;
        durable = accepted;
        lastCommit = std::chrono::steady_clock::now();
    }
    // A commit of our own, at a record boundary: the waits for the disk go
    // on in the background (PageFile::CommitInBackground) while the next
    // records are worked on. What it makes durable counts once it has
    // landed.
    void CommitGrouped() {
        Land();
        try {
            SyncAll();
            flightAccepted = accepted;
            flightDefs.clear();
            for (auto& [page, state] : states)
                flightDefs.emplace_back(state, state->def);
            file->CommitInBackground();
        } catch (...) {
            // Refused before anything was handed over, or the commit before
            // failed: either way nothing since it is kept.
            flightDefs.clear();
            broken = true;
            Abandon();
            throw;
        }
        lastCommit = std::chrono::steady_clock::now();
        if (!file->inFlight())
            MarkFlightCommitted(); // nothing was left to write
    }
    // Takes in the commit in the background, if there is one: a failure
    // breaks the session and drops everything since the last commit that
    // ended whole, and is thrown.
    void Land() {
        if (const std::exception_ptr failure = TakeInFlight()) {
            Abandon();
            std::rethrow_exception(failure);
        }
    }
    // The same, giving the failure back (the session is broken then)
    // instead of dropping anything.
    std::exception_ptr TakeInFlight() noexcept {
        if (!file->inFlight())
            return nullptr;
        const std::uint64_t before = file->commits();
        std::exception_ptr failure;
        try {
            file->Land();
        } catch (...) {
            broken = true;
            failure = std::current_exception();
        }
        // One that failed may have taken effect first.
        if (file->commits() != before)
            MarkFlightCommitted();
        flightDefs.clear();
        return failure;
    }
    void MarkFlightCommitted() {
        for (auto& [state, def] : flightDefs)
            state->committed = std::move(def);
        flightDefs.clear();
        durable = flightAccepted;
    }
    // A failure in the middle of writing a record: what was written since
    // the last Commit is dropped, so the file keeps its last whole state.
    void Abandon() {
        // A commit in the background ends first; what it made durable stays
        // so, and its failure only adds to this one.
        static_cast<void>(TakeInFlight());
        file->Discard();
        if (allocator)
            allocator->Reset();
        for (auto& [page, state] : states) {
            state->def.rowCount = state->committed.rowCount;
            state->def.nextAutoNumber = state->committed.nextAutoNumber;
            // A writer's reset reads the committed definition; a file that a
            // failed commit left torn refuses that, and the session is broken
            // then anyway: what it keeps in memory is never written.
            try {
                if (state->writer)
                    state->writer->Reset(state->committed);
            } catch (...) {
            }
        }
    }
    // Changes are made durable at a record boundary once about a second of
    // work has gathered (what a killed run may lose), and in groups of at
    // most kGroupPages / 2 pages: one such group is written in the
    // background while the next gathers, and the two together hold no
    // more than kGroupPages, which bounds memory. A commit in the
    // background that failed is found at the next record boundary.
    void AfterRecord() {
        ++accepted;
        if (file->tailDone())
            Land();
        // What the commit in flight has written it need not hold any more.
        static_cast<void>(file->pagesInFlight());
        std::size_t pending = Pending();
        if (pending >= kGroupPages / 2)
            pending = SettleQueues();
        if (pending >= kGroupPages / 2 || std::chrono::steady_clock::now() - lastCommit >= CommitInterval())
            CommitGrouped();
    }
    std::size_t Pending() const {
        std::size_t pending = file->dirtyPages();
        for (const auto& [page, state] : states)
            if (state->writer)
                pending += state->writer->PendingPages();
        return pending;
    }
    // Queued index changes count as the pages they are expected to change:
    // before that estimate makes a commit, they go into their pages, and
    // the pages really changed decide.
    std::size_t SettleQueues() {
        try {
            for (auto& [page, state] : states)
                if (state->writer)
                    state->writer->Settle();
        } catch (...) {
            Abandon();
            broken = true;
            throw;
        }
        return Pending();
    }
    // Pages changed by rows spread over an index's leaves are written into
    // the page file as they pile up (IndexWriter), so a group costs about
    // its size in memory: 16 MB at most for Jet 4's pages, besides the
    // parsed pages each index keeps (bounded per index).
    static constexpr std::size_t kGroupPages = 4096;
};
using SessionPtr = std::shared_ptr<Session>;

// One consistent view of the database: a reader's snapshot of the writer's
// last commit (PageFile.h), or our own state while we are the writer.
// Tables keep the view they were opened on, so a snapshot lasts as long as
// the tables read from it.
struct View {
    View(const CString& path, bool readOnly)
        : file(std::make_shared<PageFile>(path, readOnly, CachePagesSetting())), catalog(*file),
          session(std::make_shared<Session>(file)) {}
    std::shared_ptr<PageFile> file;
    Catalog catalog;
    SessionPtr session;

    // Nothing written that is not yet durable.
    bool Settled() const { return session->Pending() == 0 && !file->inFlight(); }
};
using ViewPtr = std::shared_ptr<View>;

// Natural order: the table's owned pages in ascending order, rows in the
// order of each page's offset table.
class NaturalCursor : public Cursor {
public:
    explicit NaturalCursor(StatePtr state)
        : m_state(std::move(state)), m_file(m_state->file), m_decoder(m_state->decoder),
          m_rows(*m_file, m_state->def) {}

    bool Next(RowId& id, Row& values) override {
        RowPointer at;
        if (!m_rows.Next(at, m_data))
            return false;
        m_decoder.Decode(m_data->bytes, values);
        id = at.Id();
        return true;
    }

private:
    StatePtr m_state;
    std::shared_ptr<PageFile> m_file;
    const RowDecoder& m_decoder;
    NaturalRows m_rows;
    std::optional<RowSlot> m_data;
};

// In an index's order. A snapshot reads the rows a window at a time, or a
// large table's through an external sort (IndexOrderRows.h); the writer's
// own file, whose pages its writes may change between two rows, reads each
// row at its turn.
class IndexCursor : public Cursor {
public:
    IndexCursor(StatePtr state, PageNo root, CString indexName)
        : m_state(std::move(state)), m_file(m_state->file), m_def(m_state->def), m_decoder(m_state->decoder),
          m_indexName(std::move(indexName)) {
        if (m_file->readOnly())
            m_windows.emplace(*m_file, root, m_def.page);
        else
            m_walker.emplace(*m_file, root, false);
    }

    bool Next(RowId& id, Row& values) override {
        RowPointer row;
        if (m_windows) {
            std::optional<Bytes> data;
            if (!m_windows->Next(row, data))
                return false;
            if (!data)
                DeletedRow();
            m_decoder.Decode(*data, values);
            id = row.Id();
            return true;
        }
        m_state->SyncForReading();
        if (!m_walker->NextRow(row))
            return false;
        std::optional<RowSlot> data = ReadRow(*m_file, row, m_def.page);
        if (!data)
            DeletedRow();
        m_decoder.Decode(data->bytes, values);
        id = row.Id();
        return true;
    }

private:
    [[noreturn]] void DeletedRow() const {
        ThrowDamaged(cp1251::Rus("индекс ") + Quoted(m_indexName) +
                     cp1251::Rus(" ссылается на удаленную строку"));
    }

    StatePtr m_state;
    std::shared_ptr<PageFile> m_file;
    const TableDef& m_def;
    const RowDecoder& m_decoder;
    std::optional<IndexWalker> m_walker;
    std::optional<IndexOrderRows> m_windows;
    CString m_indexName;
};

class JetTable : public Table {
public:
    JetTable(ViewPtr view, StatePtr state, const CatalogEntry& entry, bool forWrite)
        : m_view(std::move(view)), m_session(m_view->session), m_state(std::move(state)),
          m_file(m_state->file), m_name(entry.name), m_def(m_state->def), m_decoder(m_state->decoder),
          m_writable(forWrite) {
        const ObjectProperties props =
            ParseProperties(m_view->catalog.PropertyBlob(entry), m_file->header(), entry.unicodeName);
        m_validationRule = props.table.Text("ValidationRule");
        m_validationText = props.table.Text("ValidationText");
        const Format& f = m_file->format();
        for (const auto& c : m_def.columns) {
            CDaoFieldInfo fi;
            fi.m_strName = c.name;
            fi.m_nType = DaoType(c.type);
            fi.m_lSize = DaoSize(c, f);
            if (c.type == kColNumeric) {
                fi.m_nPrecision = c.precision;
                fi.m_nScale = c.scale;
            }
            fi.m_lAttributes = c.IsFixed() ? dbFixedField : dbVariableField;
            if (c.IsAutoLong() || c.IsAutoGuid())
                fi.m_lAttributes |= dbAutoIncrField;
            auto it = props.columns.find(FoldCase(c.unicodeName));
            if (it != props.columns.end()) {
                const PropertySet& p = it->second;
                fi.m_bRequired = p.Flag("Required");
                fi.m_bAllowZeroLength = p.Flag("AllowZeroLength");
                fi.m_strValidationRule = p.Text("ValidationRule");
                fi.m_strValidationText = p.Text("ValidationText");
                fi.m_strDefaultValue = p.Text("DefaultValue");
            }
            m_fields.push_back(std::move(fi));
        }
        for (const auto& li : m_def.indexes) {
            const RealIndex& ri = m_def.realIndexes[li.realIndex];
            CDaoIndexInfo ii;
            ii.m_strName = li.name;
            for (const auto& ic : ri.columns)
                ii.m_pFieldInfos.push_back({m_def.ColumnByNumber(ic.columnNumber)->name, !ic.ascending});
            ii.m_nFields = static_cast<short>(ii.m_pFieldInfos.size());
            ii.m_bPrimary = li.kind == 1;
            ii.m_bForeign = li.kind == 2;
            ii.m_bUnique = (ri.flags & 0x01) != 0 || ii.m_bPrimary;
            ii.m_bIgnoreNulls = (ri.flags & 0x02) != 0;
            ii.m_bRequired = (ri.flags & 0x08) != 0 || ii.m_bPrimary;
            m_indexes.push_back(std::move(ii));
        }
        if (forWrite && !m_state->writer)
            m_state->writer = std::make_unique<TableWriter>(*m_file, *m_session->allocator, m_state->def,
                                                            m_state->decoder, m_name, IndexRulesOf(m_def));
    }

    const CString& Name() const override { return m_name; }
    const std::vector<CDaoFieldInfo>& Fields() const override { return m_fields; }
    const std::vector<CDaoIndexInfo>& Indexes() const override { return m_indexes; }
    CString ValidationRule() const override { return m_validationRule; }
    CString ValidationText() const override { return m_validationText; }
    long RowCount() override { return static_cast<long>(m_def.rowCount); }

    std::unique_ptr<Cursor> Scan(int index) override {
        if (index < 0)
            return std::make_unique<NaturalCursor>(m_state);
        const RealIndex& ri = RealOf(index);
        m_state->SyncForReading();
        return std::make_unique<IndexCursor>(m_state, ri.root, m_indexes[index].m_strName);
    }

    void Read(RowId id, Row& values) override {
        std::optional<RowSlot> data = ReadRow(*m_file, RowPointer::FromId(id), m_def.page);
        if (!data)
            throw CDaoException(daoerr::kNoCurrentRecord, cp1251::Rus("Нет текущей записи."));
        if (!m_state->writer) {
            m_decoder.Decode(data->bytes, values);
            return;
        }
        // A change of the row that follows takes the stored bytes of its
        // columns from this decoding instead of locating them again.
        m_decoder.Decode(data->bytes, values, m_spans);
        m_state->writer->RememberRead(RowPointer::FromId(id), data->bytes, m_spans);
    }

    bool Seek(int index, const Row& key, RowId& found) override {
        const RealIndex& ri = RealOf(index);
        if (key.size() != ri.columns.size())
            throw CDaoException(daoerr::kInvalidOperation,
                                cp1251::Rus("Число значений ключа не совпадает с числом полей индекса ") +
                                    Quoted(m_indexes[index].m_strName) + ".");
        bool impossible = false;
        // An import seeks once for every record: the key's room is kept.
        KeyBytes& bytes = m_seekKey;
        EncodeIndexKey(bytes, m_file->header(), m_def, ri, key, &impossible);
        if (impossible)
            return false;
        RowPointer at;
        if (m_state->writer) {
            if (!m_state->writer->Find(m_def.indexes[index].realIndex, bytes, at))
                return false;
        } else if (!IndexFind(*m_file, ri.root, bytes, at)) {
            return false;
        }
        found = at.Id();
        return true;
    }

    RowId Insert(const Row& values) override {
        TableWriter& w = Writer();
        RowPointer at;
        Write([&] { at = w.Insert(values); });
        return at.Id();
    }
    void Update(RowId id, const Row& values) override {
        TableWriter& w = Writer();
        Write([&] { w.Update(RowPointer::FromId(id), values); });
    }
    void UpdateAsRead(RowId id, const Row& values, const Row& asRead) override {
        TableWriter& w = Writer();
        Write([&] { w.Update(RowPointer::FromId(id), values, &asRead); });
    }
    bool IsReadOnly() const override { return !m_writable; }

private:
    const RealIndex& RealOf(int index) const {
        if (index < 0 || static_cast<std::size_t>(index) >= m_def.indexes.size())
            throw CDaoException(daoerr::kNoSuchIndex,
                                cp1251::Rus("Индекс с номером ") + std::to_string(index) +
                                    cp1251::Rus(" отсутствует в таблице ") + Quoted(m_name) + ".");
        return m_def.realIndexes[m_def.indexes[index].realIndex];
    }

    TableWriter& Writer() {
        if (!m_writable || !m_state->writer)
            throw CDaoException(daoerr::kNotUpdatable, cp1251::Rus("Таблица ") + Quoted(m_name) +
                                                           cp1251::Rus(" открыта только для чтения."));
        if (m_session->broken)
            throw CDaoException(daoerr::kDiskIO,
                                cp1251::Rus("Запись в базу данных прекращена после ошибки."));
        return *m_state->writer;
    }

    template <class F> void Write(F&& act) {
        // Refusals come before the first change; anything thrown after it
        // leaves changes behind that must not reach the file. Dropping them
        // drops every record since the last commit too, which the caller
        // was told were taken: the session stops, so that it says so,
        // rather than go on as if they were in.
        const std::size_t before = m_file->dirtyPages() + m_state->writer->PendingPages();
        try {
            act();
        } catch (const CDaoException& e) {
            const bool refused = e.m_nErrorCode != daoerr::kDamaged && e.m_nErrorCode != daoerr::kDiskIO;
            // A commit in the background that failed meanwhile is what the
            // caller hears of when reading or writing failed: it broke the
            // session before this record. (A refusal does not wait for it.)
            if (!refused)
                m_session->Land();
            const std::size_t after = m_file->dirtyPages() + m_state->writer->PendingPages();
            if (!refused || after != before) {
                m_session->Abandon();
                m_session->broken = true;
            }
            throw;
        } catch (...) {
            // Out of memory half way through a record: nothing of it, nor
            // anything since the last commit, may reach the file.
            m_session->Land();
            m_session->Abandon();
            m_session->broken = true;
            throw;
        }
        m_session->AfterRecord();
    }

    ViewPtr m_view;
    SessionPtr m_session;
    StatePtr m_state;
    std::shared_ptr<PageFile> m_file;
    CString m_name;
    const TableDef& m_def;
    const RowDecoder& m_decoder;
    bool m_writable = false;
    std::vector<CDaoFieldInfo> m_fields;
    std::vector<CDaoIndexInfo> m_indexes;
    CString m_validationRule, m_validationText;
    std::vector<RowDecoder::ColumnSpan> m_spans; // Read's, for the writer
    KeyBytes m_seekKey;                          // Seek's, kept for its room
};

// A database reads from a snapshot until a table is opened for writing;
// then it becomes the one writer (which Access users are asked about first,
// LockFile.h), and once no table opened on that is left and its writes are
// durable, it lets go, so that the main dialog, which keeps a database open
// for hours, holds nothing between transfers.
class JetDatabase : public Database {
public:
    JetDatabase(const CString& path, bool readOnly)
        : m_path(path), m_file(FileBehind(path)), m_readOnly(readOnly) {
        // The file is looked at now: a missing, foreign or damaged one is
        // refused at the open.
        m_reading = Reading();
    }

    ~JetDatabase() override {
        // The owner's Commit, when it closed the database, reported any
        // failure; one left for here has nobody to tell, and a failed
        // commit leaves the file as the last one did.
        try {
            if (m_writing)
                m_writing->session->Commit();
        } catch (...) {
        }
    }

    const CString& Path() const override { return m_path; }
    std::vector<CString> Files() const override {
        return {m_file, PageFile::JournalPath(m_file), ShadowPath(m_file), LockFilePath(m_file)};
    }

    std::vector<CDaoTableDefInfo> Tables() override {
        LetGoWhenDone();
        const ViewPtr view = Reading();
        view->session->SyncAll();
        std::vector<CDaoTableDefInfo> out;
        for (const auto& t : view->catalog.Tables()) {
            CDaoTableDefInfo info;
            info.m_strName = t.name;
            info.m_lAttributes = t.DaoAttributes();
            if (t.type == kObjectTable) {
                // Only the count is wanted: read it from the definition's
                // first page instead of parsing the whole definition.
                PagePtr page = view->file->GetTyped(t.TableDefPage(), kPageTableDef, "описанием таблицы");
                info.m_lRecordCount = static_cast<long>(page->View().U32(view->file->format().tdefRowCount));
            } else {
                info.m_lRecordCount = -1;
            }
            out.push_back(std::move(info));
        }
        return out;
    }

    std::unique_ptr<Table> OpenTable(const CString& name, bool forWrite) override {
        LetGoWhenDone();
        ViewPtr view = Reading();
        const CatalogEntry* entry = Find(*view, name);
        StatePtr state = StateOf(*view, *entry);
        if (forWrite) {
            // Refusals that need no writer come first: nothing is locked
            // and Access users are not asked for nothing.
            if (m_readOnly)
                NotUpdatable(entry->name, cp1251::Rus("база данных открыта только для чтения"));
            CheckWritable(*view, *entry, state->def);
            view = Writing(entry->name);
            entry = Find(*view, name);
            state = StateOf(*view, *entry);
            CheckWritable(*view, *entry, state->def);
        }
        return std::make_unique<JetTable>(view, state, *entry, forWrite);
    }

    void Commit() override {
        if (!m_writing)
            return;
        m_writing->session->Commit();
        LetGoWhenDone();
    }
    WriteState Writes() const override {
        if (!m_writing)
            return {m_written, m_written, false, m_written};
        const Session& s = *m_writing->session;
        const std::uint64_t committing = s.file->inFlight() ? s.flightAccepted : s.durable;
        return {m_written + s.accepted, m_written + s.durable, s.Stopped(), m_written + committing};
    }

private:
    ViewPtr Reading() {
        if (m_writing)
            return m_writing;
        if (ViewPtr view = m_reading.lock())
            return view;
        ViewPtr view = std::make_shared<View>(m_file, true);
        m_reading = view;
        return view;
    }

    ViewPtr Writing(const CString& table) {
        if (m_writing)
            return m_writing;
        auto view = std::make_shared<View>(m_file, false);
        if (view->file->readOnly())
            NotUpdatable(table, view->file->readOnlyReason().empty()
                                    ? cp1251::Rus("база данных открыта только для чтения")
                                    : view->file->readOnlyReason());
        m_writing = std::move(view);
        return m_writing;
    }

    // The writer goes once nothing is open on it and nothing is pending;
    // after a failure too, which cost the writes that were not durable: the
    // next transfer starts afresh, from the file as the last commit left it.
    void LetGoWhenDone() {
        if (!m_writing || m_writing.use_count() > 1)
            return;
        // The last table went with its last commit still in the background:
        // it lands now, and a failure of it comes out here.
        if (m_writing->session->Pending() == 0)
            m_writing->session->Land();
        if (!m_writing->session->broken && !m_writing->Settled())
            return;
        m_written += m_writing->session->durable;
        m_writing.reset();
    }

    const CatalogEntry* Find(View& view, const CString& name) {
        const CatalogEntry* entry = view.catalog.Find(name);
        if (!entry)
            throw CDaoException(daoerr::kNoSuchTable,
                                cp1251::Rus("Не удается найти входную таблицу или запрос ") + Quoted(name) +
                                    ".");
        if (entry->type != kObjectTable)
            throw CDaoException(
                daoerr::kUnsupportedFormat,
                cp1251::Rus("Таблица ") + Quoted(name) +
                    cp1251::Rus(" связана с другой базой данных; связанные таблицы не открываются."));
        return entry;
    }

    StatePtr StateOf(View& view, const CatalogEntry& entry) {
        // A definition that cannot be read leaves no state behind.
        auto it = view.session->states.find(entry.TableDefPage());
        if (it == view.session->states.end())
            it = view.session->states
                     .emplace(entry.TableDefPage(),
                              std::make_shared<TableState>(view.file, entry.TableDefPage()))
                     .first;
        return it->second;
    }

    void CheckWritable(View& view, const CatalogEntry& entry, const TableDef& def) {
        const PageFile& file = *view.file;
        if (entry.flags & 0x80000002u)
            NotUpdatable(entry.name, cp1251::Rus("это системная таблица"));
        // Jet 3 text is kept in the database's code page: one the writer
        // does not know would be written wrong.
        const Header& h = file.header();
        if (!h.format.unicode() && !CanWriteJet3CodePage(h.codePage))
            for (const auto& c : def.columns)
                if (c.type == kColText || c.type == kColMemo)
                    NotUpdatable(entry.name,
                                 cp1251::Rus("текст базы данных Access 97 в кодовой странице ") +
                                     std::to_string(h.codePage) +
                                     cp1251::Rus(" не поддерживается (поддерживаются 1251 и 1252)"));
        for (const auto& ri : def.realIndexes)
            for (const auto& ic : ri.columns) {
                const ColumnDef* c = def.ColumnByNumber(ic.columnNumber);
                if (c && (c->type == kColText || c->type == kColMemo) && !CanEncodeText(file.header(), *c))
                    NotUpdatable(entry.name, cp1251::Rus("порядок сортировки текста поля ") +
                                                 Quoted(c->name) +
                                                 cp1251::Rus(" в индексе не поддерживается"));
            }
    }

    CString m_path; // as given, for the messages
    CString m_file; // the file itself (FileBehind)
    bool m_readOnly = false;
    std::weak_ptr<View> m_reading;
    ViewPtr m_writing;
    std::uint64_t m_written = 0; // writes of writers gone, all durable
};

} // namespace

std::unique_ptr<Database> Open(const CString& path, bool readOnly) {
    return std::make_unique<JetDatabase>(path, readOnly);
}

} // namespace store::jet
