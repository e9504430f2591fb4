// The refused record's dialog: what it lists, and the answers it gives the
// import with the values it hands back.
#include "ui/dialogs/ImportErrorDlg.h"
#include "platform/Cp1251.h"
#include "ui/controls/EditableListCtrl.h"
#include "ui/controls/StaticText.h"
#include "ui/dialogs/InplaceEditDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using ui::CImportErrorDlg;

namespace {

// Literals here are UTF-8 while widgets hold QString, so expected texts pass through this. Values
// placed in a record go through cp1251::Rus instead, and the same literal then serves on both
// sides of a comparison.
QString Tr(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The record of the examples: inserted out of name order on purpose.
CDEITDException Refused() {
    // Three fields of three types, a null, a text and a number, so that the tests can tell a value
    // that came back untouched from one that was edited. The order SUMMA, NAME, KOD is the reverse
    // of the order the list is expected to show.
    CFieldValues values;
    values.SetValue("SUMMA", COleVariant::Null());
    values.SetValue("NAME", COleVariant::Text(cp1251::Rus("Иванов")));
    values.SetValue("KOD", COleVariant::I4(15));
    // The line break in the message and the number 41 are both looked for again in the dialog's
    // controls.
    return CDEITDException(cp1251::Rus("Нарушено условие на значение\nполя SUMMA"), 41, values);
}

// Finds a control by object name and type. A wrong name ends the whole run through qFatal: this is
// called inside the modal loop, where a failed QVERIFY would merely return from the lambda and
// leave the dialog open with nobody to close it.
template <class W> W* Child(QWidget& dialog, const char* name) {
    W* child = dialog.findChild<W*>(QLatin1String(name));
    if (!child)
        qFatal("no control %s", name);
    return child;
}

// Matches the whole text of column 0, the field name. The result is null when no row has that
// name.
QTreeWidgetItem* Row(CImportErrorDlg& dialog, const char* name) {
    const QList<QTreeWidgetItem*> rows =
        dialog.FieldList()->findItems(QLatin1String(name), Qt::MatchExactly, 0);
    return rows.isEmpty() ? nullptr : rows.first();
}

// Runs `act` once the dialog is up, inside its modal loop.
void WhenOpen(std::function<void(CImportErrorDlg&)> act) {
    // The call that shows the dialog blocks, so the action has to be queued before it and runs
    // from the dialog's own event loop. `act` is copied into the timer because this function
    // returns long before it fires. Whatever `act` captures by reference must live until the
    // dialog call has returned.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<CImportErrorDlg*>(QApplication::activeModalWidget());
        // The timer may fire before the dialog is the active modal widget or is visible; it then
        // queues itself again for the next pass of the loop.
        if (!dialog || !dialog->isVisible()) {
            WhenOpen(act);
            return;
        }
        // The action must end by closing the dialog, or the blocked call in the test never
        // returns.
        act(*dialog);
    });
}

// Sends a real press and release to the middle of the button, so the click takes the path of user
// input and a disabled button would not react.
void Click(QWidget& dialog, const char* button) {
    QTest::mouseClick(Child<QPushButton>(dialog, button), Qt::LeftButton);
}

void ClickBox(QWidget& dialog) {
    QCheckBox* box = Child<QCheckBox>(dialog, "ContinueAlways");
    // A check box takes clicks only on its square and label. The middle of a wide box may lie to
    // the right of both, so the click goes 6 pixels from the left edge, at half height.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// Types a new value for the row through the line editor, as a user does:
// the row selected, Enter, the text, Enter.
void EditValue(CImportErrorDlg& dialog, const char* field, const QString& text) {
    // Opens the editor with Enter on the current row and lets a one-time handler do the typing.
    // The callers press a button as soon as this returns, so they count on the key press below not
    // returning until the editor has closed.
    ui::CEditableListCtrl* list = dialog.FieldList();
    list->setCurrentItem(Row(dialog, field));
    // The handler has to disconnect itself, but the connection is known only after connect
    // returns. The shared pointer gives the lambda a place where it can find it later.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection =
        QObject::connect(list, &ui::CEditableListCtrl::EditorOpening, [connection, text](QDialog* opened) {
            // One call serves one edit. Left connected, the handler would type the old text into
            // the next editor opened on this list.
            QObject::disconnect(*connection);
            auto* editor = static_cast<ui::CInplaceEditDlg*>(opened);
            // Typing is put off to the next pass of the event loop, when the editor is running.
            // With the editor as context object, the timer is dropped if the editor is destroyed
            // first.
            QTimer::singleShot(0, editor, [editor, text] {
                editor->Edit()->setText(text);
                QTest::keyClick(editor->Edit(), Qt::Key_Return);
            });
        });
    QTest::keyClick(list, Qt::Key_Return);
}

} // namespace

// The tests that open the dialog share one pattern: queue the user's actions with WhenOpen, call
// ShowImportErrorDialog, which blocks until those actions close it, then check what the lambda
// stored in local variables. The checks stay outside the lambda because a failing one there would
// return without closing the dialog.
class ImportErrorDlgTest : public QObject {
    Q_OBJECT
private slots:
    void listsTheRecordSortedByNameWithTheFirstRowSelected() {
        CDEITDException refused = Refused();
        // Filled while the dialog lives and compared after it has gone, since its controls cannot
        // be read once the call returns.
        QStringList names, texts;
        bool firstSelected = false, listFocused = false;
        QString errorText, number, title;
        WhenOpen([&](CImportErrorDlg& dialog) {
            ui::CEditableListCtrl* list = dialog.FieldList();
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                names << list->topLevelItem(i)->text(0);
                texts << list->topLevelItem(i)->text(1);
            }
            // Selected and current are separate states in a Qt list, and keyboard editing depends
            // on the current row, so both must point at row 0.
            firstSelected = list->topLevelItemCount() > 0 && list->topLevelItem(0)->isSelected() &&
                            list->currentItem() == list->topLevelItem(0);
            // Asks the dialog for its own focus widget, which does not depend on the window being
            // the active one on the platform.
            listFocused = dialog.focusWidget() == list;
            errorText = Child<ui::CStaticText>(dialog, "ErrorText")->Text();
            number = Child<QLabel>(dialog, "RecordNumber")->text();
            title = dialog.windowTitle();
            Click(dialog, "Stop");
        });
        // The flag pointer may be null when the caller does not care about the check box. The cast
        // gives QCOMPARE two operands of the same type.
        QCOMPARE(ui::ShowImportErrorDialog(nullptr, refused, nullptr), int(CImportErrorDlg::kStop));
        QCOMPARE(names, (QStringList{"KOD", "NAME", "SUMMA"}));
        QCOMPARE(texts, (QStringList{"15", Tr("Иванов"), "(Null)"}));
        QVERIFY(firstSelected);
        QVERIFY(listFocused);
        QCOMPARE(errorText, Tr("Нарушено условие на значение\nполя SUMMA"));
        QCOMPARE(number, QStringLiteral("41"));
        QCOMPARE(title, Tr("Ошибка"));
    }

    void valuesAreShownByTheirType() {
        // 12345 with scale 2 is 123.45, yet the expected text is the type number 14: decimals
        // belong to the types the dialog does not spell out.
        DECIMAL decimal;
        decimal.lo64 = 12345;
        decimal.scale = 2;
        // Reals get six decimals. Currency is stored in ten-thousandths, so 12345000 reads 1234,5
        // with a decimal comma. Date 45000.5 is 45000 days after 30.12.1899 plus half a day, hence
        // noon. The bytes give 8209, the array flag 8192 plus 17 for unsigned bytes. The smallest
        // I4 is written as a subtraction because the literal 2147483648 does not fit an int.
        const struct {
            COleVariant value;
            const char* text;
        } cases[] = {
            {COleVariant::Bool(true), "(True)"},
            {COleVariant::Bool(false), "(False)"},
            {COleVariant::R8(2.5), "2.500000"},
            {COleVariant::R8(-1234567.125), "-1234567.125000"},
            {COleVariant::R4(0.1f), "0.100000"},
            {COleVariant::I2(-7), "-7"},
            {COleVariant::I4(-2147483647 - 1), "-2147483648"},
            {COleVariant::UI1(200), "200"},
            {COleVariant::Currency(12345000), "1234,5"},
            {COleVariant::Date(45000.5), "15.03.2023 12:00:00"},
            {COleVariant::Text(cp1251::Rus("текст\tс табуляцией")), "текст\tс табуляцией"},
            {COleVariant::Bytes({1, 2, 3}), "Неизвестный тип - 8209"},
            {COleVariant(), "Неизвестный тип - 0"},
            {COleVariant::Error(5), "Неизвестный тип - 10"},
            {COleVariant::Decimal(decimal), "Неизвестный тип - 14"},
        };
        for (const auto& c : cases)
            QCOMPARE(CImportErrorDlg::FormatFieldValue(c.value), Tr(c.text));
        // A boolean that is neither of the two usual values counts as false.
        COleVariant odd = COleVariant::Bool(true);
        // The usual true is -1 with all bits set, so 1 is nonzero and still shown as false.
        odd.boolVal = 1;
        QCOMPARE(CImportErrorDlg::FormatFieldValue(odd), QStringLiteral("(False)"));
    }

    void aNamelessEntryAndAnEmptyRecord() {
        CDEITDException nameless = Refused();
        // An empty name sorts before KOD, which puts this entry in row 0. Its value 7 is not
        // shown: both columns are expected to be empty.
        nameless.m_values.SetValue("", COleVariant::I4(7));
        // Starting from "unset" makes the empty strings checked below proof that the lambda really
        // read the row.
        QString namelessName = QStringLiteral("unset"), namelessText = namelessName;
        WhenOpen([&](CImportErrorDlg& dialog) {
            QTreeWidgetItem* top = dialog.FieldList()->topLevelItem(0);
            namelessName = top->text(0);
            namelessText = top->text(1);
            Click(dialog, "Retry");
        });
        QCOMPARE(ui::ShowImportErrorDialog(nullptr, nameless, nullptr), int(CImportErrorDlg::kRetry));
        QCOMPARE(namelessName, QString());
        QCOMPARE(namelessText, QString());
        // Left alone, it comes back as it was.
        QCOMPARE(nameless.m_values.GetValue("").vt, VARTYPE(VT_I4));
        // Retry hands the record back, and the blank text of the row must not replace the value 7.
        QCOMPARE(nameless.m_values.GetValue("").lVal, 7);

        CDEITDException empty(cp1251::Rus("Ошибка"), 0, CFieldValues());
        int editors = 0;
        bool stillOpen = false;
        // Starts at -1 so that the 0 expected later can only come from the dialog.
        int rows = -1;
        WhenOpen([&](CImportErrorDlg& dialog) {
            rows = dialog.FieldList()->topLevelItemCount();
            connect(dialog.FieldList(), &ui::CEditableListCtrl::EditorOpening, [&](QDialog*) { ++editors; });
            // With no row to edit, Enter must neither open an editor nor fall through to a button
            // that closes the dialog. Pending events run before the visibility is read, so a
            // queued close would show.
            QTest::keyClick(&dialog, Qt::Key_Return);
            QCoreApplication::processEvents();
            stillOpen = dialog.isVisible();
            Click(dialog, "Stop");
        });
        QCOMPARE(ui::ShowImportErrorDialog(nullptr, empty, nullptr), int(CImportErrorDlg::kStop));
        QCOMPARE(rows, 0);
        QCOMPARE(editors, 0);
        QVERIFY(stillOpen);
    }

    void retryHandsBackTheEditedValues() {
        CDEITDException refused = Refused();
        WhenOpen([&](CImportErrorDlg& dialog) {
            EditValue(dialog, "KOD", QStringLiteral("16"));
            Click(dialog, "Retry");
        });
        QCOMPARE(ui::ShowImportErrorDialog(nullptr, refused, nullptr), int(CImportErrorDlg::kRetry));
        QCOMPARE(refused.m_values.GetCount(), 3);
        // An edited field comes back as text whatever it was before: KOD goes in as the I4 value
        // 15 and returns as the string 16.
        const COleVariant kod = refused.m_values.GetValue("KOD");
        QCOMPARE(kod.vt, VARTYPE(VT_BSTR));
        QCOMPARE(QString::fromStdString(kod.bstrVal), QStringLiteral("16"));
        const COleVariant name = refused.m_values.GetValue("NAME");
        QCOMPARE(name.vt, VARTYPE(VT_BSTR));
        QCOMPARE(name.bstrVal, cp1251::Rus("Иванов"));
        // The list shows "(Null)" for this field. An untouched null has to come back as a null and
        // not as that text.
        QVERIFY(refused.m_values.GetValue("SUMMA").IsNull());

        // Emptied, a null field becomes an empty text; an untouched number
        // keeps its type.
        CDEITDException again = Refused();
        WhenOpen([&](CImportErrorDlg& dialog) {
            EditValue(dialog, "SUMMA", QString());
            Click(dialog, "Retry");
        });
        QCOMPARE(ui::ShowImportErrorDialog(nullptr, again, nullptr), int(CImportErrorDlg::kRetry));
        const COleVariant summa = again.m_values.GetValue("SUMMA");
        QCOMPARE(summa.vt, VARTYPE(VT_BSTR));
        QCOMPARE(summa.bstrVal, CString());
        QCOMPARE(again.m_values.GetValue("KOD").vt, VARTYPE(VT_I4));
        QCOMPARE(again.m_values.GetValue("KOD").lVal, 15);
    }

    void continueAndStopLeaveTheRecordAlone() {
        // Escape and the window's close box count as Stop. The tick is reported whichever way the
        // dialog is left, which is why it is paired with Stop and Escape as well as with Continue.
        const struct {
            const char* action;
            bool tick;
            int result;
        } cases[] = {
            {"Continue", false, CImportErrorDlg::kContinue}, {"Continue", true, CImportErrorDlg::kContinue},
            {"Stop", false, CImportErrorDlg::kStop},         {"Escape", true, CImportErrorDlg::kStop},
            {"CloseBox", true, CImportErrorDlg::kStop},      {"Stop", true, CImportErrorDlg::kStop},
        };
        for (const auto& c : cases) {
            CDEITDException refused = Refused();
            // Starts unticked, so a single click makes the flag equal to the `tick` column.
            bool always = false;
            WhenOpen([&](CImportErrorDlg& dialog) {
                // An edit that is not retried goes nowhere.
                EditValue(dialog, "KOD", QStringLiteral("99"));
                if (c.tick)
                    ClickBox(dialog);
                const QString action = QLatin1String(c.action);
                if (action == QLatin1String("Escape"))
                    QTest::keyClick(&dialog, Qt::Key_Escape);
                else if (action == QLatin1String("CloseBox"))
                    dialog.close();
                else
                    Click(dialog, c.action);
            });
            QCOMPARE(ui::ShowImportErrorDialog(nullptr, refused, &always), c.result);
            // The action's name is the failure message, to tell which row of the table broke.
            QVERIFY2(always == c.tick, c.action);
            // The type is checked along with the number: had the edit been written back, KOD would
            // be the text 99.
            QCOMPARE(refused.m_values.GetValue("KOD").vt, VARTYPE(VT_I4));
            QCOMPARE(refused.m_values.GetValue("KOD").lVal, 15);
        }
    }

    void theFlagStartsAsTheCallerHasItAndEachClickTurnsIt() {
        // Starting from true, 0 clicks leave true, 1 gives false and 2 give true again, so an even
        // count keeps the caller's value.
        for (int clicks = 0; clicks <= 2; ++clicks) {
            CDEITDException refused = Refused();
            bool always = true;
            bool shownTicked = false;
            WhenOpen([&](CImportErrorDlg& dialog) {
                shownTicked = Child<QCheckBox>(dialog, "ContinueAlways")->isChecked();
                for (int i = 0; i < clicks; ++i)
                    ClickBox(dialog);
                Click(dialog, "Continue");
            });
            QCOMPARE(ui::ShowImportErrorDialog(nullptr, refused, &always), int(CImportErrorDlg::kContinue));
            QVERIFY(shownTicked);
            QCOMPARE(always, clicks % 2 == 0);
        }
    }

    void enterNeverClosesTheDialog() {
        CDEITDException refused = Refused();
        QStringList opened;
        QList<bool> selectAll;
        bool openAfterEnters = false;
        WhenOpen([&](CImportErrorDlg& dialog) {
            ui::CEditableListCtrl* list = dialog.FieldList();
            // Records what the editor was opened with, then cancels it with Escape, so the name
            // stays unchanged and each of the four openings must report the same text.
            connect(list, &ui::CEditableListCtrl::EditorOpening, [&](QDialog* d) {
                auto* editor = static_cast<ui::CInplaceEditDlg*>(d);
                opened << editor->m_text;
                selectAll << editor->m_selectAll;
                QTimer::singleShot(0, editor, [editor] { QTest::keyClick(editor->Edit(), Qt::Key_Escape); });
            });
            // The row is set once. Enter pressed on another control must still edit this row and
            // not the first one.
            list->setCurrentItem(Row(dialog, "NAME"));
            // From the stop button, the check box and the list itself.
            for (const char* focus : {"Stop", "ContinueAlways", "Continue"}) {
                QWidget* control = Child<QWidget>(dialog, focus);
                control->setFocus();
                QTest::keyClick(control, Qt::Key_Return);
                QCoreApplication::processEvents();
            }
            // Qt reports the keypad's Enter as a key of its own, distinct from Return, so it needs
            // its own press.
            QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier);
            QCoreApplication::processEvents();
            openAfterEnters = dialog.isVisible();
            Click(dialog, "Stop");
        });
        QCOMPARE(ui::ShowImportErrorDialog(nullptr, refused, nullptr), int(CImportErrorDlg::kStop));
        QVERIFY(openAfterEnters);
        // Three Enters from the controls and one from the list make four editors, each with the
        // name fully selected.
        QCOMPARE(opened, QStringList(4, Tr("Иванов")));
        QCOMPARE(selectAll, QList<bool>(4, true));
    }

    void typingAnyCharacterStartsAnEdit() {
        CDEITDException refused = Refused();
        WhenOpen([&](CImportErrorDlg& dialog) {
            ui::CEditableListCtrl* list = dialog.FieldList();
            connect(list, &ui::CEditableListCtrl::EditorOpening, [&](QDialog* d) {
                auto* editor = static_cast<ui::CInplaceEditDlg*>(d);
                // After the editor has placed its caret behind the typed digit.
                QTimer::singleShot(20, editor, [editor] {
                    // Lets events still pending in the editor run first. If its caret were placed
                    // after the zeros were typed, or the 5 were still selected, the result would
                    // not be 500.
                    QCoreApplication::processEvents();
                    QTest::keyClicks(editor->Edit(), QStringLiteral("00"));
                    QTest::keyClick(editor->Edit(), Qt::Key_Return);
                });
            });
            // The digit both opens the editor and becomes its text, replacing the 15 shown in the
            // row: 5 and then 00 make 500.
            QTest::keyClick(list, Qt::Key_5);
            Click(dialog, "Retry");
        });
        QCOMPARE(ui::ShowImportErrorDialog(nullptr, refused, nullptr), int(CImportErrorDlg::kRetry));
        // Row 0, KOD, was selected as the dialog opened.
        QCOMPARE(QString::fromStdString(refused.m_values.GetValue("KOD").bstrVal), QStringLiteral("500"));
    }

    void theCommandLineShowsTheRecordForInformation() {
        // A const record selects the overload without a flag, which has no way to hand values
        // back.
        const CDEITDException refused = Refused();
        bool shown = false;
        WhenOpen([&](CImportErrorDlg& dialog) {
            shown = !Child<QCheckBox>(dialog, "ContinueAlways")->isChecked() &&
                    dialog.FieldList()->topLevelItemCount() == 3;
            EditValue(dialog, "KOD", QStringLiteral("1"));
            Click(dialog, "Retry");
        });
        ui::ShowImportErrorDialog(nullptr, refused);
        QVERIFY(shown);
        // Even after an edit and Retry the record still holds the number 15.
        QCOMPARE(refused.m_values.GetValue("KOD").lVal, 15);
    }
};

// Supplies main with a QApplication, which widgets need. The class with Q_OBJECT is defined in
// this source file, so its generated meta-object code is included right after.
QTEST_MAIN(ImportErrorDlgTest)
#include "ImportErrorDlgTest.moc"
