#pragma once
// A command-line transfer without a display: the terminal stands in for the
// progress window, and nothing ever waits for an answer.
#include "CommandLine.h"
#include "ProgressLine.h"

#include <cstdio>
#include <functional>
#include <vector>

namespace batch {

// What the view needs to know of where it writes.
struct ConsoleTerminal {
    // A terminal gets one line redrawn in place; a log gets a line every
    // ten per cent.
    bool isTerminal = false;
    std::function<int()> columns;    // asked before every redraw
    std::function<double()> seconds; // a clock that only goes forward

    // The stream's own terminal (its width from the terminal, else
    // $COLUMNS, else 80) and the steady clock.
    static ConsoleTerminal Of(std::FILE* out);
};

class ConsoleView : public TransferView, public CWnd {
public:
    explicit ConsoleView(std::FILE* out = stderr);
    ConsoleView(std::FILE* out, ConsoleTerminal terminal);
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
    void BeginRun(const CString& table, const CString& exchangeFile) override;
    void EndRun(bool succeeded) override;
    // After the last run: on a terminal, the summary of several runs.
    void Finish();

private:
    void Print(const CString& cp1251Text);
    void Redraw();
    void ClearLine();
    double Now() const { return m_terminal.seconds(); }

    std::FILE* m_out;
    ConsoleTerminal m_terminal;
    bool m_visible = true;
    int m_lastShown = -1;
    // The run under way, as the terminal line shows it.
    std::string m_label;
    ProgressSnapshot m_run;
    double m_runStart = 0;
    double m_lastDraw = 0;
    long m_abortQueries = 0;
    long m_progressRecords = 0; // the sum the progress messages tell
    size_t m_lineColumns = 0;   // of the line on screen that the next text replaces
    // Every run shown so far, for the summary.
    std::vector<RunOutcome> m_outcomes;
    double m_firstStart = -1;
};

} // namespace batch
