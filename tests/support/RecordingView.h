/*
 * Serves as both the transfer's view and its progress window: OpenProgress returns the object
 * itself, so progress messages arrive at its own SendMessage.
 */
#pragma once
// Records what a command-line run shows instead of showing it.
#include "batch/CommandLine.h"
#include "engine/TableTransfer.h"

#include <vector>

struct RecordingView : batch::TransferView, CWnd {
    std::vector<CString> descriptions, errors;
    std::vector<CDEITDException> refused;
    int progress = 0;
    CWnd* OpenProgress(const CString& description, bool) override {
        descriptions.push_back(description);
        return this;
    }
    void ShowErrorText(const CString& text) override { errors.push_back(text); }
    void CloseProgress() override {}
    void ShowRefusedRecord(const CDEITDException& e) override { refused.push_back(e); }
    LRESULT SendMessage(UINT message, WPARAM, LPARAM) override {
        // The comparison adds 1 for a progress message and 0 for others; all are answered with 1.
        progress += message == WM_TRANSFER_PROGRESS;
        return 1;
    }
};
