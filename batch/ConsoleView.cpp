/*
 * Turns the calls and window messages of a transfer into text on a stream: one line redrawn in
 * place on a terminal, separate lines in a log. BeginRun sets the label, OpenProgress resets the
 * counters, SendMessage advances them, and CloseProgress freezes the totals that EndRun records as
 * an outcome for Finish to sum up. The calls must keep that order. A stop signal only sets a flag,
 * which the next abort query answers.
 */
#include "ConsoleView.h"

#include "engine/TableTransfer.h"
#include "platform/Cp1251.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

namespace batch {

namespace {
volatile std::sig_atomic_t g_stopRequested = 0;

// Does no more than a signal handler may: sets a sig_atomic_t flag and restores the default
// action. Only the signal that arrived is restored, so SIGTERM after a first SIGINT still comes
// here once.
extern "C" void OnStopSignal(int signal) {
    g_stopRequested = 1;
    std::signal(signal, SIG_DFL);
}

// The engine asks whether to stop once every this many records: between
// two percentages the asks tell how far it has come.
constexpr long kRecordsPerAbortQuery = 100;
// Between percentages the line is redrawn at most this often, so that the
// time moves on a slow table.
constexpr double kSecondsBetweenRedraws = 0.5;

int TerminalColumns(int fd) {
    // The call can succeed and still report zero columns, so the width is checked too before it is
    // believed.
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        const int value = std::atoi(columns);
        if (value > 0)
            return value;
    }
    return 80;
}

std::string FileName(const CString& path) {
    const size_t slash = path.find_last_of('/');
    return slash == CString::npos ? path : path.substr(slash + 1);
}

} // namespace

ConsoleTerminal ConsoleTerminal::Of(std::FILE* out) {
    ConsoleTerminal terminal;
    const int fd = fileno(out);
    terminal.isTerminal = ::isatty(fd) != 0;
    // The descriptor is captured by value, so the function stays usable after this one returns,
    // and a resized window is noticed at the next redraw.
    terminal.columns = [fd] { return TerminalColumns(fd); };
    terminal.seconds = [] {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    };
    return terminal;
}

bool ConsoleView::StopRequested() const {
    return g_stopRequested != 0;
}

void ConsoleView::StopOnSignals() {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

ConsoleView::ConsoleView(std::FILE* out) : ConsoleView(out, ConsoleTerminal::Of(out)) {}

ConsoleView::ConsoleView(std::FILE* out, ConsoleTerminal terminal)
    : m_out(out), m_terminal(std::move(terminal)) {}

// Blanks the drawn line with spaces and returns the cursor to its start. Zero m_lineColumns means
// no line is on screen, so log output gets no stray carriage returns.
void ConsoleView::ClearLine() {
    if (m_lineColumns == 0)
        return;
    std::fprintf(m_out, "\r%s\r", std::string(m_lineColumns, ' ').c_str());
    m_lineColumns = 0;
}

void ConsoleView::Print(const CString& text) {
    ClearLine();
    std::fprintf(m_out, "%s\n", cp1251::ToUtf8(text).c_str());
    std::fflush(m_out);
}

void ConsoleView::Redraw() {
    m_run.elapsed = Now() - m_runStart;
    // Two counts run side by side, and the one further ahead is shown: 3 abort queries stand for
    // 300 records, which wins over a reported sum of 250.
    m_run.records = std::max(m_progressRecords, m_abortQueries * kRecordsPerAbortQuery);
    const std::string line = ProgressLine(m_run, m_terminal.columns());
    const size_t columns = Columns(line);
    // A shorter line than the one on screen blanks the rest of it.
    const std::string rest = columns < m_lineColumns ? std::string(m_lineColumns - columns, ' ') : "";
    std::fprintf(m_out, "\r%s%s", line.c_str(), rest.c_str());
    std::fflush(m_out);
    // The old width is kept after a shorter line: if 50 columns replace 60, ten blanks are written
    // and ClearLine still wipes 60.
    m_lineColumns = std::max(columns, m_lineColumns);
    m_lastDraw = Now();
}

void ConsoleView::BeginRun(const CString& table, const CString& exchangeFile) {
    m_label = table.empty() ? "Импорт " + cp1251::ToUtf8(FileName(exchangeFile))
                            : "Экспорт " + cp1251::ToUtf8(table);
    // Negative means that no run has started yet. Later runs leave the value alone, so the
    // summary's time includes the pauses between runs.
    if (m_firstStart < 0)
        m_firstStart = Now();
}

CWnd* ConsoleView::OpenProgress(const CString& description, bool visible) {
    m_visible = visible;
    m_lastShown = -1;
    m_run = ProgressSnapshot{};
    m_run.label = m_label.empty() ? std::string("Перенос") : m_label;
    m_abortQueries = 0;
    m_progressRecords = 0;
    // Must be set before Redraw, which measures the elapsed time from it.
    m_runStart = Now();
    if (!m_visible)
        return this;
    if (m_terminal.isTerminal) {
        Redraw();
    } else {
        CString text = description;
        for (auto& c : text)
            if (c == '\t')
                c = ' ';
        Print(text);
    }
    return this;
}

void ConsoleView::ShowErrorText(const CString& text) {
    Print(text);
}

void ConsoleView::CloseProgress() {
    // EndRun reports these frozen figures, so time spent between the two calls is not counted in
    // the run.
    m_run.elapsed = Now() - m_runStart;
    m_run.records = std::max(m_progressRecords, m_abortQueries * kRecordsPerAbortQuery);
    ClearLine();
    std::fflush(m_out);
}

void ConsoleView::EndRun(bool succeeded) {
    if (!m_visible || !m_terminal.isTerminal)
        return;
    RunOutcome outcome;
    outcome.label = m_run.label;
    outcome.records = m_run.records;
    outcome.seconds = m_run.elapsed;
    // A stop request outranks `succeeded`: once the flag is set, the run is listed as stopped.
    outcome.result = g_stopRequested ? RunResult::Stopped : succeeded ? RunResult::Done : RunResult::Failed;
    m_outcomes.push_back(outcome);
    std::fprintf(m_out, "%s\n", RunLine(outcome).c_str());
    std::fflush(m_out);
}

void ConsoleView::Finish() {
    // One run has said everything in its own line.
    if (m_outcomes.size() < 2)
        return;
    ClearLine();
    std::fprintf(m_out, "%s\n", SummaryLine(m_outcomes, Now() - m_firstStart).c_str());
    std::fflush(m_out);
}

void ConsoleView::ShowRefusedRecord(const CDEITDException& refused) {
    // The record number counts from zero, so number 0 is shown as record 1 with 0 as its number in
    // the file.
    CString text = cp1251::Rus("Запись ") + std::to_string(refused.m_nRecord + 1) +
                   cp1251::Rus(" (номер в файле ") + std::to_string(refused.m_nRecord) +
                   cp1251::Rus(") не записана: ") + refused.m_strError;
    for (int i = 0; i < refused.m_values.GetCount(); ++i) {
        auto value = VariantToText(refused.m_values.ValueAt(i));
        text += "\n  " + refused.m_values.NameAt(i) + " = " + (value ? *value : CString("Null"));
    }
    Print(text);
}

// The answer matters for abort queries: 1 lets the transfer go on, 0 stops it.
LRESULT ConsoleView::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TRANSFER_PROGRESS && m_visible) {
        const int percent = static_cast<int>(wParam);
        if (m_terminal.isTerminal) {
            m_run.percent = percent;
            m_progressRecords += static_cast<long>(lParam);
            // Remembers when this percentage arrived, because the time left is estimated from that
            // moment and not from the latest redraw.
            m_run.percentAt = Now() - m_runStart;
            Redraw();
        } else if (percent / 10 != m_lastShown / 10 || percent == 100) {
            // In a log, a line every tenth.
            if (percent != m_lastShown)
                std::fprintf(m_out, "%3d%%\n", percent);
            std::fflush(m_out);
        }
        // Moves on with each visible message, printed or not: after 28 and 29, a 31 is printed
        // because the tenth changes from 2 to 3. The initial -1 divides to 0, so a log shows
        // nothing below 10 per cent.
        m_lastShown = percent;
    }
    if (message == WM_TRANSFER_ABORT) {
        // Counted even when nothing is shown, as the stop check below also works for a hidden run.
        ++m_abortQueries;
        if (m_visible && m_terminal.isTerminal && Now() - m_lastDraw >= kSecondsBetweenRedraws)
            Redraw();
        if (g_stopRequested) {
            Print(cp1251::Rus("Перенос прерван по сигналу."));
            return 0;
        }
    }
    return 1; // nobody is there to ask
}

} // namespace batch
