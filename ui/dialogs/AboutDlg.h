/*
 * Declares a dialog showing the program's icon, version and purpose with an OK button.
 */
#pragma once
// The About box.
#include "ui/controls/DialogPaint.h"

namespace ui {

class CTransparentButton;

class CAboutDlg : public CGradientDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

private:
    CTransparentButton* m_ok;
};

} // namespace ui
