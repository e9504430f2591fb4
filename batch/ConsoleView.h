#pragma once
// A command-line transfer without a display: the terminal stands in for the
// progress window, and nothing ever waits for an answer.
#include "CommandLine.h"

#include <cstdio>

namespace batch {

class ConsoleView : public TransferView, public CWnd {
public:
    explicit ConsoleView(std::FILE* out = stderr);
    // Ctrl+C or a termination signal stops the transfer at its next abort
    // query, so that what was written is kept and the file stays whole; a
    // second signal ends the program at once.
    static void StopOnSignals();
    CWnd* OpenProgress(const CString& description, bool visible) override;
    void ShowErrorText(const CString& text) override;
    void CloseProgress() override;
    void ShowRefusedRecord(const CDEITDException& refused) override;
    LRESULT SendMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool StopRequested() const override;
    void ShowNote(const CString& text) override { Print(text); }

private:
    void Print(const CString& cp1251Text);
    std::FILE* m_out;
    bool m_tty;
    bool m_visible = true;
    int m_lastShown = -1;
    bool m_lineOpen = false;
};

} // namespace batch
