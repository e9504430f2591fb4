#pragma once
// The program's own message boxes, with their fixed Russian captions.
#include <QString>

class QWidget;

namespace ui {

// Yes and No, a question icon, No as the default; Escape answers nothing,
// as there is no cancel button. True for Yes.
bool AskYesNo(QWidget* parent, const QString& text, const QString& caption);

// An OK box with the information icon.
void ShowInformation(QWidget* parent, const QString& text, const QString& caption);

// An OK box captioned with the application's name: how failures the code
// reports through ReportError reach the user.
void ShowErrorReport(QWidget* parent, const QString& text);

} // namespace ui
