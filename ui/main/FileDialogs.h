#pragma once
// The file dialogs and the folder chooser of the main dialog's commands.
// Every command asks through AskFileName or AskFolder, so that tests can
// answer in place of the user without a window opening.
#include "platform/Types.h"

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace ui {

struct FileDialogRequest {
    // A save dialog asks before it lets an existing file be chosen; an open
    // dialog accepts a name that does not exist yet.
    bool save = false;
    // Appended when the chosen name has no extension ("ddt", no dot).
    QString defaultExtension;
    // The name or path proposed; empty proposes nothing.
    QString initialName;
    // Qt name filters, the first one selected: "Файлы обмена (*.ddt)".
    QStringList filters;
    QWidget* parent = nullptr;
};

// The chosen full path, or an empty text when the user cancelled.
QString AskFileName(const FileDialogRequest& request);

// Replaces the dialog; an empty hook brings the real one back. Returns the
// hook that was installed before.
using FileDialogHook = std::function<QString(const FileDialogRequest&)>;
FileDialogHook SetFileDialogHook(FileDialogHook hook);

// The folder chooser, starting at `initial`: true when a folder was
// accepted; `chosen` is then that folder, and empty after a cancel.
bool AskFolder(QWidget* parent, const CString& initial, CString& chosen);

using FolderChooserHook = std::function<bool(QWidget* parent, const CString& initial, CString& chosen)>;
FolderChooserHook SetFolderChooserHook(FolderChooserHook hook);

} // namespace ui
