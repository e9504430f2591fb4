#pragma once
// One record's values by field name, names compared without regard to
// letter case (Russian and Latin alike).
#include "platform/OleVariant.h"

#include <unordered_map>
#include <vector>

class CDaoRecordset;

class CFieldValues {
public:
    CFieldValues() = default;
    CFieldValues(const CFieldValues& other) { Copy(other); }
    CFieldValues& operator=(const CFieldValues& other) { return Copy(other); }
    virtual ~CFieldValues() { RemoveAll(); }

    int RemoveAll();
    int LoadFromRecordset(CDaoRecordset* recordset);
    // Sets every entry into the recordset's edit buffer (an empty text as
    // Null first; Null only when allowed). A value the field cannot take
    // throws the CDaoException that names it: the record must not be
    // written without it. An entry the table has no field for is left out
    // and named in `notInTable`; so is, in `keptCounters`, a counter that a
    // change cannot renumber. TRUE when nothing was left out.
    BOOL ApplyToRecordset(CDaoRecordset* recordset, BOOL allowSetNull, CStringArray* notInTable = nullptr,
                          CStringArray* keptCounters = nullptr);
    COleVariant GetValue(const CString& name) const;
    COleVariant* Lookup(const CString& name);
    const COleVariant* Lookup(const CString& name) const;
    int SetValue(const CString& name, const COleVariant& value);
    // The same for a caller that keeps its names in upper case already and
    // gives its value away: the import, once per field of every record.
    // `field` is the entry's field number in the recordset the values will
    // be applied to, when the caller resolved it (kNotInTable: it has none);
    // ApplyToRecordset then sets it by number instead of by name.
    int SetValueOfUpperName(const CString& upperName, COleVariant&& value, int field = kFieldByName);
    // The import's way to fill a record without a search: the entry at
    // `position` (at most GetCount()) takes that name and field, and its
    // value is handed back to be written over. The names must differ from
    // those of the other entries. Entries keep their room, so a buffer
    // refilled record after record with the same names allocates nothing.
    COleVariant& EntryAt(int position, const CString& upperName, int field = kFieldByName);
    // Drops the entries from `count` on.
    void Truncate(int count);
    const COleVariant* LookupUpper(const CString& upperName) const;
    static constexpr int kFieldByName = -1;
    static constexpr int kNotInTable = -2;
    CFieldValues& Copy(const CFieldValues& other);

    int GetCount() const { return static_cast<int>(m_values.size()); }
    // Enumeration: the entries in the order they were first stored.
    const CString& NameAt(int i) const { return m_names[i]; }
    const COleVariant& ValueAt(int i) const { return m_values[i]; }
    COleVariant& ValueAt(int i) { return m_values[i]; }

private:
    int Find(const CString& upperName) const;
    void Append(const CString& upperName, COleVariant&& value, int field);
    // Records are short: a linear search beats hashing until there are many
    // fields, and the import refills the same buffer for every record. The
    // map is built when a search first needs it.
    static constexpr int kLinearLimit = 24;
    // The entries, side by side: the names (upper case), the values, and
    // the field number of each (or kFieldByName, kNotInTable). Values and
    // numbers apart from the names go to the recordset in one call.
    std::vector<CString> m_names;
    std::vector<COleVariant> m_values;
    std::vector<int> m_fields;
    mutable std::unordered_map<CString, int> m_byName; // only past kLinearLimit entries
    mutable bool m_mapStale = false;
};
