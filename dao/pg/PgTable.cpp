/*
 * Reads and writes one server table by building SQL from its TableSchema and running it on the
 * shared Connection. Rows are addressed by a RowId, taken from a whole-number column or packed
 * from the ctid, and Update remembers where a changed row went so that an older id still leads to
 * it. A write is checked here, bound to a statement kept per set of written columns, and run
 * inside the connection's write transaction. Where possible the statement tests constraints and
 * keys itself and returns no row instead of failing, since an error would abort the transaction;
 * Diagnose then finds the reason. Elsewhere a savepoint confines the error and Refused words it.
 */
#include "PgTable.h"

#include "RuleText.h"
#include "ValueText.h"
#include "platform/Cp1251.h"

#include <charconv>
#include <cstring>
#include <functional>
#include <set>

namespace store::pg {

using cp1251::Rus;

namespace {

constexpr Oid kInt8Type = 20;
constexpr Oid kTidType = 27;
// Rows a cursor fetches at a time: few first, since a walk is often only
// started (an import's table stands on its first row before it seeks).
constexpr int kFirstFetch = 64;
constexpr int kFetch = 2000;
// How many moved rows m_moved may remember before Update empties it. After that an old id held by
// a caller is no longer led to the row's new place.
constexpr size_t kMovedLimit = 4096;

CString Quoted(const CString& name) {
    return Rus("«") + name + Rus("»");
}

// Cuts long text for a message to 60 characters: the first 57 and three dots.
CString Shown(std::string_view text) {
    CString shown = "\"" + cp1251::FromUtf8(text) + "\"";
    if (shown.size() > 60)
        shown = shown.substr(0, 57) + "...";
    return shown;
}

// The reverse of RowIdFrom, in the form the server reads back as a parameter: the block is in the
// bits above the low 16, the offset in the low 16. Id 196615 is 3 * 65536 + 7 and gives "(3,7)".
std::string RowIdTextOf(const TableSchema& s, RowId id) {
    if (s.rowidColumn >= 0)
        return std::to_string(id);
    return "(" + std::to_string(static_cast<std::uint64_t>(id) >> 16) + "," + std::to_string(id & 0xffff) +
           ")";
}

// Expects the row id in column 0 of the result, which is where both the select list and the
// RETURNING clauses put it. A ctid of "(3,7)" becomes 3 * 65536 + 7 = 196615, so ids compare by
// block first and then by offset.
RowId RowIdFrom(const TableSchema& s, const Result& result, int row) {
    if (s.rowidColumn >= 0)
        return result.Integer(row, 0);
    // ctid "(block,offset)": the block fits 32 bits, the offset 16.
    const std::string text = result.Text(row, 0);
    const size_t comma = text.find(',');
    std::uint64_t block = 0, offset = 0;
    const char* end = text.data() + text.size();
    // Comparing the end pointers makes sure that each number reaches right up to the comma or the
    // closing bracket, so "(3x,7)" is refused. The two upper bounds keep the block and the offset
    // from running into each other's bits when packed.
    const bool read =
        text.size() >= 5 && text.front() == '(' && text.back() == ')' && comma != std::string::npos &&
        std::from_chars(text.data() + 1, text.data() + comma, block).ptr == text.data() + comma &&
        std::from_chars(text.data() + comma + 1, end - 1, offset).ptr == end - 1 && block <= 0xffffffffULL &&
        offset <= 0xffff;
    if (!read)
        throw CDaoException(daoerr::kDamaged, Rus("Непонятный номер строки таблицы ") + Quoted(s.name) +
                                                  ": " + cp1251::FromUtf8(text));
    return static_cast<RowId>((block << 16) | offset);
}

void DecodeRowOf(const TableSchema& s, const Result& result, int row, RowId id, Row& values) {
    values.resize(s.columns.size());
    for (size_t i = 0; i < s.columns.size(); ++i) {
        // Column 0 is the row id, so the table's columns start at 1, in the order of s.columns.
        const int column = static_cast<int>(i) + 1;
        if (result.IsNull(row, column)) {
            values[i] = COleVariant::Null();
            continue;
        }
        std::string_view text(result.Value(row, column), static_cast<size_t>(result.Length(row, column)));
        auto value = DecodeValue(text, s.columns[i].type);
        if (!value)
            throw CDaoException(daoerr::kTypeConversion,
                                Rus("Значение ") + Shown(text) + Rus(" поля ") + Quoted(s.fieldNames[i]) +
                                    Rus(" таблицы ") + Quoted(s.name) + Rus(" (запись ") +
                                    RowIdTextOf(s, id) + Rus(") не приводится к типу поля"));
        values[i] = std::move(*value);
    }
}

// What a column not given holds in the row a constraint is tried on: its
// default, or Null, in the column's own type.
std::string DefaultSource(const Column& c) {
    // An integer column with default 0 gives CAST((0) AS integer). Without the cast the server
    // would take a bare NULL in a subselect for text, and a constraint comparing it with a number
    // would fail to parse.
    return "CAST(" + (c.hasDefault ? "(" + c.defaultSql + ")" : std::string("NULL")) + " AS " + c.typeSql +
           ")";
}

// A forward walk over a server-side cursor, fetched in batches and decoded row by row. It shares
// the connection, so that is still there when the destructor closes the cursor, even if the table
// that made it is gone. The decode function it is given must own whatever it needs for the same
// reason.
class PgCursor : public Cursor {
public:
    PgCursor(std::shared_ptr<Connection> conn, const std::string& select, const CString& context,
             std::function<void(const Result&, int, RowId&, Row&)> decode)
        : m_conn(std::move(conn)), m_context(context), m_decode(std::move(decode)) {
        m_name = m_conn->OpenCursor(select, m_context);
    }
    ~PgCursor() override { m_conn->CloseCursor(m_name); }

    bool Next(RowId& id, Row& values) override {
        // A batch smaller than asked for means the end, which saves a last question to the server.
        // With 100 rows the first fetch brings 64 and the second 36 of 2000, so m_done is set and
        // the call after the last row returns false at once. With exactly 64 rows the end shows
        // only when the second fetch comes back with none.
        if (m_at >= m_batch.Rows()) {
            if (m_done)
                return false;
            const int wanted = m_fetched ? kFetch : kFirstFetch;
            m_fetched = true;
            m_batch = m_conn->Exec("FETCH FORWARD " + std::to_string(wanted) + " FROM " + m_name, m_context);
            m_at = 0;
            m_done = m_batch.Rows() < wanted;
            if (m_batch.Rows() == 0)
                return false;
        }
        m_decode(m_batch, m_at++, id, values);
        return true;
    }

private:
    std::shared_ptr<Connection> m_conn;
    CString m_context;
    std::function<void(const Result&, int, RowId&, Row&)> m_decode;
    std::string m_name;
    Result m_batch;
    int m_at = 0;
    bool m_done = false, m_fetched = false;
};

} // namespace

// Translates the server's definition into the field, index and rule descriptions DAO callers ask
// for. Nothing is read from the server here, and m_schema itself stays the basis of the SQL.
PgTable::PgTable(std::shared_ptr<Connection> connection, std::shared_ptr<TableSchema> schema, bool forWrite)
    : m_conn(std::move(connection)), m_schema(std::move(schema)), m_forWrite(forWrite) {
    const TableSchema& s = *m_schema;
    // Rules: a CHECK on one column is that field's rule, one on several the
    // table's; several on one place hold together.
    std::vector<CString> fieldRules(s.columns.size());
    for (const CheckDef& check : s.checks) {
        auto rule = RuleFromCheck(check.expression);
        // A constraint with no counterpart as a rule is only left out of the description. It
        // remains in s.checks and still decides over writes.
        if (!rule)
            continue;
        // Joining in brackets keeps each rule whole even if it contains an Or: rules a, b and c on
        // one field become "((a) And (b)) And (c)". The column number in check.columns is a
        // position in s.columns, as it is for the indexes below.
        CString& target =
            check.columns.size() == 1 ? fieldRules[static_cast<size_t>(check.columns[0])] : m_tableRule;
        target = target.empty() ? *rule : "(" + target + ") And (" + *rule + ")";
    }
    for (size_t i = 0; i < s.columns.size(); ++i) {
        const Column& c = s.columns[i];
        CDaoFieldInfo f;
        f.m_strName = s.fieldNames[i];
        f.m_nType = c.type.daoType;
        f.m_lSize = c.type.size;
        const bool variable = f.m_nType == dbText || f.m_nType == dbMemo || f.m_nType == dbLongBinary;
        f.m_lAttributes = variable ? dbVariableField : dbFixedField;
        if (c.autoNumber)
            f.m_lAttributes |= dbAutoIncrField;
        // A number or generated value that the server supplies is not asked of the caller, even in
        // a NOT NULL column. CheckRequired makes the same exceptions on insert.
        f.m_bRequired = c.notNull && !c.autoNumber && !c.generated;
        f.m_bAllowZeroLength = true;
        if (!c.autoNumber && !c.generated)
            f.m_strDefaultValue = DefaultFromExpression(c.defaultSql);
        f.m_strValidationRule = fieldRules[i];
        m_fields.push_back(std::move(f));
    }
    for (const IndexDef& index : s.indexes) {
        CDaoIndexInfo info;
        info.m_strName = index.name;
        for (size_t k = 0; k < index.columns.size(); ++k)
            info.m_pFieldInfos.push_back(
                {s.fieldNames[static_cast<size_t>(index.columns[k])], index.descending[k]});
        info.m_nFields = static_cast<short>(info.m_pFieldInfos.size());
        info.m_bPrimary = index.primary;
        info.m_bUnique = index.unique;
        info.m_bRequired = index.primary;
        m_indexes.push_back(std::move(info));
    }
}

bool PgTable::IsReadOnly() const {
    return !m_forWrite || m_conn->IsReadOnly();
}

// Lets the primary key be found also by the name its index has on the server, whatever the letter
// case. The result is a position for Scan or Seek; a caller must test for -1 first, because Scan
// takes that as a wish for no index.
int PgTable::IndexByOtherName(const CString& name) const {
    for (size_t i = 0; i < m_schema->indexes.size(); ++i) {
        const IndexDef& index = m_schema->indexes[i];
        if (index.primary && cp1251::ToUpper(cp1251::FromUtf8(index.sqlName)) == cp1251::ToUpper(name))
            return static_cast<int>(i);
    }
    return -1;
}

// The text given must end with a space, as the quoted table name follows it directly.
CString PgTable::Context(const char* what) const {
    return Rus(what) + Quoted(m_schema->name);
}

std::string PgTable::RowIdText(RowId id) const {
    return RowIdTextOf(*m_schema, id);
}

RowId PgTable::RowIdOf(const Result& result, int row) const {
    return RowIdFrom(*m_schema, result, row);
}

// Follows the moves Update recorded, since an update changes a row's ctid, or its number when that
// column is written. After (0,1) went to (0,5) and that to (0,9), the id of (0,1) leads to (0,9);
// an id with no recorded move returns as it is. The limit of 64 steps ends the walk even if reused
// ctids have closed the chain into a ring.
RowId PgTable::Resolve(RowId id) const {
    for (int hops = 0; hops < 64; ++hops) {
        auto moved = m_moved.find(id);
        if (moved == m_moved.end())
            break;
        id = moved->second;
    }
    return id;
}

void PgTable::DecodeRow(const Result& result, int row, RowId id, Row& values) const {
    DecodeRowOf(*m_schema, result, row, id, values);
}

long PgTable::RowCount() {
    Result r = m_conn->Call("SELECT count(*) FROM " + m_schema->qualified, {}, Params());
    if (!r.Ok())
        m_conn->Fail(r, Context("Не удалось сосчитать записи таблицы "));
    return static_cast<long>(r.Integer(0, 0));
}

// An index of -1 walks the table without one: by the row number where there is such a column,
// otherwise in whatever order the server returns the rows. The cursor it returns is already open
// on the server.
std::unique_ptr<Cursor> PgTable::Scan(int index) {
    const TableSchema& s = *m_schema;
    if (index < -1 || index >= static_cast<int>(s.indexes.size()))
        throw CDaoException(daoerr::kNoSuchIndex, Rus("В таблице ") + Quoted(s.name) +
                                                      Rus(" нет индекса номер ") + std::to_string(index));
    std::string select = "SELECT " + s.selectList + " FROM " + s.qualified;
    if (index >= 0) {
        // The index's own order, nulls where it keeps them, so that the
        // server can walk the index instead of sorting the table.
        const IndexDef& k = s.indexes[static_cast<size_t>(index)];
        // Direction and place of nulls are spelled out for each column, as in ORDER BY "a" ASC
        // NULLS LAST, "b" DESC NULLS FIRST. Were they to differ from the index's, the server could
        // not take the order from it.
        for (size_t i = 0; i < k.columns.size(); ++i)
            select += (i ? ", " : " ORDER BY ") +
                      QuoteIdentifier(s.columns[static_cast<size_t>(k.columns[i])].name) +
                      (k.descending[i] ? " DESC" : " ASC") +
                      (k.nullsFirst[i] ? " NULLS FIRST" : " NULLS LAST");
    } else if (s.rowidColumn >= 0) {
        select += " ORDER BY " + s.rowidSql;
    }
    // The cursor keeps the definition it needs, not the table.
    std::shared_ptr<const TableSchema> schema = m_schema;
    auto decode = [schema](const Result& r, int row, RowId& id, Row& values) {
        // The id comes first because DecodeRowOf names the record by it when a value cannot be
        // converted.
        id = RowIdFrom(*schema, r, row);
        DecodeRowOf(*schema, r, row, id, values);
    };
    return std::make_unique<PgCursor>(m_conn, select, Context("Не удалось прочитать таблицу "), decode);
}

// Answers from the row read last as long as the connection has counted no write since. The stamp
// belongs to the connection, not to this table, so a write to another table also makes the next
// Read go to the server. A trigger there could have changed this row.
void PgTable::Read(RowId id, Row& values) {
    id = Resolve(id);
    if (m_cache.valid && m_cache.id == id && m_cache.stamp == m_conn->WriteCount()) {
        values = m_cache.values;
        return;
    }
    Params params;
    // The id travels as text and is read by the server as the type named below, a 64-bit integer
    // or a tid, to match the row id's own type.
    params.Add(RowIdText(id));
    Result r = m_conn->Call("SELECT " + m_schema->selectList + " FROM " + m_schema->qualified + " WHERE " +
                                m_schema->rowidSql + " = $1",
                            {m_schema->rowidColumn >= 0 ? kInt8Type : kTidType}, params);
    if (!r.Ok())
        m_conn->Fail(r, Context("Не удалось прочитать запись таблицы "));
    if (r.Rows() == 0)
        throw CDaoException(daoerr::kNoCurrentRecord, Rus("В таблице ") + Quoted(m_schema->name) +
                                                          Rus(" нет записи ") + RowIdText(id) +
                                                          Rus(": её удалил или изменил другой пользователь"));
    DecodeRow(r, 0, id, values);
    m_cache = {true, id, m_conn->WriteCount(), values};
}

// Statements are kept per index and pattern of nulls, because a Null is part of the SQL text and
// not a parameter. For a key of 5 and Null the condition is "a" = $1 AND "b" IS NULL, and
// st.columns lists only the first column. The caller must have checked the index number and that
// nulls has one entry per index column.
const PgTable::Statement& PgTable::SeekStatement(int index, const std::vector<bool>& nulls) {
    auto key = std::make_pair(index, nulls);
    auto found = m_seek.find(key);
    if (found != m_seek.end())
        return found->second;
    const TableSchema& s = *m_schema;
    const IndexDef& k = s.indexes[static_cast<size_t>(index)];
    Statement st;
    std::string where;
    for (size_t i = 0; i < k.columns.size(); ++i) {
        const int column = k.columns[i];
        const Column& c = s.columns[static_cast<size_t>(column)];
        where += (i ? " AND " : " WHERE ") + QuoteIdentifier(c.name);
        if (nulls[i]) {
            // Null finds Null, as on the other stores.
            where += " IS NULL";
            continue;
        }
        st.types.push_back(c.type.paramType);
        st.columns.push_back(column);
        where += " = $" + std::to_string(st.types.size()) + c.type.paramCast;
        // A value only the server can read may fail to be read at all.
        st.savepoint = st.savepoint || c.type.kind == Kind::Other;
    }
    st.sql = "SELECT " + s.selectList + " FROM " + s.qualified + where + " LIMIT 1";
    return m_seek.emplace(std::move(key), std::move(st)).first->second;
}

// Looks for one row whose index columns equal the key, given in the index's column order; an Empty
// value is sought as Null. False means no such row, and found is then left unchanged. A hit also
// fills the row cache, so a Read of the found row needs no second trip.
bool PgTable::Seek(int index, const Row& key, RowId& found) {
    const TableSchema& s = *m_schema;
    if (index < 0 || index >= static_cast<int>(s.indexes.size()))
        throw CDaoException(daoerr::kNoSuchIndex, Rus("В таблице ") + Quoted(s.name) +
                                                      Rus(" нет индекса номер ") + std::to_string(index));
    const IndexDef& k = s.indexes[static_cast<size_t>(index)];
    if (key.size() != k.columns.size())
        throw CDaoException(daoerr::kInvalidOperation, Rus("Для поиска по индексу ") + Quoted(k.name) +
                                                           Rus(" таблицы ") + Quoted(s.name) +
                                                           Rus(" нужно ") + std::to_string(k.columns.size()) +
                                                           Rus(" значений ключа"));
    std::vector<bool> nulls(key.size());
    for (size_t i = 0; i < key.size(); ++i)
        nulls[i] = key[i].IsNull() || key[i].IsEmpty();
    const Statement& st = SeekStatement(index, nulls);
    Params params;
    Refusal refusal;
    // Counts through st.columns, which skips the nulls, while i counts through the key. For a key
    // of Null and 7 the value at i = 1 belongs to st.columns[0].
    size_t next = 0;
    for (size_t i = 0; i < key.size(); ++i) {
        if (nulls[i])
            continue;
        // A value the column cannot hold is in no row.
        if (!EncodeValue(key[i], s.columns[static_cast<size_t>(st.columns[next++])].type, params, refusal))
            return false;
    }
    // Outside a transaction a failed search has no earlier writes to spoil, so the savepoint is
    // spared.
    Result r = st.savepoint && m_conn->InTransaction() ? m_conn->CallInSavepoint(st.sql, st.types, params)
                                                       : m_conn->Call(st.sql, st.types, params);
    if (!r.Ok()) {
        // SQLSTATE class 22 covers data the server cannot interpret, such as 22P02 for malformed
        // text. Any other failure says nothing about whether the row exists and is raised.
        if (r.SqlState().rfind("22", 0) == 0 && st.savepoint)
            return false; // the server could not read the key: no row holds it
        m_conn->Fail(r, Context("Не удалось найти запись в таблице "));
    }
    if (r.Rows() == 0)
        return false;
    found = RowIdOf(r, 0);
    // The row is decoded straight into the cache and decoding may throw halfway, so the cache
    // counts as empty until id, values and stamp all belong to the same row.
    m_cache.valid = false;
    DecodeRow(r, 0, found, m_cache.values);
    m_cache.id = found;
    m_cache.stamp = m_conn->WriteCount();
    m_cache.valid = true;
    return true;
}

void PgTable::CheckWritable() const {
    if (IsReadOnly())
        throw CDaoException(daoerr::kNotUpdatable, Rus("Таблица ") + Quoted(m_schema->name) +
                                                       Rus(" открыта только для чтения (база данных ") +
                                                       Quoted(m_conn->Name()) + ")");
}

// The other steps of a write use one position for both the value and its column, so a row of
// another length has to stop here.
void PgTable::CheckRowSize(const Row& values) const {
    if (values.size() != m_schema->columns.size())
        throw CDaoException(daoerr::kInvalidOperation,
                            Rus("Для записи в таблицу ") + Quoted(m_schema->name) + Rus(" нужно ") +
                                std::to_string(m_schema->columns.size()) + Rus(" значений, передано ") +
                                std::to_string(values.size()));
}

// Refuses missing values before a statement is sent, so the refusal costs the open transaction
// nothing. Empty means a value not given: on insert it ends up as Null unless the column has a
// default, on update it leaves the stored value alone. An autonumber may be Null on insert, where
// the server numbers the row, but not on update.
void PgTable::CheckRequired(const Row& values, bool inserting) const {
    const TableSchema& s = *m_schema;
    for (size_t i = 0; i < values.size(); ++i) {
        const Column& c = s.columns[i];
        if (!c.notNull || c.generated || (c.autoNumber && inserting))
            continue;
        const bool null = values[i].IsNull() || (inserting && values[i].IsEmpty() && !c.hasDefault);
        if (null)
            throw CDaoException(daoerr::kRequiredNull,
                                Rus("Поле ") + Quoted(s.fieldNames[i]) + Rus(" таблицы ") + Quoted(s.name) +
                                    Rus(" не может содержать значение Null (NOT NULL)"));
    }
}

// Decides which columns the SQL names. A Null autonumber is left out of an insert so that the
// server numbers the row, while a given number is written. On update an identity column of the
// ALWAYS kind is left out, because the server accepts no value for it there.
std::vector<bool> PgTable::WrittenColumns(const Row& values, bool inserting) const {
    const TableSchema& s = *m_schema;
    std::vector<bool> written(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const Column& c = s.columns[i];
        written[i] = !c.generated && !values[i].IsEmpty() &&
                     (inserting ? !(c.autoNumber && values[i].IsNull()) : !c.identityAlways);
    }
    return written;
}

// Adds the next parameter and returns its placeholder with the type's cast. The lists types and
// columns grow together, so entry n - 1 of each describes $n; Bind relies on that to supply the
// values in order.
std::string PgTable::AddParam(Statement& st, int column) const {
    const ColumnType& type = m_schema->columns[static_cast<size_t>(column)].type;
    st.types.push_back(type.paramType);
    st.columns.push_back(column);
    return "$" + std::to_string(st.types.size()) + type.paramCast;
}

// Finds the placeholder a column already has, so that a constraint can test the very value being
// written without sending it twice. The result is empty if the column has none.
std::string PgTable::ParamFor(const Statement& st, int column) const {
    for (size_t p = 0; p < st.columns.size(); ++p)
        if (st.columns[p] == column)
            return "$" + std::to_string(p + 1) +
                   m_schema->columns[static_cast<size_t>(column)].type.paramCast;
    return {};
}

// A constraint "price > 0" with price as the second parameter gives (SELECT (price > 0) IS NOT
// FALSE FROM (SELECT $2 AS "price") AS v), apart from a cast. The table must have at least one
// constraint, or the select list would be empty; both callers test that. An empty entry in sources
// is a column no constraint uses.
std::string PgTable::Guard(const std::vector<std::string>& sources) const {
    // Every CHECK constraint, evaluated on the row as it will be; a
    // constraint passes on Null, as the server's does. Unqualified names in
    // the constraints' text find the inner row first.
    const TableSchema& s = *m_schema;
    std::string all, row;
    for (const CheckDef& check : s.checks)
        all += (all.empty() ? "" : " AND ") + ("(" + check.expression + ") IS NOT FALSE");
    for (size_t i = 0; i < sources.size(); ++i)
        if (!sources[i].empty())
            row += (row.empty() ? "" : ", ") + sources[i] + " AS " + QuoteIdentifier(s.columns[i].name);
    return "(SELECT " + all + (row.empty() ? "" : " FROM (SELECT " + row + ") AS v") + ")";
}

// Builds one of two forms. The guarded one tests the constraints in a WHERE and skips duplicate
// keys, so a refused row comes back as no row and the transaction goes on. The other is a plain
// insert whose errors are caught by a savepoint, for tables with a savepointReason and for rows
// the guard cannot judge.
const PgTable::Statement& PgTable::InsertStatement(const std::vector<bool>& written) {
    auto found = m_insert.find(written);
    if (found != m_insert.end())
        return found->second;
    const TableSchema& s = *m_schema;
    Statement st;
    std::string names, values;
    bool overriding = false;
    for (size_t i = 0; i < written.size(); ++i) {
        if (!written[i])
            continue;
        const Column& c = s.columns[i];
        // Chosen before names grows, so that both lists get the same separator.
        const char* comma = names.empty() ? "" : ", ";
        names += comma + QuoteIdentifier(c.name);
        values += comma + AddParam(st, static_cast<int>(i));
        // The server takes an explicit number for a GENERATED ALWAYS identity column only with
        // OVERRIDING SYSTEM VALUE.
        overriding = overriding || c.identityAlways;
    }
    st.savepoint = !s.savepointReason.empty();
    // The row a constraint sees: given values, else the column defaults.
    // A check on a column that a sequence numbers cannot be evaluated
    // beforehand (the number is taken only by the insert itself).
    std::vector<std::string> sources(s.columns.size());
    for (const CheckDef& check : s.checks)
        for (int column : check.columns) {
            const Column& c = s.columns[static_cast<size_t>(column)];
            if (written[static_cast<size_t>(column)])
                sources[static_cast<size_t>(column)] = ParamFor(st, column);
            else if (c.autoNumber || c.generated)
                st.savepoint = true;
            else
                sources[static_cast<size_t>(column)] = DefaultSource(c);
        }
    // DEFAULT VALUES leaves no place for a WHERE, so a row with nothing given cannot be guarded
    // and the server's own check has to be caught.
    if (!s.checks.empty() && names.empty())
        st.savepoint = true;
    std::string sql = "INSERT INTO " + s.qualified;
    if (names.empty())
        sql += " DEFAULT VALUES";
    else {
        sql += " (" + names + ")" + (overriding ? " OVERRIDING SYSTEM VALUE" : "");
        if (!st.savepoint && !s.checks.empty())
            sql += " SELECT " + values + " WHERE " + Guard(sources);
        else
            sql += " VALUES (" + values + ")";
    }
    // With this clause a duplicate key raises no error but returns no row, which sends Insert to
    // Diagnose. Under a savepoint the error is wanted, as it names the constraint.
    if (!st.savepoint)
        sql += " ON CONFLICT DO NOTHING";
    st.sql = sql + " RETURNING " + s.rowidSql;
    return m_insert.emplace(written, std::move(st)).first->second;
}

// Builds UPDATE ... SET for the marked columns, at least one of which must be marked or SET would
// be empty; Update returns early in that case. Emptying the cache destroys the kept statements, so
// a returned reference must not be held over another call of this method.
const PgTable::Statement& PgTable::UpdateStatement(const std::vector<bool>& written) {
    // One statement per set of changed columns; a table seldom has many,
    // and the cache starts afresh should one have.
    if (m_update.size() > 64 && !m_update.count(written))
        m_update.clear();
    auto found = m_update.find(written);
    if (found != m_update.end())
        return found->second;
    const TableSchema& s = *m_schema;
    Statement st;
    std::string sets;
    for (size_t i = 0; i < written.size(); ++i) {
        if (!written[i])
            continue;
        sets += (sets.empty() ? "" : ", ") + QuoteIdentifier(s.columns[i].name) + " = " +
                AddParam(st, static_cast<int>(i));
    }
    st.types.push_back(s.rowidColumn >= 0 ? kInt8Type : kTidType);
    // The mark -1 stands for the row id, which belongs to no column position; Bind puts the id
    // there. It is added after the columns and so takes the last number.
    st.columns.push_back(-1);
    std::string where = "t0." + s.rowidSql + " = $" + std::to_string(st.types.size());
    st.savepoint = !s.savepointReason.empty();
    if (!st.savepoint) {
        // A column as it will be after the update: the new value if it is written, otherwise what
        // the row t0 holds now.
        auto source = [&](int column) {
            return written[static_cast<size_t>(column)]
                       ? ParamFor(st, column)
                       : "t0." + QuoteIdentifier(s.columns[static_cast<size_t>(column)].name);
        };
        // The server checks every constraint on every changed row.
        if (!s.checks.empty()) {
            std::vector<std::string> sources(s.columns.size());
            for (const CheckDef& check : s.checks)
                for (int column : check.columns)
                    sources[static_cast<size_t>(column)] = source(column);
            where += " AND " + Guard(sources);
        }
        // A new key another row already holds.
        for (const IndexDef& index : s.indexes) {
            if (!index.unique)
                continue;
            // An index none of whose columns are written keeps its key, so it needs no search for
            // duplicates.
            bool touched = false;
            for (int column : index.columns)
                touched = touched || written[static_cast<size_t>(column)];
            if (!touched)
                continue;
            // For a unique column "code" written from $1 the condition reads NOT EXISTS (SELECT 1
            // FROM table AS o WHERE o."code" = $1 AND o.ctid <> t0.ctid). The plain "=" never
            // holds for Null, just as a unique index normally admits many Nulls; where the index
            // counts Nulls as equal, IS NOT DISTINCT FROM does too. The last part keeps the row
            // from clashing with itself.
            std::string same;
            for (int column : index.columns)
                same += "o." + QuoteIdentifier(s.columns[static_cast<size_t>(column)].name) +
                        (index.nullsNotDistinct ? " IS NOT DISTINCT FROM " : " = ") + source(column) +
                        " AND ";
            where += " AND NOT EXISTS (SELECT 1 FROM " + s.qualified + " AS o WHERE " + same + "o." +
                     s.rowidSql + " <> t0." + s.rowidSql + ")";
        }
    }
    st.sql =
        "UPDATE " + s.qualified + " AS t0 SET " + sets + " WHERE " + where + " RETURNING t0." + s.rowidSql;
    return m_update.emplace(written, std::move(st)).first->second;
}

// Supplies the values in the order of st.columns, which is the order of $1, $2 and so on. The id
// matters only to statements with a -1 entry; an insert has none and passes 0. A value the
// column's type cannot take throws here, before anything is sent.
Params PgTable::Bind(const Statement& st, const Row& values, RowId id) const {
    Params params;
    Refusal refusal;
    for (int column : st.columns) {
        if (column < 0) {
            params.Add(RowIdText(id));
            continue;
        }
        const size_t i = static_cast<size_t>(column);
        if (!EncodeValue(values[i], m_schema->columns[i].type, params, refusal))
            throw CDaoException(refusal.code, Rus("Значение поля ") + Quoted(m_schema->fieldNames[i]) +
                                                  Rus(" таблицы ") + Quoted(m_schema->name) +
                                                  Rus(" нельзя записать: ") + refusal.why);
    }
    return params;
}

// BeginWrite has to come first: it may commit the earlier writes and it opens the transaction this
// one joins, without which a savepoint cannot be set. The cached row is dropped before the
// statement runs, so that a failure does not leave it standing as current either.
Result PgTable::Run(const Statement& st, const Params& params) {
    m_conn->BeginWrite();
    m_cache.valid = false;
    return st.savepoint ? m_conn->CallInSavepoint(st.sql, st.types, params)
                        : m_conn->Call(st.sql, st.types, params);
}

// Turns a server error into a CDaoException and never returns. The flag undone says that the
// statement ran in a savepoint, so the earlier writes survived and there is no loss to report.
void PgTable::Refused(const Result& result, bool undone) {
    const TableSchema& s = *m_schema;
    const std::string state = result.SqlState();
    const CString server = result.ServerMessage();
    // Outside a savepoint the server dropped the whole transaction with
    // the row; the message then says what went with it.
    const CString lost = undone ? CString() : m_conn->AfterFailure(result);
    const std::string constraint = result.Field(PG_DIAG_CONSTRAINT_NAME);
    const std::string columnName = result.Field(PG_DIAG_COLUMN_NAME);
    // 23505 is a unique violation, 23502 a Null in a NOT NULL column and 23514 a failed check.
    // Each is matched by the name the server gives to something in the schema, to say it in the
    // program's own field names. A name the schema does not list, such as a constraint added since
    // it was loaded, falls through to the general message at the end.
    if (state == "23505") {
        for (const IndexDef& index : s.indexes)
            if (index.sqlName == constraint) {
                CString fields;
                for (int column : index.columns)
                    fields += (fields.empty() ? "" : ", ") + s.fieldNames[static_cast<size_t>(column)];
                throw CDaoException(daoerr::kDuplicateKey,
                                    Rus("Запись не сохранена: в таблице ") + Quoted(s.name) +
                                        Rus(" уже есть запись с тем же значением индекса ") +
                                        Quoted(index.name) + Rus(" (поля ") + fields + "): " + server + lost);
            }
    }
    if (state == "23502") {
        for (size_t i = 0; i < s.columns.size(); ++i)
            if (s.columns[i].name == columnName)
                throw CDaoException(daoerr::kRequiredNull, Rus("Поле ") + Quoted(s.fieldNames[i]) +
                                                               Rus(" таблицы ") + Quoted(s.name) +
                                                               Rus(" не может содержать значение Null: ") +
                                                               server + lost);
    }
    if (state == "23514") {
        for (const CheckDef& check : s.checks)
            if (check.name == constraint) {
                if (check.columns.size() == 1)
                    throw CDaoException(daoerr::kFieldValidation,
                                        Rus("Запись не сохранена: значение поля ") +
                                            Quoted(s.fieldNames[static_cast<size_t>(check.columns[0])]) +
                                            Rus(" таблицы ") + Quoted(s.name) + Rus(" нарушает условие ") +
                                            Quoted(cp1251::FromUtf8(check.name)) + ": " + server + lost);
                throw CDaoException(daoerr::kTableValidation, Rus("Запись не сохранена: нарушено условие ") +
                                                                  Quoted(cp1251::FromUtf8(check.name)) +
                                                                  Rus(" таблицы ") + Quoted(s.name) + ": " +
                                                                  server + lost);
            }
    }
    throw CDaoException(DaoErrorFor(state),
                        Rus("Запись не сохранена в таблицу ") + Quoted(s.name) + ": " + server + lost);
}

// Finds out why a guarded statement returned no row, as that came without an error to read. It
// repeats the statement's tests one at a time: is the row still there, which constraint fails,
// which unique key is taken. It always ends in an exception and writes nothing, so the transaction
// stays usable for the next record.
void PgTable::Diagnose(const Row& given, bool inserting, RowId id) {
    const TableSchema& s = *m_schema;
    Row row = given;
    if (!inserting) {
        Row current;
        Read(id, current); // a row gone meanwhile is said so here
        // Columns not given keep their stored values in an update, so the tests below must see
        // those.
        for (size_t i = 0; i < row.size(); ++i)
            if (row[i].IsEmpty())
                row[i] = current[i];
    }
    if (!s.checks.empty()) {
        Statement st;
        std::vector<std::string> sources(s.columns.size());
        for (const CheckDef& check : s.checks)
            for (int column : check.columns) {
                const size_t i = static_cast<size_t>(column);
                const Column& c = s.columns[i];
                // A column used by several constraints gets a single parameter or default.
                if (!sources[i].empty())
                    continue;
                // After the filling above this happens only on insert, where the column would
                // receive its default.
                if (row[i].IsEmpty()) {
                    sources[i] = DefaultSource(c);
                } else {
                    sources[i] = AddParam(st, column);
                }
            }
        std::string tests, values;
        for (const CheckDef& check : s.checks)
            tests += (tests.empty() ? "" : ", ") + ("(" + check.expression + ") IS NOT FALSE");
        for (size_t i = 0; i < sources.size(); ++i)
            if (!sources[i].empty())
                values +=
                    (values.empty() ? "" : ", ") + sources[i] + " AS " + QuoteIdentifier(s.columns[i].name);
        // Unlike Guard, which joins the tests into one answer, this selects each as a column of
        // its own, so that column j tells about s.checks[j].
        Result r =
            m_conn->Call("SELECT " + tests + (values.empty() ? "" : " FROM (SELECT " + values + ") AS v"),
                         st.types, Bind(st, row, id));
        if (!r.Ok())
            m_conn->Fail(r, Context("Не удалось проверить запись таблицы "));
        // The first constraint that failed is the one reported: answers of t, f, f name the
        // second.
        for (size_t j = 0; j < s.checks.size() && r.Rows() == 1; ++j) {
            if (std::strcmp(r.Value(0, static_cast<int>(j)), "f") != 0)
                continue;
            const CheckDef& check = s.checks[j];
            const CString text =
                Quoted(cp1251::FromUtf8(check.name)) + ": " + cp1251::FromUtf8(check.expression);
            if (check.columns.size() == 1)
                throw CDaoException(daoerr::kFieldValidation,
                                    Rus("Запись не сохранена: значение поля ") +
                                        Quoted(s.fieldNames[static_cast<size_t>(check.columns[0])]) +
                                        Rus(" таблицы ") + Quoted(s.name) + Rus(" нарушает условие ") + text);
            throw CDaoException(daoerr::kTableValidation, Rus("Запись не сохранена: нарушено условие ") +
                                                              text + Rus(" таблицы ") + Quoted(s.name));
        }
    }
    for (size_t n = 0; n < s.indexes.size(); ++n) {
        const IndexDef& index = s.indexes[n];
        if (!index.unique)
            continue;
        Row key;
        bool usable = true;
        for (int column : index.columns) {
            const COleVariant& v = row[static_cast<size_t>(column)];
            // A key is searched only if it could clash. An Empty value would be filled in by the
            // server and is not known here, and a Null clashes with nothing unless the index
            // treats Nulls as equal.
            usable = usable && !v.IsEmpty() && (!v.IsNull() || index.nullsNotDistinct);
            key.push_back(v);
        }
        RowId other = 0;
        // An update may find the very row being changed, which is no duplicate; an insert has no
        // row yet, so whatever is found counts.
        if (usable && Seek(static_cast<int>(n), key, other) && (inserting || other != id)) {
            CString fields;
            for (int column : index.columns)
                fields += (fields.empty() ? "" : ", ") + s.fieldNames[static_cast<size_t>(column)];
            throw CDaoException(daoerr::kDuplicateKey,
                                Rus("Запись не сохранена: в таблице ") + Quoted(s.name) +
                                    Rus(" уже есть запись с тем же значением индекса ") + Quoted(index.name) +
                                    Rus(" (поля ") + fields + ")");
        }
    }
    // Reached when the tests, asked again, find nothing wrong, so the state that stopped the
    // statement has changed or cannot be seen from here.
    throw CDaoException(daoerr::kTableValidation,
                        Rus("Запись не сохранена: сервер не принял её в таблицу ") + Quoted(s.name) +
                            Rus(" (такой же ключ в это время записал другой пользователь)"));
}

// Hands the connection the key values by which its messages name the record. A row number the
// caller left to the server is taken from the returned id: an insert without a number that came
// back as 17 is noted as "17". Other values not given are noted as Null.
void PgTable::NoteWrite(const Row& values, RowId id) {
    const TableSchema& s = *m_schema;
    WrittenRow written;
    written.label = s.label;
    for (int column : s.labelColumns) {
        const COleVariant& v = values[static_cast<size_t>(column)];
        if ((v.IsEmpty() || v.IsNull()) && column == s.rowidColumn)
            written.key.push_back(COleVariant::Text(std::to_string(id)));
        else
            written.key.push_back(v.IsEmpty() ? COleVariant::Null() : v);
    }
    m_conn->Wrote(std::move(written));
}

// The checks and Bind come before Run, so a row refused by them neither opens a transaction nor
// disturbs one. The write is reported to the connection only once the server has returned the new
// row's id.
RowId PgTable::Insert(const Row& values) {
    CheckWritable();
    CheckRowSize(values);
    CheckRequired(values, true);
    const std::vector<bool> written = WrittenColumns(values, true);
    const Statement& st = InsertStatement(written);
    const Params params = Bind(st, values, 0);
    Result r = Run(st, params);
    if (!r.Ok())
        Refused(r, st.savepoint);
    // No row and no error means the guard or a duplicate key stopped the insert, and Diagnose
    // throws the reason. Only a statement run under a savepoint gets past it, and there a rule or
    // trigger must have swallowed the row.
    if (r.Rows() == 0) {
        if (!st.savepoint)
            Diagnose(values, true, 0);
        throw CDaoException(daoerr::kTableValidation,
                            Rus("Запись не сохранена: таблица ") + Quoted(m_schema->name) +
                                Rus(" не приняла её (правило или политика таблицы)"));
    }
    const RowId id = RowIdOf(r, 0);
    // A number given to an autonumber moves its sequence past it at the
    // next commit, so that rows numbered by the server do not clash.
    for (size_t i = 0; i < values.size(); ++i) {
        const Column& c = m_schema->columns[i];
        // A number the server chose itself has already moved the sequence, so only written values
        // are noted.
        if (written[i] && c.autoNumber && !c.sequence.empty())
            if (auto n = WholeNumber(values[i]))
                m_conn->NoteSequenceValue(c.sequence, *n);
    }
    NoteWrite(values, id);
    return id;
}

// Empty values leave their columns unchanged. The id may be one from before earlier updates; it is
// resolved first because both the cache and the WHERE know the row by its present id.
void PgTable::Update(RowId id, const Row& values) {
    CheckWritable();
    CheckRowSize(values);
    CheckRequired(values, false);
    id = Resolve(id);
    std::vector<bool> written = WrittenColumns(values, false);
    // Only the columns whose value changes are written, so that only the
    // unique indexes they touch are checked, where the row read last is
    // known to be as it is stored.
    if (m_cache.valid && m_cache.id == id && m_cache.stamp == m_conn->WriteCount())
        for (size_t i = 0; i < values.size(); ++i)
            if (written[i] && m_cache.values[i] == values[i])
                written[i] = false;
    bool any = false;
    for (bool w : written)
        any = any || w;
    // Saving a row as it was read ends here: nothing is sent, no transaction is opened and the
    // write count stays.
    if (!any)
        return;
    const Statement& st = UpdateStatement(written);
    const Params params = Bind(st, values, id);
    Result r = Run(st, params);
    if (!r.Ok())
        Refused(r, st.savepoint);
    if (r.Rows() == 0) {
        if (!st.savepoint)
            Diagnose(values, false, id);
        // Under a savepoint the lack of a row has two causes. Run has emptied the cache, so Read
        // asks the server and throws if the row is gone; if it returns, the row is there and the
        // server declined the change.
        Row current;
        Read(id, current);
        throw CDaoException(daoerr::kTableValidation,
                            Rus("Запись не сохранена: таблица ") + Quoted(m_schema->name) +
                                Rus(" не приняла изменение (правило или политика таблицы)"));
    }
    const RowId now = RowIdOf(r, 0);
    // Callers and cursors may go on using the old id, so its successor is kept for Resolve. With a
    // row number as id this happens only when that column itself was changed.
    if (now != id) {
        if (m_moved.size() >= kMovedLimit)
            m_moved.clear();
        m_moved[id] = now;
    }
    // Comes before the cache is filled: the write count changes with a write, and a stamp taken
    // too early would make the new entry stale at once.
    NoteWrite(values, now);
    // The row as written is the row as stored, unless the server computes
    // some of it (a generated column, a trigger).
    bool known = !st.savepoint;
    // An Empty value means the column kept something this method has not seen, so such a row
    // cannot be cached from the values given. The next Read then fetches it.
    for (size_t i = 0; i < values.size(); ++i)
        known = known && !values[i].IsEmpty() && !m_schema->columns[i].generated;
    if (known)
        m_cache = {true, now, m_conn->WriteCount(), values};
}

} // namespace store::pg
