#pragma once
// The program as a desktop application: settings root, cursor, file types,
// then either the command line's transfer with its progress window or the
// main dialog.
#include "batch/CommandLine.h"

#include <QStringList>

#include <memory>

class QApplication;

namespace ui {
class CProgressDlg;
}

// The progress window and refused-record report of a command-line run on
// the desktop.
class CQtTransferView : public batch::TransferView {
public:
    CQtTransferView();
    ~CQtTransferView() override;
    CWnd* OpenProgress(const CString& description, bool visible) override;
    void ShowErrorText(const CString& text) override;
    void CloseProgress() override;
    void ShowRefusedRecord(const CDEITDException& refused) override;

private:
    std::unique_ptr<ui::CProgressDlg> m_progress;
};

class CExchangeApp {
public:
    CExchangeApp(int& argc, char** argv);
    ~CExchangeApp();

    // Returns the process exit status.
    int Run();

    // The command line as the keyword parser takes it: the arguments after
    // the program's name, joined with single spaces, in Windows-1251.
    static CString CommandLineText(const QStringList& arguments);

private:
    std::unique_ptr<QApplication> m_app;
    QStringList m_arguments;
};

// What main() calls when there is a display.
int RunExchangeApp(int argc, char** argv);

// The program's run once the application exists, for the arguments after
// the program's name: a transfer named with the keywords, the viewer on an
// exchange file, or the main dialog (on a database or scenario file it was
// handed). Returns the exit status.
int RunDesktop(const QStringList& arguments);
