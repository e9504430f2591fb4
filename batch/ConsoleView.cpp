#include "ConsoleView.h"

#include "engine/TableTransfer.h"
#include "platform/Cp1251.h"

#include <csignal>
#include <unistd.h>

namespace batch {

namespace {
volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void OnStopSignal(int signal) {
    g_stopRequested = 1;
    std::signal(signal, SIG_DFL);
}
} // namespace

bool ConsoleView::StopRequested() const {
    return g_stopRequested != 0;
}

void ConsoleView::StopOnSignals() {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

ConsoleView::ConsoleView(std::FILE* out) : m_out(out), m_tty(::isatty(fileno(out)) != 0) {}

void ConsoleView::Print(const CString& text) {
    if (m_lineOpen) {
        std::fputc('\n', m_out);
        m_lineOpen = false;
    }
    std::fprintf(m_out, "%s\n", cp1251::ToUtf8(text).c_str());
    std::fflush(m_out);
}

CWnd* ConsoleView::OpenProgress(const CString& description, bool visible) {
    m_visible = visible;
    m_lastShown = -1;
    if (m_visible) {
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
    if (m_lineOpen) {
        std::fputc('\n', m_out);
        m_lineOpen = false;
    }
    std::fflush(m_out);
}

void ConsoleView::ShowRefusedRecord(const CDEITDException& refused) {
    CString text = cp1251::Rus("Запись ") + std::to_string(refused.m_nRecord + 1) +
                   cp1251::Rus(" (номер в файле ") + std::to_string(refused.m_nRecord) +
                   cp1251::Rus(") не записана: ") + refused.m_strError;
    for (int i = 0; i < refused.m_values.GetCount(); ++i) {
        auto value = VariantToText(refused.m_values.ValueAt(i));
        text += "\n  " + refused.m_values.NameAt(i) + " = " + (value ? *value : CString("Null"));
    }
    Print(text);
}

LRESULT ConsoleView::SendMessage(UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_TRANSFER_PROGRESS && m_visible) {
        const int percent = static_cast<int>(wParam);
        // On a terminal the line is redrawn; in a log, a line every tenth.
        if (m_tty) {
            std::fprintf(m_out, "\r%3d%%", percent);
            m_lineOpen = true;
            std::fflush(m_out);
        } else if (percent / 10 != m_lastShown / 10 || percent == 100) {
            if (percent != m_lastShown)
                std::fprintf(m_out, "%3d%%\n", percent);
            std::fflush(m_out);
        }
        m_lastShown = percent;
    }
    if (message == WM_TRANSFER_ABORT && g_stopRequested) {
        Print(cp1251::Rus("Перенос прерван по сигналу."));
        return 0;
    }
    return 1; // nobody is there to ask
}

} // namespace batch
