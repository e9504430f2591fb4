#pragma once
// The program's one main window: source database with its history, tables,
// orders, condition with its history, the import options and the commands.
#include "TransferReport.h"
#include "dao/DaoDatabase.h"
#include "engine/TextUtilities.h"
#include "platform/Window.h"
#include "ui/controls/DialogPaint.h"

#include <functional>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QTreeWidget;
class CTableTransfer;

namespace ui {

class CHistoryComboBox;
class CSummaryLine;
class CTransparentButton;

// What the program was opened with from the desktop: a database to open in
// place of the remembered one, a scenario file to choose. Windows-1251.
struct StartFiles {
    CString source;
    CString scenario;
};

class CMainDlg : public CGradientDialog, public CWnd {
    Q_OBJECT
public:
    explicit CMainDlg(QWidget* parent = nullptr, const StartFiles& start = {});
    ~CMainDlg() override;

    // Controls to members (`save`) or members to controls. Never fails.
    void UpdateData(bool save);
    // Closes the source database, empties both lists, opens the source path
    // and lists its tables; errors are reported to the user.
    void OpenSourceDatabase();
    // Lists the indexes of the selected table as the orders of an export,
    // "Нет порядка" first, and selects "PrimaryKey" when there is one.
    void FillIndexList();
    // The path of the database the tables come from; empty while none is
    // open, also when the path in the source field has not been opened.
    CString OpenedSource() const { return m_openedPath; }

    // The transfer engine's notifications.
    LRESULT SendMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

public slots:
    void done(int result) override;
    // Escape held down does not close the window; the exit button and the
    // close box do.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

    // Members, in the order the rest of the dialog's code knows them.
    CHistoryComboBox* m_conditionCombo;
    CHistoryComboBox* m_sourceCombo;
    CTransparentButton* m_sourceButton;
    CTransparentButton* m_checkFileButton;
    CTransparentButton* m_editScenarioButton;
    CTransparentButton* m_scenarioButton;
    CTransparentButton* m_exitButton;
    CTransparentButton* m_importButton;
    CTransparentButton* m_exportButton;
    CTransparentButton* m_addConditionButton;
    QTreeWidget* m_indexList;
    QListWidget* m_tableList;
    QProgressBar* m_progress;
    CString m_sourcePath;
    CString m_tableName;
    CString m_scenarioPath;
    CString m_condition;
    BOOL m_allowAdding;
    BOOL m_allowSetNull;
    BOOL m_allowChange;
    BOOL m_reportAdded;
    BOOL m_reportFound;
    BOOL m_scenarioEnabled;
    BOOL m_conditionEnabled;
    BOOL m_continueAlways = FALSE;
    CString m_folder;
    CString m_indexName;
    CDaoDatabase m_database;

private slots:
    void OnAbout();
    void OnSource();
    void OnSelchangeSource(int index);
    void OnSelchangeTables();
    void OnScenario();
    void OnEditScenario();
    void OnAddCondition();
    void OnExport();
    void OnImport();
    void OnCheckFile();

private:
    void CreateControls();
    void InitDialog(const StartFiles& start);
    // A path typed or pasted into the source field, confirmed with Enter or
    // by leaving the field: opened like a pick from the history.
    void OnSourceConfirmed();
    // Export and Import run only on the database the source field names;
    // otherwise they say so and do nothing.
    bool SourceReady();
    // The position the dialog had when it was last closed, when it has one.
    void RestorePosition();
    QCheckBox* AddOption(const char* text, const char* setting, BOOL& member, int x, int y);
    void StoreSettings();

    // Export and Import work on the scenario's tables when it is enabled
    // and named.
    bool ScenarioMode() const;
    // The first table whose name begins with `name`, letter case aside; -1
    // for none and for an empty name.
    int FindTable(const CString& name) const;
    // The tables the scenario file lists; a file that cannot be read is
    // reported and lists none.
    CTokenList ScenarioNames() const;
    void RepaintAtOnce();
    // One engine over the source database, answering to this dialog, with
    // the progress bar shown while `transfer` runs; what it did goes into
    // `report`. Returns whether the command is to end here.
    bool RunTransfer(UINT errorMessage, const std::function<BOOL(CTableTransfer&)>& transfer,
                     TransferReport& report);
    // The line under the options, and the remarks in one message.
    void ShowReport(const TransferReport& report, qint64 milliseconds);
    // The items dialog over the table list: false when cancelled; `text` is
    // the scenario text in and out.
    bool RunItemsDialog(CString& text);

    LRESULT OnTransferProgress(WPARAM wParam, LPARAM lParam);
    LRESULT OnTransferAbortQuery(WPARAM wParam, LPARAM lParam);
    LRESULT OnTransferImportError(WPARAM wParam, LPARAM lParam);

    QLineEdit* m_scenarioEdit = nullptr;
    CSummaryLine* m_summary = nullptr;
    // The database open now, and the last path that was tried, opened or not.
    CString m_openedPath;
    CString m_attemptedPath;
    bool m_shown = false;
    struct Option {
        QCheckBox* box;
        BOOL* member;
    };
    std::vector<Option> m_options;
    bool m_settingsStored = false;
};

} // namespace ui
