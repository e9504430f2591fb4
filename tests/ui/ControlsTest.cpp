// The history combo's Delete key, the pop-up line editor and the list that
// opens it.
#include "ui/controls/EditableListCtrl.h"
#include "ui/controls/HistoryComboBox.h"
#include "ui/dialogs/InplaceEditDlg.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

using ui::CHistoryComboBox;
using ui::CInplaceEditDlg;

namespace {

// Sent straight to the list's view and handled before this returns, so neither keyboard focus nor
// a preceding press is involved.
void ReleaseDelete(CHistoryComboBox& combo) {
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(combo.view(), &release);
}

// Filled while the editor is still open and before any key is played, then compared once the modal
// loop has ended. A caret left at -1 means the timer never ran.
struct EditorResult {
    QString shown;    // the box's text when it opened
    QString selected; // its selection then
    int caret = -1;
    QRect geometry;
    QRect editGeometry;
};

// Opens the editor modally and plays `keys` into it once its selection is
// made; Return ends it with OK, Escape with Cancel. A timer with a delay
// runs outside Qt's pass over posted events, so the editor's own posted
// selection has been made when it looks.
int RunEditor(CInplaceEditDlg& editor, const QString& typed, Qt::Key last, EditorResult& seen) {
    // Armed before exec, which blocks until the dialog closes. The reference captures stay valid
    // because this function is still inside exec when the timer fires.
    QTimer::singleShot(20, &editor, [&] {
        QCoreApplication::processEvents();
        QLineEdit* edit = editor.Edit();
        seen.shown = edit->text();
        seen.selected = edit->selectedText();
        seen.caret = edit->cursorPosition();
        seen.geometry = editor.geometry();
        seen.editGeometry = edit->geometry();
        if (!typed.isEmpty())
            QTest::keyClicks(edit, typed);
        // This key closes the dialog; without it exec would not return and the test would hang.
        QTest::keyClick(edit, last);
    });
    return editor.exec();
}

} // namespace

// Each test builds its own widgets, so none depends on what another left behind.
class ControlsTest : public QObject {
    Q_OBJECT
private slots:
    void deleteRemovesOnlyTheHighlightedEntryOfTheOpenList() {
        CHistoryComboBox combo(false);
        for (const char* entry : {"one", "two", "three"})
            combo.AddEntry(QLatin1String(entry));
        // Differs from every entry, so the later check shows that deleting an entry leaves the
        // edit text alone.
        combo.setEditText(QStringLiteral("typed"));
        combo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&combo));

        // List closed: nothing happens.
        combo.view()->setCurrentIndex(combo.model()->index(1, 0));
        ReleaseDelete(combo);
        QCOMPARE(combo.Entries(), (QStringList{"one", "two", "three"}));

        combo.showPopup();
        QTRY_VERIFY(combo.view()->isVisible());
        // Row 1 is "two". It is made current again because opening the list may move the current
        // row.
        combo.view()->setCurrentIndex(combo.model()->index(1, 0));
        ReleaseDelete(combo);
        QCOMPARE(combo.Entries(), (QStringList{"one", "three"}));
        QCOMPARE(combo.currentText(), QStringLiteral("typed"));

        // A key press alone does nothing; only the release deletes.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(combo.view(), &press);
        QCOMPARE(combo.count(), 2);

        // Open with no entry current: passed on, nothing removed.
        combo.view()->setCurrentIndex(QModelIndex());
        ReleaseDelete(combo);
        QCOMPARE(combo.Entries(), (QStringList{"one", "three"}));
        combo.hidePopup();
    }

    void sortedHistoryAndPrefixSearch() {
        CHistoryComboBox combo(true);
        for (const char* entry : {"b", "A", "c", "a2"})
            combo.AddEntry(QLatin1String(entry));
        // Added as b, A, c, a2 but listed sorted, as the constructor's true asks. With false, the
        // test above gets its entries back as added: "one", "two", "three" is not alphabetical.
        QCOMPARE(combo.Entries(), (QStringList{"A", "a2", "b", "c"}));
        // Case is ignored and the first match wins: "a" fits both "A" at 0 and "a2" at 1, and
        // gives 0.
        QCOMPARE(combo.FindPrefix(QStringLiteral("a")), 0);
        QCOMPARE(combo.FindPrefix(QStringLiteral("A2")), 1);
        QCOMPARE(combo.FindPrefix(QStringLiteral("d")), -1);
        // An empty text never matches, though every entry begins with it.
        QCOMPARE(combo.FindPrefix(QString()), -1);
        // Enter in the edit field adds nothing by itself.
        combo.setEditText(QStringLiteral("new"));
        QTest::keyClick(combo.lineEdit(), Qt::Key_Return);
        QCOMPARE(combo.count(), 4);
    }

    // QTest runs this before the test of the same name, then runs that test once per row. Values
    // must follow the column order and match the column types, hence the int casts on the keys.
    void lineEditorSelectsAllOrPutsTheCaretAtTheEnd_data() {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<bool>("selectAll");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("endKey");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("caret");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("text");
        const int ok = QDialog::Accepted, cancel = QDialog::Rejected;
        QTest::newRow("select all, typing replaces")
            << "123" << true << "7" << int(Qt::Key_Return) << "123" << 3 << ok << "7";
        // The caret stands at 1, behind the "5", with nothing selected, so typing "6" gives "56".
        QTest::newRow("caret after one character, typing appends")
            << "5" << false << "6" << int(Qt::Key_Return) << "" << 1 << ok << "56";
        QTest::newRow("empty text, select all")
            << "" << true << "" << int(Qt::Key_Return) << "" << 0 << ok << "";
        QTest::newRow("empty text, caret") << "" << false << "" << int(Qt::Key_Return) << "" << 0 << ok << "";
        // The typed "xyz" does reach the box, but Cancel must leave m_text at "abc".
        QTest::newRow("escape keeps the initial text")
            << "abc" << true << "xyz" << int(Qt::Key_Escape) << "abc" << 3 << cancel << "abc";
        // keyClicks turns "\b" into a Backspace, which deletes the selected "abc"; Return then
        // accepts the empty text.
        QTest::newRow("enter on an emptied box")
            << "abc" << true << "\b" << int(Qt::Key_Return) << "abc" << 3 << ok << "";
    }
    void lineEditorSelectsAllOrPutsTheCaretAtTheEnd() {
        QFETCH(QString, initial);
        QFETCH(bool, selectAll);
        QFETCH(QString, typed);
        QFETCH(int, endKey);
        QFETCH(QString, selected);
        QFETCH(int, caret);
        QFETCH(int, result);
        QFETCH(QString, text);

        CInplaceEditDlg editor;
        // The three inputs are set before exec, since the editor has to show them as soon as it
        // opens.
        editor.m_text = initial;
        editor.m_selectAll = selectAll;
        editor.m_rect = QRect(40, 50, 150, 20);
        EditorResult seen;
        QCOMPARE(RunEditor(editor, typed, Qt::Key(endKey), seen), result);
        QCOMPARE(seen.shown, initial);
        QCOMPARE(seen.selected, selected);
        QCOMPARE(seen.caret, caret);
        QCOMPARE(editor.m_text, text);
        // Exactly on the given rectangle, the edit box filling it.
        QCOMPARE(seen.geometry, QRect(40, 50, 150, 20));
        // Relative to the dialog, so it starts at 0,0 where the dialog itself sits at 40,50.
        QCOMPARE(seen.editGeometry, QRect(0, 0, 150, 20));
    }

    void lineEditorScrollsALongTextToTheCaret() {
        CInplaceEditDlg editor;
        // 200 letters and "END" make 203 characters, far too wide for an 80-pixel box; the caret
        // belongs after the last one.
        editor.m_text = QString(200, u'x') + QStringLiteral("END");
        editor.m_selectAll = false;
        editor.m_rect = QRect(0, 0, 80, 20);
        EditorResult seen;
        QCOMPARE(RunEditor(editor, {}, Qt::Key_Return, seen), int(QDialog::Accepted));
        QCOMPARE(seen.caret, 203);
    }

    void editableListOpensTheEditorOverTheValue() {
        ui::CEditableListCtrl list;
        list.resize(300, 200);
        auto* first = new QTreeWidgetItem(&list, {QStringLiteral("A"), QStringLiteral("old")});
        new QTreeWidgetItem(&list, {QStringLiteral("B"), QStringLiteral("other")});
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));

        int opened = 0;
        QString shownText;
        bool shownSelectAll = false;
        QRect shownRect;
        QString answer;
        Qt::Key endKey = Qt::Key_Return;
        // OnChar returns only after the editor has closed, so the reply is arranged here, as it
        // opens. `answer` and `endKey` are read when the timer fires, so each step below sets them
        // before calling OnChar.
        connect(&list, &ui::CEditableListCtrl::EditorOpening, this, [&](QDialog* dialog) {
            auto* editor = static_cast<CInplaceEditDlg*>(dialog);
            ++opened;
            shownText = editor->m_text;
            shownSelectAll = editor->m_selectAll;
            shownRect = editor->m_rect;
            // Fires once the editor's own event loop runs. `editor` is captured by value because
            // the handler has returned by then and its local is gone.
            QTimer::singleShot(0, editor, [&, editor] {
                editor->Edit()->setText(answer);
                QTest::keyClick(editor->Edit(), endKey);
            });
        });

        // No row selected: the character is dropped.
        list.clearSelection();
        QVERIFY(!list.OnChar(U'5'));
        QCOMPARE(opened, 0);

        first->setSelected(true);
        answer = QStringLiteral("57");
        // The character becomes the editor's starting text, unselected, so further typing would
        // follow it; the accepted "57" then replaces "old" in the second column.
        QVERIFY(list.OnChar(U'5'));
        QCOMPARE(shownText, QStringLiteral("5"));
        QVERIFY(!shownSelectAll);
        QCOMPARE(first->text(1), QStringLiteral("57"));
        QRect cell = list.visualRect(list.model()->index(list.indexOfTopLevelItem(first), 1));
        // visualRect is in viewport coordinates while the editor is placed on the screen, so the
        // corner is mapped and the size kept.
        cell.moveTopLeft(list.viewport()->mapToGlobal(cell.topLeft()));
        // The whole cell: no strip of the row's selection beside the editor.
        QCOMPARE(shownRect, cell);

        answer = QString();
        // 13 is the carriage return: the editor opens on the cell's present value with all of it
        // selected, and accepting an empty text clears the cell.
        QVERIFY(list.OnChar(13));
        QCOMPARE(shownText, QStringLiteral("57"));
        QVERIFY(shownSelectAll);
        QCOMPARE(first->text(1), QString());

        endKey = Qt::Key_Escape;
        answer = QStringLiteral("ignored");
        // Cancelled, so OnChar reports false as it does for a dropped character, though the editor
        // did open. That makes three openings: '5', 13 and 'x'.
        QVERIFY(!list.OnChar(U'x'));
        QCOMPARE(first->text(1), QString());
        QCOMPARE(opened, 3);
    }
};

// Supplies main with a QApplication, which widgets need. The moc output is included below because
// the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(ControlsTest)
#include "ControlsTest.moc"
