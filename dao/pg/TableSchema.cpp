/*
 * Builds a TableSchema from the system catalogs with a chain of queries: the relation itself, its
 * columns, their types, its indexes, and its CHECK and exclusion constraints. Columns must be
 * loaded before indexes and constraints, because those refer to columns by attnum and are
 * translated to positions in the column list. Along the way, findings that could make a row's
 * write fail unforeseen go through one function that keeps the first reason. The row address, the
 * select list and the record label are worked out last, from the finished columns and indexes.
 */
#include "TableSchema.h"

#include "platform/Cp1251.h"

#include <cstring>
#include <map>
#include <set>

namespace store::pg {

using cp1251::Rus;

namespace {

// A boolean arrives as the text "t" or "f"; NULL counts as false.
bool True(const Result& r, int row, int column) {
    return !r.IsNull(row, column) && std::strcmp(r.Value(row, column), "t") == 0;
}

// "{1,3,-2}" as the server prints an integer array; "[0:1]={3,2}" for one
// that does not count from 1.
std::vector<long> Numbers(const std::string& text) {
    // Reading starts at the brace, so the bounds in "[0:1]={3,2}" are skipped and the result is 3,
    // 2. Text without a brace gives an empty list.
    std::vector<long> out;
    long value = 0;
    bool any = false, negative = false;
    const size_t open = text.find('{');
    for (char c : std::string_view(text).substr(open == std::string::npos ? text.size() : open)) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            any = true;
        } else if (c == '-') {
            negative = true;
        } else if (c == ',' || c == '}') {
            // A number is stored only if a digit was seen, so "{}" gives an empty list and not a
            // single 0.
            if (any)
                out.push_back(negative ? -value : value);
            value = 0;
            any = negative = false;
        }
    }
    return out;
}

// Values travel as parameters ($1, $2) and are not spliced into the SQL; `table` serves only the
// error message.
Result Query(Connection& conn, const std::string& sql, const std::vector<std::string>& values,
             const CString& table) {
    // Parameters of no declared type take the type their place asks for.
    std::vector<Oid> types(values.size(), 0);
    Params params;
    for (const std::string& value : values)
        params.Add(value);
    Result r = conn.Call(sql, types, params);
    if (!r.Ok())
        conn.Fail(r, Rus("Не удалось прочитать описание таблицы «") + table + Rus("»"));
    return r;
}

// One row of pg_type. Kind 'd' marks a domain, and only then does `base` lead to another type;
// typmod -1 means no modifier such as a length or precision.
struct TypeInfo {
    std::string name;
    char kind = 'b';
    Oid base = 0;
    int typmod = -1;
    bool notNull = false;
    bool checked = false;
};

// The types of the columns with every domain looked through to its base.
std::map<Oid, TypeInfo> LoadTypes(Connection& conn, std::set<Oid> wanted, const CString& table) {
    std::map<Oid, TypeInfo> types;
    // Each round fetches all wanted types in one query and collects the bases of the domains among
    // them. A domain over a domain over int4 takes three rounds. The bound of 32 stops the loop
    // whatever the catalog returns.
    for (int depth = 0; !wanted.empty() && depth < 32; ++depth) {
        std::string list = "{";
        // Builds an array literal such as "{23,1043}"; the comma is added once the list holds more
        // than its opening brace.
        for (Oid oid : wanted)
            list += (list.size() > 1 ? "," : "") + std::to_string(oid);
        list += "}";
        Result r = Query(conn,
                         "SELECT t.oid, t.typname, t.typtype, t.typbasetype, t.typtypmod, t.typnotnull, "
                         "EXISTS (SELECT 1 FROM pg_catalog.pg_constraint c WHERE c.contypid = t.oid) "
                         "FROM pg_catalog.pg_type t WHERE t.oid = ANY ($1::pg_catalog.oid[])",
                         {list}, table);
        wanted.clear();
        for (int i = 0; i < r.Rows(); ++i) {
            TypeInfo info;
            const Oid oid = static_cast<Oid>(r.Integer(i, 0));
            info.name = r.Text(i, 1);
            info.kind = r.Value(i, 2)[0];
            info.base = static_cast<Oid>(r.Integer(i, 3));
            info.typmod = static_cast<int>(r.Integer(i, 4));
            info.notNull = True(r, i, 5);
            info.checked = True(r, i, 6);
            // A base that is already loaded is not asked for again, so columns sharing a base type
            // cost no extra round.
            if (info.kind == 'd' && !types.count(info.base))
                wanted.insert(info.base);
            types[oid] = info;
        }
    }
    return types;
}

// Keeps the first reason that applies, so the order of the calls decides which one is reported
// when several do.
void Require(std::string& reason, bool condition, const char* why) {
    if (condition && reason.empty())
        reason = why;
}

} // namespace

// `oid` selects the table in every catalog query; the two names serve for quoting, messages and
// the lookup of serial sequences, so they must belong to the same table.
std::shared_ptr<TableSchema> LoadTableSchema(Connection& conn, Oid oid, const std::string& schemaName,
                                             const std::string& tableName) {
    auto s = std::make_shared<TableSchema>();
    s->oid = oid;
    s->qualified = QuoteIdentifier(schemaName) + "." + QuoteIdentifier(tableName);
    s->name = cp1251::FromUtf8(tableName);
    const std::string id = std::to_string(oid);
    const int version = conn.ServerVersion();

    // Disabled triggers are not counted. The server's internal triggers are, so a table on either
    // side of an enforced foreign key has a count above zero and its writes get a savepoint.
    Result rel =
        Query(conn,
              "SELECT c.relkind, c.relhasrules, c.relrowsecurity, "
              "pg_catalog.has_table_privilege(c.oid, 'SELECT'), "
              "pg_catalog.has_table_privilege(c.oid, 'INSERT'), "
              "pg_catalog.has_table_privilege(c.oid, 'UPDATE'), "
              "(SELECT count(*) FROM pg_catalog.pg_trigger g WHERE g.tgrelid = c.oid AND g.tgenabled "
              "<> 'D') FROM pg_catalog.pg_class c WHERE c.oid = $1",
              {id}, s->name);
    if (rel.Rows() != 1)
        throw CDaoException(daoerr::kNoSuchTable, Rus("Таблица «") + s->name +
                                                      Rus("» не найдена в базе данных «") + conn.Name() +
                                                      Rus("»"));
    // A reference into the schema: each Require below writes straight to savepointReason.
    std::string& why = s->savepointReason;
    const bool partitioned = rel.Value(0, 0)[0] == 'p';
    s->canSelect = True(rel, 0, 3);
    s->canInsert = True(rel, 0, 4);
    s->canUpdate = True(rel, 0, 5);
    // Whatever may refuse a row with an error that no check made before
    // the write can foresee: the row then goes between a savepoint and its
    // release, so that the error undoes that row only.
    Require(why, rel.Integer(0, 6) > 0, "triggers");
    Require(why, True(rel, 0, 1), "rules");
    Require(why, True(rel, 0, 2), "row security");
    Require(why, partitioned, "partitioned");
    Require(why, !s->canSelect || !s->canInsert || !s->canUpdate, "privileges");
    Require(why, conn.ServerConverts(), "server encoding");

    // Servers before 12 have no attgenerated; the empty literal keeps the later result columns at
    // the same positions.
    const std::string generated = version >= 120000 ? "a.attgenerated" : "''";
    // The code below reads this result by position, 0 to 12, so a new expression belongs at the
    // end. The LEFT JOIN keeps columns that have no default. COALESCE turns the NULL of a column
    // without a sequence into true, so that only a sequence the user may not use counts as a
    // privilege problem.
    Result cols = Query(
        conn,
        "SELECT a.attname, a.atttypid, a.atttypmod, a.attnotnull, a.atthasdef, a.attidentity, " + generated +
            ", pg_catalog.pg_get_expr(d.adbin, d.adrelid), "
            "pg_catalog.pg_get_serial_sequence($2, a.attname), a.attcollation, "
            "pg_catalog.format_type(a.atttypid, a.atttypmod), "
            "COALESCE(pg_catalog.has_sequence_privilege(pg_catalog.pg_get_serial_sequence($2, "
            "a.attname), 'USAGE'), true), a.attnum "
            "FROM pg_catalog.pg_attribute a LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = "
            "a.attrelid AND d.adnum = a.attnum WHERE a.attrelid = $1 AND a.attnum > 0 AND NOT "
            "a.attisdropped ORDER BY a.attnum",
        {id, s->qualified}, s->name);
    std::set<Oid> typeOids;
    for (int i = 0; i < cols.Rows(); ++i)
        typeOids.insert(static_cast<Oid>(cols.Integer(i, 1)));
    const std::map<Oid, TypeInfo> types = LoadTypes(conn, typeOids, s->name);
    // With the second of three columns dropped, the third still has attnum 3 but stands at
    // position 1 here.
    std::map<long, int> byNumber; // attnum -> column
    for (int i = 0; i < cols.Rows(); ++i) {
        Column c;
        c.name = cols.Text(i, 0);
        const Oid declared = static_cast<Oid>(cols.Integer(i, 1));
        Oid base = declared;
        int typmod = static_cast<int>(cols.Integer(i, 2));
        std::string domain;
        // Walks from the declared type down to the base. NOT NULL and checks add up over all
        // levels, since the server enforces each of them, while `domain` keeps the outermost name.
        for (int depth = 0; depth < 32; ++depth) {
            auto found = types.find(base);
            if (found == types.end() || found->second.kind != 'd')
                break;
            if (domain.empty())
                domain = found->second.name;
            c.notNull = c.notNull || found->second.notNull;
            c.checkedDomain = c.checkedDomain || found->second.checked;
            // A column of a domain over numeric(10,2) has no modifier of its own; precision and
            // scale come from the domain's typtypmod.
            if (found->second.typmod >= 0)
                typmod = found->second.typmod;
            base = found->second.base;
        }
        c.type = MapColumnType(base, typmod, domain, declared);
        c.notNull = c.notNull || True(cols, i, 3);
        c.hasDefault = True(cols, i, 4);
        // "a" is GENERATED ALWAYS, "d" is BY DEFAULT, and empty text means no identity.
        const std::string identity = cols.Text(i, 5);
        c.identityAlways = identity == "a";
        c.generated = !cols.Text(i, 6).empty();
        if (!cols.IsNull(i, 7))
            c.defaultSql = cols.Text(i, 7);
        if (!cols.IsNull(i, 8))
            c.sequence = cols.Text(i, 8);
        const bool integer =
            c.type.kind == Kind::Int2 || c.type.kind == Kind::Int4 || c.type.kind == Kind::Int8;
        // pg_get_serial_sequence finds a sequence only if the column owns it, so a default that
        // calls nextval on an unowned sequence does not make an autonumber.
        c.autoNumber = integer && !c.type.byteRange && (!identity.empty() || !c.sequence.empty());
        if (c.generated)
            c.hasDefault = true;
        // "DEFAULT NULL" is no default to a NOT NULL column.
        if (c.defaultSql.rfind("NULL", 0) == 0)
            c.hasDefault = false;
        c.collation = static_cast<Oid>(cols.Integer(i, 9));
        c.typeSql = cols.Text(i, 10);
        Require(why, c.checkedDomain, "domain with checks");
        Require(why, c.type.kind == Kind::Other, "type the server parses");
        // A scale below zero or above the precision, as in numeric(2,-3) or numeric(3,5), is legal
        // on the server but gets a savepoint here.
        Require(why,
                c.type.kind == Kind::Numeric && c.type.precision > 0 &&
                    (c.type.scale < 0 || c.type.scale > c.type.precision),
                "numeric scale");
        Require(why, !True(cols, i, 11), "sequence privilege");
        // attnum counts dropped columns too.
        byNumber[cols.Integer(i, 12)] = static_cast<int>(s->columns.size());
        // The two lists run in parallel, one entry per column. The name must be converted before
        // `c` is moved from.
        s->fieldNames.push_back(cp1251::FromUtf8(c.name));
        s->columns.push_back(std::move(c));
    }
    // PostgreSQL allows a table without columns. Refusing it here also lets the label code below
    // fall back to column 0.
    if (s->columns.empty())
        throw CDaoException(daoerr::kInvalidOperation,
                            Rus("В таблице «") + s->name + Rus("» нет ни одного поля"));

    // From 11 on an index may carry INCLUDE columns, which indnatts counts and indnkeyatts does
    // not. They take no part in order or uniqueness, so only the key count will do.
    const std::string keyCount = version >= 110000 ? "i.indnkeyatts" : "i.indnatts";
    const std::string nullsNotDistinct = version >= 150000 ? "i.indnullsnotdistinct" : "false";
    Result idx = Query(
        conn,
        "SELECT c.relname, i.indisunique, i.indisprimary, i.indkey::pg_catalog.int2[]::pg_catalog.text, "
        "i.indoption::pg_catalog.int2[]::pg_catalog.text, " +
            keyCount +
            ", i.indpred IS NOT NULL OR i.indexprs IS NOT NULL, i.indimmediate, "
            "i.indisvalid, am.amname, " +
            nullsNotDistinct +
            ", i.indcollation::pg_catalog.oid[]::pg_catalog.text FROM pg_catalog.pg_index i JOIN "
            "pg_catalog.pg_class c ON c.oid = i.indexrelid JOIN pg_catalog.pg_am am ON am.oid = "
            "c.relam WHERE i.indrelid = $1 ORDER BY i.indisprimary DESC, c.oid",
        {id}, s->name);
    // Index names are compared without regard to case. The primary key comes first in the result
    // and so gets its fixed name before any other index can take it.
    std::set<std::string> taken; // upper-cased DAO names
    auto upper = [](const CString& name) { return cp1251::ToUpper(name); };
    for (int i = 0; i < idx.Rows(); ++i) {
        IndexDef index;
        index.sqlName = idx.Text(i, 0);
        index.unique = True(idx, i, 1);
        index.primary = True(idx, i, 2);
        const std::vector<long> keys = Numbers(idx.Text(i, 3));
        const std::vector<long> options = Numbers(idx.Text(i, 4));
        const long keyColumns = idx.Integer(i, 5);
        const bool partialOrExpression = True(idx, i, 6);
        const bool immediate = True(idx, i, 7);
        const bool valid = True(idx, i, 8);
        const bool btree = idx.Text(i, 9) == "btree";
        index.nullsNotDistinct = True(idx, i, 10);
        const std::vector<long> collations = Numbers(idx.Text(i, 11));
        bool usable = valid && btree && !partialOrExpression;
        // indkey also lists INCLUDE columns after the key columns, hence the limit by keyColumns.
        for (long k = 0; usable && k < keyColumns && k < static_cast<long>(keys.size()); ++k) {
            auto column = byNumber.find(keys[static_cast<size_t>(k)]);
            // A key that is not among the loaded columns, such as a system column, makes the whole
            // index unusable.
            if (column == byNumber.end()) {
                usable = false;
                break;
            }
            index.columns.push_back(column->second);
            // Bit 1 of indoption means descending and bit 2 means nulls first; a value of 3 is a
            // descending column with its nulls in front.
            const long option = k < static_cast<long>(options.size()) ? options[static_cast<size_t>(k)] : 0;
            index.descending.push_back((option & 1) != 0);
            index.nullsFirst.push_back((option & 2) != 0);
            // A unique index that compares by another collation than its
            // column cannot be checked by a plain comparison beforehand.
            if (index.unique && k < static_cast<long>(collations.size()) &&
                static_cast<Oid>(collations[static_cast<size_t>(k)]) !=
                    s->columns[static_cast<size_t>(column->second)].collation)
                Require(why, true, "unique index collation");
        }
        // A deferrable constraint may be checked as late as the commit, so a duplicate need not
        // show at the statement that wrote it.
        if (index.unique && !immediate) {
            s->deferrableUnique = true;
            Require(why, true, "deferrable unique");
        }
        if (!usable || index.columns.empty()) {
            // No fields to seek by or walk in order; but a unique one still
            // refuses rows.
            Require(why, index.unique, "unique index on expressions");
            continue;
        }
        CString name = index.primary ? CString("PrimaryKey") : cp1251::FromUtf8(index.sqlName);
        const CString wanted = name;
        // A second index whose name matches "Code" becomes "Code_2", the next one "Code_3".
        for (int n = 2; taken.count(upper(name)); ++n)
            name = wanted + "_" + std::to_string(n);
        taken.insert(upper(name));
        index.name = name;
        s->indexes.push_back(std::move(index));
    }

    // Only CHECK and exclusion constraints are read here: NOT NULL came with the columns, unique
    // and primary keys with the indexes, and foreign keys show as triggers.
    Result cons =
        Query(conn,
              "SELECT conname, contype, pg_catalog.pg_get_expr(conbin, conrelid), "
              "conkey::pg_catalog.int2[]::pg_catalog.text FROM pg_catalog.pg_constraint WHERE conrelid = $1 "
              "AND contype IN ('c', 'x') ORDER BY oid",
              {id}, s->name);
    for (int i = 0; i < cons.Rows(); ++i) {
        if (cons.Value(i, 1)[0] == 'x') {
            Require(why, true, "exclusion constraint");
            continue;
        }
        CheckDef check;
        check.name = cons.Text(i, 0);
        check.expression = cons.Text(i, 2);
        for (long number : Numbers(cons.Text(i, 3))) {
            auto column = byNumber.find(number);
            if (column != byNumber.end()) {
                check.columns.push_back(column->second);
                // The server computes a generated column during the write, so its value is not
                // there to test the check against beforehand.
                Require(why, s->columns[static_cast<size_t>(column->second)].generated,
                        "check on generated column");
            }
        }
        s->checks.push_back(std::move(check));
    }

    // An integer primary key addresses rows; anything else falls back to
    // ctid, which a partitioned table repeats from partition to partition.
    for (const IndexDef& index : s->indexes) {
        // Only a primary key of exactly one column qualifies; a composite one leaves rowidColumn
        // at -1.
        if (!index.primary || index.columns.size() != 1)
            continue;
        const Kind kind = s->columns[static_cast<size_t>(index.columns[0])].type.kind;
        if (kind == Kind::Int2 || kind == Kind::Int4 || kind == Kind::Int8)
            s->rowidColumn = index.columns[0];
    }
    if (s->rowidColumn < 0 && partitioned)
        throw CDaoException(
            daoerr::kInvalidOperation,
            Rus("Таблица «") + s->name +
                Rus("» разбита на секции и не имеет целочисленного первичного ключа; такие таблицы "
                    "не поддерживаются"));
    s->rowidSql = s->rowidColumn >= 0 ? QuoteIdentifier(s->columns[static_cast<size_t>(s->rowidColumn)].name)
                                      : std::string("ctid");
    // The row address comes first, so column n of the schema is at position n + 1 of a result. It
    // may appear twice, as address and as column.
    s->selectList = s->rowidSql;
    for (const Column& c : s->columns)
        s->selectList += ", " + QuoteIdentifier(c.name) + c.type.readCast;

    // What names a record in messages: its primary key, else its first
    // unique index, else its first field.
    auto label = std::make_shared<RowLabel>();
    label->table = s->name;
    // The first unique index is only a candidate until a primary key turns up, which replaces it
    // and ends the search.
    for (const IndexDef& index : s->indexes)
        if (index.primary || (index.unique && s->labelColumns.empty())) {
            s->labelColumns = index.columns;
            if (index.primary)
                break;
        }
    if (s->labelColumns.empty())
        s->labelColumns.push_back(0);
    for (int column : s->labelColumns)
        label->keyFields.push_back(s->fieldNames[static_cast<size_t>(column)]);
    s->label = std::move(label);
    return s;
}

} // namespace store::pg
