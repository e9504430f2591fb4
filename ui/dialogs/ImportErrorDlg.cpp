/*
 * Shows a record that an import refused, with its error text, number and field values, and lets
 * the user edit those values before choosing what happens next. The caller sets the error, number,
 * values and the "always continue" flag as members first, because they are copied into the
 * controls only once, on DoModal or on the first show. Each way of closing ends in done() with a
 * result code. Edits stay in the list widget until Retry, which folds them back into m_values;
 * ShowImportErrorDialog then hands them to the caller's exception object.
 */
#include "ImportErrorDlg.h"

#include "ui/controls/EditableListCtrl.h"
#include "ui/controls/Resources.h"
#include "ui/controls/StaticText.h"
#include "ui/controls/Text.h"
#include "ui/controls/TransparentButton.h"
#include "ui/controls/WholeFrame.h"

#include <QCheckBox>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>

namespace ui {
namespace {

QString Tr(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// An entry without a name is listed without its value, so that its row
// also compares unchanged when the values are rebuilt.
QString DisplayText(const CString& name, const COleVariant* value) {
    // A null value, as when a lookup finds no such field, also gives empty text, so a row left
    // empty then counts as unchanged.
    if (name.empty() || !value)
        return QString();
    return CImportErrorDlg::FormatFieldValue(*value);
}

} // namespace

CImportErrorDlg::CImportErrorDlg(QWidget* parent)
    : CGradientDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                  Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(Tr("Ошибка"));
    setFixedSize(Units().Size(300, 231));

    // Created in the template's order, which is also the tab order: the
    // field list is the first to take the focus.
    auto* valuesLabel = Place(new QLabel(Tr("&Значения полей"), this), 7, 117, 60, 8);
    valuesLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_fieldList = Place(new CEditableListCtrl(this), 7, 128, 286, 95);
    m_retry = Place(new CTransparentButton(Tr("П&овторить"), this), 135, 12, 50, 9);
    m_continue = Place(new CTransparentButton(Tr("П&родолжить"), this), 189, 12, 50, 9);
    m_continueAlwaysBox = Place(new QCheckBox(Tr("Продолжать &всегда"), this), 189, 23, 85, 8);
    m_stop = Place(new CTransparentButton(Tr("&Прекратить"), this), 243, 12, 50, 9);
    auto* errorLabel = Place(new QLabel(Tr("&Текст ошибки"), this), 7, 30, 66, 8);
    auto* edge = Place(new QFrame(this), 7, 40, 286, 65);
    edge->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    m_errorText = new CStaticText(QString(), edge);
    // Taken after the frame style is set, since the frame's width decides how much contentsRect
    // leaves for the text. No layout manages this child, so its geometry is set by hand.
    m_errorText->setGeometry(edge->contentsRect());
    auto* numberLabel = Place(new QLabel(Tr("&Номер записи"), this), 7, 107, 50, 8);
    numberLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_recordNumber = Place(new QLabel(this), 66, 107, 50, 8);
    m_recordNumber->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIconPixmap(32));
    // Only the position is taken from the scaled rectangle; the size is fixed at 32 by 32 pixels
    // to match the pixmap.
    icon->setGeometry(QRect(Units().Rect(7, 7, 20, 20).topLeft(), QSize(32, 32)));

    // The labels of the two texts lead, like that of the list, to the first
    // control that takes the focus after them: the list.
    for (QLabel* label : {valuesLabel, errorLabel, numberLabel})
        label->setBuddy(m_fieldList);
    m_fieldList->setObjectName(QStringLiteral("Fields"));
    m_retry->setObjectName(QStringLiteral("Retry"));
    m_continue->setObjectName(QStringLiteral("Continue"));
    m_continueAlwaysBox->setObjectName(QStringLiteral("ContinueAlways"));
    m_stop->setObjectName(QStringLiteral("Stop"));
    m_errorText->setObjectName(QStringLiteral("ErrorText"));
    m_recordNumber->setObjectName(QStringLiteral("RecordNumber"));

    FitCheckBox(m_continueAlwaysBox);
    GiveWholeFrame(m_fieldList);

    // Columns are sized by the filling and only grow.
    m_fieldList->header()->setStretchLastSection(false);
    m_fieldList->header()->setSectionResizeMode(QHeaderView::Interactive);

    connect(m_continue, &QPushButton::clicked, this, &CImportErrorDlg::OnContinue);
    connect(m_retry, &QPushButton::clicked, this, &CImportErrorDlg::OnRetry);
    // clicked, unlike toggled, is not emitted by setChecked. OnContinueAlways flips the flag, so
    // with toggled the initial setChecked(true) would turn a TRUE flag back to FALSE.
    connect(m_continueAlwaysBox, &QCheckBox::clicked, this, &CImportErrorDlg::OnContinueAlways);
    connect(m_stop, &QPushButton::clicked, this, [this] { OnOK(false); });
}

int CImportErrorDlg::DoModal() {
    OnInitDialog();
    return exec();
}

void CImportErrorDlg::showEvent(QShowEvent* event) {
    // Also when shown without DoModal, as the screenshots do.
    OnInitDialog();
    CGradientDialog::showEvent(event);
}

// Copies the caller's data into the controls. DoModal calls it and then exec() shows the dialog,
// which calls it again through showEvent; the guard keeps the rows from being added twice. Members
// changed after the first call are therefore not displayed.
void CImportErrorDlg::OnInitDialog() {
    if (m_initialised)
        return;
    m_initialised = true;
    m_errorText->SetText(ToQString(m_strError));
    m_recordNumber->setText(QString::number(m_nRecord));
    m_continueAlwaysBox->setChecked(m_continueAlways != FALSE);
    FillFieldList();
    // Null when the record has no fields; the list then takes the focus with nothing selected.
    if (QTreeWidgetItem* first = m_fieldList->topLevelItem(0)) {
        m_fieldList->setCurrentItem(first);
        first->setSelected(true);
    }
    m_fieldList->setFocus();
}

void CImportErrorDlg::FillFieldList() {
    m_fieldList->setHeaderLabels({Tr("Поле"), Tr("Значение")});
    for (int column = 0; column < 2; ++column) {
        // Starts narrower than a heading needs, so the header text sets the minimum width and the
        // rows below can only widen it.
        m_fieldList->setColumnWidth(column, 10);
        FitColumn(column, m_fieldList->headerItem()->text(column));
    }
    for (int i = 0; i < m_values.GetCount(); ++i) {
        const CString& name = m_values.NameAt(i);
        const QString value = DisplayText(name, &m_values.ValueAt(i));
        auto* row = new QTreeWidgetItem(QStringList{ToQString(name), value});
        m_fieldList->addTopLevelItem(row);
        FitColumn(0, row->text(0));
        FitColumn(1, value);
    }
}

// Widens a column to hold the text plus 16 pixels, and never narrows it. A text 50 pixels wide
// asks for 66: a column of 40 grows to 66, one of 80 stays.
void CImportErrorDlg::FitColumn(int column, const QString& text) {
    const int wanted = m_fieldList->fontMetrics().horizontalAdvance(text) + 16;
    if (wanted > m_fieldList->columnWidth(column))
        m_fieldList->setColumnWidth(column, wanted);
}

// The result is both shown and later compared in RebuildFieldValues, so the same value must always
// format to the same text.
QString CImportErrorDlg::FormatFieldValue(const COleVariant& value) {
    switch (value.vt) {
    case VT_NULL:
        return QStringLiteral("(Null)");
    case VT_I2:
        return QString::asprintf("%i", static_cast<int>(value.iVal));
    case VT_I4:
        return QString::asprintf("%i", static_cast<int>(value.lVal));
    case VT_R4:
        // "%f" prints six decimals, so 0.1 shows as 0.100000 and 0.0000001 as 0.000000. The stored
        // value keeps its full precision unless the row's text is edited.
        return QString::asprintf("%f", static_cast<double>(value.fltVal));
    case VT_R8:
        return QString::asprintf("%f", value.dblVal);
    case VT_CY:
    case VT_DATE: {
        // The texts a Russian desktop gives for money and dates.
        const std::optional<CString> text = VariantToText(value);
        // A value that cannot be converted is listed with empty text.
        return text ? ToQString(*text) : QString();
    }
    case VT_BSTR:
        return ToQString(value.bstrVal);
    case VT_BOOL:
        // Only -1, the Variant form of true, counts as true; a 1 stored here would show as
        // "(False)".
        return value.boolVal == -1 ? QStringLiteral("(True)") : QStringLiteral("(False)");
    case VT_UI1:
        return QString::asprintf("%i", static_cast<int>(value.bVal));
    default:
        return Tr("Неизвестный тип - %1").arg(static_cast<unsigned>(value.vt));
    }
}

// Writes edited rows back into m_values. Each row's text is compared with a fresh formatting of
// the stored value, found by field name. An integer 5 still reading "5" stays an integer; changed
// to "7" it is stored as the text "7", leaving any conversion to whoever uses the values. An edit
// that restores the original text counts as no change.
void CImportErrorDlg::RebuildFieldValues() {
    for (int i = 0; i < m_fieldList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = m_fieldList->topLevelItem(i);
        const CString name = ToCString(row->text(0));
        const QString text = row->text(1);
        // A value the user left alone keeps its own type.
        if (text == DisplayText(name, m_values.Lookup(name)))
            continue;
        m_values.SetValue(name, COleVariant::Text(ToCString(text)));
    }
}

// Leaves m_values as they were: edits made in the list are dropped.
void CImportErrorDlg::OnContinue() {
    done(kContinue);
}

void CImportErrorDlg::OnRetry() {
    // Must come before done(), since the caller reads m_values as soon as the modal loop returns
    // kRetry.
    RebuildFieldValues();
    done(kRetry);
}

// The Stop button passes false and closes the dialog; the Enter key passes true and only opens the
// editor.
void CImportErrorDlg::OnOK(bool fromEnterKey) {
    if (!fromEnterKey) {
        done(kStop);
        return;
    }
    // Enter edits the selected value instead of closing the dialog; posted,
    // so the editor opens once this key has been handled.
    QMetaObject::invokeMethod(
        m_fieldList, [list = m_fieldList] { list->OnChar(13); }, Qt::QueuedConnection);
}

void CImportErrorDlg::OnContinueAlways() {
    m_continueAlways = m_continueAlways ? FALSE : TRUE;
}

// QDialog sends Escape and the window's close button here. Reporting kStop makes dismissing the
// dialog the same as pressing Stop, instead of returning QDialog's own Rejected code.
void CImportErrorDlg::reject() {
    done(kStop);
}

// Enter is caught before the base class sees it, as QDialog would otherwise click the default
// button. Other keys pass through, so Escape still reaches reject().
void CImportErrorDlg::keyPressEvent(QKeyEvent* event) {
    // The buttons leave Enter to the dialog, wherever the focus is.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnOK(true);
        return;
    }
    CGradientDialog::keyPressEvent(event);
}

// Returns the result code of the button pressed. continueAlways may be null; if given, it sets the
// box at the start and receives its state whatever the result, even after Stop. The values in
// refused are replaced only on kRetry.
int ShowImportErrorDialog(QWidget* parent, CDEITDException& refused, bool* continueAlways) {
    CImportErrorDlg dialog(parent);
    dialog.m_strError = refused.m_strError;
    dialog.m_nRecord = refused.m_nRecord;
    dialog.m_values = refused.m_values;
    dialog.m_continueAlways = continueAlways && *continueAlways ? TRUE : FALSE;
    const int result = dialog.DoModal();
    if (continueAlways)
        *continueAlways = dialog.m_continueAlways != FALSE;
    if (result == CImportErrorDlg::kRetry)
        refused.m_values = dialog.m_values;
    return result;
}

// For callers that only report the error: the exception is const and the result is dropped, so
// neither the button chosen nor any edits get back to the caller.
void ShowImportErrorDialog(QWidget* parent, const CDEITDException& refused) {
    CImportErrorDlg dialog(parent);
    dialog.m_strError = refused.m_strError;
    dialog.m_nRecord = refused.m_nRecord;
    dialog.m_values = refused.m_values;
    dialog.DoModal();
}

} // namespace ui
