// The items dialog: choosing tables by clicking, reordering them by
// dragging, what a scenario shows at opening, and what OK and "&Выход" give
// back to the scenario editor.
#include "ui/dialogs/ItemsDlg.h"
#include "platform/Cp1251.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <functional>

using ui::CDragListBox;
using ui::CItemsDlg;

namespace {

// Ends the run when no control has that name and type, so callers can use the result without
// checking it, including inside the modal loop.
template <class W> W* Child(QWidget& dialog, const char* name) {
    W* child = dialog.findChild<W*>(QLatin1String(name));
    if (!child)
        qFatal("no control %s", name);
    return child;
}

// The tables on offer, in the order of the source list. A selected row here means a chosen table.
QListWidget* Left(QWidget& dialog) {
    return Child<QListWidget>(dialog, "Elements");
}
// The chosen tables in their own order, which clicks on the left extend and dragging changes.
CDragListBox* Right(QWidget& dialog) {
    return Child<CDragListBox>(dialog, "Chosen");
}

QStringList Texts(const QListWidget* list) {
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}

// Walks the rows, so the result follows the list's order and not the order of the clicks: after
// Goods, Клиенты, Staff it gives Клиенты, Goods, Staff.
QStringList SelectedOnLeft(QWidget& dialog) {
    QStringList texts;
    QListWidget* left = Left(dialog);
    for (int row = 0; row < left->count(); ++row)
        if (left->item(row)->isSelected())
            texts << left->item(row)->text();
    return texts;
}

// A click on the table of that name, as the user makes it.
void ClickTable(QWidget& dialog, const QString& name) {
    QListWidget* left = Left(dialog);
    // Case matters here, as one test has both "abc" and "ABC". Without the flag each name would
    // find two rows and end the run.
    const QList<QListWidgetItem*> found = left->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found.size() != 1)
        qFatal("no single table %s", qPrintable(name));
    // Item rectangles are in viewport coordinates and the viewport is what receives the mouse, so
    // both the position and the target refer to it. Each click toggles the table.
    QTest::mouseClick(left->viewport(), Qt::LeftButton, {}, left->visualItemRect(found.first()).center());
    QCoreApplication::processEvents();
}

// Presses on the row, moves in steps to `to` and releases there.
void Drag(CDragListBox* list, int fromRow, QPoint to) {
    // Several moves are sent because a single jump would not look like a drag. The steps are
    // quarters of the way, for instance 15, 30 and 45 for a distance of 60.
    QWidget* viewport = list->viewport();
    const QPoint from = list->visualItemRect(list->item(fromRow)).center();
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    const QPoint step = (to - from) / 4;
    for (int i = 1; i < 4; ++i)
        QTest::mouseMove(viewport, from + step * i);
    // The quarters are rounded to whole pixels, so the last move goes to the exact target before
    // the release.
    QTest::mouseMove(viewport, to);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    QCoreApplication::processEvents();
}

// In viewport coordinates, and therefore dependent on scrolling: take it again after the list has
// moved.
QPoint RowCentre(CDragListBox* list, int row) {
    return list->visualItemRect(list->item(row)).center();
}

// Shows the dialog without a modal loop, so the test goes on in the same function and can check
// between actions. The scenario's text is set before this call, since the lists show it at
// opening.
void Open(CItemsDlg& dialog) {
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog))
        qFatal("the items dialog was not shown");
    QCoreApplication::processEvents();
}

// Expected texts for the widgets. Its counterpart below builds the strings that the dialog takes
// as input.
QStringList Q(std::initializer_list<const char*> utf8) {
    QStringList texts;
    for (const char* text : utf8)
        texts << QString::fromUtf8(text);
    return texts;
}

// Converts the names with cp1251::Rus, the form in which the dialog is given its tables and
// returns its text.
CStringArray Tables(std::initializer_list<const char*> utf8) {
    CStringArray tables;
    for (const char* text : utf8)
        tables.push_back(cp1251::Rus(text));
    return tables;
}

// Runs `act` on the modal dialog once it is open.
void WhenOpen(std::function<void(CItemsDlg&)> act) {
    // EditScenarioItems blocks until its dialog closes, so the action is queued beforehand and
    // fires inside that loop. As long as no items dialog is the active modal widget, it queues
    // itself again.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<CItemsDlg*>(QApplication::activeModalWidget());
        if (!dialog) {
            WhenOpen(act);
            return;
        }
        // Clicks depend on the geometry of the rows, which is settled only once the window is
        // exposed.
        if (!QTest::qWaitForWindowExposed(dialog))
            qFatal("the items dialog was not shown");
        act(*dialog);
    });
}

} // namespace

// Most tests own a dialog, show it with Open and read GetItemsText after OK or accept. The last
// one goes through EditScenarioItems, the blocking entry, and needs WhenOpen to act on a dialog it
// does not own.
class ItemsDlgTest : public QObject {
    Q_OBJECT
private slots:
    void clicksListTablesInClickOrderAndDraggingReordersThem() {
        const CStringArray tables = Tables({"Клиенты", "Orders", "Goods", "Staff"});
        CItemsDlg dialog(&tables);
        Open(dialog);
        QCOMPARE(Texts(Left(dialog)), Q({"Клиенты", "Orders", "Goods", "Staff"}));
        QVERIFY(Texts(Right(dialog)).isEmpty());

        // Clicked out of list order on purpose, so that click order and database order give
        // different results.
        for (const char* name : {"Goods", "Клиенты", "Staff"})
            ClickTable(dialog, QString::fromUtf8(name));
        QCOMPARE(Texts(Right(dialog)), Q({"Goods", "Клиенты", "Staff"}));

        // The third dragged onto the first goes before it.
        CDragListBox* right = Right(dialog);
        Drag(right, 2, RowCentre(right, 0));
        QCOMPARE(Texts(right), Q({"Staff", "Goods", "Клиенты"}));
        // The selection goes with the dragged item to its new row.
        QCOMPARE(right->currentRow(), 0);
        QVERIFY(right->item(0)->isSelected());
        // The mark is gone after the drop; the left list did not change.
        QCOMPARE(right->InsertionRow(), -1);
        QCOMPARE(SelectedOnLeft(dialog), Q({"Клиенты", "Goods", "Staff"}));

        Child<QPushButton>(dialog, "OK")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // OK joins the right list with commas in its dragged order. The left list's order plays no
        // part.
        QCOMPARE(dialog.GetItemsText(), cp1251::Rus("Staff,Goods,Клиенты"));
    }

    void dragGoesBeforeTheItemUnderThePointer_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("onto"); // -1: below the last item
        QTest::addColumn<QString>("expected");
        // The dragged item lands before the one under the pointer, counted before it is taken out.
        // D onto A gives D,A,B,C, while A onto D gives B,C,A,D and not B,C,D,A.
        QTest::newRow("up onto the first") << 3 << 0 << "D,A,B,C";
        QTest::newRow("down onto the last") << 0 << 3 << "B,C,A,D";
        QTest::newRow("down two") << 1 << 3 << "A,C,B,D";
        QTest::newRow("onto itself") << 2 << 2 << "A,B,C,D";
        // B dropped onto C goes before C, which is where it already stands, so the order does not
        // change.
        QTest::newRow("onto the one below") << 1 << 2 << "A,B,C,D";
        QTest::newRow("off the items") << 0 << -1 << "A,B,C,D";
    }
    void dragGoesBeforeTheItemUnderThePointer() {
        QFETCH(int, from);
        QFETCH(int, onto);
        QFETCH(QString, expected);
        const CStringArray tables = Tables({"A", "B", "C", "D"});
        CItemsDlg dialog(&tables);
        dialog.SetItemsText("A,B,C,D");
        Open(dialog);
        CDragListBox* right = Right(dialog);
        QCOMPARE(Texts(right).join(','), QStringLiteral("A,B,C,D"));

        const QRect last = right->visualItemRect(right->item(3));
        // Ten pixels below the last row is still inside the list but on no item. The check that
        // follows makes sure of it, as a point outside the list would test something else.
        const QPoint to = onto >= 0 ? RowCentre(right, onto) : QPoint(last.center().x(), last.bottom() + 10);
        QVERIFY(right->viewport()->rect().contains(to));
        Drag(right, from, to);
        QCOMPARE(Texts(right).join(','), expected);
        dialog.accept();
        QCOMPARE(QString::fromStdString(dialog.GetItemsText()), expected);
    }

    void theInsertionMarkFollowsThePointerAndAPlainClickMovesNothing() {
        const CStringArray tables = Tables({"A", "B", "C"});
        CItemsDlg dialog(&tables);
        dialog.SetItemsText("A,B,C");
        Open(dialog);
        CDragListBox* right = Right(dialog);
        QWidget* viewport = right->viewport();
        // The button is held down across the next checks, so the mark can be read in the middle of
        // the drag.
        QTest::mousePress(viewport, Qt::LeftButton, {}, RowCentre(right, 0));
        QTest::mouseMove(viewport, RowCentre(right, 1));
        QCOMPARE(right->InsertionRow(), 1);
        QTest::mouseMove(viewport, RowCentre(right, 2));
        QCOMPARE(right->InsertionRow(), 2);
        // Holding the item does not move the selection along.
        QCOMPARE(right->currentRow(), 0);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, RowCentre(right, 2));
        // A was dropped onto C and goes before it: A,B,C becomes B,A,C.
        QCOMPARE(Texts(right).join(','), QStringLiteral("B,A,C"));

        // Press and release on one spot select the row but must not count as a drag.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, RowCentre(right, 2));
        QCOMPARE(Texts(right).join(','), QStringLiteral("B,A,C"));
        QCOMPARE(right->currentRow(), 2);
        // No key takes an item out of the list.
        QTest::keyClick(right, Qt::Key_Delete);
        QCOMPARE(right->count(), 3);
    }

    void holdingADraggedItemAboveTheListScrollsItUp() {
        CStringArray tables;
        CString text;
        for (int i = 0; i < 20; ++i) {
            tables.push_back("T" + std::to_string(i));
            // The comma goes before each name but the first, giving T0,T1 and so on up to T19.
            text += (i ? "," : "") + tables.back();
        }
        CItemsDlg dialog(&tables);
        dialog.SetItemsText(text);
        Open(dialog);
        CDragListBox* right = Right(dialog);
        QCOMPARE(right->count(), 20);
        right->scrollToBottom();
        QCoreApplication::processEvents();
        QScrollBar* bar = right->verticalScrollBar();
        const int bottom = bar->value();
        // If the twenty rows fitted without scrolling, the rest of the test would prove nothing.
        QVERIFY(bottom > 0);

        QWidget* viewport = right->viewport();
        const int last = right->count() - 1;
        QTest::mousePress(viewport, Qt::LeftButton, {}, RowCentre(right, last));
        // A negative y lies above the viewport. The widget still gets the move, as it is sent to
        // it directly.
        const QPoint above(viewport->width() / 2, -5);
        QTest::mouseMove(viewport, above);
        // Outside the list there is no row to drop before, so no mark is shown.
        QCOMPARE(right->InsertionRow(), -1);
        // No further mouse move is sent, so the list has to keep scrolling by itself while the
        // test waits and runs the event loop.
        QTRY_VERIFY(bar->value() < bottom - 2);
        // Released outside, the item stays where it was.
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, above);
        const int stopped = bar->value();
        // Long enough to show that the release ended the scrolling: the position must be the same
        // after the pause.
        QTest::qWait(300);
        QCOMPARE(bar->value(), stopped);
        QCOMPARE(right->item(last)->text(), QStringLiteral("T19"));

        // Scrolled to the top while held, it can be dropped onto the first.
        QTest::mousePress(viewport, Qt::LeftButton, {}, RowCentre(right, right->indexAt(QPoint(5, 5)).row()));
        // The order is still T0 to T19, so the row number is also the number in the item's text,
        // and it identifies the item after the drop.
        const int held = right->currentRow();
        QTest::mouseMove(viewport, above);
        // Waits until the list has scrolled all the way up. Only then is row 0 in view as a
        // target.
        QTRY_COMPARE(bar->value(), 0);
        QTest::mouseMove(viewport, RowCentre(right, 0));
        QCOMPARE(right->InsertionRow(), 0);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, RowCentre(right, 0));
        QCOMPARE(right->item(0)->text(), QString("T%1").arg(held));
        QCOMPARE(right->currentRow(), 0);
    }

    void deselectingATableRemovesItWhereverItStands() {
        const CStringArray tables = Tables({"A", "B", "C", "abc", "ABC"});
        CItemsDlg dialog(&tables);
        Open(dialog);
        for (const char* name : {"A", "B", "C", "abc", "ABC"})
            ClickTable(dialog, QLatin1String(name));
        // Names that differ only in letter case are two tables.
        QCOMPARE(Texts(Right(dialog)), Q({"A", "B", "C", "abc", "ABC"}));

        // A second click on a selected table deselects it, and only that table leaves the right
        // list; the others close up in their order.
        ClickTable(dialog, QStringLiteral("B"));
        QCOMPARE(Texts(Right(dialog)), Q({"A", "C", "abc", "ABC"}));
        ClickTable(dialog, QStringLiteral("abc"));
        QCOMPARE(Texts(Right(dialog)), Q({"A", "C", "ABC"}));
        ClickTable(dialog, QStringLiteral("A"));
        QCOMPARE(Texts(Right(dialog)), Q({"C", "ABC"}));
        // Chosen again, a table goes to the end.
        ClickTable(dialog, QStringLiteral("A"));
        QCOMPARE(Texts(Right(dialog)), Q({"C", "ABC", "A"}));
        // Left follows the database order, while the right list has A last because it was chosen
        // again.
        QCOMPARE(SelectedOnLeft(dialog), Q({"A", "C", "ABC"}));
    }

    void aTableTheDatabaseLacksStaysWhileSomethingIsSelected() {
        const CStringArray tables = Tables({"Clients", "Orders"});
        CItemsDlg dialog(&tables);
        // Ghost is not among the tables, so it appears on the right with nothing to select for it
        // on the left.
        dialog.SetItemsText("Ghost,Orders");
        Open(dialog);
        QCOMPARE(Texts(Right(dialog)), Q({"Ghost", "Orders"}));
        QCOMPARE(SelectedOnLeft(dialog), Q({"Orders"}));

        ClickTable(dialog, QStringLiteral("Clients"));
        QCOMPARE(Texts(Right(dialog)), Q({"Ghost", "Orders", "Clients"}));
        ClickTable(dialog, QStringLiteral("Orders"));
        QCOMPARE(Texts(Right(dialog)), Q({"Ghost", "Clients"}));
        // With nothing selected on the left, nothing is chosen at all.
        ClickTable(dialog, QStringLiteral("Clients"));
        // Ghost cannot be deselected by a click, but it goes too once the last selected table is
        // dropped.
        QVERIFY(Texts(Right(dialog)).isEmpty());
    }

    void aScenarioMatchingNothingIsEmptiedAndOkKeepsItsText() {
        const CStringArray tables = Tables({"Clients", "Orders"});
        CItemsDlg dialog(&tables);
        dialog.SetItemsText("X,Y");
        Open(dialog);
        QVERIFY(SelectedOnLeft(dialog).isEmpty());
        QVERIFY(Texts(Right(dialog)).isEmpty());
        Child<QPushButton>(dialog, "OK")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // An empty choice does not overwrite the scenario: OK leaves the text as it was set.
        QCOMPARE(dialog.GetItemsText(), CString("X,Y"));
    }

    void openingLooksTablesUpByTheirBeginningLetterCaseAside() {
        // OrdersArchive stands before Orders on purpose. The search takes the first table that
        // begins with the given name, so "Orders" selects OrdersArchive and leaves the exact match
        // unselected.
        const CStringArray tables = Tables({"Clients", "OrdersArchive", "Orders", "Товары"});
        CItemsDlg dialog(&tables);
        // Braces keep a comma inside a name; empty names are passed over.
        dialog.SetItemsText(cp1251::Rus("Orders,,товары,{Odd,Name},Clients"));
        Open(dialog);
        // "товары" finds "Товары" despite the capital, and "Odd,Name" finds no table, so three
        // rows are selected for four names.
        QCOMPARE(SelectedOnLeft(dialog), Q({"Clients", "OrdersArchive", "Товары"}));
        // The right list keeps the names as the scenario spells them.
        QCOMPARE(Texts(Right(dialog)), Q({"Orders", "товары", "Odd,Name", "Clients"}));
        dialog.accept();
        QCOMPARE(dialog.GetItemsText(), cp1251::Rus("Orders,товары,Odd,Name,Clients"));
    }

    void withoutASourceListBothListsStayEmpty() {
        // A null source list is accepted. Nothing can be selected then, and accepting keeps the
        // text, as with a scenario that matches nothing.
        CItemsDlg dialog(nullptr);
        dialog.SetItemsText("A,B");
        Open(dialog);
        QCOMPARE(Left(dialog)->count(), 0);
        QCOMPARE(Right(dialog)->count(), 0);
        dialog.accept();
        QCOMPARE(dialog.GetItemsText(), CString("A,B"));
    }

    void theEditorsEntryGivesBackTheChoiceOnlyAfterOk_data() {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QString>("close"); // "OK", "Exit", "Escape" or "Enter"
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("result");
        // B is selected from the start, and C and A are added behind it in click order, giving
        // B,C,A.
        QTest::newRow("ok") << "B" << QStringList{"C", "A"} << "OK" << true << "B,C,A";
        QTest::newRow("enter") << "" << QStringList{"C"} << "Enter" << true << "C";
        // The click on B deselects the only match, which also clears Gone from the right. With
        // nothing chosen, OK returns true and the text stays "Gone,B".
        QTest::newRow("ok with nothing chosen") << "Gone,B" << QStringList{"B"} << "OK" << true << "Gone,B";
        // The clicks leave only A on the right, but leaving by Exit must discard that and keep B.
        QTest::newRow("exit") << "B" << QStringList{"A", "B"} << "Exit" << false << "B";
        QTest::newRow("escape") << "A,C" << QStringList{"B"} << "Escape" << false << "A,C";
    }
    void theEditorsEntryGivesBackTheChoiceOnlyAfterOk() {
        QFETCH(QString, initial);
        QFETCH(QStringList, clicks);
        QFETCH(QString, close);
        QFETCH(bool, accepted);
        QFETCH(QString, result);
        const CStringArray tables = Tables({"A", "B", "C"});
        // Passed by reference: the initial scenario going in and the result coming out.
        CString text = initial.toStdString();
        QStringList seenOnRight;
        WhenOpen([&](CItemsDlg& dialog) {
            for (const QString& name : clicks)
                ClickTable(dialog, name);
            // Read before the dialog is closed, as it is gone by the time EditScenarioItems
            // returns.
            seenOnRight = Texts(Right(dialog));
            // Escape and Enter are key presses; the other values of this column are the object
            // names of buttons.
            if (close == QLatin1String("Escape"))
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else if (close == QLatin1String("Enter"))
                QTest::keyClick(Left(dialog), Qt::Key_Return);
            else
                Child<QPushButton>(dialog, close.toLatin1().constData())->click();
        });
        QCOMPARE(ui::EditScenarioItems(nullptr, tables, text), accepted);
        QCOMPARE(QString::fromStdString(text), result);
        // Compares the text with what the user last saw on the right. An accepted but empty list
        // is left out, because the text then keeps its initial value and the two differ.
        if (accepted && !seenOnRight.isEmpty())
            QCOMPARE(seenOnRight.join(','), result);
    }
};

// The generated main creates the QApplication that the dialogs need and runs the private slots as
// tests, feeding those with a matching _data slot one row at a time.
QTEST_MAIN(ItemsDlgTest)
#include "ItemsDlgTest.moc"
