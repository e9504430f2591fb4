#include "DaoRecordset.h"

#include "expr/Condition.h"
#include "expr/ValueConversion.h"
#include "platform/Cp1251.h"

using cp1251::Rus;

namespace {

bool SameName(const CString& a, const CString& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (cp1251::ToUpper(a[i]) != cp1251::ToUpper(b[i]))
            return false;
    return true;
}

CString Quoted(const CString& name) {
    return "'" + name + "'";
}

} // namespace

CDaoRecordset::CDaoRecordset(CDaoDatabase* database) : m_pDatabase(database) {}

CDaoRecordset::~CDaoRecordset() {
    try {
        Close();
    } catch (const CException&) {
    }
}

void CDaoRecordset::ThrowNotOpen() const {
    throw CDaoException(daoerr::kInvalidOperation, Rus("Набор записей не открыт."));
}

void CDaoRecordset::ThrowNoCurrent() const {
    throw CDaoException(daoerr::kNoCurrentRecord,
                        Rus("Нет текущей записи в таблице ") + Quoted(GetTableName()) + ".");
}

const CString& CDaoRecordset::GetTableName() const {
    static const CString none;
    return m_table ? m_table->Name() : none;
}

void CDaoRecordset::Open(int type, const CString& source, int options) {
    Close();
    if (!m_pDatabase || !m_pDatabase->IsOpen())
        throw CDaoException(daoerr::kInvalidOperation, Rus("База данных не открыта."));
    const bool readOnly = (options & dbReadOnly) != 0 || m_pDatabase->IsReadOnly();
    if (type == dbOpenTable) {
        m_table = m_pDatabase->Store().OpenTable(source, !readOnly);
        m_dynaset = false;
    } else if (type == dbOpenDynaset) {
        const cond::SelectWhere query = cond::ParseSelectWhere(source);
        auto table = m_pDatabase->Store().OpenTable(query.table, !readOnly);
        auto condition = cond::Condition::Compile(query.condition, table->Fields());
        // The dynaset keeps only the handles of the rows it selects.
        std::vector<store::RowId> keyset;
        auto cursor = table->Scan(-1);
        store::RowId id;
        store::Row row;
        while (cursor->Next(id, row))
            if (condition->Matches(row))
                keyset.push_back(id);
        m_table = std::move(table);
        m_keyset = std::move(keyset);
        m_dynaset = true;
    } else {
        throw CDaoException(daoerr::kNotSupported, Rus("Неподдерживаемый тип набора записей."));
    }
    m_readOnly = readOnly || m_table->IsReadOnly();
    m_fields = &m_table->Fields();
    m_forms.clear();
    for (const CDaoFieldInfo& f : *m_fields) {
        // Whole numbers of the field's own kind need no check of their
        // value; truth values, floating numbers and dates do.
        m_forms.push_back({f.m_nType, f.IsAutoIncrement(), f.m_lSize, conv::WholeKindOf(f.m_nType),
                           f.m_bRequired != FALSE, f.m_bAllowZeroLength != FALSE});
    }
    m_index = -1;
    m_keyFields.clear();
    StartWalk();
}

void CDaoRecordset::Close() {
    if (!m_table)
        return;
    const bool wrote = m_wrote;
    m_cursor.reset();
    m_table.reset();
    m_fields = nullptr;
    m_forms.clear();
    m_keyset.clear();
    m_keyset.shrink_to_fit();
    m_values.clear();
    m_valuesAsRead = false;
    m_edit.clear();
    EndEdit();
    m_fieldRules.clear();
    m_tableRule.reset();
    m_anyFieldRule = false;
    m_rulesCompiled = false;
    m_primaryParts.clear();
    m_primaryKnown = false;
    m_eof = m_bof = true;
    m_hasCurrent = false;
    m_pendingLast = false;
    m_wrote = false;
    if (wrote && m_pDatabase && m_pDatabase->IsOpen())
        m_pDatabase->Store().Commit();
}

BOOL CDaoRecordset::CanUpdate() const {
    return m_table && !m_readOnly && !m_dynaset;
}

void CDaoRecordset::SetCurrentIndex(const CString& indexName) {
    CheckOpen();
    if (m_dynaset)
        throw CDaoException(daoerr::kNotSupported,
                            Rus("Индекс можно задать только для набора записей типа таблицы."));
    const auto& indexes = m_table->Indexes();
    for (size_t i = 0; i < indexes.size(); ++i) {
        if (SameName(indexes[i].m_strName, indexName)) {
            m_index = static_cast<int>(i);
            m_keyFields.clear();
            StartWalk();
            return;
        }
    }
    if (const int other = m_table->IndexByOtherName(indexName);
        other >= 0 && other < static_cast<int>(indexes.size())) {
        m_index = other;
        m_keyFields.clear();
        StartWalk();
        return;
    }
    throw CDaoException(daoerr::kNoSuchIndex, Rus("Индекс ") + Quoted(indexName) +
                                                  Rus(" не найден в таблице ") + Quoted(GetTableName()) +
                                                  ".");
}

CString CDaoRecordset::GetCurrentIndex() const {
    return m_table && m_index >= 0 ? m_table->Indexes()[m_index].m_strName : CString();
}

void CDaoRecordset::StartWalk() {
    EndEdit();
    m_pendingLast = false;
    m_bof = false;
    if (m_dynaset) {
        m_keysetPos = 0;
        m_eof = m_keyset.empty();
        m_hasCurrent = false;
        if (!m_eof)
            LoadCurrent();
    } else {
        m_cursor = m_table->Scan(m_index);
        m_eof = !m_cursor->Next(m_current, m_values);
        m_valuesAsRead = false;
        m_hasCurrent = !m_eof;
    }
    if (m_eof)
        m_bof = true;
}

void CDaoRecordset::LoadCurrent() {
    m_current = m_keyset[m_keysetPos];
    m_valuesAsRead = false;
    m_table->Read(m_current, m_values);
    m_valuesAsRead = true;
    m_hasCurrent = true;
}

BOOL CDaoRecordset::IsEOF() const {
    CheckOpen();
    return m_eof;
}

BOOL CDaoRecordset::IsBOF() const {
    CheckOpen();
    return m_bof;
}

void CDaoRecordset::MoveFirst() {
    CheckOpen();
    if (m_eof && m_bof)
        ThrowNoCurrent();
    StartWalk();
}

void CDaoRecordset::MoveLast() {
    CheckOpen();
    if (m_eof && m_bof)
        ThrowNoCurrent();
    EndEdit();
    if (m_dynaset) {
        m_keysetPos = m_keyset.size() - 1;
        LoadCurrent();
        m_eof = false;
        return;
    }
    // Walking a whole table to stand on its last row is wasted when the
    // caller only wanted the count complete and moves back to the first.
    m_pendingLast = true;
    m_eof = false;
    m_hasCurrent = true;
}

void CDaoRecordset::ResolvePendingLast() {
    if (!m_pendingLast)
        return;
    m_pendingLast = false;
    if (!m_cursor)
        m_cursor = m_table->Scan(m_index);
    store::RowId id;
    store::Row row;
    while (m_cursor->Next(id, row)) {
        m_current = id;
        m_values.swap(row);
        m_valuesAsRead = false;
    }
}

void CDaoRecordset::MoveNext() {
    CheckOpen();
    if (m_eof)
        ThrowNoCurrent();
    if (!m_dynaset && !m_pendingLast && !m_cursor)
        throw CDaoException(daoerr::kInvalidOperation,
                            Rus("После Seek обход записей начинается заново с MoveFirst."));
    EndEdit();
    m_bof = false;
    if (m_pendingLast) {
        m_pendingLast = false;
        m_eof = true;
        m_hasCurrent = false;
        return;
    }
    if (m_dynaset) {
        if (++m_keysetPos >= m_keyset.size()) {
            m_eof = true;
            m_hasCurrent = false;
        } else {
            LoadCurrent();
        }
        return;
    }
    m_eof = !m_cursor->Next(m_current, m_values);
    m_valuesAsRead = false;
    m_hasCurrent = !m_eof;
}

long CDaoRecordset::GetRecordCount() const {
    CheckOpen();
    return m_dynaset ? static_cast<long>(m_keyset.size()) : m_table->RowCount();
}

short CDaoRecordset::GetFieldCount() const {
    CheckOpen();
    return static_cast<short>(m_table->Fields().size());
}

void CDaoRecordset::GetFieldInfo(int index, CDaoFieldInfo& info, DaoInfoLevel) const {
    CheckOpen();
    const auto& fields = m_table->Fields();
    if (index < 0 || index >= static_cast<int>(fields.size()))
        throw CDaoException(daoerr::kNoSuchField, Rus("Нет поля с номером ") + std::to_string(index) +
                                                      Rus(" в таблице ") + Quoted(GetTableName()) + ".");
    info = fields[index];
}

void CDaoRecordset::GetFieldInfo(const CString& name, CDaoFieldInfo& info, DaoInfoLevel level) const {
    CheckOpen();
    const int i = RequireField(name);
    GetFieldInfo(i, info, level);
}

short CDaoRecordset::GetIndexCount() const {
    CheckOpen();
    return static_cast<short>(m_table->Indexes().size());
}

void CDaoRecordset::GetIndexInfo(int index, CDaoIndexInfo& info, DaoInfoLevel) const {
    CheckOpen();
    const auto& indexes = m_table->Indexes();
    if (index < 0 || index >= static_cast<int>(indexes.size()))
        throw CDaoException(daoerr::kNoSuchIndex, Rus("Нет индекса с номером ") + std::to_string(index) +
                                                      Rus(" в таблице ") + Quoted(GetTableName()) + ".");
    info = indexes[index];
    info.m_nFields = static_cast<short>(info.m_pFieldInfos.size());
}

void CDaoRecordset::GetIndexInfo(const CString& name, CDaoIndexInfo& info, DaoInfoLevel level) const {
    CheckOpen();
    const auto& indexes = m_table->Indexes();
    for (size_t i = 0; i < indexes.size(); ++i)
        if (SameName(indexes[i].m_strName, name))
            return GetIndexInfo(static_cast<int>(i), info, level);
    if (const int other = m_table->IndexByOtherName(name);
        other >= 0 && other < static_cast<int>(indexes.size()))
        return GetIndexInfo(other, info, level);
    throw CDaoException(daoerr::kNoSuchIndex, Rus("Индекс ") + Quoted(name) + Rus(" не найден в таблице ") +
                                                  Quoted(GetTableName()) + ".");
}

int CDaoRecordset::RequireField(const CString& name) const {
    const int i = FieldIndex(name);
    if (i < 0)
        throw CDaoException(daoerr::kNoSuchField, Rus("Поле ") + Quoted(name) +
                                                      Rus(" не найдено в таблице ") + Quoted(GetTableName()) +
                                                      ".");
    return i;
}

int CDaoRecordset::FieldIndex(const CString& name) const {
    const auto& fields = m_table->Fields();
    // Callers name the fields in table order record after record, so the
    // field after the last one found is tried first.
    const size_t n = fields.size();
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (m_fieldHint + k) % n;
        if (SameName(fields[i].m_strName, name)) {
            m_fieldHint = i + 1;
            return static_cast<int>(i);
        }
    }
    return -1;
}

COleVariant CDaoRecordset::GetFieldValue(int index) {
    return GetFieldValueRef(index);
}

const std::vector<COleVariant>& CDaoRecordset::GetFieldValuesRef() {
    CheckOpen();
    if (!m_hasCurrent)
        ThrowNoCurrent();
    ResolvePendingLast();
    return m_values;
}

const COleVariant& CDaoRecordset::GetFieldValueRef(int index) {
    GetFieldValuesRef();
    if (index < 0 || index >= static_cast<int>(m_values.size()))
        throw CDaoException(daoerr::kNoSuchField, Rus("Нет поля с номером ") + std::to_string(index) +
                                                      Rus(" в таблице ") + Quoted(GetTableName()) + ".");
    return m_values[index];
}

COleVariant CDaoRecordset::GetFieldValue(const CString& name) {
    CheckOpen();
    const int i = RequireField(name);
    return GetFieldValue(i);
}

void CDaoRecordset::SetFieldValue(const CString& name, const COleVariant& value) {
    CheckOpen();
    if (m_editMode == dbEditNone)
        throw CDaoException(daoerr::kNoEditInProgress, Rus("Изменение поля без AddNew или Edit в таблице ") +
                                                           Quoted(GetTableName()) + ".");
    SetFieldValue(RequireField(name), value);
}

void CDaoRecordset::SetFieldValueOf(int i, const COleVariant& value) {
    CheckOpen();
    if (m_editMode == dbEditNone)
        throw CDaoException(daoerr::kNoEditInProgress, Rus("Изменение поля без AddNew или Edit в таблице ") +
                                                           Quoted(GetTableName()) + ".");
    // Called for every field of every record an import writes: what it
    // asks of the field was worked out at the open.
    if (i < 0 || static_cast<size_t>(i) >= m_forms.size())
        throw CDaoException(daoerr::kNoSuchField, Rus("Нет поля с номером ") + std::to_string(i) +
                                                      Rus(" в таблице ") + Quoted(GetTableName()) + ".");
    // A value equal to the record's never comes here while editing (see
    // SetFieldValue): it is taken as it stands, even one that the field's
    // size would not take today (a store that does not hold its sizes may
    // have it).
    const bool editing = m_editMode == dbEditInProgress;
    // A field's slot of the edit buffer holds a value only once the field
    // is set (m_editSet): Update copies the record's other values in, or
    // clears the other fields of a new record, so that a record whose
    // every field is given is neither copied nor cleared first. A field is
    // marked set only once its slot holds the new value, so that a refused
    // value leaves the edit as it was.
    const FieldForm& form = m_forms[static_cast<size_t>(i)];
    // A text its field has room for, a number, date or truth in its
    // field's form, and Null for any field but a counter are taken as they
    // are (SetFieldValue takes them itself once both buffers hold every
    // field), Null keeping the slot's room.
    if (TakesAsItIs(form, value)) {
        TakeAsItIs(static_cast<size_t>(i), value);
        return;
    }
    const CDaoFieldInfo& field = (*m_fields)[static_cast<size_t>(i)];
    COleVariant converted = conv::ToFieldType(value, field, GetTableName());
    if (field.IsAutoIncrement() && editing) {
        // A counter never changes once given; writing the same value back is
        // what an import of the record's own file does, and is harmless.
        if (converted == m_values[i])
            return;
        throw CDaoException(daoerr::kFieldNotUpdatable,
                            Rus("Поле ") + Quoted(field.m_strName) + Rus(" (счетчик) нельзя изменить."));
    }
    m_edit[i] = std::move(converted);
    m_editSet[i] = 1;
    m_anyEditSet = true;
}

size_t CDaoRecordset::TakeValuesAsTheyAre(const COleVariant* values, const int* fields, size_t from,
                                          size_t count, bool takeNull) {
    // SetFieldValue's quick steps (TakeQuickly) for a whole record in one
    // call, the number of fields they may take read once.
    const size_t quick = m_quickFields;
    if (!m_table || quick == 0)
        return from;
    size_t k = from;
    for (; k < count; ++k) {
        const int field = fields[k];
        const COleVariant& value = values[k];
        if (field < 0 || static_cast<size_t>(field) >= quick)
            break;
        if (value.vt == VT_BSTR ? value.bstrVal.empty() : value.vt == VT_NULL && !takeNull)
            break;
        if (!TakeQuickly(static_cast<size_t>(field), value))
            break;
    }
    return k;
}

BOOL CDaoRecordset::Seek(const CString& comparison, const COleVariant* keys, int keyCount) {
    CheckOpen();
    if (m_dynaset)
        throw CDaoException(daoerr::kNotSupported,
                            Rus("Seek возможен только для набора записей типа таблицы."));
    if (comparison != "=")
        throw CDaoException(daoerr::kNotSupported, Rus("Поддерживается только Seek с \"=\"."));
    if (m_index < 0)
        throw CDaoException(daoerr::kNoCurrentIndex,
                            Rus("Seek без текущего индекса в таблице ") + Quoted(GetTableName()) + ".");
    const CDaoIndexInfo& index = m_table->Indexes()[m_index];
    if (keyCount != static_cast<int>(index.m_pFieldInfos.size()))
        throw CDaoException(daoerr::kInvalidOperation,
                            Rus("Число значений ключа (") + std::to_string(keyCount) +
                                Rus(") не равно числу полей индекса ") + Quoted(index.m_strName) + " (" +
                                std::to_string(index.m_pFieldInfos.size()) + ").");
    if (m_keyFields.size() != static_cast<size_t>(keyCount)) {
        m_keyFields.clear();
        for (int k = 0; k < keyCount; ++k) {
            const int f = FieldIndex(index.m_pFieldInfos[k].m_strName);
            if (f < 0)
                throw CDaoException(daoerr::kDamaged,
                                    Rus("Поле индекса ") + Quoted(index.m_pFieldInfos[k].m_strName) +
                                        Rus(" не найдено в таблице ") + Quoted(GetTableName()) + ".");
            m_keyFields.push_back(f);
        }
    }
    store::Row& key = m_key;
    key.resize(static_cast<size_t>(keyCount));
    for (int k = 0; k < keyCount; ++k) {
        const int f = m_keyFields[static_cast<size_t>(k)];
        // A key longer than its text field is sought all the same: it finds
        // only a row that holds one (a store that does not keep its sizes
        // may), and otherwise the record is refused where it is written.
        // A key in its field's form already, what an import seeks by for
        // every record (a counter primary key most often), goes into the
        // room of the key before.
        if (IsInFieldForm(m_forms[static_cast<size_t>(f)], keys[k])) {
            TakeInto(key[k], keys[k]);
            continue;
        }
        const CDaoFieldInfo& field = m_table->Fields()[f];
        try {
            key[k] = conv::ToFieldType(keys[k], field, GetTableName());
        } catch (const CDaoException& e) {
            if (e.m_nErrorCode != daoerr::kFieldTooSmall || field.m_nType != dbText)
                throw;
            CDaoFieldInfo unsized = field;
            unsized.m_lSize = 0;
            key[k] = conv::ToFieldType(keys[k], unsized, GetTableName());
        }
    }
    EndEdit();
    m_cursor.reset();
    m_pendingLast = false;
    store::RowId found;
    m_valuesAsRead = false;
    if (m_table->SeekRead(m_index, key, found, m_values)) {
        m_current = found;
        m_valuesAsRead = true;
        m_hasCurrent = true;
        m_eof = m_bof = false;
        return TRUE;
    }
    m_hasCurrent = false;
    return FALSE;
}

void CDaoRecordset::AddNew() {
    CheckOpen();
    if (!CanUpdate())
        throw CDaoException(daoerr::kNotUpdatable,
                            Rus("Таблица ") + Quoted(GetTableName()) + Rus(" открыта только для чтения."));
    // Every field not given (Update clears the ones not set, and defaults
    // apply then); the values keep their room for the record after.
    m_edit.resize(m_table->Fields().size());
    m_editSet.assign(m_edit.size(), 0);
    m_editMode = dbEditAdd;
    m_quickFields = m_forms.size();
}

void CDaoRecordset::Edit() {
    CheckOpen();
    if (!CanUpdate())
        throw CDaoException(daoerr::kNotUpdatable,
                            Rus("Таблица ") + Quoted(GetTableName()) + Rus(" открыта только для чтения."));
    if (!m_hasCurrent)
        ThrowNoCurrent();
    ResolvePendingLast();
    // A slot for every field of the record; the slots keep their room from
    // the edit before.
    if (m_edit.size() != m_values.size())
        m_edit.resize(m_values.size());
    m_editSet.assign(m_values.size(), 0);
    m_anyEditSet = false;
    m_editMode = dbEditInProgress;
    m_quickFields = m_values.size() == m_forms.size() ? m_forms.size() : 0;
}

void CDaoRecordset::CancelUpdate() {
    m_edit.clear();
    EndEdit();
}

void CDaoRecordset::EndEdit() {
    // The edit buffer keeps its slots: every record of an import seeks
    // first, and the slots' room is what its values are taken into.
    m_editMode = dbEditNone;
    m_quickFields = 0;
}

void CDaoRecordset::CompileRules() {
    if (m_rulesCompiled)
        return;
    const auto& fields = m_table->Fields();
    m_fieldRules.clear();
    m_fieldRules.resize(fields.size());
    m_anyFieldRule = false;
    for (size_t i = 0; i < fields.size(); ++i)
        if (!fields[i].m_strValidationRule.empty()) {
            m_fieldRules[i] =
                cond::Condition::CompileFieldRule(fields[i].m_strValidationRule, fields, static_cast<int>(i));
            m_anyFieldRule = true;
        }
    const CString tableRule = m_table->ValidationRule();
    if (!tableRule.empty())
        m_tableRule = cond::Condition::Compile(tableRule, fields);
    m_rulesCompiled = true;
}

void CDaoRecordset::ApplyDefaults(store::Row& row) {
    const auto& fields = m_table->Fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!row[i].IsEmpty())
            continue;
        const CString& text = fields[i].m_strDefaultValue;
        if (!text.empty() && !fields[i].IsAutoIncrement()) {
            // A default is an expression ("0", "\"text\"", "=Date()"); one
            // that cannot be worked out leaves the field Null, as an empty
            // default would.
            try {
                auto expression = cond::Condition::Compile(text[0] == '=' ? text.substr(1) : text, {});
                row[i] = conv::ToFieldType(expression->Evaluate({}), fields[i], GetTableName());
                continue;
            } catch (const CDaoException&) {
            }
        }
        if (!m_table->AppliesOwnDefaults())
            row[i] = COleVariant::Null();
    }
}

void CDaoRecordset::CheckRecord(const store::Row& row) {
    const auto& fields = m_table->Fields();
    const bool adding = m_editMode == dbEditAdd;
    // A change answers for the fields it changes: a stored value that an
    // older rule let in does not stop a change of its other fields. The
    // table's rule speaks of the whole row. A field the edit did not set
    // holds the stored value.
    const auto checked = [&](size_t i) { return adding || (m_editSet[i] && row[i] != m_values[i]); };
    // The field's own checks come before the comparison with the stored
    // value: they pass for nearly every value, and then nothing is compared.
    // The packed forms answer for every field of every record; the field
    // infos are read only to name a field refused, and counted once.
    const size_t count = fields.size();
    for (size_t i = 0; i < count; ++i) {
        const FieldForm& form = m_forms[i];
        const COleVariant& v = row[i];
        if (v.IsNull()) {
            if (form.counter && adding)
                continue; // the store numbers it
            if (form.required && checked(i))
                throw CDaoException(daoerr::kRequiredNull,
                                    Rus("Поле ") + Quoted(GetTableName() + "." + fields[i].m_strName) +
                                        Rus(" не может содержать значение Null, так как "
                                            "свойство Required для этого поля имеет "
                                            "значение True. Введите значение в это поле."));
        } else if (v.vt == VT_BSTR && v.bstrVal.empty() && (form.type == dbText || form.type == dbMemo) &&
                   !form.allowZeroLength && checked(i)) {
            throw CDaoException(daoerr::kZeroLength, Rus("Поле ") +
                                                         Quoted(GetTableName() + "." + fields[i].m_strName) +
                                                         Rus(" не может быть строкой нулевой длины."));
        }
    }
    if (!m_primaryKnown) {
        // The primary key's fields by number, looked up once per open.
        m_primaryParts.clear();
        const auto& indexes = m_table->Indexes();
        for (size_t x = 0; x < indexes.size(); ++x) {
            if (!indexes[x].m_bPrimary)
                continue;
            for (size_t p = 0; p < indexes[x].m_pFieldInfos.size(); ++p) {
                const int f = FieldIndex(indexes[x].m_pFieldInfos[p].m_strName);
                if (f >= 0)
                    m_primaryParts.push_back({f, x, p});
            }
        }
        m_primaryKnown = true;
    }
    for (const PrimaryPart& part : m_primaryParts) {
        const size_t f = static_cast<size_t>(part.field);
        if (row[f].IsNull() && !(adding && fields[f].IsAutoIncrement())) {
            const CDaoIndexInfo& index = m_table->Indexes()[part.index];
            throw CDaoException(daoerr::kNullInIndex,
                                Rus("Индекс или ключевое поле ") + Quoted(index.m_strName) +
                                    Rus(" таблицы ") + Quoted(GetTableName()) +
                                    Rus(" не может содержать значение Null (поле ") +
                                    Quoted(index.m_pFieldInfos[part.part].m_strName) + ").");
        }
    }
    CompileRules();
    for (size_t i = 0; m_anyFieldRule && i < fields.size(); ++i) {
        if (!m_fieldRules[i] || !checked(i))
            continue;
        COleVariant result = m_fieldRules[i]->Evaluate(row);
        if (!result.IsNull() && !m_fieldRules[i]->Matches(row)) {
            const CDaoFieldInfo& f = fields[i];
            CString text = !f.m_strValidationText.empty()
                               ? f.m_strValidationText
                               : Rus("Значение поля ") + Quoted(GetTableName() + "." + f.m_strName) +
                                     Rus(" нарушает условие на значение ") + f.m_strValidationRule + ".";
            throw CDaoException(daoerr::kFieldValidation, text);
        }
    }
    if (m_tableRule) {
        COleVariant result = m_tableRule->Evaluate(row);
        if (!result.IsNull() && !m_tableRule->Matches(row)) {
            CString text = !m_table->ValidationText().empty()
                               ? m_table->ValidationText()
                               : Rus("Запись нарушает условие на значение таблицы ") +
                                     Quoted(GetTableName()) + ": " + m_table->ValidationRule() + ".";
            throw CDaoException(daoerr::kTableValidation, text);
        }
    }
}

bool CDaoRecordset::EditChangesTheRecord() const {
    // Only the fields the edit set can differ from the record: the others
    // hold it. A set one may still hold the stored value once
    // converted to the field's type.
    for (size_t i = 0; i < m_editSet.size(); ++i)
        if (m_editSet[i] && m_edit[i] != m_values[i])
            return true;
    return false;
}

void CDaoRecordset::Update() {
    CheckOpen();
    if (m_editMode == dbEditNone)
        throw CDaoException(daoerr::kNoEditInProgress,
                            Rus("Update без AddNew или Edit в таблице ") + Quoted(GetTableName()) + ".");
    // A change that changes nothing writes nothing (and a record that was
    // stored before a rule existed is not refused for being read back).
    if (m_editMode == dbEditAdd) {
        // A field that was set holds a value (a value set is never Empty):
        // only a record with fields left out has defaults to find.
        bool anyLeftOut = false;
        for (size_t i = 0; i < m_editSet.size(); ++i)
            if (!m_editSet[i]) {
                m_edit[i].Clear();
                anyLeftOut = true;
            }
        if (anyLeftOut)
            ApplyDefaults(m_edit);
        CheckRecord(m_edit);
        m_table->Insert(m_edit);
    } else if (m_anyEditSet && EditChangesTheRecord()) {
        // The fields the edit left alone take the record's values now.
        for (size_t i = 0; i < m_editSet.size(); ++i)
            if (!m_editSet[i])
                m_edit[i] = m_values[i];
        CheckRecord(m_edit);
        if (m_valuesAsRead)
            m_table->UpdateAsRead(m_current, m_edit, m_values);
        else
            m_table->Update(m_current, m_edit);
        // The edit buffer is done with; the next AddNew or Edit fills it.
        m_values.swap(m_edit);
        m_valuesAsRead = false;
    }
    m_wrote = true;
    m_editMode = dbEditNone;
    m_quickFields = 0;
}
