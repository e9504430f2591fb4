/*
 * Asks for a file name or a folder, through an installed hook if there is one and otherwise
 * through a real dialog. Each hook sits in a function-local static, which the Set functions swap,
 * handing back the old one so that the caller can restore it.
 */
#include "FileDialogs.h"

#include "ui/dialogs/FolderDlg.h"

#include <QFileDialog>

namespace ui {
namespace {

FileDialogHook& Hook() {
    // Starts empty, and an empty std::function tests false, so the real dialog is used until a
    // hook is set.
    static FileDialogHook hook;
    return hook;
}

FolderChooserHook& FolderHook() {
    static FolderChooserHook hook;
    return hook;
}

} // namespace

QString AskFileName(const FileDialogRequest& request) {
    if (Hook())
        return Hook()(request);
    QFileDialog dialog(request.parent);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Neither kind insists on an existing file: a new scenario is named here.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(request.filters);
    dialog.setDefaultSuffix(request.defaultExtension);
    if (!request.initialName.isEmpty())
        dialog.selectFile(request.initialName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

FileDialogHook SetFileDialogHook(FileDialogHook hook) {
    // Moving leaves the stored hook in an unspecified state; the assignment that follows gives it
    // a definite value again.
    FileDialogHook old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}

bool AskFolder(QWidget* parent, const CString& initial, CString& chosen) {
    if (FolderHook())
        return FolderHook()(parent, initial, chosen);
    CFolderDlg chooser(initial, parent);
    const int result = chooser.DoModal();
    chosen = chooser.GetChosenPath();
    return result == QDialog::Accepted;
}

FolderChooserHook SetFolderChooserHook(FolderChooserHook hook) {
    FolderChooserHook old = std::move(FolderHook());
    FolderHook() = std::move(hook);
    return old;
}

} // namespace ui
