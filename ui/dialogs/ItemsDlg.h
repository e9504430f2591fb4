#pragma once
// Choosing the tables a scenario lists, and their order: every table of the
// database on the left, the chosen ones on the right in the order they were
// clicked, reordered there by dragging.
#include "platform/Types.h"
#include "ui/controls/DialogPaint.h"

#include <QListWidget>
#include <QTimer>

namespace ui {

class CTransparentButton;

// A list whose items the user reorders by dragging one with the mouse: an
// insertion mark follows the pointer, the list scrolls while the pointer is
// above or below it, and on release the item goes before the item under the
// pointer. Dropping off the items, on the item itself or on the one just
// below it changes nothing. No keyboard moves anything.
class CDragListBox : public QListWidget {
    Q_OBJECT
public:
    explicit CDragListBox(QWidget* parent = nullptr);

    // The row under `pos` (viewport coordinates), -1 off the items.
    int ItemFromPt(const QPoint& pos) const;
    // Where the insertion mark stands during a drag, -1 otherwise.
    int InsertionRow() const { return m_insertRow; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Dropped(int sourceRow, const QPoint& pos);
    void DrawInsert(int row);
    void OnScrollTick();
    void EndDrag();

    int m_dragRow = -1;
    bool m_dragging = false;
    QPoint m_pressPos;
    QPoint m_lastPos;
    int m_insertRow = -1;
    QTimer m_scrollTimer;
};

// The dialog "Элементы экспорта-импорта". Texts are Windows-1251.
//
// Use: construct it with the tables, set the items text (the scenario's
// names joined with ","), exec(), and after QDialog::Accepted read the items
// text. OK with nothing chosen on the right gives back, unchanged, the text
// that was set; the caller decides what an empty result means.
class CItemsDlg : public CGradientDialog {
    Q_OBJECT
public:
    // `sourceList` stays the caller's and must outlive the dialog; without
    // one both lists stay empty.
    explicit CItemsDlg(const CStringArray* sourceList, QWidget* parent = nullptr);

    void SetItemsText(const CString& text) { m_itemsText = text; }
    CString GetItemsText() const { return m_itemsText; }

public slots:
    // OK: the right list's names, in their order, joined with ",".
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Members, in the order the rest of the dialog's code knows them.
    CDragListBox* m_rightList;
    CTransparentButton* m_ok;
    CTransparentButton* m_exit;
    QListWidget* m_leftList;
    const CStringArray* m_sourceList;
    CString m_itemsText;

private:
    void OnInitDialog();
    // Brings the right list in line with the left list's caret item; runs
    // whenever the left list draws itself or its selection or caret moves.
    void Reconcile();

    bool m_initialised = false;
};

// The scenario editor's whole use of the dialog: shows `tables` on the left
// and `scenarioText` (names joined with ",") as the choice, modally over
// `parent`. Returns true after OK, with `scenarioText` replaced by the chosen
// names joined with "," (or left as it was when nothing is chosen); returns
// false after "&Выход", Escape or the close box, `scenarioText` untouched.
bool EditScenarioItems(QWidget* parent, const CStringArray& tables, CString& scenarioText);

} // namespace ui
