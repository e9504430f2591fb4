#pragma once
// Moves one table through one exchange file, in either direction, telling
// one window about its progress on the way.
#include "DEITDException.h"
#include "FieldValues.h"
#include "TransferSummary.h"
#include "dao/DaoRecordset.h"
#include "platform/Archive.h"
#include "platform/Window.h"

// Notification messages.
constexpr UINT WM_TRANSFER_PROGRESS = WM_USER + 10; // 1034: wParam percent, lParam records since last
constexpr UINT WM_TRANSFER_ABORT = WM_USER + 11;    // 1035: reply 0 stops
constexpr UINT WM_TRANSFER_ERROR = WM_USER + 12;    // 1036: wParam CDEITDException*; reply 1 skip, 2 retry

// Import mode bits.
enum : UINT {
    IMPORT_SET_NULL = 0x01,
    IMPORT_ADD = 0x02,
    IMPORT_CHANGE = 0x04,
    IMPORT_REPORT_SEEK = 0x08,
    IMPORT_REPORT_ADD = 0x10,
};
constexpr int kImportErrorSkip = 1;
constexpr int kImportErrorRetry = 2;

// How the last transfer ended. Done: all that was asked was done (records
// an import's mode passes over are what was asked too); Stopped: the
// window's answer to the abort query ended it with nothing else wrong;
// Failed: anything else, whatever else happened in the run.
enum class TransferOutcome { Done, Stopped, Failed };

class CTableTransfer {
public:
    explicit CTableTransfer(CDaoDatabase* database);
    CTableTransfer(const CTableTransfer&) = delete;
    CTableTransfer& operator=(const CTableTransfer&) = delete;
    virtual ~CTableTransfer();

    UINT SetNotifyWindow(CWnd* window, UINT progressMessage, UINT abortMessage, UINT errorMessage);
    // Files the caller read for this transfer (the scenario that lists the
    // table): like the database, no output of the transfer may land on them.
    void ProtectInputs(const CStringArray& files) { m_protected = files; }
    BOOL Export(LPCTSTR table, LPCTSTR index, LPCTSTR exchangeFile, LPCTSTR condition);
    // Throws CDEITDException when a refused record is not skipped.
    BOOL Import(LPCTSTR exchangeFile, UINT mode);
    void Close();

    // Fields of byte-array type whose values the last export could not carry.
    const CStringArray& UncarriedFields() const { return m_uncarried; }
    // After an import, the fields of the file whose values did not go into
    // the table: those the table does not have, and counters that found
    // records keep (names as the file spells them). Each list is reported
    // once, after the table.
    const CStringArray& FieldsNotInTable() const { return m_notInTable; }
    const CStringArray& CountersKept() const { return m_keptCounters; }
    TransferOutcome Outcome() const { return m_outcome; }
    // After an import: whether the file's signature was not an exchange
    // file's, and how many records were passed over because of the mode.
    bool NotAnExchangeFile() const { return m_notExchangeFile; }
    long PassedOver() const { return m_passedOver; }

    // The counts of the last export or import, also after a refused record
    // ended it with CDEITDException.
    TransferSummary Summary() const;
    // Remarks about the data (texts the code page cannot hold, fields not
    // carried) are reported as they come, unless the caller collects them
    // in the summary to show them together at the end.
    void CollectNotes(bool collect) { m_collectNotes = collect; }

private:
    LRESULT Notify(UINT message, WPARAM wParam, LPARAM lParam);
    BOOL OpenExportSource();
    // Says why an export's source ended after `written` of its records.
    void ReportShortWalk(long written);
    // Reports and returns false when `output` would overwrite an input: the
    // database, a protected file or `alsoRead`.
    bool MayWrite(const CString& output, const CString& alsoRead = {});
    // `index` ends as the number of records read and dealt with.
    BOOL ImportRecords(CArchive& ar, class ImportReports& reports, long& index);
    enum class Choice { PassOver, Add, Change, Skipped };
    // Seeks the record and says what becomes of it, writing its report
    // entry; a key value that the index's field cannot take is put to the
    // window like any refused record.
    Choice Decide(CFieldValues& row, std::vector<COleVariant>& keys, CFieldValues& found,
                  ImportReports& reports, long index);
    // Adds or changes one record, asking the window what to do when the
    // database refuses it; false when the record was skipped. Throws
    // CDaoException, saying what was kept, when the database stopped taking
    // writes.
    bool WriteRecord(CFieldValues& row, bool add, long index);
    // The window's answer to a refused record: true to try again with the
    // values it gave back (now in `row`), false to skip it; throws
    // CDEITDException when told to stop or when nobody is asked.
    bool AskAboutRefusal(const CString& error, CFieldValues& row, long index);
    // The import's note on the fields of the file it did not carry.
    void ReportFieldsNotCarried();
    void ReportReportFailures(const class ImportReports& reports);
    // A remark for the user: reported, or kept in the summary.
    void Note(const CString& text);
    // After a record: counts it, and notes when every record so far is
    // durable.
    void RecordDone(long& index);
    // Closes the table after `recordsDone` records; a failure to make
    // them durable is reported with what was kept.
    void CloseTable(long recordsDone);
    // What the store's writes say of records 1..through (see WriteState).
    void NoteDurable(long through, const store::WriteState& writes);
    // "Records up to No. N were kept", N counted from 1 as the console
    // counts records.
    CString WhatWasKept() const;

    int m_abortInterval = 100;
    BOOL m_addReport = FALSE;
    BOOL m_seekReport = FALSE;
    BOOL m_allowChange = TRUE;
    BOOL m_allowAdd = TRUE;
    BOOL m_allowSetNull = TRUE;
    CString m_condition;
    CWnd* m_window = nullptr;
    UINT m_abortMessage = 0;
    UINT m_progressMessage = 0;
    UINT m_errorMessage = 0;
    short m_fieldCount = 0;
    long m_recordCount = 0;
    CStringArray m_indexFields;
    CStringArray m_dataFields;
    CString m_indexName;
    CDaoRecordset m_table;
    CDaoRecordset m_query;
    CString m_tableName;
    CDaoDatabase* m_database = nullptr;
    CStringArray m_uncarried;
    CStringArray m_notInTable, m_keptCounters;
    CStringArray m_protected;
    bool m_notExchangeFile = false;
    long m_passedOver = 0;
    TransferOutcome m_outcome = TransferOutcome::Failed;
    bool m_closeFailed = false; // the store could not make the writes durable
    TransferSummary m_summary;
    bool m_collectNotes = false;
    long m_durableThrough = 0; // records 1..N of the file are durable in the database
    // A commit under way in the background covers records 1..N: its writes
    // up to this count (0: none).
    std::uint64_t m_landingWrites = 0;
    long m_landingThrough = 0;
    // The store's count of writes taken when NoteDurable last looked: a
    // record whose write failed did not add to it.
    std::uint64_t m_notedAccepted = 0;
    // Resolved once per file so that no record looks a field up by name:
    // the file's field of each index field (-1: none), and for the record
    // being read, the entry of each file field (-1: none). Valid while
    // `m_rowInFileOrder` holds (not after a window gave other values back).
    std::vector<int> m_keyFileField;
    std::vector<int> m_entryOfFileField;
    bool m_rowInFileOrder = false;
    // How many of the first fields of the record read last went each to
    // the entry of its own number (while m_rowInFileOrder holds): for them
    // m_entryOfFileField[i] == i, which the next record's read keeps
    // without writing it again.
    short m_fieldsInTheirEntries = 0;
};
