#pragma once
// An open database as DAO shows it, over whichever store the file holds.
#include "DaoTypes.h"
#include "Store.h"

#include <memory>

class CDaoDatabase {
public:
    CDaoDatabase() = default;
    CDaoDatabase(const CDaoDatabase&) = delete;
    CDaoDatabase& operator=(const CDaoDatabase&) = delete;
    virtual ~CDaoDatabase();

    // Throws CDaoException. A connect string other than "" asks for a
    // password, which the program never supplies.
    void Open(const CString& path, BOOL exclusive = FALSE, BOOL readOnly = FALSE,
              const CString& connect = "");
    void Close();
    BOOL IsOpen() const { return m_store != nullptr; }
    const CString& GetName() const { return m_path; }
    BOOL IsReadOnly() const { return m_readOnly; }
    // The files of the open database (the store's Files()); empty when closed.
    CStringArray GetFiles() const { return m_store ? m_store->Files() : CStringArray(); }

    short GetTableDefCount();
    void GetTableDefInfo(int index, CDaoTableDefInfo& info, DaoInfoLevel level = AFX_DAO_PRIMARY_INFO);

    // The engine behind the surface; throws when the database is closed.
    store::Database& Store();

private:
    const std::vector<CDaoTableDefInfo>& TableDefs();

    std::unique_ptr<store::Database> m_store;
    std::vector<CDaoTableDefInfo> m_tables;
    bool m_tablesRead = false;
    CString m_path;
    BOOL m_readOnly = FALSE;
};
