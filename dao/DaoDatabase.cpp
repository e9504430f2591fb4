/*
 * Holds at most one open store and answers table queries from a list read on first use and kept
 * until Close(), which also commits.
 */
#include "DaoDatabase.h"

#include "StoreFactory.h"
#include "platform/Cp1251.h"

CDaoDatabase::~CDaoDatabase() {
    // An exception leaving a destructor would end the program, so a commit's CException is dropped
    // here; only a direct Close() reports it.
    try {
        Close();
    } catch (const CException&) {
    }
}

void CDaoDatabase::Open(const CString& path, BOOL exclusive, BOOL readOnly, const CString& connect) {
    Close();
    if (!connect.empty())
        throw CDaoException(daoerr::kInvalidPassword,
                            cp1251::Rus("Недопустимый пароль для базы данных \"") + path + "\".");
    m_store = store::OpenDatabase(path, readOnly != FALSE);
    // A server URI's password is for the connection only.
    m_path = store::ShownName(path);
    m_readOnly = readOnly;
    m_tablesRead = false;
}

void CDaoDatabase::Close() {
    if (!m_store)
        return;
    // Moved out first, so that if Commit() throws the object already counts as closed and the
    // destructor does not commit again.
    auto db = std::move(m_store);
    m_tables.clear();
    m_tablesRead = false;
    db->Commit();
}

store::Database& CDaoDatabase::Store() {
    if (!m_store)
        throw CDaoException(daoerr::kInvalidOperation, cp1251::Rus("База данных не открыта."));
    return *m_store;
}

const std::vector<CDaoTableDefInfo>& CDaoDatabase::TableDefs() {
    // A flag, since an empty list may be a real answer; set after the read, so one that throws is
    // retried.
    if (!m_tablesRead) {
        m_tables = Store().Tables();
        m_tablesRead = true;
    }
    return m_tables;
}

short CDaoDatabase::GetTableDefCount() {
    return static_cast<short>(TableDefs().size());
}

void CDaoDatabase::GetTableDefInfo(int index, CDaoTableDefInfo& info, DaoInfoLevel) {
    const auto& tables = TableDefs();
    if (index < 0 || index >= static_cast<int>(tables.size()))
        throw CDaoException(daoerr::kNoSuchField,
                            cp1251::Rus("Нет таблицы с номером ") + std::to_string(index) + ".");
    info = tables[index];
}
