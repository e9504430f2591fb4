#include "ExchangeApp.h"

#include "FileTypes.h"
#include "platform/ReportError.h"
#include "ui/controls/MessageBox.h"
#include "ui/controls/Resources.h"
#include "ui/controls/Text.h"
#include "ui/dialogs/ImportErrorDlg.h"
#include "ui/dialogs/ProgressDlg.h"
#include "ui/dialogs/TransferEvents.h"
#include "ui/main/MainDlg.h"
#include "ui/main/Profile.h"

#include <QApplication>

CQtTransferView::CQtTransferView() = default;
CQtTransferView::~CQtTransferView() = default;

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
    m_arguments = QApplication::arguments().mid(1);
}

CExchangeApp::~CExchangeApp() = default;

CString CExchangeApp::CommandLineText(const QStringList& arguments) {
    return ui::ToCString(arguments.join(u' '));
}

int CExchangeApp::Run() {
    // Failures reported anywhere in the program become message boxes.
    platform::SetReportErrorHook(
        [](const CString& text) { ui::ShowErrorReport(QApplication::activeWindow(), ui::ToQString(text)); });
    ui::PointingHandCursor();
    ui::WatchKeys();

    batch::CommandLineRequest request;
    if (batch::ParseCommandLine(CommandLineText(m_arguments), request)) {
        CQtTransferView view;
        const int status = batch::RunCommandLine(request, view);
        platform::SetReportErrorHook({});
        return status;
    }

    if (!filetypes::HasFileArgument(m_arguments))
        filetypes::RegisterFileTypes();

    {
        ui::CMainDlg dialog;
        dialog.exec();
    }
    platform::SetReportErrorHook({});
    return 0;
}

int RunExchangeApp(int argc, char** argv) {
    CExchangeApp app(argc, argv);
    return app.Run();
}
