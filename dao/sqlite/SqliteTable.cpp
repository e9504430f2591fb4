/*
 * Gives DAO-style access to one SQLite table: scanning, seeking by index, inserting and updating,
 * with refusals turned into Russian messages that name the field or index at fault. Opening a
 * table reads its columns and indexes once into a shared schema, and the SQL text and value
 * decoding are built from that schema. Reads and seeks on a writable table join the connection's
 * write transaction, which lets a row just read, or rows read ahead, stand in for another query. A
 * write passes its checks first, then picks the columns to store, runs one statement, tells the
 * read-ahead what changed and reports the row to the connection. The index list and the key list
 * run in step, so one position must mean the same index in both.
 */
#include "SqliteTable.h"

#include "ValueCodec.h"
#include "platform/Cp1251.h"

#include <set>

namespace store::sqlite {

using cp1251::Rus;

namespace {

// Compares names the way SQLite does for ASCII letters. The cast to unsigned char is needed
// because tolower is undefined for negative values, which the bytes of a UTF-8 name are where char
// is signed.
bool SameNameAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Copies the column's text, since SQLite's pointer stays valid only until the statement is stepped
// or reset. A NULL column gives an empty string.
std::string Text(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// Steps a schema query to its end, calling `row` on each row.
template <class F> void EachRow(Connection& conn, Statement& stmt, const CString& context, F row) {
    // The guard resets the statement on every way out, an exception from `row` included, so the
    // same statement can be bound and run again for the next index or count.
    ResetGuard reset(stmt.get());
    for (;;) {
        int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE)
            return;
        if (rc != SQLITE_ROW)
            conn.Fail(rc, context);
        row(stmt.get());
    }
}

// SQLITE_TRANSIENT makes SQLite take its own copy, so `text` may go away before the statement is
// stepped.
void BindText(Connection& conn, Statement& stmt, int index, const std::string& text) {
    int rc =
        sqlite3_bind_text(stmt.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        conn.Fail(rc, Rus("Не удалось прочитать описание таблицы"));
}

// The columns a CHECK constraint's text names: identifiers outside string
// literals, bare or quoted in any of SQLite's ways.
std::set<int> NamedColumns(std::string_view text, const std::vector<Column>& columns) {
    // A set, so a column named twice counts once: for `price > 0 AND "price" < 10` it holds one
    // number. Refuse blames a single field on exactly that condition. Keywords and function names
    // drop out by matching no column.
    std::set<int> found;
    auto note = [&](const std::string& word) {
        for (size_t i = 0; i < columns.size(); ++i)
            if (SameNameAscii(word, columns[i].name))
                found.insert(static_cast<int>(i));
    };
    // Bytes from 0x80 up count as letters, so a Cyrillic name in UTF-8 is taken as one word rather
    // than cut at its first byte.
    auto isWord = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
               static_cast<unsigned char>(c) >= 0x80;
    };
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            char close = c == '[' ? ']' : c;
            std::string word;
            size_t j = i + 1;
            for (; j < text.size(); ++j) {
                if (text[j] == close) {
                    // A doubled closing quote stands for one quote inside the name: "a""b" reads
                    // as a"b. Square brackets have no such escape, so the first ] ends the name.
                    if (close != ']' && j + 1 < text.size() && text[j + 1] == close) {
                        word += close;
                        ++j;
                        continue;
                    }
                    break;
                }
                word += text[j];
            }
            // Text in single quotes is a literal: in `kind <> 'name'` the column `name` is not
            // meant and must not be counted.
            if (c != '\'')
                note(word);
            // Steps past the closing quote. When the quote is not closed, j is the text's length
            // and the loop simply ends.
            i = j + 1;
        } else if (isWord(c) && !std::isdigit(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < text.size() && isWord(text[j]))
                ++j;
            note(std::string(text.substr(i, j - i)));
            i = j;
        } else {
            ++i;
        }
    }
    return found;
}

// Walks one prepared SELECT whose first column is the rowid and whose others follow the schema. It
// shares ownership of the connection and the schema and owns its statement, so it can outlive the
// table that made it, and two cursors do not disturb each other's place.
class SqliteCursor : public Cursor {
public:
    SqliteCursor(std::shared_ptr<Connection> conn, std::shared_ptr<const Schema> schema, Statement stmt)
        : m_conn(std::move(conn)), m_schema(std::move(schema)), m_stmt(std::move(stmt)) {}

    // Gives the next row, or false at the end. `id` and `values` are left as they were when there
    // is no row.
    bool Next(RowId& id, Row& values) override {
        if (m_done)
            return false;
        int rc = sqlite3_step(m_stmt.get());
        if (rc == SQLITE_DONE) {
            // The end is remembered because stepping a finished statement again would start it
            // from the first row. The reset comes at once, so the statement does not stay open
            // until the cursor is destroyed.
            m_done = true;
            sqlite3_reset(m_stmt.get());
            return false;
        }
        if (rc != SQLITE_ROW) {
            m_done = true;
            // The guard resets after Fail has run, while its exception leaves: resetting first
            // could disturb the error Fail is to report.
            ResetGuard reset(m_stmt.get());
            m_conn->Fail(rc, Rus("Не удалось прочитать таблицу «") + m_schema->name + Rus("»"));
        }
        id = sqlite3_column_int64(m_stmt.get(), 0);
        ReadRowValues(*m_schema, m_stmt.get(), id, values);
        return true;
    }

private:
    std::shared_ptr<Connection> m_conn; // declared first: outlives the statement
    std::shared_ptr<const Schema> m_schema;
    Statement m_stmt;
    bool m_done = false;
};

} // namespace

// Decodes the current row of any statement that selects `selectList`: the rowid is result column
// 0, so schema column i is result column i + 1. The cursor, Read, SeekRead and the read-ahead
// share it, and a change to that layout has to be made here and in the constructor together.
// `values` is reused from row to row and resized to the schema.
void ReadRowValues(const Schema& schema, sqlite3_stmt* stmt, RowId id, Row& values) {
    values.resize(schema.columns.size());
    for (size_t i = 0; i < schema.columns.size(); ++i) {
        // The INTEGER PRIMARY KEY is the rowid, already read (one out of
        // the field's range is left to the reading, which refuses it).
        COleVariant& value = values[i];
        // A rowid alias of 42 becomes a VT_I4 of 42 without asking SQLite for the column;
        // 3000000000 does not fit 32 bits and goes on to ReadValueInto.
        if (schema.columns[i].rowidAlias && id >= INT32_MIN && id <= INT32_MAX) {
            value.ResetAs(VT_I4);
            value.lVal = static_cast<std::int32_t>(id);
            continue;
        }
        ReadValueInto(stmt, static_cast<int>(i) + 1, schema.columns[i].type,
                      {schema.name, schema.fieldNames[i], schema.utf8}, id, value);
    }
}

// m_ahead holds references to the connection and the schema, so both members must be initialised
// before it. The schema object is filled in below but must not be replaced by another, or m_ahead
// would refer to the old one.
SqliteTable::SqliteTable(std::shared_ptr<Connection> connection, const std::string& sqlName, bool forWrite)
    : m_conn(std::move(connection)), m_schema(std::make_shared<Schema>()), m_readOnly(!forWrite),
      m_ahead(*m_conn, *m_schema) {
    m_schema->sqlName = sqlName;
    m_schema->name = cp1251::FromUtf8(sqlName);

    Statement kind = m_conn->Prepare("SELECT wr FROM pragma_table_list WHERE schema = 'main' AND name = ?1");
    BindText(*m_conn, kind, 1, sqlName);
    bool withoutRowid = false;
    EachRow(*m_conn, kind, Rus("Не удалось прочитать описание таблицы"),
            [&](sqlite3_stmt* s) { withoutRowid = sqlite3_column_int(s, 0) != 0; });
    if (withoutRowid)
        throw CDaoException(daoerr::kInvalidOperation,
                            Rus("Таблица «") + m_schema->name +
                                Rus("» создана как WITHOUT ROWID; такие таблицы не поддерживаются"));

    // Columns come first: LoadIndexes turns column numbers into field names, and expects the rowid
    // key, if there is one, to be in the lists already.
    LoadColumns();
    LoadIndexes();

    Statement encoding = m_conn->Prepare("PRAGMA encoding");
    EachRow(*m_conn, encoding, Rus("Не удалось прочитать описание таблицы"),
            [&](sqlite3_stmt* s) { m_schema->utf8 = Text(s, 0) == "UTF-8"; });

    // The trigger's record may spell the table's name in another case, hence NOCASE. With
    // triggers, RunWrite brackets each row with BeginRow and EndRow, and NoteWritten tells the
    // read-ahead nothing.
    Statement triggers = m_conn->Prepare(
        "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 COLLATE NOCASE");
    BindText(*m_conn, triggers, 1, sqlName);
    EachRow(*m_conn, triggers, Rus("Не удалось прочитать описание таблицы"),
            [&](sqlite3_stmt* s) { m_hasTriggers = sqlite3_column_int(s, 0) > 0; });

    // A real column with one of these names hides the row number behind it, so the first name not
    // taken is used: a table with a column RowID is addressed by _rowid_. The names are compared
    // without regard to case, as SQLite does.
    for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
        bool hidden = false;
        for (const Column& c : m_schema->columns)
            hidden = hidden || SameNameAscii(c.name, candidate);
        if (!hidden) {
            m_schema->rowid = candidate;
            break;
        }
    }
    if (m_schema->rowid.empty())
        throw CDaoException(daoerr::kInvalidOperation,
                            Rus("В таблице «") + m_schema->name +
                                Rus("» поля rowid, _rowid_ и oid закрывают номер строки; "
                                    "такие таблицы не поддерживаются"));
    // The rowid goes first and the columns follow in schema order, as in `rowid, "id", "name"`;
    // ReadRowValues counts on these places.
    m_schema->selectList = m_schema->rowid;
    for (const Column& c : m_schema->columns)
        m_schema->selectList += ", " + QuoteIdentifier(c.name);
}

// Fills the schema's columns, the field descriptions and, when the primary key is the rowid
// itself, the first index. Columns, field names and field descriptions are appended in the same
// order, so one number serves for all three.
void SqliteTable::LoadColumns() {
    Statement info = m_conn->Prepare("SELECT name, type, \"notnull\", dflt_value IS NOT NULL, pk, hidden "
                                     "FROM pragma_table_xinfo(?1) ORDER BY cid");
    BindText(*m_conn, info, 1, m_schema->sqlName);
    std::vector<int> primary; // columns of the PRIMARY KEY, by their place in it
    EachRow(*m_conn, info, Rus("Не удалось прочитать описание таблицы"), [&](sqlite3_stmt* s) {
        int hidden = sqlite3_column_int(s, 5);
        if (hidden == 1) // a virtual table's hidden column
            return;
        Column c;
        c.name = Text(s, 0);
        c.type = MapDeclaredType(Text(s, 1));
        c.notNull = sqlite3_column_int(s, 2) != 0;
        c.hasDefault = sqlite3_column_int(s, 3) != 0;
        // 2 marks a virtual generated column and 3 a stored one. SQLite refuses values for either,
        // so WrittenColumns and CheckRequired pass them by.
        c.generated = hidden == 2 || hidden == 3;
        // `pk` is the column's place in the key, counted from 1, and 0 outside it. Places are
        // filled as columns turn up: with columns a, b and PRIMARY KEY (b, a), a has place 2 and
        // gives {-1, 0}, then b has place 1 and gives {1, 0}.
        if (int pk = sqlite3_column_int(s, 4); pk > 0) {
            if (primary.size() < static_cast<size_t>(pk))
                primary.resize(static_cast<size_t>(pk), -1);
            primary[static_cast<size_t>(pk) - 1] = static_cast<int>(m_schema->columns.size());
        }
        m_schema->columns.push_back(std::move(c));
    });
    if (m_schema->columns.empty())
        throw CDaoException(daoerr::kNoSuchTable, Rus("Таблица «") + m_schema->name + Rus("» не найдена"));

    // An INTEGER PRIMARY KEY is the rowid itself and has no index of its
    // own; every other primary key does (origin 'pk' in the index list).
    Statement pkIndex = m_conn->Prepare("SELECT count(*) FROM pragma_index_list(?1) WHERE origin = 'pk'");
    BindText(*m_conn, pkIndex, 1, m_schema->sqlName);
    int pkIndexes = 0;
    EachRow(*m_conn, pkIndex, Rus("Не удалось прочитать описание таблицы"),
            [&](sqlite3_stmt* s) { pkIndexes = sqlite3_column_int(s, 0); });
    if (primary.size() == 1 && pkIndexes == 0) {
        Column& c = m_schema->columns[static_cast<size_t>(primary[0])];
        c.rowidAlias = true;
        c.type = ColumnType{dbLong, DaoFieldSize(dbLong, 0), -1};
        // The empty SQL name marks a key with no index behind it. Scan, SeekStatement and SeekRead
        // test for it and use the rowid directly, and the pair of pushes here keeps m_keys and
        // m_indexes in step.
        m_keys.push_back(IndexKey{{}, {primary[0]}, {false}, {"BINARY"}});
        CDaoIndexInfo pk;
        pk.m_strName = "PrimaryKey";
        pk.m_bPrimary = pk.m_bUnique = pk.m_bRequired = true;
        m_indexes.push_back(pk);
    }

    for (const Column& c : m_schema->columns) {
        CDaoFieldInfo f;
        f.m_strName = cp1251::FromUtf8(c.name);
        f.m_nType = c.type.daoType;
        f.m_lSize = c.type.size;
        bool variable = f.m_nType == dbText || f.m_nType == dbMemo || f.m_nType == dbLongBinary;
        f.m_lAttributes = variable ? dbVariableField : dbFixedField;
        if (c.rowidAlias)
            f.m_lAttributes |= dbAutoIncrField;
        // A rowid key declared NOT NULL may still be left out of an insert, since SQLite then
        // assigns the number itself; it is not reported as required.
        f.m_bRequired = c.notNull && !c.rowidAlias;
        f.m_bAllowZeroLength = true;
        m_schema->fieldNames.push_back(f.m_strName);
        m_fields.push_back(std::move(f));
    }
}

// Adds the indexes SQLite keeps, the primary key's first and the rest in the catalog's order.
// Callers address an index by its position, so this order is what makes their numbers mean the
// same index each time the table is opened unchanged.
void SqliteTable::LoadIndexes() {
    Statement list =
        m_conn->Prepare("SELECT il.name, il.\"unique\", il.origin FROM pragma_index_list(?1) AS il "
                        "LEFT JOIN sqlite_master AS s ON s.type = 'index' AND s.name = il.name ORDER BY "
                        "il.origin <> 'pk', s.rowid");
    BindText(*m_conn, list, 1, m_schema->sqlName);
    struct Found {
        std::string name, origin;
        bool unique;
    };
    std::vector<Found> found;
    EachRow(*m_conn, list, Rus("Не удалось прочитать индексы таблицы"), [&](sqlite3_stmt* s) {
        found.push_back({Text(s, 0), Text(s, 2), sqlite3_column_int(s, 1) != 0});
    });

    Statement fields = m_conn->Prepare(
        "SELECT cid, \"desc\", coll FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno");
    std::set<std::string> taken;
    auto upper = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    for (const CDaoIndexInfo& existing : m_indexes)
        taken.insert(upper(existing.m_strName));

    for (const Found& index : found) {
        IndexKey key;
        key.sqlName = index.name;
        bool onExpression = false;
        BindText(*m_conn, fields, 1, index.name);
        EachRow(*m_conn, fields, Rus("Не удалось прочитать индексы таблицы"), [&](sqlite3_stmt* s) {
            int cid = sqlite3_column_int(s, 0);
            // An expression has a negative column number. One such part rules out the whole index,
            // as a key made of field values could not be matched to it.
            if (cid < 0 || cid >= static_cast<int>(m_schema->columns.size())) {
                onExpression = true;
                return;
            }
            key.columns.push_back(cid);
            key.descending.push_back(sqlite3_column_int(s, 1) != 0);
            key.collations.push_back(Text(s, 2));
        });
        if (onExpression || key.columns.empty())
            continue;

        CDaoIndexInfo info;
        if (index.origin == "pk") {
            info.m_strName = "PrimaryKey";
            info.m_bPrimary = info.m_bRequired = true;
        } else if (index.origin == "u") {
            // SQLite's own name for a UNIQUE constraint's index is an automatic one, so a name is
            // made of the fields: UNIQUE (a, b) gives a_b_Unique.
            for (int cid : key.columns)
                info.m_strName += m_schema->fieldNames[static_cast<size_t>(cid)] + "_";
            info.m_strName += "Unique";
        } else {
            info.m_strName = cp1251::FromUtf8(index.name);
        }
        CString base = info.m_strName;
        // A name already taken, in any case of its ASCII letters, gets a number from 2 up: a
        // second a_b_Unique becomes a_b_Unique_2, the next a_b_Unique_3.
        for (int n = 2; taken.count(upper(info.m_strName)); ++n)
            info.m_strName = base + "_" + std::to_string(n);
        taken.insert(upper(info.m_strName));
        info.m_bUnique = index.unique;
        for (size_t i = 0; i < key.columns.size(); ++i)
            info.m_pFieldInfos.push_back({m_schema->fieldNames[static_cast<size_t>(key.columns[i])],
                                          static_cast<bool>(key.descending[i])});
        m_indexes.push_back(std::move(info));
        m_keys.push_back(std::move(key));
    }
    // The rowid primary key was added first, before its fields were known.
    for (size_t i = 0; i < m_indexes.size(); ++i) {
        // An index from the loop above already has its fields, because those without columns were
        // skipped; an empty list here means the rowid key, whose columns are found at the same
        // position in m_keys.
        CDaoIndexInfo& info = m_indexes[i];
        if (info.m_pFieldInfos.empty())
            for (int cid : m_keys[i].columns)
                info.m_pFieldInfos.push_back({m_schema->fieldNames[static_cast<size_t>(cid)], false});
        info.m_nFields = static_cast<short>(info.m_pFieldInfos.size());
    }
}

// Checks the position for every caller, so those that go on to use m_indexes at the same position
// need no check of their own. The -1 that Scan accepts is refused here.
const IndexKey& SqliteTable::Key(int index) const {
    if (index < 0 || index >= static_cast<int>(m_keys.size()))
        throw CDaoException(daoerr::kNoSuchIndex, Rus("В таблице «") + m_schema->name +
                                                      Rus("» нет индекса номер ") + std::to_string(index));
    return m_keys[static_cast<size_t>(index)];
}

long SqliteTable::RowCount() {
    if (!m_count)
        m_count = m_conn->Prepare("SELECT count(*) FROM " + QuoteIdentifier(m_schema->sqlName));
    long count = 0;
    EachRow(*m_conn, m_count, Rus("Не удалось сосчитать записи таблицы «") + m_schema->name + Rus("»"),
            [&](sqlite3_stmt* s) { count = static_cast<long>(sqlite3_column_int64(s, 0)); });
    return count;
}

// Walks the table in rowid order for -1 or the rowid key, and in the index's order otherwise. Each
// call prepares its own statement, since the cursor takes it over.
std::unique_ptr<Cursor> SqliteTable::Scan(int index) {
    std::string from = "SELECT " + m_schema->selectList + " FROM " + QuoteIdentifier(m_schema->sqlName);
    const std::string& rowid = m_schema->rowid;
    Statement stmt;
    // -1 is tested first, so Key is not asked about it; any other position out of range throws
    // there.
    if (index == -1 || Key(index).sqlName.empty()) {
        stmt = m_conn->Prepare(from + " ORDER BY " + rowid);
    } else {
        const IndexKey& key = Key(index);
        std::string order = " ORDER BY ";
        for (size_t i = 0; i < key.columns.size(); ++i)
            order += QuoteIdentifier(m_schema->columns[static_cast<size_t>(key.columns[i])].name) +
                     " COLLATE " + QuoteIdentifier(key.collations[i]) +
                     (key.descending[i] ? " DESC, " : ", ");
        // Rows with equal keys follow in rowid order, as they do in the index, so the walk needs
        // no sort: `ORDER BY "name" COLLATE "NOCASE" DESC, rowid`.
        order += rowid;
        // Walking the index itself streams the rows; a sort would gather
        // them all first. INDEXED BY makes SQLite keep to the index.
        stmt = m_conn->TryPrepare(from + " INDEXED BY " + QuoteIdentifier(key.sqlName) + order);
        // SQLite refuses INDEXED BY when the index cannot serve the query, as with a partial index
        // that lacks some rows. The plain query still returns every row, sorted by SQLite.
        if (!stmt)
            stmt = m_conn->Prepare(from + order);
    }
    return std::make_unique<SqliteCursor>(m_conn, m_schema, std::move(stmt));
}

// Opens the write transaction for reads as well, which is also the condition for ReadIsCurrent and
// the read-ahead to answer at all. On a read-only table or after a disk error nothing is opened
// and the read runs by itself.
void SqliteTable::JoinWrite() {
    // Outside a transaction every statement locks and unlocks the file and
    // checks its header; an import seeks once per record.
    if (!m_readOnly && !m_conn->IsReadOnly() && !m_conn->Stopped())
        m_conn->BeginWrite();
}

// Reads one row by rowid and throws kNoCurrentRecord when it is missing, which WriteChanges counts
// on to refuse an update of a row that is gone.
void SqliteTable::Read(RowId id, Row& values) {
    JoinWrite();
    if (!m_read)
        m_read = m_conn->Prepare("SELECT " + m_schema->selectList + " FROM " +
                                 QuoteIdentifier(m_schema->sqlName) + " WHERE " + m_schema->rowid + " = ?1");
    ResetGuard reset(m_read.get());
    sqlite3_bind_int64(m_read.get(), 1, id);
    int rc = sqlite3_step(m_read.get());
    if (rc == SQLITE_DONE)
        throw CDaoException(daoerr::kNoCurrentRecord,
                            Rus("В таблице «") + m_schema->name + Rus("» нет записи ") + std::to_string(id));
    if (rc != SQLITE_ROW)
        m_conn->Fail(rc, Rus("Не удалось прочитать запись таблицы «") + m_schema->name + Rus("»"));
    ReadRowValues(*m_schema, m_read.get(), id, values);
    // Noted last, so a row with a value that failed to decode is not taken for one that was read.
    NoteRead(id);
}

void SqliteTable::NoteRead(RowId id) {
    m_readId = id;
    m_readTransaction = m_conn->TransactionNumber();
    // Outside a transaction another connection could change the row at any moment; -1 makes
    // ReadIsCurrent answer no.
    m_readChanges = m_conn->InTransaction() ? sqlite3_total_changes64(m_conn->Handle()) : -1;
}

// The row read last is still as stored: read inside the write transaction
// that is still open (no other connection writes meanwhile) and nothing
// written through this connection since.
bool SqliteTable::ReadIsCurrent(RowId id) const {
    // The count covers every row changed through the connection, in other tables too. If row 7 was
    // read at a count of 40 and another row is then updated, the count is 41 and row 7 has to be
    // read again.
    return m_readChanges >= 0 && id == m_readId && m_conn->InTransaction() &&
           m_conn->TransactionNumber() == m_readTransaction &&
           sqlite3_total_changes64(m_conn->Handle()) == m_readChanges;
}

// Prepares the seek once for each index and keeps it. There are two caches because the statements
// differ in what they select: the rowid alone for Seek, the whole row for SeekRead.
Statement& SqliteTable::SeekStatement(int index, bool withRow) {
    const IndexKey& k = Key(index);
    std::vector<Statement>& cache = withRow ? m_seekRead : m_seek;
    // Sized for all the indexes at once; their number is fixed after construction, so later calls
    // do not move statements whose references were handed out.
    if (cache.size() < m_keys.size())
        cache.resize(m_keys.size());
    Statement& stmt = cache[static_cast<size_t>(index)];
    if (stmt)
        return stmt;
    std::string from = "SELECT " + (withRow ? m_schema->selectList : m_schema->rowid) + " FROM " +
                       QuoteIdentifier(m_schema->sqlName);
    std::string where;
    if (k.sqlName.empty()) {
        where = " WHERE " + m_schema->rowid + " IS ?1";
    } else {
        // IS lets a Null key find a Null; the index's own collation makes
        // the search agree with its UNIQUE check.
        for (size_t i = 0; i < k.columns.size(); ++i)
            where += (i ? " AND " : " WHERE ") +
                     QuoteIdentifier(m_schema->columns[static_cast<size_t>(k.columns[i])].name) + " IS ?" +
                     std::to_string(i + 1) + " COLLATE " + QuoteIdentifier(k.collations[i]);
        // For an index on (a, b) this ends in `WHERE "a" IS ?1 COLLATE "NOCASE" AND "b" IS ?2
        // COLLATE "BINARY" LIMIT 1`, each collation being the index's own.
        stmt = m_conn->TryPrepare(from + " INDEXED BY " + QuoteIdentifier(k.sqlName) + where + " LIMIT 1");
    }
    // Reached for the rowid key, and for an index SQLite will not use for this condition: the
    // search then gives a matching row by whatever plan SQLite picks.
    if (!stmt)
        stmt = m_conn->Prepare(from + where + " LIMIT 1");
    return stmt;
}

// Binds the key and steps once; the statement stays on the found row for
// the caller's reading and is reset by the caller's guard.
bool SqliteTable::StepSeek(int index, Statement& stmt, const Row& key, RowId& found) {
    // The key must hold no more values than the index has columns; Seek and SeekRead check the
    // count beforehand. Value i goes to parameter i + 1, the numbering SeekStatement gave it.
    const IndexKey& k = Key(index);
    for (size_t i = 0; i < key.size(); ++i) {
        size_t cid = static_cast<size_t>(k.columns[i]);
        BindValue(stmt.get(), static_cast<int>(i) + 1, key[i], {m_schema->name, m_schema->fieldNames[cid]},
                  BindRoom(i));
    }
    int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
        found = sqlite3_column_int64(stmt.get(), 0);
        return true;
    }
    if (rc != SQLITE_DONE)
        m_conn->Fail(rc, Rus("Не удалось найти запись в таблице «") + m_schema->name + Rus("»"));
    return false;
}

// Finds a row and gives its rowid alone; `found` is left as it was when there is none. Nothing is
// noted as read, since no values were.
bool SqliteTable::Seek(int index, const Row& key, RowId& found) {
    const IndexKey& k = Key(index);
    if (key.size() != k.columns.size())
        throw CDaoException(daoerr::kInvalidOperation,
                            Rus("Для поиска по индексу «") + m_indexes[static_cast<size_t>(index)].m_strName +
                                Rus("» таблицы «") + m_schema->name + Rus("» нужно ") +
                                std::to_string(k.columns.size()) + Rus(" значений ключа"));
    Statement& stmt = SeekStatement(index, false);
    JoinWrite();
    UnbindGuard reset(stmt.get());
    return StepSeek(index, stmt, key, found);
}

// Seeks and reads in one go. A 32-bit key on the rowid is tried against the rows read ahead first;
// everything else, and whatever those rows cannot answer, runs the statement.
bool SqliteTable::SeekRead(int index, const Row& key, RowId& found, Row& values) {
    const IndexKey& k = Key(index);
    if (key.size() != k.columns.size())
        return Seek(index, key, found); // refuses the count of values
    // The rowid key has one column and the count was checked above, so key[0] exists. A key of
    // another type is left to the statement and its conversion.
    if (k.sqlName.empty() && key[0].vt == VT_I4) {
        // Must come before the read-ahead is asked: it answers only inside the write transaction.
        JoinWrite();
        switch (m_ahead.Seek(key[0].lVal, values)) {
        case RowsAhead::Answer::Found:
            found = key[0].lVal;
            // A row handed over by the read-ahead is as current as one read by statement, so
            // UpdateAsRead may compare against it without a second read.
            NoteRead(found);
            return true;
        case RowsAhead::Answer::Missing:
            return false;
        case RowsAhead::Answer::Unknown:
            break;
        }
    }
    // One statement finds the row and reads it: an import seeks every
    // record and reads each one it finds.
    Statement& stmt = SeekStatement(index, true);
    JoinWrite();
    UnbindGuard reset(stmt.get());
    if (!StepSeek(index, stmt, key, found))
        return false;
    ReadRowValues(*m_schema, stmt.get(), found, values);
    NoteRead(found);
    return true;
}

// One buffer for each parameter, kept between calls so that its memory serves row after row.
std::string& SqliteTable::BindRoom(size_t parameter) {
    if (m_bindRoom.size() <= parameter)
        m_bindRoom.resize(parameter + 1);
    return m_bindRoom[parameter];
}

void SqliteTable::CheckWritable() const {
    if (m_readOnly || m_conn->IsReadOnly())
        throw CDaoException(daoerr::kNotUpdatable, Rus("Таблица «") + m_schema->name +
                                                       Rus("» открыта только для чтения (база данных «") +
                                                       m_conn->Path() + Rus("»)"));
    m_conn->RefuseIfStopped();
}

// The loops that follow use one number for the value, its column and its field name, so a row of
// another length would run past the schema or leave columns unchecked.
void SqliteTable::CheckRowSize(const Row& values) const {
    if (values.size() != m_schema->columns.size())
        throw CDaoException(daoerr::kInvalidOperation,
                            Rus("Для записи в таблицу «") + m_schema->name + Rus("» нужно ") +
                                std::to_string(m_schema->columns.size()) + Rus(" значений, передано ") +
                                std::to_string(values.size()));
}

// Chooses the columns a write names. Empty means "not given" and is left out, while Null is a
// value and is written. With columns id (the rowid), name and a generated total, inserting {Empty,
// "x", Empty} gives {no, yes, no}. An update leaves the rowid alone even when it is given. The
// result is the member m_written, overwritten by the next call.
const std::vector<bool>& SqliteTable::WrittenColumns(const Row& values, bool inserting) {
    m_written.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const Column& c = m_schema->columns[i];
        m_written[i] = !c.generated && !values[i].IsEmpty() && (inserting || !c.rowidAlias);
    }
    return m_written;
}

void SqliteTable::CheckRequired(const Row& values, bool inserting) const {
    for (size_t i = 0; i < values.size(); ++i) {
        const Column& c = m_schema->columns[i];
        if (!c.notNull || c.rowidAlias || c.generated)
            continue;
        // A value not given matters on insert only, where a column without a default would end up
        // Null; on update it means the stored value stays.
        bool null = values[i].IsNull() || (inserting && values[i].IsEmpty() && !c.hasDefault);
        if (null)
            throw CDaoException(daoerr::kRequiredNull,
                                Rus("Поле «") + m_schema->fieldNames[i] + Rus("» таблицы «") +
                                    m_schema->name + Rus("» не может содержать значение Null (NOT NULL)"));
    }
}

// The text depends on the set of columns alone. With b and c chosen of a, b, c it is `INSERT OR
// ABORT INTO "t" ("b", "c") VALUES (?1, ?2)`; with none chosen it is DEFAULT VALUES, as an empty
// list of names is not valid SQL. Insert must bind in the same order, skipping the same columns.
Statement& SqliteTable::InsertStatement(const std::vector<bool>& written) {
    return m_insert.Get(*m_conn, written, [this](const std::vector<bool>& columns) {
        // OR ABORT overrides any ON CONFLICT REPLACE or IGNORE of the table:
        // a clash refuses the row rather than deleting or dropping one.
        std::string names, params;
        int n = 0;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (!columns[i])
                continue;
            // n is raised here, so the first column gets no comma and the parameter ?1, the second
            // a comma and ?2.
            const char* comma = n++ ? ", " : "";
            names += comma + QuoteIdentifier(m_schema->columns[i].name);
            params += comma + ("?" + std::to_string(n));
        }
        return "INSERT OR ABORT INTO " + QuoteIdentifier(m_schema->sqlName) +
               (n ? " (" + names + ") VALUES (" + params + ")" : std::string(" DEFAULT VALUES"));
    });
}

// The rowid takes the parameter after the last value: with a and c chosen, `SET "a" = ?1, "c" = ?2
// WHERE rowid = ?3`. At least one column must be chosen, or SET would be empty; WriteChanges does
// not come here otherwise.
Statement& SqliteTable::UpdateStatement(const std::vector<bool>& written) {
    return m_update.Get(*m_conn, written, [this](const std::vector<bool>& columns) {
        std::string sets;
        int n = 0;
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i]) {
                const char* comma = n++ ? ", " : "";
                sets += comma + QuoteIdentifier(m_schema->columns[i].name) + " = ?" + std::to_string(n);
            }
        return "UPDATE OR ABORT " + QuoteIdentifier(m_schema->sqlName) + " SET " + sets + " WHERE " +
               m_schema->rowid + " = ?" + std::to_string(n + 1);
    });
}

// Runs a bound INSERT or UPDATE inside the write transaction and throws through Refuse if it
// fails. The order after a failure matters: keep the error, reset the statement, end the row, stop
// the connection if the disk is at fault, and then ask whether the transaction is still there.
void SqliteTable::RunWrite(sqlite3_stmt* stmt) {
    if (m_hasTriggers)
        m_conn->BeginRow();
    else
        m_conn->BeginWrite();
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
        if (m_hasTriggers)
            m_conn->EndRow(true);
        return;
    }
    // Taken before the rollback's own calls replace them.
    int extended = sqlite3_extended_errcode(m_conn->Handle());
    std::string message = sqlite3_errmsg(m_conn->Handle());
    sqlite3_reset(stmt);
    if (m_hasTriggers)
        m_conn->EndRow(false);
    // A disk that failed one write is not trusted with the next: the rows
    // since the last commit go, and so does all further writing.
    const int primary = rc & 0xff;
    // Extended codes are masked to their low byte so that every variant is caught:
    // SQLITE_IOERR_WRITE is 778, and 778 & 0xff is 10, SQLITE_IOERR.
    if (primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CORRUPT ||
        primary == SQLITE_NOMEM || primary == SQLITE_CANTOPEN)
        m_conn->StopAfterDiskError();
    // Some errors make SQLite roll back the whole transaction, not just this row. The user then
    // has to be told that earlier unsaved rows went too.
    bool kept = m_conn->TransactionSurvived();
    Refuse(rc, extended, message,
           kept ? CString() : Rus(". SQLite отменил все записи, не сохранённые до этой"));
}

void SqliteTable::NoteWritten(RowId id, bool added, sqlite3_int64 before) {
    // A row with triggers is not told: they may have written other rows,
    // and the count of changes since the reading then makes the next seek
    // forget what was read ahead.
    if (!m_hasTriggers)
        m_ahead.Wrote(id, added, before);
}

// Turns a failed write into an exception that names the field or index. The extended code tells
// the kind of constraint, but which one it was stands only in SQLite's message, so the text is
// compared with names built from the schema. `afterLoss` is added to each message and is empty
// when the transaction survived.
void SqliteTable::Refuse(int rc, int extended, const std::string& message, const CString& afterLoss) {
    if ((rc & 0xff) != SQLITE_CONSTRAINT) {
        try {
            m_conn->Fail(rc, Rus("Не удалось записать в таблицу «") + m_schema->name + Rus("»"),
                         message.c_str());
        } catch (CDaoException& e) {
            throw CDaoException(e.m_nErrorCode, e.GetErrorMessage() + afterLoss);
        }
    }
    // Keeps what follows the first colon: "UNIQUE constraint failed: t.a, t.b" gives "t.a, t.b". A
    // message without one is kept whole.
    std::string tail = message.substr(message.find(": ") == std::string::npos ? 0 : message.find(": ") + 2);
    const CString& table = m_schema->name;
    auto columnText = [&](int cid) {
        return m_schema->sqlName + "." + m_schema->columns[static_cast<size_t>(cid)].name;
    };

    switch (extended) {
    case SQLITE_CONSTRAINT_NOTNULL:
        for (size_t i = 0; i < m_schema->columns.size(); ++i)
            if (tail == columnText(static_cast<int>(i)))
                throw CDaoException(daoerr::kRequiredNull,
                                    Rus("Поле «") + m_schema->fieldNames[i] + Rus("» таблицы «") + table +
                                        Rus("» не может содержать значение Null (NOT NULL)") + afterLoss);
        break;
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
        // Builds "t.a, t.b" from each key's columns in index order, the way SQLite writes it, and
        // takes the first key that matches; its description stands at the same position in
        // m_indexes.
        for (size_t k = 0; k < m_keys.size(); ++k) {
            std::string expected;
            for (int cid : m_keys[k].columns)
                expected += (expected.empty() ? "" : ", ") + columnText(cid);
            if (tail == expected || tail == "index '" + m_keys[k].sqlName + "'") {
                const CDaoIndexInfo& info = m_indexes[k];
                CString fields;
                for (const CDaoIndexFieldInfo& f : info.m_pFieldInfos)
                    fields += (fields.empty() ? "" : ", ") + f.m_strName;
                throw CDaoException(daoerr::kDuplicateKey,
                                    Rus("Запись не сохранена: в таблице «") + table +
                                        Rus("» уже есть запись с тем же значением индекса «") +
                                        info.m_strName + Rus("» (поля ") + fields + ")" + afterLoss);
            }
        }
        // No listed key matched, as happens with an index on an expression, which LoadIndexes
        // skips. It is still reported as a duplicate, with SQLite's own words.
        throw CDaoException(daoerr::kDuplicateKey, Rus("Запись не сохранена: в таблице «") + table +
                                                       Rus("» уже есть запись с тем же ключом (") +
                                                       cp1251::FromUtf8(tail) + ")" + afterLoss);
    case SQLITE_CONSTRAINT_CHECK: {
        // `price > 0` names one column and is reported as that field's error; `low < high` names
        // two, so the table is blamed instead. A constraint whose text names no column also goes
        // to the table.
        std::set<int> named = NamedColumns(tail, m_schema->columns);
        if (named.size() == 1)
            throw CDaoException(daoerr::kFieldValidation,
                                Rus("Запись не сохранена: значение поля «") +
                                    m_schema->fieldNames[static_cast<size_t>(*named.begin())] +
                                    Rus("» таблицы «") + table + Rus("» нарушает условие CHECK (") +
                                    cp1251::FromUtf8(tail) + ")" + afterLoss);
        throw CDaoException(daoerr::kTableValidation,
                            Rus("Запись не сохранена: нарушено условие CHECK таблицы «") + table +
                                Rus("» (") + cp1251::FromUtf8(tail) + ")" + afterLoss);
    }
    case SQLITE_CONSTRAINT_DATATYPE:
        throw CDaoException(daoerr::kTypeConversion,
                            Rus("Запись не сохранена: тип значения не подходит полю таблицы «") + table +
                                Rus("» (") + cp1251::FromUtf8(message) + ")" + afterLoss);
    default:
        break;
    }
    // Other constraints end here, a foreign key or a trigger's RAISE among them, with SQLite's
    // whole message.
    throw CDaoException(daoerr::kTableValidation, Rus("Запись не сохранена: таблица «") + table +
                                                      Rus("» отвергла её (") + cp1251::FromUtf8(message) +
                                                      ")" + afterLoss);
}

// Stores a new row and returns its rowid. All checks come before RunWrite opens the transaction,
// so a row refused by them touches nothing in the file.
RowId SqliteTable::Insert(const Row& values) {
    CheckWritable();
    CheckRowSize(values);
    CheckRequired(values, true);
    const std::vector<bool>& written = WrittenColumns(values, true);
    Statement& stmt = InsertStatement(written);
    RowId id = 0;
    {
        // The inner block lets the guard release the statement before RowWritten is called.
        UnbindGuard reset(stmt.get());
        int n = 0;
        for (size_t i = 0; i < values.size(); ++i)
            if (written[i]) {
                // n counts the chosen columns, not all of them: with the second and third of three
                // chosen, they are bound as ?1 and ?2, matching InsertStatement.
                BindValue(stmt.get(), n + 1, values[i], {m_schema->name, m_schema->fieldNames[i]},
                          BindRoom(static_cast<size_t>(n)));
                ++n;
            }
        // Taken right before the write, as the read-ahead compares the two counts: 100 then 101 is
        // this one row and the rows read ahead can stay, a larger step means other rows changed
        // too.
        const sqlite3_int64 before = sqlite3_total_changes64(m_conn->Handle());
        RunWrite(stmt.get());
        // Rows inserted by the table's triggers do not show here: SQLite restores the earlier
        // value when a trigger ends.
        id = sqlite3_last_insert_rowid(m_conn->Handle());
        NoteWritten(id, true, before);
    }
    m_conn->RowWritten();
    return id;
}

void SqliteTable::Update(RowId id, const Row& values) {
    WriteChanges(id, values, nullptr);
}

void SqliteTable::UpdateAsRead(RowId id, const Row& values, const Row& asRead) {
    // The caller's copy is used only if it has a value for every column and the row is provably
    // unchanged since it was read; otherwise the null pointer makes WriteChanges read the row
    // itself.
    WriteChanges(id, values, asRead.size() == values.size() && ReadIsCurrent(id) ? &asRead : nullptr);
}

void SqliteTable::WriteChanges(RowId id, const Row& values, const Row* stored) {
    CheckWritable();
    CheckRowSize(values);
    CheckRequired(values, false);
    // The result is taken from m_written below, where columns that turn out equal are struck off.
    WrittenColumns(values, false);
    // Only the columns whose value changes are written: SQLite then leaves
    // alone every index none of whose fields changes, and a record written
    // back as it was costs no write at all. Reading the row also tells a
    // missing one; a row just read and unchanged since need not be read
    // again. A stored value the field type cannot read is simply written
    // over.
    try {
        if (!stored) {
            Read(id, m_current);
            stored = &m_current;
        }
        // With {5, "A", 10} to write over a stored {5, "B", 10}, only the second column stays
        // marked, and only indexes containing it are touched.
        for (size_t i = 0; i < values.size(); ++i)
            if (m_written[i] && (*stored)[i] == values[i])
                m_written[i] = false;
    } catch (const CDaoException& e) {
        // The failed reading comes before the comparison, so every given column is still marked
        // and gets written. Any other error, a missing row above all, goes on to the caller.
        if (e.m_nErrorCode != daoerr::kTypeConversion)
            throw;
    }
    int count = 0;
    for (bool w : m_written)
        count += w ? 1 : 0;
    if (count > 0) {
        Statement& stmt = UpdateStatement(m_written);
        UnbindGuard reset(stmt.get());
        int n = 0;
        for (size_t i = 0; i < values.size(); ++i)
            if (m_written[i]) {
                BindValue(stmt.get(), n + 1, values[i], {m_schema->name, m_schema->fieldNames[i]},
                          BindRoom(static_cast<size_t>(n)));
                ++n;
            }
        // The rowid follows the last value bound, in the place UpdateStatement left for it.
        sqlite3_bind_int64(stmt.get(), n + 1, id);
        const sqlite3_int64 before = sqlite3_total_changes64(m_conn->Handle());
        RunWrite(stmt.get());
        NoteWritten(id, false, before);
    }
    // Called even when nothing differed and no statement ran, so an unchanged record counts as a
    // written row too.
    m_conn->RowWritten();
}

} // namespace store::sqlite
