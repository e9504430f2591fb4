#include "InplaceEditDlg.h"

#include "ui/controls/DialogPaint.h"

#include <QCoreApplication>
#include <QLineEdit>

namespace ui {
namespace {

// Posted to itself so that they run once the dialog is active and the edit
// box has the focus.
const QEvent::Type kCaretToEnd = static_cast<QEvent::Type>(QEvent::User + 1024);
const QEvent::Type kSelectAll = static_cast<QEvent::Type>(QEvent::User + 1025);

} // namespace

CInplaceEditDlg::CInplaceEditDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_edit(new QLineEdit(this)) {
    setFont(DialogFont());
    const DialogUnits units(font());
    resize(units.Size(114, 12));
    m_edit->setFrame(false);
    m_edit->setGeometry(rect());
    // Enter is the dialog's OK: there are no buttons to take it.
    connect(m_edit, &QLineEdit::returnPressed, this, &CInplaceEditDlg::accept);
    m_edit->installEventFilter(this);
}

void CInplaceEditDlg::PostSelection() {
    QCoreApplication::postEvent(this, new QEvent(m_selectAll ? kSelectAll : kCaretToEnd));
}

// Qt hands the focus to the box in steps (when the dialog is shown and again
// when its window becomes active), and a box that gets the focus by tabbing
// selects its whole text. Until the user has typed, the caller's choice of
// selection is made again after each of them.
bool CInplaceEditDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit && event->type() == QEvent::FocusIn && !m_edit->isModified())
        PostSelection();
    return QDialog::eventFilter(watched, event);
}

void CInplaceEditDlg::showEvent(QShowEvent* event) {
    if (!m_opened) {
        m_opened = true;
        m_edit->setText(m_text);
        setGeometry(m_rect.isValid() ? m_rect : geometry());
        m_edit->setFocus();
        PostSelection();
    }
    QDialog::showEvent(event);
}

void CInplaceEditDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (width() > 0 && height() > 0)
        m_edit->setGeometry(rect());
}

bool CInplaceEditDlg::event(QEvent* event) {
    if (event->type() == kCaretToEnd) {
        OnCaretToEnd();
        return true;
    }
    if (event->type() == kSelectAll) {
        OnSelectAll();
        return true;
    }
    return QDialog::event(event);
}

// Both measure the initial text, which the box still holds when they run.
void CInplaceEditDlg::OnCaretToEnd() {
    m_edit->deselect();
    m_edit->setCursorPosition(static_cast<int>(m_text.size()));
}

void CInplaceEditDlg::OnSelectAll() {
    if (m_text.isEmpty()) {
        m_edit->setCursorPosition(0);
        return;
    }
    m_edit->setSelection(0, static_cast<int>(m_text.size()));
}

void CInplaceEditDlg::accept() {
    m_text = m_edit->text();
    QDialog::accept();
}

} // namespace ui
