#pragma once
// Each of the program's windows made afresh, for the tests that look at all
// of them in the same way.
#include "ui/dialogs/AboutDlg.h"
#include "ui/dialogs/FileCheckDlg.h"
#include "ui/dialogs/FolderDlg.h"
#include "ui/dialogs/ImportErrorDlg.h"
#include "ui/dialogs/ItemsDlg.h"
#include "ui/dialogs/ProgressDlg.h"
#include "ui/main/MainDlg.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

struct WindowMaker {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
};

// `tables` fills the items dialog and must outlive the windows; `drive` is
// the folder chooser's one drive.
inline QList<WindowMaker> EveryWindow(const CStringArray* tables, const QString& drive) {
    return {
        {"main", [] { return std::make_unique<ui::CMainDlg>(); }},
        {"about", [] { return std::make_unique<ui::CAboutDlg>(); }},
        {"viewer", [] { return std::make_unique<ui::CFileCheckDlg>(); }},
        {"items", [tables] { return std::make_unique<ui::CItemsDlg>(tables); }},
        {"import error", [] { return std::make_unique<ui::CImportErrorDlg>(); }},
        {"progress", [] { return std::make_unique<ui::CProgressDlg>(); }},
        {"folder",
         [drive] {
             const std::vector<ui::CDriveEntry> drives{{drive, ui::CDriveEntry::kFixed, QString()}};
             return std::make_unique<ui::CFolderDlg>(CString(), drives);
         }},
    };
}
