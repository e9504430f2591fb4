/*
 * Turns key presses on the selected row into edits of its second column. keyPressEvent sorts out
 * which keys count as typing and hands them to OnChar, which runs a modal CInplaceEditDlg over the
 * cell and copies the text back only when it is accepted.
 */
#include "EditableListCtrl.h"

#include "ui/dialogs/InplaceEditDlg.h"

#include <QHeaderView>
#include <QKeyEvent>

namespace ui {

CEditableListCtrl::CEditableListCtrl(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(2);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(true);
    sortByColumn(0, Qt::AscendingOrder);
}

void CEditableListCtrl::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnChar(13);
        return;
    }
    const QString text = event->text();
    // Escape, Tab and Ctrl combinations can carry text too, but they belong to the dialog and the
    // base class.
    if (!text.isEmpty() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
        event->key() != Qt::Key_Escape && event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab) {
        // Converted to UCS-4 so that a character outside the basic plane arrives whole, not as
        // half a surrogate pair.
        OnChar(text.toUcs4().value(0));
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

bool CEditableListCtrl::OnChar(char32_t character) {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty())
        return false;
    QTreeWidgetItem* row = selected.first();

    CInplaceEditDlg editor(this);
    const bool enter = character == 13;
    // Enter opens the present value fully selected; a typed character replaces it and starts the
    // new one.
    editor.m_text = enter ? row->text(1) : QString::fromUcs4(&character, 1);
    editor.m_selectAll = enter;
    // The editor covers the whole value cell: narrower, it would leave
    // strips of the row's selection showing beside it.
    QRect cell = visualRect(indexFromItem(row, 1));
    // visualRect is relative to the viewport, while the editor needs screen coordinates; only the
    // position moves, the size stays.
    cell.moveTopLeft(viewport()->mapToGlobal(cell.topLeft()));
    editor.m_rect = cell;
    // Emitted before exec, which blocks until the editor closes.
    emit EditorOpening(&editor);
    if (editor.exec() != QDialog::Accepted)
        return false;
    row->setText(1, editor.m_text);
    return true;
}

} // namespace ui
