/*
 * Joins the main window's controls to database transfers: the user picks a database, a table, an
 * order and a condition, then exports to exchange files or imports from them. UpdateData copies
 * controls to members before a command reads them, and members to controls after a handler changes
 * them. Opening a database fills the table list, selecting a table fills the order list, and
 * Export and Import go on when the source field names the open database. They pass tables to
 * RunTransfer, whose engine calls back through SendMessage, and ShowReport shows the gathered
 * results. StoreSettings runs once, on closing or else in the destructor.
 */
#include "MainDlg.h"

#include "FileDialogs.h"
#include "Profile.h"
#include "SummaryLine.h"
#include "batch/Scenario.h"
#include "dao/StoreFactory.h"
#include "engine/TableTransfer.h"
#include "engine/TextUtilities.h"
#include "platform/Cp1251.h"
#include "platform/Exceptions.h"
#include "platform/ReportError.h"
#include "ui/controls/HistoryComboBox.h"
#include "ui/controls/MessageBox.h"
#include "ui/controls/Resources.h"
#include "ui/controls/Text.h"
#include "ui/controls/TransparentButton.h"
#include "ui/controls/WholeFrame.h"
#include "ui/dialogs/AboutDlg.h"
#include "ui/dialogs/FileCheckDlg.h"
#include "ui/dialogs/ImportErrorDlg.h"
#include "ui/dialogs/ItemsDlg.h"
#include "ui/dialogs/TransferEvents.h"

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace ui {
namespace {

// Literals in this file are UTF-8, so text for the user goes through here before it reaches a
// widget.
QString Tr(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The first row of every index list: export in the table's own order.
const char* const kNoOrder = "Нет порядка";
const char* const kExchangeFilter = "Файлы обмена (*.ddt)";
// Where a row of the index list keeps the number of its picture.
constexpr int kImageRole = Qt::UserRole + 1;

} // namespace

// The option members are read before the body runs because AddOption binds check boxes to them.
// CreateControls must precede InitDialog, which loads values into the controls and may open a
// database at once.
CMainDlg::CMainDlg(QWidget* parent, const StartFiles& start)
    : CGradientDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                  Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_allowAdding(profile::GetInt("EnableAdding", 1)), m_allowSetNull(profile::GetInt("EnableSetNull", 1)),
      m_allowChange(profile::GetInt("EnableChange", 1)), m_reportAdded(profile::GetInt("SaveAdd", 1)),
      m_reportFound(profile::GetInt("SaveSeek", 1)), m_scenarioEnabled(profile::GetInt("EnableTemplate", 1)),
      m_conditionEnabled(profile::GetInt("EnableWhere", 1)) {
    WatchKeys();
    CreateControls();
    InitDialog(start);
    RestorePosition();
}

// Covers a dialog destroyed without passing through done(). The child widgets are still alive in
// this body, since Qt deletes them in the base destructor, so StoreSettings can read the fields.
CMainDlg::~CMainDlg() {
    if (!m_settingsStored)
        StoreSettings();
}

void CMainDlg::CreateControls() {
    setWindowTitle(Tr("Экспорт-импорт Access таблиц"));
    // The layout is absolute and measured in the units of Units(), not in pixels. The exit button,
    // for example, ends at 253 + 50 = 303 across and 244 + 14 = 258 down, which leaves a margin of
    // 7 on both sides of a 310 by 265 window.
    setFixedSize(Units().Size(310, 265));

    // Created in the template's order, which is also the tab order.
    m_sourceButton = Place(new CTransparentButton(Tr("&Источник"), this), 15, 8, 48, 10);
    m_sourceCombo = Place(new CHistoryComboBox(false, this), 75, 7, 228, 12);
    m_scenarioButton = Place(new CTransparentButton(Tr("С&ценарий"), this), 15, 26, 48, 10);
    m_scenarioEdit = Place(new QLineEdit(this), 75, 30, 228, 12);
    m_editScenarioButton = Place(new CTransparentButton(Tr("&Редактор"), this), 15, 36, 48, 10);
    auto* conditionLabel = Place(new QLabel(Tr("&Условие отбора"), this), 7, 52, 57, 10);
    conditionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_addConditionButton = Place(new CTransparentButton(QStringLiteral("+"), this), 67, 54, 7, 6);
    // Takes the small button out of the Tab chain, so Tab goes from the scenario editor button
    // straight to the condition field; a mouse click still focuses it.
    m_addConditionButton->setFocusPolicy(Qt::ClickFocus);
    m_conditionCombo = Place(new CHistoryComboBox(true, this), 75, 51, 228, 12);
    auto* tablesLabel = Place(new QLabel(Tr("&Таблицы"), this), 7, 76, 60, 8);
    m_tableList = Place(new QListWidget(this), 7, 89, 107, 75);
    auto* ordersLabel = Place(new QLabel(Tr("&Порядки"), this), 127, 76, 60, 8);
    m_indexList = Place(new QTreeWidget(this), 127, 89, 176, 75);
    m_exportButton = Place(new CTransparentButton(Tr("<<<<<<< &Экспорт >>>>>>>"), this), 16, 172, 115, 10);
    // The second argument serves as both the settings key and the object name of the box. The call
    // also enters the box in m_options, through which UpdateData reaches it, so a new option needs
    // no further code there.
    AddOption("Разр&ешить сценарий", "EnableTemplate", m_scenarioEnabled, 15, 186);
    AddOption("Разрешить у&словие", "EnableWhere", m_conditionEnabled, 15, 196);
    m_importButton = Place(new CTransparentButton(Tr(">>>>>>> И&мпорт <<<<<<<"), this), 176, 172, 115, 10);
    AddOption("Разрешить &обнулять поля", "EnableSetNull", m_allowSetNull, 176, 186);
    AddOption("Разрешить &добавлять записи", "EnableAdding", m_allowAdding, 176, 196);
    AddOption("Разрешить и&зменять записи", "EnableChange", m_allowChange, 176, 206);
    AddOption("Отчет о &найденных", "SaveSeek", m_reportFound, 176, 216);
    AddOption("Отчет о до&бавленных", "SaveAdd", m_reportAdded, 176, 226);
    m_checkFileButton = Place(new CTransparentButton(Tr("Проверить &файл"), this), 16, 208, 115, 10);
    m_progress = Place(new QProgressBar(this), 7, 251, 230, 7);
    // What the last transfer did; it gives way to the bar during the next.
    m_summary = Place(new CSummaryLine(this), 7, 237, 242, 17);
    m_exitButton = Place(new CTransparentButton(Tr("&Выход"), this), 253, 244, 50, 14);

    m_sourceCombo->setObjectName(QStringLiteral("Source"));
    m_conditionCombo->setObjectName(QStringLiteral("Filter"));
    m_scenarioEdit->setObjectName(QStringLiteral("Items"));
    m_tableList->setObjectName(QStringLiteral("Tables"));
    m_indexList->setObjectName(QStringLiteral("Orders"));
    m_progress->setObjectName(QStringLiteral("Progress"));
    m_summary->setObjectName(QStringLiteral("Summary"));
    m_exitButton->setObjectName(QStringLiteral("Exit"));

    // An ampersand in a label makes an Alt shortcut only when the label has a buddy, which then
    // receives the focus.
    conditionLabel->setBuddy(m_conditionCombo);
    tablesLabel->setBuddy(m_tableList);
    ordersLabel->setBuddy(m_indexList);

    m_tableList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_indexList->setColumnCount(2);
    m_indexList->setHeaderHidden(true);
    m_indexList->setRootIsDecorated(false);
    m_indexList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_indexList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_indexList->setIconSize(QSize(16, 16));
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    GiveWholeFrame(m_tableList);
    GiveWholeFrame(m_indexList);
    // A path typed into the source field opens once it is confirmed. The
    // combo box has the focus and hands its events to its edit field
    // directly, so leaving it is seen on the combo box.
    connect(m_sourceCombo->lineEdit(), &QLineEdit::returnPressed, this, &CMainDlg::OnSourceConfirmed);
    m_sourceCombo->installEventFilter(this);

    // Labels and check boxes stand on the gradient in the buttons' blue.
    const QColor blue = m_exitButton->ColourFor(CTransparentButton::Look::Plain);
    for (QLabel* label : {conditionLabel, tablesLabel, ordersLabel})
        SetStaticTextColour(label, blue);
    SetStaticTextColour(m_summary, blue);
    // Has to come after the AddOption calls, since m_options is empty until they have run.
    for (const Option& option : m_options)
        SetStaticTextColour(option.box, blue);

    connect(m_exportButton, &QPushButton::clicked, this, &CMainDlg::OnExport);
    connect(m_importButton, &QPushButton::clicked, this, &CMainDlg::OnImport);
    connect(m_sourceButton, &QPushButton::clicked, this, &CMainDlg::OnSource);
    // Selecting a table refills the order list. Code that sets the table itself blocks this signal
    // and, where it needs the orders, calls FillIndexList directly.
    connect(m_tableList, &QListWidget::itemSelectionChanged, this, &CMainDlg::OnSelchangeTables);
    connect(m_scenarioButton, &QPushButton::clicked, this, &CMainDlg::OnScenario);
    connect(m_editScenarioButton, &QPushButton::clicked, this, &CMainDlg::OnEditScenario);
    connect(m_checkFileButton, &QPushButton::clicked, this, &CMainDlg::OnCheckFile);
    // QComboBox raises activated for a user's pick and not for changes made by code, so filling
    // the history or setting the edit text opens no database.
    connect(m_sourceCombo, &QComboBox::activated, this, &CMainDlg::OnSelchangeSource);
    connect(m_addConditionButton, &QPushButton::clicked, this, &CMainDlg::OnAddCondition);
    connect(m_exitButton, &QPushButton::clicked, this, &CMainDlg::reject);

    // There is no window menu to extend here; the About box is offered in
    // the dialog's context menu instead, and on F1.
    auto* about = new QAction(Tr("&О программе..."), this);
    about->setShortcut(QKeySequence(Qt::Key_F1));
    // The shortcut works whichever control of the window has the focus. The addAction call below
    // is needed for both uses: it makes the key live and puts the entry into the context menu.
    about->setShortcutContext(Qt::WindowShortcut);
    connect(about, &QAction::triggered, this, &CMainDlg::OnAbout);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

// The member is bound by reference and its address kept in m_options, so it must live as long as
// the box; the callers pass fields of this dialog. The setting pointer is kept too and must stay
// valid, as a string literal does.
QCheckBox* CMainDlg::AddOption(const char* text, const char* setting, BOOL& member, int x, int y) {
    auto* box = Place(new QCheckBox(Tr(text), this), x, y, 115, 8);
    FitCheckBox(box);
    box->setObjectName(QLatin1String(setting));
    // Written at once, so the choice survives an abnormal end.
    connect(box, &QCheckBox::clicked, this, [&member, setting] {
        // The clicked signal comes from the user and not from setChecked, so UpdateData can load
        // the boxes without flipping members or writing settings. Box and member start out equal
        // and then change together: 0 becomes 1, and any nonzero value becomes 0.
        member = member == 0 ? 1 : 0;
        profile::WriteInt(setting, member);
    });
    m_options.push_back({box, &member});
    return box;
}

// The order matters: remembered values first, then the start files that override them, then the
// controls, then the database. Tooltips can come last because nothing depends on them.
void CMainDlg::InitDialog(const StartFiles& start) {
    setWindowIcon(ProgramIcon());

    m_sourcePath = profile::GetString("Source");
    m_scenarioPath = profile::GetString("Items");
    m_folder = profile::GetString("Path");
    m_condition = profile::GetString("Filter");
    for (const CString& entry : profile::ReadHistory("Source"))
        m_sourceCombo->AddEntry(ToQString(entry));
    for (const CString& entry : profile::ReadHistory("Filter"))
        m_conditionCombo->AddEntry(ToQString(entry));
    // A file opened from the desktop takes the place of the remembered one.
    if (!start.source.empty())
        m_sourcePath = start.source;
    if (!start.scenario.empty())
        m_scenarioPath = start.scenario;

    m_progress->hide();
    // Comes after the histories are filled, so whatever that left in the edit fields is replaced
    // by the chosen source and condition. It also comes before the database is opened, because
    // opening may read the source field again.
    UpdateData(false);
    // This runs within the constructor, so a failure to open is reported before the window is on
    // the screen. The dialog then starts with empty lists, and the path stays in the field to be
    // corrected.
    OpenSourceDatabase();
    // It joins the history once it has opened, as a typed path does.
    if (!start.source.empty() && m_database.IsOpen() &&
        m_sourceCombo->FindPrefix(ToQString(start.source)) < 0)
        m_sourceCombo->AddEntry(ToQString(start.source));

    m_sourceButton->setToolTip(Tr("Выбрать файл MS Access"));
    m_checkFileButton->setToolTip(Tr("Проверить файл обмена"));
    m_editScenarioButton->setToolTip(Tr("Редактировать сценарий"));
    m_scenarioButton->setToolTip(Tr("Выбрать файл сценария"));
    m_exitButton->setToolTip(Tr("Выйти из программы"));
    m_importButton->setToolTip(Tr("Импортировать данные"));
    m_exportButton->setToolTip(Tr("Экспортировать данные"));
    m_addConditionButton->setToolTip(Tr("Добавить фильтр в список"));
}

// Both directions handle the whole set of fields at once. A handler that means to change one field
// and load the controls must therefore save first, or it would overwrite what the user typed
// elsewhere with old member values.
void CMainDlg::UpdateData(bool save) {
    if (save) {
        m_sourcePath = ToCString(m_sourceCombo->currentText());
        const QList<QListWidgetItem*> tables = m_tableList->selectedItems();
        // No selection gives an empty name, which OnExport tests for; the order name below behaves
        // the same way.
        m_tableName = tables.isEmpty() ? CString() : ToCString(tables.first()->text());
        m_scenarioPath = ToCString(m_scenarioEdit->text());
        m_condition = ToCString(m_conditionCombo->currentText());
        for (const Option& option : m_options)
            *option.member = option.box->isChecked() ? 1 : 0;
        const QList<QTreeWidgetItem*> rows = m_indexList->selectedItems();
        m_indexName = rows.isEmpty() ? CString() : ToCString(rows.first()->text(0));
        return;
    }

    // Loading the controls is no user's choice: no change handler runs.
    const QSignalBlocker blockTables(m_tableList);
    const QSignalBlocker blockIndexes(m_indexList);
    m_sourceCombo->setEditText(ToQString(m_sourcePath));
    const QString table = ToQString(m_tableName);
    // An empty name leaves the table selection as it is. The order list differs: its selection is
    // cleared first, so a name with no matching row ends with nothing selected.
    if (!table.isEmpty()) {
        for (int i = 0; i < m_tableList->count(); ++i) {
            if (m_tableList->item(i)->text().startsWith(table, Qt::CaseInsensitive)) {
                m_tableList->setCurrentRow(i);
                break;
            }
        }
    }
    m_scenarioEdit->setText(ToQString(m_scenarioPath));
    m_conditionCombo->setEditText(ToQString(m_condition));
    for (const Option& option : m_options)
        option.box->setChecked(*option.member != 0);
    m_indexList->clearSelection();
    if (!m_indexName.empty()) {
        const QString name = ToQString(m_indexName);
        for (int i = 0; i < m_indexList->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = m_indexList->topLevelItem(i);
            // Orders are matched by their exact name, letter case included.
            if (row->text(0) == name) {
                m_indexList->setCurrentItem(row);
                row->setSelected(true);
                break;
            }
        }
    }
}

// Works from m_sourcePath, which the caller must set and which must also stand in the source
// field. Whatever was open is closed first, so after a failure no database is open and both lists
// are empty.
void CMainDlg::OpenSourceDatabase() {
    if (m_database.IsOpen())
        m_database.Close();
    m_openedPath.clear();
    // Noted before the attempt, so a path that fails counts as tried too. OnSourceConfirmed relies
    // on this to stay quiet when Enter is followed by leaving the field.
    m_attemptedPath = m_sourcePath;
    // Clearing a list that has a selection can raise itemSelectionChanged, and so run
    // FillIndexList and its UpdateData(true). That reads m_sourcePath back from the field, which
    // is why callers put the new path there first. With the database already closed, FillIndexList
    // goes no further.
    m_tableList->clear();
    m_indexList->clear();
    if (m_sourcePath.empty())
        return;
    try {
        // Opened shared and writable: the two FALSE arguments are exclusive and read-only. Import
        // writes through this same connection, so a read-only one would not do.
        m_database.Open(m_sourcePath, FALSE, FALSE, "");
        const short count = m_database.GetTableDefCount();
        for (int i = 0; i < count; ++i) {
            CDaoTableDefInfo info;
            m_database.GetTableDefInfo(i, info);
            // System, hidden and attached tables carry attribute bits.
            if (info.m_lAttributes == 0)
                m_tableList->addItem(ToQString(info.m_strName));
        }
    } catch (const CException& e) {
        e.ReportError();
    } catch (const std::exception& e) {
        ::ReportError(e.what());
    }
    // Asks the database rather than relying on the try block having finished. If listing the
    // tables fails halfway, the database is still open and the tables read so far remain usable,
    // so its path has to be recorded.
    if (m_database.IsOpen())
        m_openedPath = m_sourcePath;
}

// Only watches: the event goes on to the base class in every case, so the combo box still handles
// its loss of focus.
bool CMainDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_sourceCombo && event->type() == QEvent::FocusOut) {
        // Switching to another window, or opening the history list, is not
        // leaving the field.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            OnSourceConfirmed();
    }
    return CGradientDialog::eventFilter(watched, event);
}

void CMainDlg::OnSourceConfirmed() {
    // Closing the window can take the focus from the field. By then StoreSettings has closed the
    // database, and without this test a path typed but not confirmed would be opened during
    // shutdown.
    if (m_settingsStored)
        return;
    const CString typed = ToCString(m_sourceCombo->currentText());
    // Tried already: a path that failed is not reported again and again.
    if (typed == m_attemptedPath)
        return;
    m_sourcePath = typed;
    OpenSourceDatabase();
    if (m_database.IsOpen() && m_sourceCombo->FindPrefix(ToQString(typed)) < 0)
        m_sourceCombo->AddEntry(ToQString(typed));
}

bool CMainDlg::SourceReady() {
    const CString typed = ToCString(m_sourceCombo->currentText());
    // An open database is not enough: the text may have been edited since. Comparing it with
    // m_openedPath keeps a command from running on a database other than the one the user sees
    // named.
    if (m_database.IsOpen() && typed == m_openedPath)
        return true;
    const QString text = typed.empty() ? Tr("База данных не выбрана. Выберите ее кнопкой «Источник».")
                                       : Tr("База данных «%1» не открыта. Выберите ее кнопкой «Источник» или "
                                            "подтвердите путь клавишей Enter.")
                                             .arg(ToQString(typed));
    ShowInformation(this, text, Tr("Ошибка"));
    return false;
}

void CMainDlg::RestorePosition() {
    const QStringList parts = ToQString(profile::GetString("Position")).split(u',');
    // The setting is written as "x,y", so "120,80" moves the window to x 120 and y 80. An absent
    // setting splits into one empty part and leaves the placement to the system, as does a part
    // that is not a number.
    if (parts.size() != 2)
        return;
    bool xOk = false, yOk = false;
    const QPoint place(parts[0].trimmed().toInt(&xOk), parts[1].trimmed().toInt(&yOk));
    // Kept on the screen as it is shown, wherever the screens are now.
    if (xOk && yOk)
        move(place);
}

void CMainDlg::showEvent(QShowEvent* event) {
    // Remembered so that StoreSettings writes a position only for a window that has been on the
    // screen; otherwise a default position would replace the stored one.
    m_shown = true;
    CGradientDialog::showEvent(event);
}

void CMainDlg::StoreSettings() {
    // Set before anything else, since done(), the destructor and OnSourceConfirmed all test it. It
    // makes a second save impossible, which matters because the database is closed at the end of
    // this method.
    m_settingsStored = true;
    // Takes the fields as they stand, so a source path typed but never opened is still remembered
    // for the next start.
    UpdateData(true);
    // A server URI's password serves the connection only: the settings
    // keep the URI without it, and the next start asks libpq's own places.
    profile::WriteString("Source", store::ShownName(m_sourcePath));
    profile::WriteString("Items", m_scenarioPath);
    profile::WriteString("Path", m_folder);
    profile::WriteString("Filter", m_condition);
    CStringArray sources, conditions;
    for (const QString& entry : m_sourceCombo->Entries())
        sources.push_back(store::ShownName(ToCString(entry)));
    for (const QString& entry : m_conditionCombo->Entries())
        conditions.push_back(ToCString(entry));
    profile::WriteHistory("Source", sources);
    profile::WriteHistory("Filter", conditions);
    if (m_shown)
        profile::WriteString("Position", ToCString(QStringLiteral("%1,%2").arg(pos().x()).arg(pos().y())));
    if (m_database.IsOpen())
        m_database.Close();
}

// Saving comes before the base class hides the window, while position and fields are still those
// the user left. The base reject() ends here too, so the exit button and the close box take this
// same path.
void CMainDlg::done(int result) {
    if (!m_settingsStored)
        StoreSettings();
    CGradientDialog::done(result);
}

void CMainDlg::reject() {
    if (IsEscapeDown())
        return;
    CGradientDialog::reject();
}

// The engine calls this directly and waits, so the return value is its answer: whether to stop, or
// what to do with a refused record. Unknown messages are answered with 0.
LRESULT CMainDlg::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TRANSFER_PROGRESS:
        return OnTransferProgress(wParam, lParam);
    case WM_TRANSFER_ABORT:
        return OnTransferAbortQuery(wParam, lParam);
    case WM_TRANSFER_ERROR:
        return OnTransferImportError(wParam, lParam);
    default:
        return 0;
    }
}

LRESULT CMainDlg::OnTransferProgress(WPARAM wParam, LPARAM) {
    // wParam is unsigned, so only the upper end needs a limit: 130 is shown as 100, the top of the
    // bar's range.
    m_progress->setValue(static_cast<int>(wParam > 100 ? 100 : wParam));
    // The transfer runs inside a button's click handler, so an ordinary update request would wait
    // for the event loop; repaint draws the new value now.
    repaint();
    ProcessTransferEvents();
    return 0;
}

LRESULT CMainDlg::OnTransferAbortQuery(WPARAM, LPARAM) {
    return AnswerAbortQuery(this);
}

void CMainDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CMainDlg::OnSelchangeSource(int index) {
    if (index < 0)
        return;
    // There is no check against the last attempt here, so picking the same entry again closes and
    // reopens the database, which also serves to retry a path that failed.
    m_sourcePath = ToCString(m_sourceCombo->itemText(index));
    OpenSourceDatabase();
}

void CMainDlg::OnSource() {
    // Saves the other fields as well, because UpdateData(false) below writes them all back. If the
    // user cancels, the members simply hold what the controls show.
    UpdateData(true);
    FileDialogRequest request;
    request.defaultExtension = QStringLiteral("mdb");
    request.initialName = ToQString(m_sourcePath);
    // The program reads SQLite databases as well, under their usual
    // extensions, and under any other through "Все файлы".
    request.filters = QStringList{Tr("Базы данных Access и SQLite (*.mdb *.db *.sqlite *.sqlite3)"),
                                  Tr("Файлы MSAccess (*.mdb)"), Tr("Все файлы (*)")};
    request.parent = this;
    const QString chosen = AskFileName(request);
    if (chosen.isEmpty())
        return;
    m_sourcePath = ToCString(chosen);
    if (m_sourceCombo->FindPrefix(chosen) < 0)
        m_sourceCombo->AddEntry(chosen);
    // The field must show the chosen path before the database is opened: opening can read the
    // field back into m_sourcePath, and SourceReady later compares the two.
    UpdateData(false);
    OpenSourceDatabase();
}

void CMainDlg::OnSelchangeTables() {
    FillIndexList();
}

void CMainDlg::FillIndexList() {
    // Brings in the selected table's name, which the recordset below opens. The scenario export
    // depends on this as well, since it selects a row and then takes m_tableName after this call.
    UpdateData(true);
    if (!m_database.IsOpen())
        return;
    const QSignalBlocker block(m_indexList);
    m_indexList->clear();
    m_indexList->setColumnWidth(0, 10);
    m_indexList->setColumnWidth(1, 10);
    const QFontMetrics metrics(m_indexList->font());
    // Columns only grow while the list fills: room for the picture in the
    // first, a margin in the second.
    auto fit = [this, &metrics](int column, const QString& text, int margin) {
        // With a margin of 32, a text 60 pixels wide widens the column from 10 to 92; a following
        // text of 40 pixels needs only 72 and changes nothing.
        const int wanted = metrics.horizontalAdvance(text) + margin;
        if (wanted > m_indexList->columnWidth(column))
            m_indexList->setColumnWidth(column, wanted);
    };
    auto addRow = [this](const QString& name, const QString& type, IndexImage image) {
        auto* row = new QTreeWidgetItem(m_indexList, QStringList{name, type});
        row->setIcon(0, IndexIcon(image));
        // OnExport reads this number back to decide whether to ask about an order that is not
        // unique. The row for no order carries kIndexNone and so raises no question.
        row->setData(0, kImageRole, static_cast<int>(image));
    };
    addRow(Tr(kNoOrder), QString(), kIndexNone);
    fit(0, Tr(kNoOrder), 32);

    // Declared outside the try block so that the table can be closed below after a failure too.
    // Rows added before an error stay in the list.
    CDaoRecordset table(&m_database);
    try {
        table.Open(dbOpenTable, m_tableName, dbReadOnly);
        const short count = table.GetIndexCount();
        for (int i = 0; i < count; ++i) {
            CDaoIndexInfo info;
            table.GetIndexInfo(i, info, AFX_DAO_ALL_INFO);
            const QString name = ToQString(info.m_strName);
            const QString type = info.m_bUnique ? QStringLiteral("Unique") : QString();
            addRow(name, type, info.m_bUnique ? kIndexUnique : kIndexNotUnique);
            fit(0, name, 32);
            fit(1, type, 16);
        }
        // Preselects the usual order. If the table has no index of that name, UpdateData selects
        // nothing, and the next UpdateData(true) empties m_indexName, so Export asks for a choice
        // instead of using a missing index.
        m_indexName = "PrimaryKey";
        UpdateData(false);
    } catch (const CException& e) {
        e.ReportError();
    } catch (const std::exception& e) {
        ::ReportError(e.what());
    }
    if (table.IsOpen())
        table.Close();
}

void CMainDlg::OnAddCondition() {
    UpdateData(true);
    // An empty entry would end the stored history and hide all after it.
    const QString condition = ToQString(m_condition);
    if (condition.isEmpty() || m_conditionCombo->FindPrefix(condition) >= 0)
        return;
    m_conditionCombo->AddEntry(condition);
}

bool CMainDlg::ScenarioMode() const {
    return !m_scenarioPath.empty() && m_scenarioEnabled;
}

int CMainDlg::FindTable(const CString& name) const {
    const QString prefix = ToQString(name);
    if (prefix.isEmpty())
        return -1;
    for (int i = 0; i < m_tableList->count(); ++i) {
        // The first match in list order wins, so the scenario name "cust" finds "Customers" if no
        // earlier table begins the same way.
        if (m_tableList->item(i)->text().startsWith(prefix, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}

CTokenList CMainDlg::ScenarioNames() const {
    CTokenList names;
    names.SetText(batch::ReadScenario(m_scenarioPath).c_str());
    return names;
}

void CMainDlg::RepaintAtOnce() {
    // Called after a dialog has closed and before work goes on, so the area it covered is drawn
    // before the transfer occupies the thread.
    update();
    repaint();
}

// A fresh engine for each call keeps one table's outcome and summary apart from the next. An error
// message of 0 means that refused records are not put to the user; of the callers, only the import
// of a single file passes a real one.
bool CMainDlg::RunTransfer(UINT errorMessage, const std::function<BOOL(CTableTransfer&)>& transfer,
                           TransferReport& report) {
    CTableTransfer engine(&m_database);
    engine.SetNotifyWindow(this, WM_TRANSFER_PROGRESS, WM_TRANSFER_ABORT, errorMessage);
    // Remarks wait for the end of the command, not one box for each table.
    engine.CollectNotes(true);
    // The two overlap: the summary covers 237 to 237 + 17 = 254 down, while the bar starts at 251.
    // The summary stays hidden between the tables of a scenario until ShowReport shows it.
    m_summary->hide();
    m_progress->setValue(0);
    m_progress->show();
    // Hides and resets the bar in its destructor, so this happens on every way out of the
    // function, including an exception that none of the handlers below catches.
    struct HideProgress {
        QProgressBar* bar;
        ~HideProgress() {
            bar->hide();
            bar->setValue(0);
        }
    } hide{m_progress};
    // The engine reports its own failures; what still comes out of it (an
    // order that the table lacks, together with a condition; memory) is
    // reported here, so that it never crosses the event loop.
    TransferEnd end = TransferEnd::Failed;
    try {
        // The BOOL result is not used; the outcome asked for next tells a stop from a failure,
        // which one flag could not.
        transfer(engine);
        // Records passed over because of the mode are what was asked for:
        // such an import is done.
        const TransferOutcome outcome = engine.Outcome();
        // A stop is tested first, so it is reported as such whatever else holds. The exchange file
        // test applies to imports alone. An outcome that fits no branch keeps the initial value
        // Failed.
        if (outcome == TransferOutcome::Stopped)
            end = TransferEnd::Stopped;
        else if (engine.Summary().import && engine.NotAnExchangeFile())
            end = TransferEnd::NotAnExchangeFile;
        else if (outcome == TransferOutcome::Done)
            end = TransferEnd::Done;
    } catch (const CDEITDException&) {
        // The user's stop at a refused record, or a refusal nobody is asked
        // about: the command ends without a word more than the summary.
        end = TransferEnd::Refused;
    } catch (const CException& e) {
        e.ReportError();
    } catch (const std::bad_alloc&) {
        CMemoryException().ReportError();
    }
    // Reached after each handled exception as well, so a table that failed is counted in the
    // report along with what was done before the failure.
    report.Add(engine.Summary(), end);
    return report.EndsCommand();
}

void CMainDlg::ShowReport(const TransferReport& report, qint64 milliseconds) {
    // The summary is put in place before the message box opens, so it is already there while the
    // user reads the remarks.
    m_summary->SetText(report.Finish(milliseconds));
    m_summary->show();
    const CStringArray notes = report.Notes();
    if (notes.empty())
        return;
    CString text;
    // The separator goes between remarks only: two notes A and B become A, a blank line, then B.
    for (const CString& note : notes)
        text += (text.empty() ? "" : "\n\n") + note;
    ::ReportError(text);
}

void CMainDlg::OnExport() {
    UpdateData(true);
    if (!SourceReady())
        return;
    const bool scenario = ScenarioMode();
    if (!scenario) {
        // Needed only without a scenario, which brings its own tables and uses "PrimaryKey" for
        // them. Choosing no order still counts as a choice, since that row has a name.
        if (m_tableName.empty() || m_indexName.empty()) {
            ShowInformation(this, Tr("Нужно выбрать таблицу и порядок"), Tr("Ошибка"));
            return;
        }
        const QList<QTreeWidgetItem*> rows = m_indexList->selectedItems();
        if (rows.isEmpty())
            return;
        if (rows.first()->data(0, kImageRole).toInt() == kIndexNotUnique &&
            !AskYesNo(this, Tr("Индекс не уникальный, продолжать?"), Tr("Внимание!!!")))
            return;
    }

    CString destination;
    if (scenario) {
        // Even a cancelled choice is remembered: the chooser then gives an
        // empty folder.
        CString folder;
        const bool chosen = AskFolder(this, m_folder, folder);
        m_folder = folder;
        if (!chosen)
            return;
        destination = folder;
    } else {
        FileDialogRequest request;
        request.save = true;
        request.defaultExtension = QStringLiteral("ddt");
        request.initialName = ToQString(m_tableName) + QStringLiteral(".ddt");
        request.filters = QStringList{Tr(kExchangeFilter)};
        request.parent = this;
        const QString file = AskFileName(request);
        if (file.isEmpty())
            return;
        destination = ToCString(file);
    }
    // With the option off, the text stays in the field but an empty condition goes to the engine.
    // In a scenario the same condition applies to every table exported.
    const CString condition = m_conditionEnabled ? m_condition : CString();
    RepaintAtOnce();
    QElapsedTimer clock;
    // Started after the questions and file dialogs, so the time shown leaves out how long the user
    // took to answer them.
    clock.start();
    TransferReport report(false, scenario, ToQString(destination));

    if (!scenario) {
        // The row's name was converted when it was read from the list, so the UTF-8 literal is
        // converted too before the comparison. A match sends a null index to the engine instead of
        // the visible text.
        const bool noOrder = m_indexName == cp1251::Rus(kNoOrder);
        const CString table = m_tableName;
        const CString index = m_indexName;
        RunTransfer(
            0,
            [&](CTableTransfer& engine) {
                return engine.Export(table.c_str(), noOrder ? nullptr : index.c_str(), destination.c_str(),
                                     condition.c_str());
            },
            report);
        ShowReport(report, clock.elapsed());
        return;
    }
    const CTokenList names = ScenarioNames();
    for (int i = 0; i < names.GetCount(); ++i) {
        const int row = FindTable(names.GetAt(i));
        // A scenario name with no table in the open database is passed over without a message, and
        // so is an empty name.
        if (row < 0)
            continue;
        {
            // Blocked so that the selection does not fill the order list a second time. The
            // explicit call below is needed in any case: if the row is already the current one, no
            // signal would come.
            const QSignalBlocker block(m_tableList);
            m_tableList->setCurrentRow(row);
        }
        FillIndexList();
        const CString table = m_tableName;
        // The file takes the full name from the list, not the scenario's spelling. With the folder
        // C:/out, the name "ord" that matched "Orders" writes C:/out/Orders.ddt.
        const CString file = destination + "/" + table + ".ddt";
        // A table the user stopped stops the scenario too.
        if (RunTransfer(
                0,
                [&](CTableTransfer& engine) {
                    // Names the scenario file to the engine as an input of this export, next to
                    // the file it is about to write.
                    engine.ProtectInputs({m_scenarioPath});
                    return engine.Export(table.c_str(), "PrimaryKey", file.c_str(), condition.c_str());
                },
                report))
            break;
    }
    ShowReport(report, clock.elapsed());
}

void CMainDlg::OnImport() {
    UpdateData(true);
    if (!SourceReady())
        return;
    // The answer "always" holds for one import command; each new one starts by asking again.
    m_continueAlways = FALSE;
    const bool scenario = ScenarioMode();
    CString source;
    if (scenario) {
        // Import leaves the remembered folder alone.
        if (!AskFolder(this, m_folder, source))
            return;
    } else {
        FileDialogRequest request;
        request.defaultExtension = QStringLiteral("ddt");
        request.filters = QStringList{Tr(kExchangeFilter)};
        request.parent = this;
        const QString file = AskFileName(request);
        if (file.isEmpty())
            return;
        source = ToCString(file);
    }
    RepaintAtOnce();

    // The options are independent bits, so any combination can be passed. With only adding and the
    // report of added records on, the mode is IMPORT_ADD | IMPORT_REPORT_ADD.
    UINT mode = 0;
    if (m_allowSetNull)
        mode |= IMPORT_SET_NULL;
    if (m_allowAdding)
        mode |= IMPORT_ADD;
    if (m_allowChange)
        mode |= IMPORT_CHANGE;
    if (m_reportFound)
        mode |= IMPORT_REPORT_SEEK;
    if (m_reportAdded)
        mode |= IMPORT_REPORT_ADD;

    QElapsedTimer clock;
    clock.start();
    TransferReport report(true, scenario, ToQString(source));
    if (!scenario) {
        RunTransfer(
            WM_TRANSFER_ERROR, [&](CTableTransfer& engine) { return engine.Import(source.c_str(), mode); },
            report);
        ShowReport(report, clock.elapsed());
        return;
    }
    const CTokenList names = ScenarioNames();
    for (int i = 0; i < names.GetCount(); ++i) {
        const CString& name = names.GetAt(i);
        // Here the lookup serves only to skip names that the open database lacks; the row it finds
        // is not selected, and the lists stay as they were.
        if (FindTable(name) < 0)
            continue;
        // The file is named as the scenario writes the table; the rows go
        // to the table the file itself names. A refused record, or the
        // user's stop, ends the scenario.
        const CString file = source + "/" + name + ".ddt";
        if (RunTransfer(
                0, [&](CTableTransfer& engine) { return engine.Import(file.c_str(), mode); }, report))
            break;
    }
    ShowReport(report, clock.elapsed());
}

void CMainDlg::OnCheckFile() {
    CFileCheckDlg viewer(this);
    viewer.DoModal();
}

void CMainDlg::OnScenario() {
    // As in OnSource, the other fields are saved first because loading the controls afterwards
    // rewrites them all.
    UpdateData(true);
    FileDialogRequest request;
    request.defaultExtension = QStringLiteral("ddts");
    request.initialName = ToQString(m_scenarioPath);
    request.filters = QStringList{Tr("Файлы сценария (*.ddts)")};
    request.parent = this;
    const QString chosen = AskFileName(request);
    if (chosen.isEmpty())
        return;
    m_scenarioPath = ToCString(chosen);
    UpdateData(false);
}

void CMainDlg::OnEditScenario() {
    UpdateData(true);
    if (m_scenarioPath.empty())
        return;
    // A file that is not there yet is reported and starts with nothing chosen.
    CString text = batch::ReadScenario(m_scenarioPath);
    // The dialog edits the text in place. Neither cancelling nor an empty choice reaches
    // WriteScenario, so in both cases the file on disk keeps its contents.
    if (!RunItemsDialog(text))
        return;
    if (text.empty()) {
        ShowErrorReport(this, Tr("Не выбрано ни одной таблицы"));
        return;
    }
    batch::WriteScenario(m_scenarioPath, text, &m_database);
}

// Offers the tables listed at the moment; with no database open the dialog receives an empty list.
bool CMainDlg::RunItemsDialog(CString& text) {
    CStringArray tables;
    for (int i = 0; i < m_tableList->count(); ++i)
        tables.push_back(ToCString(m_tableList->item(i)->text()));
    return EditScenarioItems(this, tables, text);
}

// Runs while the engine waits on a refused record, and its return value decides how the import
// goes on. Once the user has chosen "always", later records are skipped without opening the
// dialog.
LRESULT CMainDlg::OnTransferImportError(WPARAM wParam, LPARAM) {
    if (m_continueAlways)
        return kImportErrorSkip;
    // The message carries the address of the engine's exception, so it is used only during this
    // call and never kept.
    auto* refused = reinterpret_cast<CDEITDException*>(wParam);
    bool always = m_continueAlways != FALSE;
    const int result = ShowImportErrorDialog(this, *refused, &always);
    m_continueAlways = always ? TRUE : FALSE;
    RepaintAtOnce();
    return result;
}

} // namespace ui
