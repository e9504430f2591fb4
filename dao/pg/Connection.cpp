/*
 * Runs SQL over one libpq connection and gathers row writes into long transactions, counting what
 * is durable and what could still be lost. BeginWrite opens the transaction that CallInSavepoint
 * needs, Wrote counts the accepted row as pending, and Commit turns pending rows into durable ones
 * and then moves the noted sequences. Fail and AfterFailure clean up after a failed statement, and
 * Lost does so for a broken connection; their exceptions say how many records went with it.
 * Cursors share the same transaction, so whether a walk is open or rows are pending decides when
 * it may end.
 */
#include "Connection.h"

#include "ConnectionUri.h"
#include "dao/DaoTypes.h"
#include "platform/Cp1251.h"
#include "platform/Exceptions.h"

#include <charconv>
#include <cstring>

namespace store::pg {

using cp1251::Rus;

namespace {

// One name serves every row because each savepoint is released, after success or failure, before
// the next row sets its own.
const char kSavepoint[] = "SAVEPOINT velmarin_row";
const char kRelease[] = "RELEASE SAVEPOINT velmarin_row";
// ROLLBACK TO undoes the row but leaves the savepoint defined, so the RELEASE is needed too;
// otherwise savepoints would pile up in a long transaction.
const char kRollbackRow[] = "ROLLBACK TO SAVEPOINT velmarin_row; RELEASE SAVEPOINT velmarin_row";

// libpq's own messages run over several indented lines and end with a
// full stop; in ours they are one clause.
CString Trimmed(const char* text) {
    std::string s;
    bool space = false;
    for (const char* c = text ? text : ""; *c; ++c) {
        if (*c == '\n' || *c == '\r' || *c == '\t' || *c == ' ') {
            // A run of white space is only remembered here and written as one space before the
            // next visible character, so leading and trailing space vanish: "no route\n\tto
            // host.\n" becomes "no route to host".
            space = !s.empty();
            continue;
        }
        if (space)
            s += ' ';
        space = false;
        s += *c;
    }
    while (!s.empty() && s.back() == '.')
        s.pop_back();
    return cp1251::FromUtf8(s);
}

// Without a processor of its own, libpq prints notices to stderr.
void IgnoreNotice(void*, const char*) {
    // Notices (an implicit index, a truncated name) are the server talking
    // to a person at a console; the program has nobody to show them to.
}

} // namespace

// A connection lost, a server shutting down, or a backend ended by an
// administrator: nothing more will go through this connection.
bool MeansLost(const std::string& state) {
    // 57P01 to 57P03 are listed one by one because the rest of class 57 includes errors such as a
    // cancelled query (57014), after which the connection still works.
    return state.rfind("08", 0) == 0 || state == "57P01" || state == "57P02" || state == "57P03";
}

// Exact codes must be tested before their class prefix: 22001 gives kFieldTooSmall while 22P02
// falls to the "22" line and gives kTypeConversion. Likewise 23505 is a duplicate key, but 23P01
// ends as kTableValidation. A state that matches nothing becomes kInvalidOperation.
long DaoErrorFor(const std::string& state) {
    if (state == "42501")
        return daoerr::kNoPermission;
    if (state == "40001")
        return daoerr::kWriteConflict;
    if (state == "40P01" || state == "55P03")
        return daoerr::kRecordLocked;
    if (state == "25006")
        return daoerr::kNotUpdatable;
    if (state == "23505")
        return daoerr::kDuplicateKey;
    if (state == "23502")
        return daoerr::kRequiredNull;
    if (state == "23514")
        return daoerr::kFieldValidation;
    if (state == "23503")
        return daoerr::kRelatedRecordRequired;
    if (state == "22001")
        return daoerr::kFieldTooSmall;
    if (state.rfind("22", 0) == 0)
        return daoerr::kTypeConversion;
    if (state.rfind("23", 0) == 0 || state == "P0001")
        return daoerr::kTableValidation;
    if (state.rfind("53", 0) == 0 || state.rfind("58", 0) == 0)
        return daoerr::kDiskIO;
    if (state == "42P01")
        return daoerr::kNoSuchTable;
    return daoerr::kInvalidOperation;
}

// An empty Result counts as a fatal error, so a step that was not run cannot pass for a success.
bool Result::Ok() const {
    const ExecStatusType status = m_result ? PQresultStatus(m_result) : PGRES_FATAL_ERROR;
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// A missing row, a null and an empty value all end as empty text and throw, so zero is returned
// only when the server sent it. The whole text must be consumed: "12a" stops at the "a" and throws
// too.
std::int64_t Result::Integer(int row, int column) const {
    const std::string text = Rows() > row && !IsNull(row, column) ? Text(row, column) : std::string();
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        throw CDaoException(daoerr::kDamaged, Rus("Сервер PostgreSQL прислал «") + cp1251::FromUtf8(text) +
                                                  Rus("» там, где ожидалось число"));
    return value;
}

std::string Result::Field(int code) const {
    const char* text = m_result ? PQresultErrorField(m_result, code) : nullptr;
    return text ? text : "";
}

std::string Result::SqlState() const {
    if (Ok())
        return {};
    // An empty Result also arrives here and becomes 08006, which MeansLost takes for a broken
    // connection.
    std::string state = Field(PG_DIAG_SQLSTATE);
    // A result libpq made itself (the connection went away) has no state.
    return state.empty() ? "08006" : state;
}

// Prefers the structured fields, giving "primary (detail)"; the full libpq text is used when there
// is no primary message, as with errors libpq raises itself.
CString Result::ServerMessage() const {
    std::string primary = Field(PG_DIAG_MESSAGE_PRIMARY);
    if (primary.empty())
        return m_result ? Trimmed(PQresultErrorMessage(m_result)) : Rus("нет ответа сервера");
    std::string detail = Field(PG_DIAG_MESSAGE_DETAIL);
    return cp1251::FromUtf8(detail.empty() ? primary : primary + " (" + detail + ")");
}

// The three vectors run in parallel, so a null still takes a slot in each and later parameters
// keep their $n positions.
void Params::AddNull() {
    m_values.emplace_back();
    m_null.push_back(true);
    m_binary.push_back(false);
}

void Params::Add(std::string value, bool binary) {
    m_values.push_back(std::move(value));
    m_null.push_back(false);
    m_binary.push_back(binary);
}

// The pointers borrow from m_values, so this object must stay alive and unchanged until libpq has
// sent the query. A null pointer means SQL NULL, while an empty string keeps a real pointer and
// travels as an empty value. Lengths matter for binary values; libpq ignores them for text.
void Params::Fill(std::vector<const char*>& values, std::vector<int>& lengths,
                  std::vector<int>& formats) const {
    values.resize(m_values.size());
    lengths.resize(m_values.size());
    formats.resize(m_values.size());
    for (size_t i = 0; i < m_values.size(); ++i) {
        values[i] = m_null[i] ? nullptr : m_values[i].data();
        lengths[i] = static_cast<int>(m_values[i].size());
        formats[i] = m_binary[i] ? 1 : 0;
    }
}

// Gives, for example, «Orders»: ID = 5, Line = 2. It stops at the shorter of the key and the field
// names, and a value without a text form shows as Null or "?". A row without a label gives an
// empty string.
CString DescribeRow(const WrittenRow& row) {
    if (!row.label)
        return {};
    CString text = Rus("«") + row.label->table + Rus("»");
    for (size_t i = 0; i < row.key.size() && i < row.label->keyFields.size(); ++i)
        text += (i ? ", " : ": ") + row.label->keyFields[i] + " = " +
                VariantToText(row.key[i]).value_or(row.key[i].IsNull() ? "Null" : "?");
    return text;
}

Connection::Connection(PGconn* conn, CString name, bool readOnly)
    : m_conn(conn), m_name(std::move(name)), m_readOnly(readOnly) {}

std::shared_ptr<Connection> Connection::Open(const CString& uriText, bool readOnly) {
    const std::string uri = ForLibpq(cp1251::ToUtf8(uriText));
    const CString name = cp1251::FromUtf8(WithoutPassword(uri));
    // Later keywords win over the URI's own: the program reads and writes
    // UTF-8 whatever the URI asks. Earlier ones are defaults it may change.
    const char* keywords[] = {"connect_timeout", "fallback_application_name", "dbname", "client_encoding",
                              nullptr};
    const char* values[] = {"15", "velmarin", uri.c_str(), "UTF8", nullptr};
    // The final 1 lets libpq expand dbname as a whole connection URI instead of taking it for a
    // plain database name.
    PGconn* conn = PQconnectdbParams(keywords, values, 1);
    if (!conn)
        throw CMemoryException();
    if (PQstatus(conn) != CONNECTION_OK) {
        CString detail = Trimmed(PQerrorMessage(conn));
        // A failed attempt still returns an object that must be freed, and its message has to be
        // copied out first.
        PQfinish(conn);
        throw CDaoException(daoerr::kConnectionFailed,
                            Rus("Не удалось подключиться к базе данных PostgreSQL «") + name + Rus("»: ") +
                                detail);
    }
    PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
    // From here the shared pointer owns the connection, so the checks below can throw and the
    // destructor still closes it.
    std::shared_ptr<Connection> c(new Connection(conn, name, readOnly));
    c->m_version = PQserverVersion(conn);
    // Versions are numbers such as 100004 for 10.4 and 90624 for 9.6.24; dividing by 10000 leaves
    // the major part for the message.
    if (c->m_version < 100000)
        throw CDaoException(daoerr::kUnsupportedFormat,
                            Rus("Сервер PostgreSQL «") + name + Rus("» версии ") +
                                std::to_string(c->m_version / 10000) +
                                Rus(" не поддерживается: нужна версия 10 или новее"));
    // Values travel as text in these forms, whatever the server's defaults.
    c->Exec("SET DateStyle = 'ISO, YMD'; SET IntervalStyle = 'postgres'; SET extra_float_digits = 3; "
            "SET bytea_output = 'hex'",
            Rus("Не удалось настроить соединение с базой данных «") + name + Rus("»"));
    Result state = c->Exec("SELECT pg_is_in_recovery(), current_setting('transaction_read_only') = 'on', "
                           "current_setting('server_encoding')",
                           Rus("Не удалось прочитать состояние базы данных «") + name + Rus("»"));
    if (state.Rows() == 1) {
        // The caller's wish for read-only is kept, and a standby server or a read-only default can
        // add to it but not lift it.
        c->m_readOnly = c->m_readOnly || std::strcmp(state.Value(0, 0), "t") == 0 ||
                        std::strcmp(state.Value(0, 1), "t") == 0;
        const std::string encoding = state.Text(0, 2);
        // SQL_ASCII is excluded along with UTF8 because the server does no conversion for it.
        c->m_serverConverts = encoding != "UTF8" && encoding != "SQL_ASCII";
    }
    return c;
}

// A destructor must not throw, so a failed last commit is swallowed; callers who need to know the
// outcome must call Commit themselves beforehand. PQfinish comes last because Commit still uses
// the connection.
Connection::~Connection() {
    try {
        Commit();
    } catch (...) {
        // Nobody to tell from here; the server rolls the open transaction
        // back when the connection closes, so the database keeps what the
        // last commit made durable.
    }
    PQfinish(m_conn);
}

// Anything but idle counts, including a failed transaction waiting for ROLLBACK and the unknown
// state libpq reports for a broken connection.
bool Connection::InTransaction() const {
    return PQtransactionStatus(m_conn) != PQTRANS_IDLE;
}

// Looks at what libpq already knows and makes no round trip, so a connection that died silently is
// noticed by the next statement instead.
void Connection::CheckAlive() {
    if (m_lost || PQstatus(m_conn) != CONNECTION_OK)
        Lost(Trimmed(PQerrorMessage(m_conn)));
}

// Always throws. The pending count is saved for the message before being cleared, so a second call
// on the same dead connection does not report the same records as lost again. m_writeCount moves
// here and on rollback as well as on writes, so it is not a tally of records.
void Connection::Lost(const CString& detail) {
    const long lost = m_pending;
    m_lost = true;
    m_stopped = true;
    m_pending = 0;
    m_lastPending = {};
    ++m_writeCount;
    CString text = Rus("Соединение с сервером PostgreSQL (база данных «") + m_name + Rus("») потеряно");
    if (!detail.empty())
        text += ": " + detail;
    text += ". ";
    if (lost > 0)
        text += Rus("Записи, не сохранённые до этого (") + std::to_string(lost) + Rus("), пропали. ");
    throw CDaoException(daoerr::kDiskIO, text + DurabilityText());
}

CString Connection::DurabilityText() const {
    if (m_durable == 0)
        return Rus("В этом сеансе в базу данных ещё ничего не сохранено.");
    return Rus("Сохранено записей: ") + std::to_string(m_durable) + Rus(", последняя из них — ") +
           DescribeRow(m_lastDurable) + ".";
}

// Returns text to append to the caller's error, empty when no earlier records were lost. A failed
// statement in a transaction makes the server refuse everything until ROLLBACK, which also
// discards the rows accepted since the last commit. With 12 rows pending, the text names 12 lost
// records and m_stopped is set; with none pending, writing may go on.
CString Connection::AfterFailure(const Result& result) {
    if (MeansLost(result.SqlState()) || PQstatus(m_conn) != CONNECTION_OK)
        Lost(result.ServerMessage());
    if (PQtransactionStatus(m_conn) != PQTRANS_INERROR)
        return {};
    Result rollback(PQexec(m_conn, "ROLLBACK"));
    ++m_writeCount;
    const long lost = m_pending;
    m_pending = 0;
    m_lastPending = {};
    // The ROLLBACK itself may reveal a dead connection. As m_pending is already zero by then, the
    // message from Lost leaves out the count.
    if (PQstatus(m_conn) != CONNECTION_OK)
        Lost(result.ServerMessage());
    if (lost == 0)
        return {};
    m_stopped = true;
    return Rus(". Сервер отменил вместе с ней записи, не сохранённые до неё (") + std::to_string(lost) +
           "). " + DurabilityText();
}

void Connection::Fail(const Result& result, const CString& context) {
    const std::string state = result.SqlState();
    const CString message = result.ServerMessage();
    const CString lost = AfterFailure(result);
    throw CDaoException(DaoErrorFor(state), context + ": " + message + lost);
}

// For statements whose failure must reach the user: it throws on error, and by way of Fail that
// also rolls back an open transaction.
Result Connection::Exec(const std::string& sql, const CString& context) {
    CheckAlive();
    Result result(PQexec(m_conn, sql.c_str()));
    if (!result.Ok())
        Fail(result, context);
    return result;
}

// Prepares a statement once per connection and then reuses its name. The parameter types are part
// of the key because the same SQL with other types needs a separate plan. The name is stored after
// success only, so a failed attempt leaves no entry and its number can be used again. Server-side
// statements belong to the session, so a rollback does not make the stored names stale.
const std::string& Connection::Prepared(const std::string& sql, const std::vector<Oid>& types) {
    std::string key = sql;
    for (Oid type : types)
        key += "," + std::to_string(type);
    auto found = m_statements.find(key);
    if (found != m_statements.end())
        return found->second;
    std::string name = "velmarin_s" + std::to_string(m_statements.size() + 1);
    Result result(PQprepare(m_conn, name.c_str(), sql.c_str(), static_cast<int>(types.size()), types.data()));
    if (!result.Ok())
        Fail(result, Rus("Не удалось подготовить запрос к базе данных «") + m_name + Rus("»"));
    return m_statements.emplace(std::move(key), std::move(name)).first->second;
}

Result Connection::CallPrepared(const std::string& name, const Params& params) {
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    params.Fill(values, lengths, formats);
    return Result(PQexecPrepared(m_conn, name.c_str(), params.Count(), values.data(), lengths.data(),
                                 formats.data(), 0));
}

// Unlike Exec, this hands back a failed result without throwing or rolling back; a lost connection
// or a failed prepare still throws. The caller must check Ok.
Result Connection::Call(const std::string& sql, const std::vector<Oid>& types, const Params& params) {
    CheckAlive();
    return CallPrepared(Prepared(sql, types), params);
}

// Writes one row so that its rejection costs that row and not the transaction's earlier ones.
// Needs an open transaction, since SAVEPOINT is an error outside one. It returns the failed result
// when the row is refused, and leaves counting to Wrote.
Result Connection::CallInSavepoint(const std::string& sql, const std::vector<Oid>& types,
                                   const Params& params) {
    CheckAlive();
    // Must come before pipeline mode, in which the synchronous PQprepare is not allowed.
    const std::string& name = Prepared(sql, types);
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    params.Fill(values, lengths, formats);
    Result savepoint, write, release;
    bool synced = false;
    // The pipeline sends savepoint, write and release in one round trip instead of three. If the
    // write fails, the server skips the release up to the sync point, so the savepoint is still
    // there to roll back to.
    if (PQenterPipelineMode(m_conn) == 1) {
        bool sent = PQsendQueryParams(m_conn, kSavepoint, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
                    PQsendQueryPrepared(m_conn, name.c_str(), params.Count(), values.data(), lengths.data(),
                                        formats.data(), 0) == 1 &&
                    PQsendQueryParams(m_conn, kRelease, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
                    PQpipelineSync(m_conn) == 1;
        // Each statement's result is followed by a null; the sync point
        // ends the round trip. A connection that breaks ends it too.
        Result* slots[] = {&savepoint, &write, &release};
        // Results arrive in the order the statements were sent, so the slot number alone tells
        // which one each belongs to.
        size_t slot = 0;
        for (int guard = 0; sent && guard < 64 && !synced; ++guard) {
            PGresult* r = PQgetResult(m_conn);
            if (!r) {
                if (PQstatus(m_conn) != CONNECTION_OK)
                    break;
                continue;
            }
            // The sync result is reported once with no null after it, so it has to be told apart
            // before the code that reads up to a terminating null.
            if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
                PQclear(r);
                synced = true;
            } else if (slot < std::size(slots)) {
                *slots[slot++] = Result(r);
                // The statement's terminating null.
                for (PGresult* extra = PQgetResult(m_conn); extra; extra = PQgetResult(m_conn))
                    PQclear(extra);
            } else {
                PQclear(r);
            }
        }
        // Leaving the pipeline needs every result read; whatever is left
        // (a broken round trip) is read and dropped.
        for (int guard = 0; PQexitPipelineMode(m_conn) != 1 && guard < 64; ++guard) {
            PGresult* rest = PQgetResult(m_conn);
            if (!rest && PQstatus(m_conn) != CONNECTION_OK)
                break;
            PQclear(rest);
        }
        // Synchronous calls such as PQexec fail inside a pipeline, so a connection that cannot
        // leave it is given up as lost.
        if (PQpipelineStatus(m_conn) != PQ_PIPELINE_OFF)
            Lost(Trimmed(PQerrorMessage(m_conn)));
    }
    if (!synced) {
        // No pipeline (or it broke): the same three steps one by one.
        if (PQstatus(m_conn) != CONNECTION_OK)
            Lost(Trimmed(PQerrorMessage(m_conn)));
        savepoint = Result(PQexec(m_conn, kSavepoint));
        // The row has not been sent yet, so the savepoint's own error is the whole story.
        if (!savepoint.Ok())
            return savepoint;
        write = CallPrepared(name, params);
        // After a failed write the release stays an empty Result; it is not looked at, because the
        // failed write returns or throws first.
        release = write.Ok() ? Result(PQexec(m_conn, kRelease)) : Result();
    }
    if (!savepoint.Ok())
        return savepoint;
    if (!write.Ok()) {
        if (MeansLost(write.SqlState()) || PQstatus(m_conn) != CONNECTION_OK)
            Lost(write.ServerMessage());
        // The transaction is in its error state now. Going back to the savepoint makes it usable
        // again with the earlier pending rows intact; if even that fails, Fail rolls back
        // everything and says how many were lost.
        Result undo(PQexec(m_conn, kRollbackRow));
        if (!undo.Ok())
            Fail(undo, Rus("Не удалось отменить отвергнутую запись в базе данных «") + m_name + Rus("»"));
        return write;
    }
    if (!release.Ok())
        Fail(release, Rus("Не удалось завершить запись в базу данных «") + m_name + Rus("»"));
    return write;
}

// BEGIN is sent only when idle, so reads, cursors and writes join whatever transaction is already
// open.
void Connection::EnsureTransaction(const CString& context) {
    if (!InTransaction())
        Exec("BEGIN", context);
}

// Call before each record. The stopped test comes first so that, after a failure, the user hears
// what was saved and no later record is written past a gap.
void Connection::BeginWrite() {
    if (m_stopped)
        throw CDaoException(daoerr::kDiskIO,
                            Rus("Запись в базу данных прекращена после ошибки. ") + DurabilityText());
    CheckAlive();
    if (m_readOnly)
        throw CDaoException(daoerr::kNotUpdatable,
                            Rus("База данных «") + m_name + Rus("» открыта только для чтения"));
    // Writes more than a moment old are made durable at this record
    // boundary, so that a run killed part way keeps what it wrote while one
    // commit still serves thousands of records.
    if (InTransaction() && m_pending > 0 &&
        std::chrono::steady_clock::now() - m_firstPending >= kCommitInterval)
        Commit();
    EnsureTransaction(Rus("Не удалось начать запись в базу данных «") + m_name + Rus("»"));
}

// Call only after the server accepted the row. The first row after a commit starts the clock
// BeginWrite reads. m_accepted is not lowered when pending rows are later lost, unlike m_pending.
void Connection::Wrote(WrittenRow row) {
    if (m_pending == 0)
        m_firstPending = std::chrono::steady_clock::now();
    ++m_pending;
    ++m_accepted;
    ++m_writeCount;
    m_lastPending = std::move(row);
}

// Makes pending rows durable or throws saying what became of them. It sends COMMIT directly, not
// through Exec, because a connection lost at this moment leaves the outcome unknown and needs a
// different message.
void Connection::Commit() {
    if (m_lost || PQstatus(m_conn) != CONNECTION_OK) {
        // With nothing pending a dead connection costs no data, so it is marked and passed over
        // quietly.
        if (m_pending == 0) {
            m_lost = true;
            return;
        }
        Lost(Trimmed(PQerrorMessage(m_conn)));
    }
    if (!InTransaction()) {
        MoveSequences();
        return;
    }
    Result result(PQexec(m_conn, "COMMIT"));
    const long written = m_pending;
    if (PQstatus(m_conn) != CONNECTION_OK) {
        // Whether the server got the COMMIT before the connection broke
        // cannot be known; the records in question are named.
        m_lost = true;
        m_stopped = true;
        m_pending = 0;
        ++m_writeCount;
        throw CDaoException(daoerr::kDiskIO,
                            Rus("Соединение с сервером PostgreSQL (база данных «") + m_name +
                                Rus("») потеряно при сохранении изменений: ") + result.ServerMessage() +
                                Rus(". Сохранены ли последние записи (") + std::to_string(written) +
                                Rus(", последняя — ") + DescribeRow(m_lastPending) + Rus("), неизвестно. ") +
                                DurabilityText());
    }
    // COMMIT in a transaction that has already failed is not an error to the server: it reports
    // success with the command tag ROLLBACK. Without this test, lost rows would be counted as
    // durable.
    const bool rolledBack = result.Ok() && std::strcmp(PQcmdStatus(result.get()), "ROLLBACK") == 0;
    if (!result.Ok() || rolledBack) {
        m_pending = 0;
        m_lastPending = {};
        ++m_writeCount;
        // A transaction that had written nothing loses nothing.
        if (written == 0)
            return;
        m_stopped = true;
        const CString why = rolledBack ? Rus("сервер отменил транзакцию") : result.ServerMessage();
        throw CDaoException(rolledBack ? daoerr::kInvalidOperation : DaoErrorFor(result.SqlState()),
                            Rus("Не удалось сохранить изменения в базе данных «") + m_name + Rus("»: ") +
                                why + Rus(". Не сохранены записи после последнего сохранения (") +
                                std::to_string(written) + "). " + DurabilityText());
    }
    // Committing a transaction that only read leaves the last durable record as it was, so later
    // messages still name the right row.
    if (written > 0) {
        m_durable += written;
        m_lastDurable = std::move(m_lastPending);
        m_lastPending = {};
        m_pending = 0;
    }
    MoveSequences();
}

// Keeps the highest value per sequence: noting 5, 9 and 7 leaves 9. Nothing is sent until
// MoveSequences runs after a commit.
void Connection::NoteSequenceValue(const std::string& sequence, std::int64_t value) {
    auto [at, added] = m_sequences.emplace(sequence, value);
    if (!added && at->second < value)
        at->second = value;
}

void Connection::MoveSequences() noexcept {
    // Outside any transaction, and only forward: a sequence that already
    // passed the value, counts down, or cannot be changed by this user is
    // left alone, and nothing here can cost a write.
    if (m_sequences.empty() || InTransaction() || PQstatus(m_conn) != CONNECTION_OK)
        return;
    for (const auto& [sequence, value] : m_sequences) {
        const std::string number = std::to_string(value);
        const char* values[] = {sequence.c_str(), number.c_str()};
        // If the sequence stands at 10 and 42 was noted, it moves to 42 and the next value is 43.
        // A sequence not yet used has no last value, so start - 1 stands in: with start 1, a noted
        // 1 passes as 1 > 0. Each call is its own transaction, so one refusal does not stop the
        // others, and the result is ignored.
        Result result(PQexecParams(m_conn,
                                   "SELECT setval(s.seqrelid, $2::int8) FROM pg_catalog.pg_sequence s "
                                   "WHERE s.seqrelid = $1::regclass AND s.seqincrement > 0 AND $2::int8 <= "
                                   "s.seqmax AND $2::int8 > COALESCE(pg_catalog.pg_sequence_last_value("
                                   "s.seqrelid), s.seqstart - 1)",
                                   2, nullptr, values, nullptr, nullptr, 0));
    }
    m_sequences.clear();
}

// Opens a transaction first because a WITH HOLD cursor declared outside one is stored in full on
// the server at once; inside, that waits for the commit. A failed DECLARE throws before the cursor
// is counted. Each cursor should be closed by CloseCursor, whose count decides when a read
// transaction may end.
std::string Connection::OpenCursor(const std::string& select, const CString& context) {
    CheckAlive();
    EnsureTransaction(context);
    std::string name = "velmarin_c" + std::to_string(++m_nextCursor);
    // WITH HOLD: a commit of writes made while the walk goes on (every
    // second) keeps the cursor; the server then holds its remaining rows.
    Exec("DECLARE " + name + " NO SCROLL CURSOR WITH HOLD FOR " + select, context);
    ++m_openCursors;
    return name;
}

void Connection::CloseCursor(const std::string& name) noexcept {
    // The count drops even when the connection is gone, before any early return, so it keeps
    // matching the walks still open.
    if (m_openCursors > 0)
        --m_openCursors;
    if (m_lost || PQstatus(m_conn) != CONNECTION_OK)
        return;
    // In a failed transaction the server would reject CLOSE as well.
    if (PQtransactionStatus(m_conn) == PQTRANS_INERROR)
        return;
    Result closed(PQexec(m_conn, ("CLOSE " + name).c_str()));
    // Other open walks still use the transaction, and pending rows must go through Commit so that
    // they are counted as durable.
    if (m_openCursors == 0 && m_pending == 0)
        EndReadTransaction();
}

void Connection::EndReadTransaction() noexcept {
    // A transaction that only read would otherwise stay open as long as the
    // database does (the main dialog's, for hours), holding back the
    // server's clean-up and other users' changes to the tables it read.
    if (PQtransactionStatus(m_conn) == PQTRANS_INTRANS)
        Result ended(PQexec(m_conn, "COMMIT"));
}

} // namespace store::pg
