#pragma once
// The small window beside a command-line transfer: what is being moved, a
// bar, and the answers to the engine's progress and abort messages.
#include "platform/Window.h"
#include "ui/controls/DialogPaint.h"

class QProgressBar;

namespace ui {

class CStaticText;

class CProgressDlg : public CGradientDialog, public CWnd {
    Q_OBJECT
public:
    explicit CProgressDlg(QWidget* parent = nullptr);

    // The description, or the error text that replaces it (Windows-1251).
    void SetText(const CString& text);
    CString Text() const { return m_text; }
    int Position() const;

    LRESULT SendMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

public slots:
    // The window never closes itself; its owner destroys it.
    void reject() override {}

protected:
    // The gradient, and the window's own frame: it has no title bar, and
    // without a frame it would melt into the pale dialog behind it.
    void paintEvent(QPaintEvent* event) override;

private:
    LRESULT OnTransferProgress(WPARAM wParam, LPARAM lParam);
    LRESULT OnTransferAbortQuery(WPARAM wParam, LPARAM lParam);

    QProgressBar* m_progress;
    CStaticText* m_description;
    CString m_text;
};

} // namespace ui
