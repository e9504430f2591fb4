#include "ItemsDlg.h"

#include "engine/TextUtilities.h"
#include "ui/controls/Text.h"
#include "ui/controls/TransparentButton.h"
#include "ui/controls/WholeFrame.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>

namespace ui {
namespace {

QString Tr(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// How often the list scrolls by one item while a dragged item is held above
// or below it.
constexpr int kScrollIntervalMs = 100;

} // namespace

CDragListBox::CDragListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Reordering is this list's own mouse handling, not drag and drop
    // between windows: nothing can be dropped here from outside.
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_scrollTimer.setInterval(kScrollIntervalMs);
    connect(&m_scrollTimer, &QTimer::timeout, this, &CDragListBox::OnScrollTick);
}

int CDragListBox::ItemFromPt(const QPoint& pos) const {
    if (!viewport()->rect().contains(pos))
        return -1;
    QListWidgetItem* under = itemAt(pos);
    return under ? row(under) : -1;
}

void CDragListBox::mousePressEvent(QMouseEvent* event) {
    QListWidget::mousePressEvent(event);
    EndDrag();
    if (event->button() == Qt::LeftButton) {
        m_dragRow = ItemFromPt(event->position().toPoint());
        m_pressPos = event->position().toPoint();
    }
}

void CDragListBox::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragRow < 0 || !(event->buttons() & Qt::LeftButton)) {
        QListWidget::mouseMoveEvent(event);
        return;
    }
    // While the button is held on an item the selection stays on it: moving
    // the pointer means dragging that item, not selecting others.
    const QPoint pos = event->position().toPoint();
    if (!m_dragging && (pos - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    m_dragging = true;
    m_lastPos = pos;
    const bool outside = pos.y() < 0 || pos.y() >= viewport()->height();
    if (outside && !m_scrollTimer.isActive())
        m_scrollTimer.start();
    else if (!outside)
        m_scrollTimer.stop();
    DrawInsert(ItemFromPt(pos));
}

void CDragListBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_dragging) {
        const int sourceRow = m_dragRow;
        EndDrag();
        Dropped(sourceRow, event->position().toPoint());
        return;
    }
    EndDrag();
    QListWidget::mouseReleaseEvent(event);
}

void CDragListBox::OnScrollTick() {
    QScrollBar* bar = verticalScrollBar();
    // The list scrolls by items, so one step is one item.
    if (m_lastPos.y() < 0)
        bar->setValue(bar->value() - 1);
    else if (m_lastPos.y() >= viewport()->height())
        bar->setValue(bar->value() + 1);
    DrawInsert(ItemFromPt(m_lastPos));
}

void CDragListBox::EndDrag() {
    m_scrollTimer.stop();
    DrawInsert(-1);
    m_dragging = false;
    m_dragRow = -1;
}

void CDragListBox::Dropped(int sourceRow, const QPoint& pos) {
    int destRow = ItemFromPt(pos);
    if (sourceRow < 0 || destRow < 0 || destRow == sourceRow || destRow == sourceRow + 1)
        return;
    QListWidgetItem* moved = takeItem(sourceRow);
    if (sourceRow < destRow)
        --destRow;
    insertItem(destRow, moved);
    setCurrentItem(moved);
}

void CDragListBox::DrawInsert(int row) {
    if (row == m_insertRow)
        return;
    m_insertRow = row;
    viewport()->update();
}

void CDragListBox::paintEvent(QPaintEvent* event) {
    QListWidget::paintEvent(event);
    if (m_insertRow < 0 || m_insertRow >= count())
        return;
    // A line over the item the dragged one would go before, with a small
    // arrow at its left end.
    const QRect target = visualItemRect(item(m_insertRow));
    QPainter painter(viewport());
    const QColor mark = palette().color(QPalette::Text);
    const int y = target.top();
    painter.fillRect(QRect(0, y, viewport()->width(), 2), mark);
    const QPoint arrow[] = {QPoint(0, y - 4), QPoint(5, y + 1), QPoint(0, y + 6)};
    painter.setPen(Qt::NoPen);
    painter.setBrush(mark);
    painter.drawPolygon(arrow, 3);
}

CItemsDlg::CItemsDlg(const CStringArray* sourceList, QWidget* parent)
    : CGradientDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                  Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_sourceList(sourceList) {
    setWindowTitle(Tr("Элементы экспорта-импорта"));
    setFixedSize(Units().Size(321, 151));

    // Created in the template's order, which is also the tab order.
    auto* leftLabel = Place(new QLabel(Tr("&Список элементов"), this), 7, 7, 150, 8);
    m_leftList = Place(new QListWidget(this), 7, 17, 150, 108);
    auto* rightLabel = Place(new QLabel(Tr("&Выбранные элементы"), this), 164, 7, 150, 8);
    m_rightList = Place(new CDragListBox(this), 164, 17, 150, 108);
    m_ok = Place(new CTransparentButton(QStringLiteral("OK"), this), 196, 131, 50, 14);
    m_exit = Place(new CTransparentButton(Tr("&Выход"), this), 264, 131, 50, 14);

    m_leftList->setObjectName(QStringLiteral("Elements"));
    m_rightList->setObjectName(QStringLiteral("Chosen"));
    m_ok->setObjectName(QStringLiteral("OK"));
    m_exit->setObjectName(QStringLiteral("Exit"));
    leftLabel->setBuddy(m_leftList);
    rightLabel->setBuddy(m_rightList);
    GiveWholeFrame(m_leftList);
    GiveWholeFrame(m_rightList);

    // Each click toggles one table; the caret stays on the table last
    // clicked, which is what the right list follows.
    m_leftList->setSelectionMode(QAbstractItemView::MultiSelection);
    m_leftList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_leftList->viewport()->installEventFilter(this);

    // Enter is OK, as in any dialog whose default command is OK.
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &CItemsDlg::accept);
    connect(m_exit, &QPushButton::clicked, this, &CItemsDlg::reject);
    connect(m_leftList, &QListWidget::itemSelectionChanged, this, &CItemsDlg::Reconcile);
    connect(m_leftList, &QListWidget::currentItemChanged, this, &CItemsDlg::Reconcile);
}

void CItemsDlg::showEvent(QShowEvent* event) {
    // The items text is set between construction and opening.
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
    CGradientDialog::showEvent(event);
}

void CItemsDlg::OnInitDialog() {
    if (!m_sourceList)
        return;
    // Filled before the signals can see a half-made list.
    {
        const QSignalBlocker blocker(m_leftList);
        for (const CString& table : *m_sourceList)
            m_leftList->addItem(ToQString(table));
    }
    CTokenList names;
    names.SetText(m_itemsText.c_str());
    for (int i = 0; i < names.GetCount(); ++i) {
        const CString& name = names.GetAt(i);
        if (name.empty())
            continue;
        const QString text = ToQString(name);
        // Kept as the scenario spells it, whether or not the database has
        // such a table.
        m_rightList->addItem(text);
        // The first table that begins with the name, letter case aside.
        for (int row = 0; row < m_leftList->count(); ++row) {
            QListWidgetItem* table = m_leftList->item(row);
            if (table->text().startsWith(text, Qt::CaseInsensitive)) {
                const QSignalBlocker blocker(m_leftList);
                table->setSelected(true);
                // Selecting an item also puts the caret on it.
                m_leftList->selectionModel()->setCurrentIndex(m_leftList->model()->index(row, 0),
                                                              QItemSelectionModel::NoUpdate);
                break;
            }
        }
    }
}

bool CItemsDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_leftList->viewport()) {
        switch (event->type()) {
        case QEvent::Paint:
            // The list draws itself after every change, and at first
            // showing: a scenario that selected nothing leaves nothing
            // chosen.
            Reconcile();
            break;
        case QEvent::MouseMove:
            // A click toggles one table; sweeping over others does not.
            if (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)
                return true;
            break;
        default:
            break;
        }
    }
    return CGradientDialog::eventFilter(watched, event);
}

void CItemsDlg::Reconcile() {
    if (m_leftList->selectedItems().isEmpty()) {
        m_rightList->clear();
        return;
    }
    QListWidgetItem* caret = m_leftList->currentItem();
    const bool caretSelected = caret && caret->isSelected();
    const QString text = caret ? caret->text() : QString();
    // Exact comparison: names that differ in letter case are different
    // tables here.
    int entry = -1;
    for (int row = 0; row < m_rightList->count(); ++row) {
        if (m_rightList->item(row)->text() == text) {
            entry = row;
            break;
        }
    }
    if (caretSelected && !text.isEmpty() && entry < 0)
        m_rightList->addItem(text);
    else if (!caretSelected && entry >= 0)
        delete m_rightList->takeItem(entry);
}

void CItemsDlg::accept() {
    const int count = m_rightList->count();
    // Nothing chosen leaves the caller's text as it was.
    if (count > 0) {
        CString joined;
        for (int row = 0; row < count; ++row) {
            if (row > 0)
                joined += ',';
            joined += ToCString(m_rightList->item(row)->text());
        }
        m_itemsText = joined;
    }
    CGradientDialog::accept();
}

bool EditScenarioItems(QWidget* parent, const CStringArray& tables, CString& scenarioText) {
    CItemsDlg dialog(&tables, parent);
    dialog.SetItemsText(scenarioText);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    scenarioText = dialog.GetItemsText();
    return true;
}

} // namespace ui
