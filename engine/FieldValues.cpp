/*
 * Keeps one record's values in three parallel vectors: position k of each holds the upper-case
 * name, the value and the field number of the same entry. Values come in from a recordset, by name
 * or by position, and ApplyToRecordset passes them on to a recordset's edit buffer. Searches by
 * name end in Find, which scans short records and uses a hash map for longer ones. Code that adds,
 * renames or drops entries must therefore keep the map in step or mark it stale.
 */
#include "FieldValues.h"

#include "TextUtilities.h"
#include "dao/DaoRecordset.h"

#include <algorithm>

int CFieldValues::Find(const CString& upperName) const {
    if (m_names.size() <= kLinearLimit) {
        for (size_t i = 0; i < m_names.size(); ++i)
            if (m_names[i] == upperName)
                return static_cast<int>(i);
        return -1;
    }
    // Rebuilt here, not at each change, so a run of renames costs one rebuild at the next search.
    if (m_mapStale) {
        m_byName.clear();
        for (size_t k = 0; k < m_names.size(); ++k)
            m_byName.emplace(m_names[k], static_cast<int>(k));
        m_mapStale = false;
    }
    auto it = m_byName.find(upperName);
    return it == m_byName.end() ? -1 : it->second;
}

// Returns how many entries there were. The values go too, with their text room; a refill through
// EntryAt and Truncate keeps it.
int CFieldValues::RemoveAll() {
    int n = GetCount();
    m_names.clear();
    m_values.clear();
    m_fields.clear();
    m_byName.clear();
    m_mapStale = false;
    return n;
}

int CFieldValues::LoadFromRecordset(CDaoRecordset* rs) {
    // Without an open recordset the present entries stay, and their count is returned.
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
// The list is never cleared here, so one list passed for many records names each field once.
void AddOnce(CStringArray* names, const CString& name) {
    if (names && std::find(names->begin(), names->end(), name) == names->end())
        names->push_back(name);
}
} // namespace

BOOL CFieldValues::ApplyToRecordset(CDaoRecordset* rs, BOOL allowSetNull, CStringArray* notInTable,
                                    CStringArray* keptCounters) {
    BOOL all = TRUE;
    const size_t count = m_values.size();
    for (size_t k = 0; k < count; ++k) {
        // The recordset takes the values it needs to do nothing more with
        // in one go, up to one that is left to the steps below.
        k = rs->TakeValuesAsTheyAre(m_values.data(), m_fields.data(), k, count, allowSetNull != FALSE);
        // Otherwise k is the entry left over. If entry 4 of ten is left, it is handled below and
        // the next call starts at 5.
        if (k == count)
            break;
        COleVariant& value = m_values[k];
        const CString& name = m_names[k];
        const int field = m_fields[k];
        // Null in place, keeping the text's room for the next record read
        // into this entry.
        if (value.vt == VT_BSTR && value.bstrVal.empty())
            value.ResetAs(VT_NULL);
        // The field keeps what the recordset has, and this does not count as left out. Standing
        // before the kNotInTable test, it also keeps such an entry unreported.
        if (value.vt == VT_NULL && !allowSetNull)
            continue;
        if (field == kNotInTable) {
            AddOnce(notInTable, name);
            all = FALSE;
            continue;
        }
        try {
            if (field >= 0)
                rs->SetFieldValue(field, value);
            else
                rs->SetFieldValue(name, value);
        } catch (const CDaoException& refused) {
            if (refused.m_nErrorCode == daoerr::kNoSuchField) {
                AddOnce(notInTable, name);
            } else if (refused.m_nErrorCode == daoerr::kFieldNotUpdatable &&
                       rs->GetEditMode() == CDaoRecordset::dbEditInProgress) {
                AddOnce(keptCounters, name);
            } else {
                // Entries before this one have already been handed to the recordset; the caller
                // must deal with the half-filled edit.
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

// The pointer goes into m_values, so it holds only until entries are added or removed.
COleVariant* CFieldValues::Lookup(const CString& name) {
    int i = Find(MakeUpperRus(name));
    return i < 0 ? nullptr : &m_values[i];
}

const COleVariant* CFieldValues::Lookup(const CString& name) const {
    return LookupUpper(MakeUpperRus(name));
}

const COleVariant* CFieldValues::LookupUpper(const CString& upperName) const {
    int i = Find(upperName);
    return i < 0 ? nullptr : &m_values[i];
}

int CFieldValues::SetValue(const CString& name, const COleVariant& value) {
    return SetValueOfUpperName(MakeUpperRus(name), COleVariant(value));
}

// Returns 0 when an entry was replaced, 1 when one was added, -1 when there was no memory to add
// it.
int CFieldValues::SetValueOfUpperName(const CString& upper, COleVariant&& value, int field) {
    int i = Find(upper);
    if (i >= 0) {
        m_values[i] = std::move(value);
        m_fields[i] = field;
        return 0;
    }
    try {
        Append(upper, std::move(value), field);
        if (m_names.size() > kLinearLimit) {
            // The 25th entry finds the map empty and marks it stale; the search for the 26th
            // builds it, and from then on each new entry is added directly.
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

// The value still holds the previous record's content, so the caller must overwrite it. The
// reference lasts until the next entry is appended.
COleVariant& CFieldValues::EntryAt(int position, const CString& upper, int field) {
    if (position < 0 || position >= GetCount()) {
        Append(upper, COleVariant(), field);
        if (m_names.size() > kLinearLimit)
            m_mapStale = true;
        return m_values.back();
    }
    const auto at = static_cast<size_t>(position);
    if (m_names[at] != upper) {
        m_names[at] = upper;
        m_mapStale = m_names.size() > kLinearLimit;
    }
    m_fields[at] = field;
    return m_values[at];
}

void CFieldValues::Truncate(int count) {
    if (count < 0 || count >= GetCount())
        return;
    m_names.resize(static_cast<size_t>(count));
    m_values.resize(static_cast<size_t>(count));
    m_fields.resize(static_cast<size_t>(count));
    m_mapStale = m_names.size() > kLinearLimit;
    // An empty map is what makes SetValueOfUpperName mark it stale when the entries pass the limit
    // again.
    if (!m_mapStale)
        m_byName.clear();
}

CFieldValues& CFieldValues::Copy(const CFieldValues& other) {
    if (this == &other)
        return *this;
    RemoveAll();
    // Field numbers are not copied: they belong to one particular recordset, so the copy's entries
    // are applied by name.
    for (size_t k = 0; k < other.m_values.size(); ++k)
        SetValue(other.m_names[k], other.m_values[k]);
    return *this;
}

void CFieldValues::Append(const CString& upper, COleVariant&& value, int field) {
    // The three grow together or not at all: a failure to make room leaves
    // the entries as they were.
    const auto room = [](auto& entries) {
        if (entries.size() == entries.capacity())
            entries.reserve(std::max<size_t>(16, entries.size() * 2));
    };
    room(m_names);
    room(m_values);
    room(m_fields);
    // Copying the name may still allocate, so it goes first, before the other two vectors change.
    m_names.push_back(upper);
    m_values.push_back(std::move(value));
    m_fields.push_back(field);
}
