#include "FieldValues.h"

#include "TextUtilities.h"
#include "dao/DaoRecordset.h"

#include <algorithm>

int CFieldValues::Find(const CString& upperName) const {
    if (m_entries.size() <= kLinearLimit) {
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].name == upperName)
                return static_cast<int>(i);
        return -1;
    }
    if (m_mapStale) {
        m_byName.clear();
        for (size_t k = 0; k < m_entries.size(); ++k)
            m_byName.emplace(m_entries[k].name, static_cast<int>(k));
        m_mapStale = false;
    }
    auto it = m_byName.find(upperName);
    return it == m_byName.end() ? -1 : it->second;
}

int CFieldValues::RemoveAll() {
    int n = GetCount();
    m_entries.clear();
    m_byName.clear();
    m_mapStale = false;
    return n;
}

int CFieldValues::LoadFromRecordset(CDaoRecordset* rs) {
    if (!rs || !rs->IsOpen())
        return GetCount();
    RemoveAll();
    const short n = rs->GetFieldCount();
    try {
        for (short i = 0; i < n; ++i) {
            CDaoFieldInfo info;
            rs->GetFieldInfo(i, info);
            SetValue(info.m_strName, rs->GetFieldValue(i));
        }
    } catch (const std::bad_alloc&) {
    } catch (const CMemoryException&) {
    }
    return GetCount();
}

namespace {
void AddOnce(CStringArray* names, const CString& name) {
    if (names && std::find(names->begin(), names->end(), name) == names->end())
        names->push_back(name);
}
} // namespace

BOOL CFieldValues::ApplyToRecordset(CDaoRecordset* rs, BOOL allowSetNull, CStringArray* notInTable,
                                    CStringArray* keptCounters) {
    BOOL all = TRUE;
    for (auto& e : m_entries) {
        // Null in place, keeping the text's room for the next record read
        // into this entry.
        if (e.value.vt == VT_BSTR && e.value.bstrVal.empty())
            e.value.ResetAs(VT_NULL);
        if (e.value.vt == VT_NULL && !allowSetNull)
            continue;
        try {
            // A field found by number first: the import resolves every
            // field of its file so.
            if (e.field >= 0) {
                rs->SetFieldValue(e.field, e.value);
                continue;
            }
            if (e.field == kNotInTable) {
                AddOnce(notInTable, e.name);
                all = FALSE;
                continue;
            }
            rs->SetFieldValue(e.name, e.value);
        } catch (const CDaoException& refused) {
            if (refused.m_nErrorCode == daoerr::kNoSuchField) {
                AddOnce(notInTable, e.name);
            } else if (refused.m_nErrorCode == daoerr::kFieldNotUpdatable &&
                       rs->GetEditMode() == CDaoRecordset::dbEditInProgress) {
                AddOnce(keptCounters, e.name);
            } else {
                throw;
            }
            all = FALSE;
        }
    }
    return all;
}

COleVariant CFieldValues::GetValue(const CString& name) const {
    const COleVariant* v = Lookup(name);
    return v ? *v : COleVariant();
}

COleVariant* CFieldValues::Lookup(const CString& name) {
    int i = Find(MakeUpperRus(name));
    return i < 0 ? nullptr : &m_entries[i].value;
}

const COleVariant* CFieldValues::Lookup(const CString& name) const {
    return LookupUpper(MakeUpperRus(name));
}

const COleVariant* CFieldValues::LookupUpper(const CString& upperName) const {
    int i = Find(upperName);
    return i < 0 ? nullptr : &m_entries[i].value;
}

int CFieldValues::SetValue(const CString& name, const COleVariant& value) {
    return SetValueOfUpperName(MakeUpperRus(name), COleVariant(value));
}

int CFieldValues::SetValueOfUpperName(const CString& upper, COleVariant&& value, int field) {
    int i = Find(upper);
    if (i >= 0) {
        m_entries[i].value = std::move(value);
        m_entries[i].field = field;
        return 0;
    }
    try {
        m_entries.push_back({upper, std::move(value), field});
        if (m_entries.size() > kLinearLimit) {
            if (!m_mapStale && !m_byName.empty())
                m_byName.emplace(upper, GetCount() - 1);
            else
                m_mapStale = true;
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 1;
}

COleVariant& CFieldValues::EntryAt(int position, const CString& upper, int field) {
    if (position < 0 || position >= GetCount()) {
        m_entries.push_back({upper, COleVariant(), field});
        if (m_entries.size() > kLinearLimit)
            m_mapStale = true;
        return m_entries.back().value;
    }
    Entry& e = m_entries[static_cast<size_t>(position)];
    if (e.name != upper) {
        e.name = upper;
        m_mapStale = m_entries.size() > kLinearLimit;
    }
    e.field = field;
    return e.value;
}

void CFieldValues::Truncate(int count) {
    if (count < 0 || count >= GetCount())
        return;
    m_entries.resize(static_cast<size_t>(count));
    m_mapStale = m_entries.size() > kLinearLimit;
    if (!m_mapStale)
        m_byName.clear();
}

CFieldValues& CFieldValues::Copy(const CFieldValues& other) {
    if (this == &other)
        return *this;
    RemoveAll();
    for (const auto& e : other.m_entries)
        SetValue(e.name, e.value);
    return *this;
}
