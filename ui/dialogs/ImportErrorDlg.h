#pragma once
// The record the database refused during an import: its error text, its
// number and its values, which the user may edit before trying it again.
#include "engine/DEITDException.h"
#include "ui/controls/DialogPaint.h"

class QCheckBox;
class QLabel;

namespace ui {

class CEditableListCtrl;
class CStaticText;
class CTransparentButton;

class CImportErrorDlg : public CGradientDialog {
    Q_OBJECT
public:
    // What DoModal returns; the engine takes the same numbers as its answer.
    enum Result { kStop = 0, kContinue = 1, kRetry = 2 };

    explicit CImportErrorDlg(QWidget* parent = nullptr);

    // Filled in by the caller before DoModal. After kRetry the values are
    // those rebuilt from the list; the flag follows the check box's clicks.
    CFieldValues m_values;
    int m_nRecord = 0;
    CString m_strError;
    BOOL m_continueAlways = FALSE;

    // Shows the members and runs the dialog; one of Result.
    int DoModal();

    // The text a value is listed with.
    static QString FormatFieldValue(const COleVariant& value);

    CEditableListCtrl* FieldList() const { return m_fieldList; }

public slots:
    // Escape and the close box stop the import.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();
    void FillFieldList();
    void FitColumn(int column, const QString& text);
    void RebuildFieldValues();
    void OnContinue();
    void OnRetry();
    void OnOK(bool fromEnterKey);
    void OnContinueAlways();

    CTransparentButton* m_stop;
    CTransparentButton* m_retry;
    CTransparentButton* m_continue;
    CEditableListCtrl* m_fieldList;
    QLabel* m_recordNumber;
    CStaticText* m_errorText;
    QCheckBox* m_continueAlwaysBox;
    bool m_initialised = false;
};

// Answers one refused record. With `continueAlways` the check box starts as
// the flag says and the flag takes the box's state back, whatever the
// answer; after kRetry the record's values are those the user edited.
int ShowImportErrorDialog(QWidget* parent, CDEITDException& refused, bool* continueAlways);

// Shows a record that has stopped an import, for information only.
void ShowImportErrorDialog(QWidget* parent, const CDEITDException& refused);

} // namespace ui
