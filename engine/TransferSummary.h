#pragma once
// What one transfer did, for its caller to tell the user: the counts, the
// file, whether the window stopped it, and the remarks made on the way.
#include "platform/Types.h"

struct TransferSummary {
    bool import = false;
    // The table exported, or the one the exchange file names.
    CString table;
    CString file;
    // The records the file's header states.
    long stated = 0;
    // Export: the records written to the file. Import: the records read
    // from it, the refused one that stopped it included.
    long records = 0;
    // Import only: what became of the records read.
    long changed = 0;
    long added = 0;
    long passedOver = 0; // by the mode: changing or adding not allowed
    long refused = 0;    // by the database: skipped at the prompt, or the one that stopped it
    // The window answered an abort query with "stop".
    bool stopped = false;
    // Remarks about values the file could not take as they were; kept here
    // only when the caller collects them (CTableTransfer::CollectNotes).
    CStringArray notes;
};
