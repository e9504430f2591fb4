#include "HistoryComboBox.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>

namespace ui {

CHistoryComboBox::CHistoryComboBox(bool sorted, QWidget* parent) : QComboBox(parent), m_sorted(sorted) {
    setEditable(true);
    // Entries join the history only through the dialog's own commands.
    setInsertPolicy(QComboBox::NoInsert);
    setDuplicatesEnabled(true);
    setCompleter(nullptr);
    // While the list is open, keys go to its view, not to the combo.
    view()->installEventFilter(this);
}

void CHistoryComboBox::AddEntry(const QString& entry) {
    const QString text = currentText();
    int at = count();
    if (m_sorted) {
        for (int i = 0; i < count(); ++i) {
            if (QString::compare(entry, itemText(i), Qt::CaseInsensitive) < 0) {
                at = i;
                break;
            }
        }
    }
    insertItem(at, entry);
    setEditText(text);
}

QStringList CHistoryComboBox::Entries() const {
    QStringList entries;
    for (int i = 0; i < count(); ++i)
        entries << itemText(i);
    return entries;
}

int CHistoryComboBox::FindPrefix(const QString& text) const {
    if (text.isEmpty())
        return -1;
    for (int i = 0; i < count(); ++i) {
        if (itemText(i).startsWith(text, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}

bool CHistoryComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view() && event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete && view()->isVisible()) {
            const QModelIndex current = view()->currentIndex();
            if (current.isValid()) {
                // Removing the entry must not put another one in the edit field.
                const QString text = currentText();
                removeItem(current.row());
                setEditText(text);
                return true;
            }
        }
    }
    return QComboBox::eventFilter(watched, event);
}

} // namespace ui
