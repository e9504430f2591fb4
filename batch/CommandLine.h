#pragma once
// The unattended transfer that the program's command line asks for.
#include "engine/DEITDException.h"
#include "platform/Window.h"

namespace batch {

struct CommandLineRequest {
    CString mdb, ddt, ddts, table, index, where;
    int mode = 7;
    bool view = true;
    CString error{}; // what makes the line unusable; nothing runs then
};

// The keywords of the command-line string (Windows-1251, the arguments
// joined with single spaces): MDB=, DDT=, DDTS=, TABLE=, INDEX=, WHERE=,
// MODE= and NOVIEW, in capitals or all in lower case, where an argument
// starts or after a space. TRUE when it asks for a transfer, or names
// keywords that cannot be meant (`error` says why; the run reports it).
BOOL ParseCommandLine(const CString& commandLine, CommandLineRequest& request);

// What a command-line run shows: a progress window (in a console run, the
// terminal) and the record that stopped an import.
class TransferView {
public:
    virtual ~TransferView() = default;
    // The window that gets the progress and abort-query messages; it is
    // shown only when `visible`.
    virtual CWnd* OpenProgress(const CString& description, bool visible) = 0;
    // An error text in place of the description, left readable for a while.
    virtual void ShowErrorText(const CString& text) = 0;
    virtual void CloseProgress() = 0;
    virtual void ShowRefusedRecord(const CDEITDException& refused) = 0;
    // A remark about a run that succeeded; nothing by default.
    virtual void ShowNote(const CString& text) { (void)text; }
    // True once the user asked to stop: no further run starts.
    virtual bool StopRequested() const { return false; }
    // Each run is announced before its progress opens, with its table
    // (empty for an import) and exchange file, and its end is told with
    // whether it succeeded; nothing by default.
    virtual void BeginRun(const CString& table, const CString& exchangeFile) {
        (void)table;
        (void)exchangeFile;
    }
    virtual void EndRun(bool succeeded) { (void)succeeded; }
};

// Runs every transfer of the request. Returns the process exit status:
// 0 when every run succeeded, 1 otherwise (also for a request with an
// error, or a scenario that cannot be read or names no table: reported
// through ReportError, nothing runs).
int RunCommandLine(const CommandLineRequest& request, TransferView& view);

} // namespace batch
