/*
 * Turns the program's arguments into one desktop run and its exit status. RunExchangeApp builds
 * CExchangeApp, whose constructor sets up QApplication and keeps the arguments; Run then hands
 * them to RunDesktop, which sorts them before it opens a window. A transfer goes through
 * batch::RunCommandLine with CQtTransferView showing its progress, and other starts lead to the
 * viewer or the main dialog. QApplication must exist before RunDesktop, whose windows and error
 * hook depend on it.
 */
#include "ExchangeApp.h"

#include "FileTypes.h"
#include "QtTranslations.h"
#include "StartArguments.h"
#include "platform/ReportError.h"
#include "ui/controls/MessageBox.h"
#include "ui/controls/Resources.h"
#include "ui/controls/Text.h"
#include "ui/dialogs/FileCheckDlg.h"
#include "ui/dialogs/ImportErrorDlg.h"
#include "ui/dialogs/ProgressDlg.h"
#include "ui/dialogs/TransferEvents.h"
#include "ui/main/MainDlg.h"
#include "ui/main/Profile.h"

#include <QApplication>
#include <QFileInfo>

CQtTransferView::CQtTransferView() = default;
CQtTransferView::~CQtTransferView() = default;

// The view keeps ownership: the returned pointer is good until CloseProgress or the next
// OpenProgress. The window is created even when not visible, so the transfer still has one to
// notify.
CWnd* CQtTransferView::OpenProgress(const CString& description, bool visible) {
    m_progress = std::make_unique<ui::CProgressDlg>();
    m_progress->SetText(description);
    if (visible) {
        m_progress->show();
        m_progress->raise();
        // Escape reaches only the active window.
        m_progress->activateWindow();
        m_progress->repaint();
    }
    ui::ProcessTransferEvents();
    return m_progress.get();
}

void CQtTransferView::ShowErrorText(const CString& text) {
    if (!m_progress)
        return;
    m_progress->SetText(text);
    // The batch run calls CloseProgress right after this, so without the wait the text would
    // vanish at once.
    ui::WaitWithPainting(3000);
}

void CQtTransferView::CloseProgress() {
    m_progress.reset();
}

void CQtTransferView::ShowRefusedRecord(const CDEITDException& refused) {
    // For information only: the import has already stopped.
    ui::ShowImportErrorDialog(m_progress.get(), refused);
}

CExchangeApp::CExchangeApp(int& argc, char** argv) {
    m_app = std::make_unique<QApplication>(argc, argv);
    QApplication::setOrganizationName(ui::ProfileOrganisation());
    QApplication::setApplicationName(ui::ProfileApplication());
    QApplication::setWindowIcon(ui::ProgramIcon());
    InstallQtTranslations(*m_app);
    // Read back from QApplication, which has by now removed the options Qt handles itself; mid(1)
    // drops the program's name.
    m_arguments = QApplication::arguments().mid(1);
}

CExchangeApp::~CExchangeApp() = default;

CString CExchangeApp::CommandLineText(const QStringList& arguments) {
    return ui::ToCString(arguments.join(u' '));
}

int CExchangeApp::Run() {
    return RunDesktop(m_arguments);
}

int RunDesktop(const QStringList& arguments) {
    // Failures reported anywhere in the program become message boxes.
    platform::SetReportErrorHook(
        [](const CString& text) { ui::ShowErrorReport(QApplication::activeWindow(), ui::ToQString(text)); });
    // Clears the hook on each return below and on an exception, after the windows declared later
    // are gone.
    struct ResetHook {
        ~ResetHook() { platform::SetReportErrorHook({}); }
    } reset;
    ui::PointingHandCursor();
    ui::WatchKeys();

    // A file the desktop hands over never goes to the keyword parser, which
    // finds its keywords anywhere, in a folder's name too.
    std::vector<std::string> utf8;
    for (const QString& argument : arguments)
        utf8.push_back(argument.toStdString());
    const StartArguments start = ReadStartArguments(utf8);
    // The parser may still decline: "MDB=a.mdb" alone is kTransfer but names no exchange file, so
    // the run goes on to the main dialog with no file chosen. A faulty transfer line is accepted
    // here, and RunCommandLine reports it.
    if (start.kind == StartArguments::kTransfer || start.kind == StartArguments::kNothing) {
        batch::CommandLineRequest request;
        if (batch::ParseCommandLine(CExchangeApp::CommandLineText(arguments), request)) {
            CQtTransferView view;
            return batch::RunCommandLine(request, view);
        }
    }

    if (!filetypes::HasFileArgument(arguments))
        filetypes::RegisterFileTypes();

    const QString named = QString::fromStdString(start.file);
    // A relative name is resolved against the current folder: "a.ddt" started in /data becomes
    // /data/a.ddt.
    const CString file = ui::ToCString(named.isEmpty() ? QString() : QFileInfo(named).absoluteFilePath());
    if (start.kind == StartArguments::kViewer) {
        ui::CFileCheckDlg viewer;
        viewer.OpenFile(file);
        viewer.exec();
        return 0;
    }
    ui::StartFiles files;
    if (start.kind == StartArguments::kScenario)
        files.scenario = file;
    else if (start.kind == StartArguments::kDatabase)
        files.source = file;
    ui::CMainDlg dialog(nullptr, files);
    dialog.exec();
    return 0;
}

int RunExchangeApp(int argc, char** argv) {
    CExchangeApp app(argc, argv);
    return app.Run();
}
