#pragma once
// Rows of name and value; Enter or any typed character edits the selected
// row's value in a line editor laid over the value cell.
#include <QTreeWidget>

namespace ui {

class CEditableListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CEditableListCtrl(QWidget* parent = nullptr);

    // What a typed character does; 13 is Enter. Returns whether the value
    // was replaced.
    bool OnChar(char32_t character);

signals:
    // Emitted with the editor about to open, so that callers (and tests) can
    // see it; the editor is modal.
    void EditorOpening(QDialog* editor);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace ui
