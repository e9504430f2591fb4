#pragma once
// A table-type or dynaset recordset as DAO offers it: walking in index or
// natural order, Seek, and AddNew/Edit/Update with DAO's conversions and
// Jet's checks (required, zero length, size, validation rules) made here,
// the same for every store.
#include "DaoDatabase.h"
#include "expr/ValueConversion.h"
#include "platform/OleVariant.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace cond {
class Condition;
}

class CDaoRecordset {
public:
    explicit CDaoRecordset(CDaoDatabase* database = nullptr);
    CDaoRecordset(const CDaoRecordset&) = delete;
    CDaoRecordset& operator=(const CDaoRecordset&) = delete;
    virtual ~CDaoRecordset();

    CDaoDatabase* m_pDatabase;

    // dbOpenTable with a table name, or dbOpenDynaset with
    // "select * from <table> where <condition>". Positioned on the first
    // record. Throws CDaoException.
    void Open(int type, const CString& source, int options = 0);
    void Close();
    BOOL IsOpen() const { return m_table != nullptr; }
    BOOL CanUpdate() const;
    const CString& GetTableName() const;

    void SetCurrentIndex(const CString& indexName);
    CString GetCurrentIndex() const;

    BOOL IsEOF() const;
    BOOL IsBOF() const;
    void MoveFirst();
    void MoveLast();
    void MoveNext();
    long GetRecordCount() const;

    short GetFieldCount() const;
    void GetFieldInfo(int index, CDaoFieldInfo& info, DaoInfoLevel level = AFX_DAO_PRIMARY_INFO) const;
    void GetFieldInfo(const CString& name, CDaoFieldInfo& info,
                      DaoInfoLevel level = AFX_DAO_PRIMARY_INFO) const;
    short GetIndexCount() const;
    void GetIndexInfo(int index, CDaoIndexInfo& info, DaoInfoLevel level = AFX_DAO_PRIMARY_INFO) const;
    void GetIndexInfo(const CString& name, CDaoIndexInfo& info,
                      DaoInfoLevel level = AFX_DAO_PRIMARY_INFO) const;

    COleVariant GetFieldValue(int index);
    // The same without a copy, valid until the record changes.
    const COleVariant& GetFieldValueRef(int index);
    // Every field's value of the current record at once, in field order,
    // valid until the record changes.
    const std::vector<COleVariant>& GetFieldValuesRef();
    COleVariant GetFieldValue(const CString& name);
    // Into the edit buffer, converted to the field's type. Throws
    // CDaoException for an unknown field or a value the type cannot take.
    void SetFieldValue(const CString& name, const COleVariant& value);
    // The same for the field of that number (GetFieldInfo's order).
    // Inlined where the values are given, whatever its size: it runs for
    // every field of every record an import writes.
    [[gnu::always_inline]] void SetFieldValue(int index, const COleVariant& value) {
        // A change that gives a field its stored value back changes
        // nothing: what an import of unchanged records does for every
        // field, answered without a call. A value found to differ is not
        // compared again.
        const size_t i = static_cast<size_t>(index);
        // Both buffers hold every field (m_quickFields): a value already
        // in its field's form, what an import gives for nearly every other
        // field, is taken here; anything else (a conversion, a refusal, a
        // counter) is SetFieldValueOf's. A negative number wraps past them.
        if (i < m_quickFields) {
            if (!TakeQuickly(i, value))
                SetFieldValueOf(index, value);
            return;
        }
        if (m_editMode == dbEditInProgress && index >= 0 && i < m_values.size() && value == m_values[i]) {
            m_editSet[i] = 0;
            return;
        }
        SetFieldValueOf(index, value);
    }

    // A record's values at once, for a caller that sets many: from entry
    // `from` on, values[k] goes to field number fields[k] as SetFieldValue
    // would take it, as long as that needs nothing but taking it (a text
    // its field has room for, a value of the field's own form, the
    // record's own value; Null only when `takeNull`). Returns the first
    // entry it left to the caller (`count` when none): any other value, an
    // empty text, a negative field number, every entry while no edit is in
    // progress. Entries before that one are set.
    size_t TakeValuesAsTheyAre(const COleVariant* values, const int* fields, size_t from, size_t count,
                               bool takeNull);

    // Only "=" is supported; keys in the current index's field order.
    BOOL Seek(const CString& comparison, const COleVariant* keys, int keyCount);

    void AddNew();
    void Edit();
    // Writes the edit buffer or throws CDaoException; a refused record
    // leaves the table and the current record as they were and keeps the
    // edit in progress, so the caller may correct it and call Update again
    // or CancelUpdate.
    void Update();
    void CancelUpdate();
    int GetEditMode() const { return static_cast<int>(m_editMode); }
    enum EditMode { dbEditNone = 0, dbEditInProgress = 1, dbEditAdd = 2 };

private:
    // Inline: every field value set or read passes here.
    void CheckOpen() const {
        if (!m_table)
            ThrowNotOpen();
    }
    [[noreturn]] void ThrowNotOpen() const;
    // SetFieldValue past its check for a value equal to the record's.
    void SetFieldValueOf(int index, const COleVariant& value);
    struct FieldForm;
    // A value already in the form its field holds, that a conversion would
    // give back as it is: a text its field has room for, Null, and a value
    // of the field's own kind. What Seek takes as a key.
    [[gnu::always_inline]] static bool IsInFieldForm(const FieldForm& form, const COleVariant& value);
    // The values SetFieldValueOf takes as they are, without a conversion or
    // a check that could refuse them: those in their field's form, for any
    // field but a counter (which a change may not write).
    static bool TakesAsItIs(const FieldForm& form, const COleVariant& value) {
        return IsInFieldForm(form, value) && !form.counter;
    }
    // Into the field's slot as it is, Null keeping the slot's room, and
    // the field marked set.
    void TakeAsItIs(size_t i, const COleVariant& value) {
        TakeInto(m_edit[i], value);
        m_editSet[i] = 1;
        m_anyEditSet = true;
    }
    // A value TakesAsItIs takes is a text or of a kind without text or
    // bytes: only its own part goes over, and what the slot held of the
    // other parts is cleared, keeping the room a text has.
    static void TakeInto(COleVariant& slot, const COleVariant& value) {
        if (&slot == &value)
            return;
        slot.vt = value.vt;
        std::memcpy(static_cast<void*>(&slot.decVal), &value.decVal, sizeof slot.decVal); // the whole union
        if (value.vt == VT_BSTR)
            slot.bstrVal.assign(value.bstrVal);
        else if (!slot.bstrVal.empty())
            slot.bstrVal.clear();
        if (!slot.parray.empty())
            slot.parray.clear();
    }
    // SetFieldValue's quick steps for a field both buffers hold
    // (i < m_quickFields): the record's own value while editing leaves the
    // field unset, a value TakesAsItIs takes is taken. False, with nothing
    // done, for a value that differs from the record's and needs more.
    [[gnu::always_inline]] bool TakeQuickly(size_t i, const COleVariant& value) {
        if (m_editMode == dbEditInProgress && value == m_values[i]) {
            m_editSet[i] = 0;
            return true;
        }
        if (!TakesAsItIs(m_forms[i], value))
            return false;
        TakeAsItIs(i, value);
        return true;
    }
    int FieldIndex(const CString& name) const;   // -1 when none
    int RequireField(const CString& name) const; // throws kNoSuchField
    void LoadCurrent();
    // What CancelUpdate does, and every move too: an edit belongs to the
    // record it began on, and the record moved from keeps its values.
    void EndEdit();
    void StartWalk();
    void ResolvePendingLast();
    void CompileRules();
    void ApplyDefaults(store::Row& row);
    void CheckRecord(const store::Row& row);
    bool EditChangesTheRecord() const;
    [[noreturn]] void ThrowNoCurrent() const;

    std::unique_ptr<store::Table> m_table;
    const std::vector<CDaoFieldInfo>* m_fields = nullptr; // m_table's, while it is open
    // What setting a value asks of its field, for every value of every
    // record, packed by field: the field infos themselves are large.
    struct FieldForm {
        short type;
        bool counter;
        long size; // a text's characters; 0 or less: no limit
        // A value of this kind is in the field's form as it is, with nothing
        // more to check (conv::kNoWholeKind: every kind is checked).
        VARTYPE asIs;
        bool required;
        bool allowZeroLength;
    };
    std::vector<FieldForm> m_forms;
    bool m_dynaset = false;
    bool m_readOnly = true;
    int m_index = -1; // into the table's indexes; -1 natural order
    // Table-type walking goes through a cursor; a dynaset walks its keyset.
    std::unique_ptr<store::Cursor> m_cursor;
    std::vector<store::RowId> m_keyset;
    size_t m_keysetPos = 0;
    bool m_eof = true;
    bool m_bof = true;
    bool m_pendingLast = false; // MoveLast not carried out until needed
    bool m_hasCurrent = false;
    mutable size_t m_fieldHint = 0;
    bool m_wrote = false; // grouped writes to commit at Close
    store::RowId m_current = 0;
    store::Row m_values;
    bool m_valuesAsRead = false;  // m_values as the store's Read or Seek gave them
    std::vector<int> m_keyFields; // the current index's fields, by number
    store::Row m_key;
    // Edit buffer
    EditMode m_editMode = dbEditNone;
    store::Row m_edit;
    // Fields an AddNew has set, or an Edit has set to other values than the
    // record's: only their slots of the edit buffer hold values until
    // Update clears the others or fills them from the record; an Edit with
    // none set has the record as read stand for it. A byte each, not a bit:
    // asked and set for every field of every record written.
    std::vector<std::uint8_t> m_editSet;
    bool m_anyEditSet = false;
    // While an edit is in progress whose buffer holds a slot for every
    // field, and the record read too for a change: the field count, below
    // which SetFieldValue may take a value itself. 0 otherwise.
    size_t m_quickFields = 0;
    std::vector<std::unique_ptr<cond::Condition>> m_fieldRules; // by field, compiled on first write
    bool m_anyFieldRule = false;
    std::unique_ptr<cond::Condition> m_tableRule;
    bool m_rulesCompiled = false;
    // The primary key's fields, for the check that none is Null.
    struct PrimaryPart {
        int field;    // by number
        size_t index; // into the table's indexes
        size_t part;  // into that index's fields
    };
    std::vector<PrimaryPart> m_primaryParts;
    bool m_primaryKnown = false;
};

inline bool CDaoRecordset::IsInFieldForm(const FieldForm& form, const COleVariant& value) {
    if (value.vt == VT_BSTR)
        return form.type == dbMemo ||
               (form.type == dbText &&
                (form.size <= 0 || static_cast<long>(value.bstrVal.size()) <= form.size));
    // Truth values in one of their two forms, finite numbers, dates of
    // the years a date may have: as the full check would take them.
    return value.vt == VT_NULL || value.vt == form.asIs || conv::IsInTypeForm(value, form.type);
}
