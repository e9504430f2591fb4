#pragma once
// A borderless one-line editor that its caller lays exactly over a list
// cell, so that the cell seems to be edited where it stands.
#include <QDialog>
#include <QRect>

class QLineEdit;

namespace ui {

class CInplaceEditDlg : public QDialog {
    Q_OBJECT
public:
    explicit CInplaceEditDlg(QWidget* parent = nullptr);

    // Set before opening. The rectangle is in screen coordinates.
    bool m_selectAll = true;
    QRect m_rect;
    // The initial text on the way in; after Enter, the edited text.
    QString m_text;

    QLineEdit* Edit() const { return m_edit; }

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnCaretToEnd();
    void OnSelectAll();
    void PostSelection();

    QLineEdit* m_edit;
    bool m_opened = false;
};

} // namespace ui
