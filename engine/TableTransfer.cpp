#include "TableTransfer.h"

#include "ExchangeHeader.h"
#include "OutputGuard.h"
#include "TextUtilities.h"
#include "UnfinishedFile.h"
#include "platform/Cp1251.h"
#include "platform/ReportError.h"

#include <optional>

namespace {

// The exchange file moves through the system in pieces this large: a call
// for every few records would cost more than the records themselves.
constexpr size_t kArchiveBuffer = 64 * 1024;

// Progress is sent only when the whole percentage changes, so a transfer
// sends at most a hundred of them however large the table.
class ProgressCounter {
public:
    explicit ProgressCounter(long total) : m_total(total) {}
    // The percentage to send for `done` records, if it changed.
    std::optional<int> Percent(long done) {
        if (m_total <= 0)
            return std::nullopt;
        int percent = static_cast<int>(static_cast<long long>(done) * 100 / m_total);
        if (percent == m_last)
            return std::nullopt;
        m_last = percent;
        return percent;
    }

private:
    long m_total;
    int m_last = 0;
};

} // namespace

// The two optional report files of an import, each written an entry at a
// time so that an entry stands on disk before its record is attempted.
// A report that cannot be created or written is no reason to stop carrying
// records, but the user who asked for it is told, once per report; after
// its first failed entry a report takes no more, so it never has holes.
class ImportReports {
public:
    CFile seek, add;
    CString seekFailure, addFailure;
    static void Open(CFile& file, CString& failure, const CString& path) {
        CFileException error;
        if (!file.Open(path, CFile::modeCreate | CFile::modeWrite, &error))
            failure =
                cp1251::Rus("Отчет \"") + path + cp1251::Rus("\" не создан: ") + error.GetErrorMessage();
    }
    void Close() {
        try {
            seek.Close();
        } catch (const CException&) {
        }
        try {
            add.Close();
        } catch (const CException&) {
        }
    }
    static void WriteEntry(CFile& file, CString& failure, const CFieldValues* before,
                           const CFieldValues& values) {
        if (!file.IsOpen())
            return;
        try {
            CArchive ar(&file, CArchive::store);
            if (before)
                WriteValuesLine(ar, *before);
            WriteValuesLine(ar, values);
            ar.WriteString(RepeatString(20, "-") + "\r\n");
            ar.Close();
        } catch (const CArchiveException& e) {
            failure = cp1251::Rus("Отчет \"") + file.GetFilePath() +
                      cp1251::Rus("\" записан не полностью: ") + e.GetErrorMessage();
            try {
                file.Close();
            } catch (const CException&) {
            }
        }
    }

private:
    static void WriteValuesLine(CArchive& ar, const CFieldValues& values) {
        for (int i = 0; i < values.GetCount(); ++i) {
            auto text = VariantToText(values.ValueAt(i));
            if (!text)
                continue;
            ar.WriteString(" [");
            ar.WriteString(values.NameAt(i));
            ar.WriteString("]:");
            ar.WriteString(*text);
        }
        ar.WriteString("\r\n");
    }
};

CTableTransfer::CTableTransfer(CDaoDatabase* database)
    : m_database(database && database->IsOpen() ? database : nullptr) {}

CTableTransfer::~CTableTransfer() {
    try {
        Close();
    } catch (const CException&) {
    }
}

UINT CTableTransfer::SetNotifyWindow(CWnd* window, UINT progressMessage, UINT abortMessage,
                                     UINT errorMessage) {
    const UINT previous = m_progressMessage;
    if (window && progressMessage) {
        m_window = window;
        m_progressMessage = progressMessage;
        m_abortMessage = abortMessage;
        m_errorMessage = errorMessage;
    } else {
        m_window = nullptr;
        m_progressMessage = m_abortMessage = m_errorMessage = 0;
    }
    return previous;
}

LRESULT CTableTransfer::Notify(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!m_window || !message)
        return 1;
    return m_window->SendMessage(message, wParam, lParam);
}

void CTableTransfer::Close() {
    // Closing a recordset that wrote makes its records durable; a store
    // that cannot is a failure of the transfer, said once.
    for (CDaoRecordset* rs : {&m_query, &m_table}) {
        if (!rs->IsOpen())
            continue;
        try {
            rs->Close();
        } catch (const CDaoException& e) {
            e.ReportError();
            m_closeFailed = true;
        }
    }
    m_database = nullptr;
    m_indexFields.clear();
    m_dataFields.clear();
}

bool CTableTransfer::MayWrite(const CString& output, const CString& alsoRead) {
    CStringArray inputs = m_protected;
    if (!alsoRead.empty())
        inputs.push_back(alsoRead);
    const CString refusal = OutputOverwritesInput(output, m_database, inputs);
    if (refusal.empty())
        return true;
    ReportError(refusal + cp1251::Rus(" Перенос не выполнен."));
    return false;
}

BOOL CTableTransfer::OpenExportSource() {
    if (m_tableName.empty() || !m_database->IsOpen())
        return FALSE;
    try {
        m_table.m_pDatabase = m_database;
        m_query.m_pDatabase = m_database;
        m_table.Open(dbOpenTable, m_tableName, dbReadOnly);
        CDaoRecordset* source = &m_table;
        if (!m_condition.empty()) {
            // The name goes in brackets so that names with spaces work.
            m_query.Open(dbOpenDynaset, "select * from [" + m_tableName + "] where " + m_condition,
                         dbReadOnly);
            source = &m_query;
        } else if (!m_indexName.empty()) {
            m_table.SetCurrentIndex(m_indexName);
        }
        if (!source->IsEOF()) {
            source->MoveLast();
            source->MoveFirst();
        }
        m_recordCount = source->GetRecordCount();
    } catch (const CDaoException& e) {
        e.ReportError();
        return FALSE;
    } catch (const CMemoryException& e) {
        e.ReportError();
        return FALSE;
    }
    return TRUE;
}

// The source ended before the count it gave: a table walked in the order of
// an index that leaves out the records whose key is Null gives only those in
// the index, while the table counts them all. Such a file would lose those
// records without a word; the export fails, saying why.
void CTableTransfer::ReportShortWalk(long written) {
    CString text = cp1251::Rus("Таблица «") + m_tableName + cp1251::Rus("»: ");
    if (!m_indexName.empty() && m_condition.empty())
        text += cp1251::Rus("в порядке индекса «") + m_indexName + cp1251::Rus("» ");
    text += cp1251::Rus("видно ") + std::to_string(written) + " " +
            cp1251::Rus(PluralForm(written, "запись", "записи", "записей")) + cp1251::Rus(" из ") +
            std::to_string(m_recordCount);
    CDaoIndexInfo info;
    bool ignoresNulls = false;
    if (!m_indexName.empty() && m_condition.empty()) {
        try {
            m_table.GetIndexInfo(m_indexName, info);
            ignoresNulls = info.m_bIgnoreNulls;
        } catch (const CDaoException&) {
        }
    }
    if (ignoresNulls)
        text += cp1251::Rus(": индекс пропускает записи, у которых его поля пусты (Null). Выберите другой "
                            "индекс или экспорт без порядка.");
    else
        text += ".";
    ReportError(text);
}

BOOL CTableTransfer::Export(LPCTSTR table, LPCTSTR index, LPCTSTR exchangeFile, LPCTSTR condition) {
    m_tableName = table ? table : "";
    m_indexName = index ? index : "";
    if (condition)
        m_condition = condition;
    m_uncarried.clear();
    m_outcome = TransferOutcome::Failed;
    m_summary.stopped = false;
    m_summary = TransferSummary{};
    m_summary.table = m_tableName;
    m_summary.file = exchangeFile ? exchangeFile : "";
    if (!m_database)
        return FALSE;
    if (!OpenExportSource())
        return FALSE;
    m_summary.stated = m_recordCount;
    CDaoRecordset& source = m_condition.empty() ? m_table : m_query;

    CFile file;
    CFileException fileError;
    const CString path = exchangeFile ? exchangeFile : "";
    if (!MayWrite(path)) {
        Close();
        return FALSE;
    }
    // Declared after the file, so that it goes first, also when an
    // exception leaves the export.
    UnfinishedFile unfinished(file);
    if (!unfinished.Open(path, fileError)) {
        fileError.ReportError();
        Close();
        return FALSE;
    }
    BOOL headerOk = FALSE, recordsOk = FALSE;
    std::uint64_t lossyBefore = cp1251::LossyTexts();
    std::vector<char> binaryField;
    std::vector<char> lostValue;
    CStringArray fieldNames;
    try {
        CArchive ar(&file, CArchive::store, kArchiveBuffer);
        try {
            ExchangeHeader header;
            header.table = m_tableName;
            header.index = m_indexName;
            if (!m_indexName.empty()) {
                CDaoIndexInfo info;
                m_table.GetIndexInfo(m_indexName, info);
                for (const auto& f : info.m_pFieldInfos)
                    header.indexFields.push_back(f.m_strName);
            }
            m_fieldCount = m_table.GetFieldCount();
            for (short i = 0; i < m_fieldCount; ++i) {
                CDaoFieldInfo info;
                m_table.GetFieldInfo(i, info);
                header.fields.push_back(info.m_strName);
                binaryField.push_back(info.m_nType == dbLongBinary || info.m_nType == dbBinary);
            }
            lostValue.assign(m_fieldCount, false);
            fieldNames = header.fields;
            header.recordCount = static_cast<std::int32_t>(m_recordCount);
            WriteExchangeHeader(ar, header);
            headerOk = TRUE;
        } catch (const CArchiveException& e) {
            e.ReportError();
        }
        if (headerOk) {
            try {
                // The source stood on its first record before the count
                // began: reading it again counts its texts too.
                lossyBefore = cp1251::LossyTexts();
                if (!source.IsEOF())
                    source.MoveFirst();
                long written = 0, sinceProgress = 0;
                int sinceAbort = 0;
                ProgressCounter progress(m_recordCount);
                while (!source.IsEOF()) {
                    const std::vector<COleVariant>& values = source.GetFieldValuesRef();
                    for (short i = 0; i < m_fieldCount; ++i) {
                        const COleVariant& value =
                            static_cast<size_t>(i) < values.size() ? values[i] : source.GetFieldValueRef(i);
                        if (binaryField[i] && !value.IsNull())
                            lostValue[i] = true;
                        ar << value;
                    }
                    m_summary.records = ++written;
                    ++sinceProgress;
                    if (auto percent = progress.Percent(written)) {
                        Notify(m_progressMessage, static_cast<WPARAM>(*percent), sinceProgress);
                        sinceProgress = 0;
                    }
                    source.MoveNext();
                    if (++sinceAbort == m_abortInterval) {
                        if (Notify(m_abortMessage, 0, 0) == 0) {
                            m_summary.stopped = true;
                            break;
                        }
                        sinceAbort = 0;
                    }
                }
                recordsOk = written == m_recordCount;
                if (!recordsOk && !m_summary.stopped)
                    ReportShortWalk(written);
            } catch (const CArchiveException& e) {
                e.ReportError();
            } catch (const CDaoException& e) {
                // The source could not be read on (a damaged database).
                e.ReportError();
            }
        }
        try {
            ar.Close();
        } catch (const CArchiveException& e) {
            e.ReportError();
            recordsOk = FALSE;
            m_summary.stopped = false;
        }
        // A file stopped between two records is whole as far as it goes,
        // with its full header; anything short of that goes.
        if (headerOk && (recordsOk || m_summary.stopped) && !unfinished.Finish()) {
            recordsOk = FALSE;
            m_summary.stopped = false;
        }
    } catch (const CFileException& e) {
        e.ReportError();
        recordsOk = FALSE;
        m_summary.stopped = false;
    } catch (const CDaoException&) {
        // An index that the table lacks reaches this point only with a
        // condition; the caller reports it.
        Close();
        throw;
    }
    if (const std::uint64_t lossy = cp1251::LossyTexts() - lossyBefore; lossy > 0)
        Note(cp1251::Rus("Таблица ") + m_tableName + ": " + std::to_string(lossy) + " " +
             cp1251::Rus(PluralForm(static_cast<long>(lossy), "текстовое значение содержит",
                                    "текстовых значения содержат", "текстовых значений содержат")) +
             cp1251::Rus(" знаки, которых нет в кодировке Windows-1251; в файл "
                         "обмена они записаны как «?». Записи с такими ключами импорт не найдёт и добавит "
                         "как новые."));
    for (size_t i = 0; i < lostValue.size(); ++i)
        if (lostValue[i])
            m_uncarried.push_back(fieldNames[i]);
    if (!m_uncarried.empty()) {
        CString names;
        for (const auto& name : m_uncarried)
            names += (names.empty() ? "" : ", ") + name;
        Note(cp1251::Rus("Таблица ") + m_tableName +
             cp1251::Rus(": значения двоичных полей (объекты OLE) файл обмена не переносит, они не "
                         "записаны: ") +
             names + ".");
    }
    Close();
    const bool done = headerOk && recordsOk && !m_closeFailed;
    m_outcome = done                                              ? TransferOutcome::Done
                : m_summary.stopped && headerOk && !m_closeFailed ? TransferOutcome::Stopped
                                                                  : TransferOutcome::Failed;
    return done;
}

BOOL CTableTransfer::Import(LPCTSTR exchangeFile, UINT mode) {
    m_allowSetNull = (mode & IMPORT_SET_NULL) != 0;
    m_allowAdd = (mode & IMPORT_ADD) != 0;
    m_allowChange = (mode & IMPORT_CHANGE) != 0;
    m_seekReport = (mode & IMPORT_REPORT_SEEK) != 0;
    m_addReport = (mode & IMPORT_REPORT_ADD) != 0;
    m_notExchangeFile = false;
    m_passedOver = 0;
    m_notInTable.clear();
    m_keptCounters.clear();
    m_outcome = TransferOutcome::Failed;
    m_summary.stopped = false;
    m_summary = TransferSummary{};
    m_summary.import = true;
    m_summary.file = exchangeFile ? exchangeFile : "";
    if (!m_database)
        return FALSE;
    const CString path = exchangeFile ? exchangeFile : "";
    // A report must land neither on the database nor on the file it lists.
    if ((m_seekReport && !MayWrite(path + "_seek", path)) ||
        (m_addReport && !MayWrite(path + "_add", path))) {
        Close();
        return FALSE;
    }

    ImportReports reports;
    if (m_seekReport)
        ImportReports::Open(reports.seek, reports.seekFailure, path + "_seek");
    if (m_addReport)
        ImportReports::Open(reports.add, reports.addFailure, path + "_add");

    CFile file;
    CFileException fileError;
    if (!file.Open(path, CFile::modeRead, &fileError)) {
        fileError.ReportError();
        Close();
        reports.Close();
        return FALSE;
    }
    CArchive ar(&file, CArchive::load, kArchiveBuffer);
    BOOL ok = FALSE;
    try {
        ExchangeHeader header;
        m_notExchangeFile = !ReadExchangeHeader(ar, header);
        if (!m_notExchangeFile) {
            m_tableName = header.table;
            m_indexName = header.index;
            m_indexFields = header.indexFields;
            m_dataFields = header.fields;
            m_fieldCount = static_cast<short>(header.fields.size());
            m_recordCount = header.recordCount;
            m_summary.table = m_tableName;
            m_summary.stated = m_recordCount;
            ok = TRUE;
        }
    } catch (const CArchiveException& e) {
        e.ReportError();
    }
    if (ok) {
        ok = FALSE;
        if (!m_tableName.empty() && m_database->IsOpen()) {
            try {
                m_table.m_pDatabase = m_database;
                m_table.Open(dbOpenTable, m_tableName, 0);
                if (!m_indexName.empty())
                    m_table.SetCurrentIndex(m_indexName);
                ok = TRUE;
            } catch (const CDaoException& e) {
                e.ReportError();
            } catch (const CMemoryException& e) {
                e.ReportError();
            }
        }
    }
    m_durableThrough = 0;
    m_landingWrites = 0;
    long recordsDone = 0;
    bool stoppable = false; // the header and the table were fine
    if (ok) {
        stoppable = true;
        m_notedAccepted = m_database->Store().Writes().accepted;
        try {
            ok = ImportRecords(ar, reports, recordsDone);
        } catch (const CDEITDException&) {
            ReportFieldsNotCarried(); // and the refused record goes on to the caller
            ReportReportFailures(reports);
            // The records before the refused one are in only once the
            // table's close made them durable: a commit still under way
            // fails here at the latest, and the user is told what was kept
            // before hearing of the refusal.
            CloseTable(recordsDone);
            throw;
        }
        ReportFieldsNotCarried();
        ReportReportFailures(reports);
    }
    try {
        ar.Close();
        file.Close();
    } catch (const CException&) {
    }
    CloseTable(recordsDone);
    Close();
    const bool done = ok && !m_closeFailed;
    m_outcome = done                                               ? TransferOutcome::Done
                : stoppable && m_summary.stopped && !m_closeFailed ? TransferOutcome::Stopped
                                                                   : TransferOutcome::Failed;
    // Records passed over by the mode were asked for, but they were not
    // written: the result says so, the outcome does not count it a failure.
    ok = done && m_passedOver == 0;
    if (!ok)
        reports.Close();
    return ok;
}

BOOL CTableTransfer::ImportRecords(CArchive& ar, ImportReports& reports, long& index) {
    long handled = 0, sinceProgress = 0;
    index = 0;
    int sinceAbort = 0;
    ProgressCounter progress(m_recordCount);
    CFieldValues row, found;
    std::vector<COleVariant> keys(m_indexFields.size());
    const bool progressOn = m_window && m_progressMessage;
    CStringArray upperFields;
    for (const auto& name : m_dataFields)
        upperFields.push_back(MakeUpperRus(name));
    // Where each field of the file goes in the table, found once.
    std::vector<int> tableField(upperFields.size(), CFieldValues::kNotInTable);
    {
        const short count = m_table.GetFieldCount();
        CStringArray tableNames;
        for (short f = 0; f < count; ++f) {
            CDaoFieldInfo info;
            m_table.GetFieldInfo(f, info);
            tableNames.push_back(MakeUpperRus(info.m_strName));
        }
        for (size_t i = 0; i < upperFields.size(); ++i)
            for (short f = 0; f < count; ++f)
                if (tableNames[f] == upperFields[i]) {
                    tableField[i] = f;
                    break;
                }
    }
    // The header names no field twice, so each record fills its buffer in
    // file order without a search.
    m_keyFileField.assign(m_indexFields.size(), -1);
    for (size_t k = 0; k < m_indexFields.size(); ++k) {
        const CString upper = MakeUpperRus(m_indexFields[k]);
        for (size_t i = 0; i < upperFields.size(); ++i)
            if (upperFields[i] == upper) {
                m_keyFileField[k] = static_cast<int>(i);
                break;
            }
    }
    m_entryOfFileField.assign(upperFields.size(), -1);
    m_fieldsInTheirEntries = 0;
    const bool abortOn = m_window && m_abortMessage;
    try {
        while (index < m_recordCount) {
            if (progressOn) {
                if (auto percent = progress.Percent(index)) {
                    Notify(m_progressMessage, static_cast<WPARAM>(*percent), sinceProgress);
                    sinceProgress = 0;
                }
            }
            if (abortOn && ++sinceAbort == m_abortInterval) {
                if (Notify(m_abortMessage, 0, 0) == 0) {
                    m_summary.stopped = true;
                    break;
                }
                sinceAbort = 0;
            }
            // The buffer is filled over the record before: the same names
            // in the same places, each value read straight into the room
            // its entry already has. A field that went to the same entry
            // in the record before finds its name and number there (unless
            // the window gave other values back since), so that only the
            // entries after a value without data ever change names.
            const bool layoutKept = m_rowInFileOrder;
            int entries = 0;
            short i = 0;
            short firstWithoutData = m_fieldCount;
            // Up to the first field of the record before that came without
            // data, field i was entry i: such values are read straight into
            // their entries until one comes without data itself. Their
            // m_entryOfFileField[i] is left as it stands, already i: every
            // field before the first one without data went to the entry of
            // its own number, and the keys are found through it. Taking
            // this loop away for the general one costs some 800
            // instructions a record on a 74-field table.
            if (layoutKept) {
                for (; i < m_fieldsInTheirEntries; ++i) {
                    ar >> row.ValueAt(i);
                    if (CameWithoutData(row.ValueAt(i))) {
                        m_entryOfFileField[i] = -1;
                        firstWithoutData = i++;
                        break;
                    }
                    ++entries;
                }
            }
            for (; i < m_fieldCount; ++i) {
                COleVariant& value = layoutKept && m_entryOfFileField[i] == entries
                                         ? row.ValueAt(entries)
                                         : row.EntryAt(entries, upperFields[i], tableField[i]);
                ar >> value;
                m_entryOfFileField[i] = -1;
                // A value that arrives without its data leaves the field
                // as the table has it: its entry is taken by the next field
                // or cut off below.
                if (CameWithoutData(value)) {
                    if (firstWithoutData == m_fieldCount)
                        firstWithoutData = i;
                    continue;
                }
                m_entryOfFileField[i] = entries++;
            }
            row.Truncate(entries);
            m_rowInFileOrder = true;
            m_fieldsInTheirEntries = firstWithoutData;
            ++m_summary.records;
            const Choice choice = Decide(row, keys, found, reports, index);
            if (choice == Choice::PassOver) {
                ++m_passedOver;
                RecordDone(index);
                continue;
            }
            if (choice != Choice::Skipped && WriteRecord(row, choice == Choice::Add, index))
                ++(choice == Choice::Add ? m_summary.added : m_summary.changed);
            ++handled;
            ++sinceProgress;
            RecordDone(index);
        }
    } catch (const CArchiveException& e) {
        e.ReportError();
        return FALSE;
    } catch (const CDaoException& e) {
        e.ReportError();
        return FALSE;
    } catch (const CMemoryException& e) {
        e.ReportError();
        return FALSE;
    } catch (const std::bad_alloc&) {
        CMemoryException().ReportError();
        return FALSE;
    }
    if (sinceProgress > 0 && progressOn) {
        if (auto percent = progress.Percent(index))
            Notify(m_progressMessage, static_cast<WPARAM>(*percent), sinceProgress);
    }
    // Every record was read and written, skipped at the prompt or passed
    // over by the mode.
    return index == m_recordCount && handled + m_passedOver == m_recordCount;
}

namespace {
// A value that the field cannot take: the record's fault, not the table's.
bool RefusesTheValue(const CDaoException& e) {
    return e.m_nErrorCode == daoerr::kTypeConversion || e.m_nErrorCode == daoerr::kFieldTooSmall;
}
} // namespace

CTableTransfer::Choice CTableTransfer::Decide(CFieldValues& row, std::vector<COleVariant>& keys,
                                              CFieldValues& found, ImportReports& reports, long index) {
    if (m_indexName.empty())
        return m_allowAdd ? Choice::Add : Choice::PassOver;
    for (;;) {
        for (size_t k = 0; k < keys.size(); ++k) {
            if (m_rowInFileOrder) {
                const int f = m_keyFileField[k];
                const int e = f < 0 ? -1 : m_entryOfFileField[static_cast<size_t>(f)];
                keys[k] = e < 0 ? COleVariant() : row.ValueAt(e);
            } else {
                keys[k] = row.GetValue(m_indexFields[k]);
            }
        }
        bool sought;
        try {
            sought = m_table.Seek("=", keys.data(), static_cast<int>(keys.size()));
        } catch (const CDaoException& e) {
            if (!RefusesTheValue(e))
                throw;
            if (AskAboutRefusal(e.GetErrorMessage(), row, index))
                continue;
            return Choice::Skipped;
        }
        if (sought) {
            if (!m_allowChange)
                return Choice::PassOver;
            if (reports.seek.IsOpen()) {
                found.LoadFromRecordset(&m_table);
                ImportReports::WriteEntry(reports.seek, reports.seekFailure, &found, row);
            }
            return Choice::Change;
        }
        if (!m_allowAdd)
            return Choice::PassOver;
        ImportReports::WriteEntry(reports.add, reports.addFailure, nullptr, row);
        return Choice::Add;
    }
}

bool CTableTransfer::AskAboutRefusal(const CString& error, CFieldValues& row, long index) {
    if (m_window && m_errorMessage) {
        CDEITDException prompt;
        prompt.m_strError = error;
        prompt.m_nRecord = static_cast<int>(index);
        prompt.m_values = row;
        const LRESULT reply = Notify(m_errorMessage, reinterpret_cast<WPARAM>(&prompt), 0);
        if (reply == kImportErrorSkip) {
            ++m_summary.refused;
            return false;
        }
        if (reply == kImportErrorRetry) {
            row.Copy(prompt.m_values);
            m_rowInFileOrder = false;
            return true;
        }
    }
    ++m_summary.refused;
    throw CDEITDException(error, static_cast<int>(index), row);
}

void CTableTransfer::CloseTable(long recordsDone) {
    // Closing the table makes the last writes durable; when that fails,
    // the user is told what was kept.
    if (!m_table.IsOpen())
        return;
    try {
        m_table.Close();
    } catch (const CDaoException& e) {
        NoteDurable(recordsDone, m_database->Store().Writes());
        CDaoException(e.m_nErrorCode, e.GetErrorMessage() + "\n" + WhatWasKept()).ReportError();
        m_closeFailed = true;
    }
}

void CTableTransfer::RecordDone(long& index) {
    ++index;
    NoteDurable(index, m_database->Store().Writes());
}

void CTableTransfer::NoteDurable(long through, const store::WriteState& writes) {
    m_notedAccepted = writes.accepted;
    // A commit that went on in the background counts once it has landed.
    if (m_landingWrites != 0 && writes.durable >= m_landingWrites) {
        m_durableThrough = m_landingThrough;
        m_landingWrites = 0;
    }
    // Every record up to this one is in the database for good once the
    // store holds no write that is not yet durable, or will be once the
    // commit under way lands.
    if (writes.durable == writes.accepted) {
        m_durableThrough = through;
        m_landingWrites = 0;
    } else if (writes.committing == writes.accepted) {
        m_landingWrites = writes.committing;
        m_landingThrough = through;
    }
}

CString CTableTransfer::WhatWasKept() const {
    if (m_durableThrough == 0)
        return cp1251::Rus("Импорт прекращен; ни одна запись из файла обмена не сохранена.");
    return cp1251::Rus("Импорт прекращен; записи до № ") + std::to_string(m_durableThrough) +
           cp1251::Rus(" сохранены.");
}

bool CTableTransfer::WriteRecord(CFieldValues& row, bool add, long index) {
    for (;;) {
        CString error;
        try {
            if (add)
                m_table.AddNew();
            else
                m_table.Edit();
            row.ApplyToRecordset(&m_table, m_allowSetNull, &m_notInTable, &m_keptCounters);
            m_table.Update();
            return true;
        } catch (const CDaoException& e) {
            // The database could not make the writes durable and takes no
            // more: the record was not refused, the import is over.
            const store::WriteState writes = m_database->Store().Writes();
            if (writes.stopped) {
                // A commit can fail after it took effect: then this record
                // is kept too, if the store took it at all. One that failed
                // inside its own write never counted, though the commit
                // before may land now and leave nothing undurable.
                const bool taken = writes.accepted > m_notedAccepted;
                NoteDurable(taken ? index + 1 : index, writes);
                m_table.CancelUpdate();
                throw CDaoException(e.m_nErrorCode, e.GetErrorMessage() + "\n" + WhatWasKept());
            }
            error = e.GetErrorMessage();
        }
        m_table.CancelUpdate();
        if (!AskAboutRefusal(error, row, index))
            return false;
    }
}

void CTableTransfer::ReportFieldsNotCarried() {
    // The buffer keeps names in upper case; the lists and the note take the
    // file's own spelling.
    const auto spell = [this](CStringArray& names) {
        CString joined;
        for (auto& name : names) {
            for (const auto& field : m_dataFields)
                if (MakeUpperRus(field) == name)
                    name = field;
            joined += (joined.empty() ? "" : ", ") + name;
        }
        return joined;
    };
    if (!m_notInTable.empty())
        Note(cp1251::Rus("Таблица ") + m_tableName +
             cp1251::Rus(": полей файла обмена нет в таблице, их значения не перенесены: ") +
             spell(m_notInTable) + ".");
    if (!m_keptCounters.empty())
        Note(cp1251::Rus("Таблица ") + m_tableName + cp1251::Rus(": счетчик ") + spell(m_keptCounters) +
             cp1251::Rus(" у найденных записей не меняется, его значения из файла обмена не перенесены."));
}

void CTableTransfer::ReportReportFailures(const ImportReports& reports) {
    for (const CString* failure : {&reports.seekFailure, &reports.addFailure})
        if (!failure->empty())
            Note(*failure);
}

TransferSummary CTableTransfer::Summary() const {
    TransferSummary summary = m_summary;
    summary.passedOver = m_passedOver;
    return summary;
}

void CTableTransfer::Note(const CString& text) {
    if (m_collectNotes)
        m_summary.notes.push_back(text);
    else
        ReportError(text);
}
