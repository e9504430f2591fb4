/*
 * Opens a database, collects the names of its ordinary tables, then opens each in turn to print
 * its record count and indexes. Failing to open the database or read the list of tables ends the
 * work at once, while a table that cannot be read is reported and the rest still follow. The exit
 * status gathers table errors, closing errors and output errors.
 */
#include "DatabaseListing.h"

#include "ConsoleOutput.h"
#include "dao/DaoRecordset.h"
#include "platform/Cp1251.h"

namespace batch {
namespace {

// Keeps the order of the fields in the index; two fields, the second descending, give "[a], [b]
// DESC".
CString IndexFields(const CDaoIndexInfo& index) {
    CString fields;
    for (const CDaoIndexFieldInfo& field : index.m_pFieldInfos) {
        if (!fields.empty())
            fields += ", ";
        fields += "[" + field.m_strName + "]";
        if (field.m_bDescending)
            fields += " DESC";
    }
    return fields;
}

CString IndexFlags(const CDaoIndexInfo& index) {
    CString flags;
    // Puts the comma before a word only when another is already there, so an index without flags
    // yields an empty text and its line ends in a tab.
    const auto add = [&flags](bool on, const char* word) {
        if (!on)
            return;
        if (!flags.empty())
            flags += ", ";
        flags += cp1251::Rus(word);
    };
    add(index.m_bPrimary, "первичный");
    add(index.m_bUnique, "уникальный");
    add(index.m_bRequired, "обязательный");
    add(index.m_bIgnoreNulls, "пропуск пустых");
    add(index.m_bForeign, "внешний");
    return flags;
}

// One table's lines; FALSE after telling `err` why it could not be read.
bool ListTable(CDaoDatabase& database, const CString& name, ConsoleOutput& out, std::FILE* err) {
    try {
        CDaoRecordset table(&database);
        table.Open(dbOpenTable, name, dbReadOnly);
        // The lines are gathered here and written after the table has closed, so a table that
        // fails halfway leaves no partial lines in the output.
        CString text = name + "\t" + std::to_string(table.GetRecordCount()) + "\n";
        const short count = table.GetIndexCount();
        for (int i = 0; i < count; ++i) {
            CDaoIndexInfo index;
            table.GetIndexInfo(i, index, AFX_DAO_ALL_INFO);
            text += "\t" + index.m_strName + "\t" + IndexFields(index) + "\t" + IndexFlags(index) + "\n";
        }
        table.Close();
        out.Write(text);
        return true;
    } catch (const CException& e) {
        PrintError(err, cp1251::Rus("таблица \"") + name + "\": " + e.GetErrorMessage());
    } catch (const std::bad_alloc&) {
        PrintError(err, cp1251::Rus("таблица \"") + name + "\": " + CMemoryException().GetErrorMessage());
    }
    return false;
}

} // namespace

int ListDatabase(const CString& path, std::FILE* out, std::FILE* err) {
    ConsoleOutput output(out);
    CDaoDatabase database;
    CStringArray names;
    try {
        // The flags ask for shared, read-only access.
        database.Open(path, FALSE, TRUE, "");
        const short count = database.GetTableDefCount();
        for (int i = 0; i < count; ++i) {
            CDaoTableDefInfo info;
            database.GetTableDefInfo(i, info);
            // The tables the main dialog offers: system, hidden and attached
            // ones carry attribute bits.
            if (info.m_lAttributes == 0)
                names.push_back(info.m_strName);
        }
    } catch (const CException& e) {
        PrintError(err, e.GetErrorMessage());
        return 1;
    } catch (const std::bad_alloc&) {
        PrintError(err, CMemoryException().GetErrorMessage());
        return 1;
    }
    bool ok = true;
    // ListTable stands on the left of && so that it still runs after an earlier table has failed;
    // the other way round, the first failure would silence the rest.
    for (const CString& name : names)
        ok = ListTable(database, name, output, err) && ok;
    try {
        database.Close();
    } catch (const CException& e) {
        PrintError(err, e.GetErrorMessage());
        ok = false;
    }
    // Finish stands first so that the output is flushed and its errors told even when a table has
    // already failed.
    return output.Finish(err) && ok ? 0 : 1;
}

} // namespace batch
