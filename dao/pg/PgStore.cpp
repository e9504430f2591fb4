/*
 * Presents one PostgreSQL connection as a Database of the store interface. Open makes the
 * connection and hands it to PgDatabase, which shares it with the tables it opens, so they write
 * into the same transaction. OpenTable looks a name up in a freshly read list, checks the right to
 * write and to read, loads the table's definition and builds a PgTable from it. Refusals leave as
 * CDaoException with a Russian message naming the database.
 */
#include "PgStore.h"

#include "Connection.h"
#include "PgTable.h"
#include "platform/Cp1251.h"

#include <cstring>

namespace store::pg {

using cp1251::Rus;

namespace {

// One row of the catalog query in List. The names stay in UTF-8 as the server sent them; they are
// converted to Windows-1251 only for comparing and showing.
struct Found {
    Oid oid;
    std::string schema, table;
    bool system;
};

class PgDatabase : public Database {
public:
    explicit PgDatabase(std::shared_ptr<Connection> conn) : m_conn(std::move(conn)) {}
    // An exception that leaves a destructor ends the program, so a failed commit must stop here.
    // The tables hold their own share of the connection, which may therefore outlive this object.
    ~PgDatabase() override {
        try {
            m_conn->Commit();
        } catch (...) {
            // Reported by nobody: a destructor has no caller to tell.
        }
    }

    const CString& Path() const override { return m_conn->Name(); }
    // A server database has no files here that an output could land on.
    std::vector<CString> Files() const override { return {}; }
    WriteState Writes() const override { return m_conn->Writes(); }

    std::vector<CDaoTableDefInfo> Tables() override {
        std::vector<CDaoTableDefInfo> tables;
        for (const Found& found : List()) {
            CDaoTableDefInfo info;
            info.m_strName = cp1251::FromUtf8(found.table);
            if (found.system)
                info.m_lAttributes = dbSystemObject;
            tables.push_back(std::move(info));
        }
        return tables;
    }

    std::unique_ptr<Table> OpenTable(const CString& name, bool forWrite) override {
        // The list is read anew for each opening, so a table made since the last one is found.
        // With several matches the first in List's order wins.
        const std::vector<Found> tables = List();
        const Found* found = nullptr;
        for (const Found& candidate : tables)
            if (cp1251::FromUtf8(candidate.table) == name) {
                found = &candidate;
                break;
            }
        // Jet ignores the case of names; a name that is exactly there wins.
        const CString upper = cp1251::ToUpper(name);
        // The test of found in the loop's condition both skips this pass after an exact match and
        // stops it at the first match found here.
        for (size_t i = 0; !found && i < tables.size(); ++i)
            if (cp1251::ToUpper(cp1251::FromUtf8(tables[i].table)) == upper)
                found = &tables[i];
        if (!found)
            throw CDaoException(daoerr::kNoSuchTable, Rus("Таблица «") + name +
                                                          Rus("» не найдена в базе данных «") +
                                                          m_conn->Name() + Rus("»"));
        if (forWrite && m_conn->IsReadOnly())
            throw CDaoException(daoerr::kNotUpdatable,
                                Rus("Таблицу «") + name + Rus("» нельзя изменять: база данных «") +
                                    m_conn->Name() + Rus("» открыта только для чтения"));
        auto schema = LoadTableSchema(*m_conn, found->oid, found->schema, found->table);
        if (!schema->canSelect) {
            // The server's own words for the refusal, asked in a way that
            // cannot cost a write transaction anything.
            const std::string probe = "SELECT FROM " + schema->qualified + " LIMIT 0";
            // A failed statement aborts the transaction it runs in, so inside one the probe gets a
            // savepoint; outside one there is nothing to protect. Should the probe succeed after
            // all, the table is opened as usual.
            Result r = m_conn->InTransaction() ? m_conn->CallInSavepoint(probe, {}, Params())
                                               : m_conn->Call(probe, {}, Params());
            if (!r.Ok())
                throw CDaoException(daoerr::kNoPermission, Rus("Нет права читать таблицу «") + schema->name +
                                                               Rus("» базы данных «") + m_conn->Name() +
                                                               Rus("»: ") + r.ServerMessage());
        }
        return std::make_unique<PgTable>(m_conn, std::move(schema), forWrite);
    }

    void Commit() override { m_conn->Commit(); }

private:
    // The tables a name without a schema finds, in the search path's order
    // and then in the order they were made.
    std::vector<Found> List() {
        // Takes ordinary and partitioned tables, but not the single partitions, whose rows are
        // reached through their parent. current_schemas(false) leaves out schemas searched
        // implicitly, so pg_catalog contributes tables only where the search path names it.
        Result r = m_conn->Call(
            "SELECT c.oid, n.nspname, c.relname, n.nspname IN ('pg_catalog', 'information_schema') "
            "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
            "WHERE c.relkind IN ('r', 'p') AND NOT c.relispartition AND "
            "pg_catalog.pg_table_is_visible(c.oid) "
            "AND n.nspname = ANY (pg_catalog.current_schemas(false)) "
            "ORDER BY pg_catalog.array_position(pg_catalog.current_schemas(false), n.nspname), c.oid",
            {}, Params());
        if (!r.Ok())
            m_conn->Fail(r,
                         Rus("Не удалось прочитать список таблиц базы данных «") + m_conn->Name() + Rus("»"));
        std::vector<Found> found;
        // The server sends a boolean as the text "t" or "f", hence the comparison for the system
        // mark.
        for (int i = 0; i < r.Rows(); ++i)
            found.push_back({static_cast<Oid>(r.Integer(i, 0)), r.Text(i, 1), r.Text(i, 2),
                             std::strcmp(r.Value(i, 3), "t") == 0});
        return found;
    }

    std::shared_ptr<Connection> m_conn;
};

} // namespace

std::unique_ptr<Database> Open(const CString& uri, bool readOnly) {
    return std::make_unique<PgDatabase>(Connection::Open(uri, readOnly));
}

} // namespace store::pg
