#pragma once
// The file dialogs of the main dialog's commands. Every command asks through
// AskFileName, so that tests can answer in place of the user without a
// window opening.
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

} // namespace ui
