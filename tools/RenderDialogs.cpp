// Renders each dialog of the program to a PNG file, for looking at the
// layouts without a desktop: RenderDialogs <folder>. Run under a scale
// factor (QT_SCALE_FACTOR=1.5 is a 144 DPI screen) the pictures show the
// dialogs as such a screen does.
#include "engine/ExchangeHeader.h"
#include "platform/Archive.h"
#include "platform/Cp1251.h"
#include "platform/File.h"
#include "ui/controls/EditableListCtrl.h"
#include "ui/dialogs/AboutDlg.h"
#include "ui/dialogs/FileCheckDlg.h"
#include "ui/dialogs/FolderDlg.h"
#include "ui/dialogs/ImportErrorDlg.h"
#include "ui/dialogs/InplaceEditDlg.h"
#include "ui/dialogs/ItemsDlg.h"
#include "ui/dialogs/ProgressDlg.h"
#include "ui/main/FileDialogs.h"
#include "ui/main/MainDlg.h"
#include "ui/main/Profile.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <sqlite3.h>

#include <cstdio>
#include <functional>

namespace {

// Puts the dialogs into sample states one after another and grabs each as a PNG without a visible
// desktop. Most scenes go through Save, which shows the window, lets the scene adjust it, takes
// the picture and reports the result; the open line editor is put together by hand, because its
// modal loop blocks the caller. Sample databases and files live in temporary folders that must
// outlast the scenes using them. The results are gathered in one flag, which becomes the exit
// status.
void Report(bool saved, const QString& path) {
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
}

// Hides the widget at the end but leaves it alive, so a caller can change it and save it again, as
// the main dialog does for its orders and then its summary.
bool Save(QWidget& widget, const QString& folder, const char* name,
          const std::function<void()>& prepare = {}) {
    widget.show();
    widget.activateWindow();
    (void)QTest::qWaitForWindowActive(&widget);
    // Runs after the wait for activation, so that a focus set here is not replaced when the window
    // becomes active.
    if (prepare)
        prepare();
    // Handles the layout and paint events still queued by `prepare` before the picture is taken.
    QCoreApplication::processEvents();
    const QString path = QDir(folder).filePath(QLatin1String(name) + QStringLiteral(".png"));
    const bool saved = widget.grab().save(path);
    Report(saved, path);
    widget.hide();
    return saved;
}

// A small shop made on the spot: its tables, indexes and a few records.
QString MakeShop(const QTemporaryDir& store) {
    const QString path = store.filePath(QStringLiteral("shop.db"));
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    // The recursive query counts x from 1 to 350. Clients are K0 to K6 with 50 orders each, and x
    // = 350 gives K0 with the sum 3500. Orders gets two indexes besides its key, so there are
    // several orders to list; Clients and Goods stay empty.
    sqlite3_exec(
        db,
        "CREATE TABLE Orders (Id INTEGER PRIMARY KEY, Client VARCHAR(10), Sum CURRENCY);"
        "CREATE INDEX ByClient ON Orders (Client);"
        "CREATE UNIQUE INDEX ByClientAndId ON Orders (Client, Id);"
        "CREATE TABLE Clients (Code VARCHAR(10) PRIMARY KEY, Name VARCHAR(40));"
        "CREATE TABLE Goods (Code INTEGER PRIMARY KEY, Name VARCHAR(40));"
        "INSERT INTO Orders (Id, Client, Sum) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
        "FROM c WHERE x < 350) SELECT x, 'K' || (x % 7), x * 10 FROM c;",
        nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

// The text is compared whole, including the & that marks the shortcut letter. Callers click the
// result directly, so a caption changed in the dialog has to be changed here too; no match gives
// null.
QPushButton* ButtonWithText(QWidget& dialog, const char* utf8) {
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == QString::fromUtf8(utf8))
            return button;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    // Has to be set before the QApplication is made, which is when Qt picks its platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // Saving a picture does not create folders, so the target has to exist first.
    QDir().mkpath(folder);
    // Keep the user's own settings out of the pictures and untouched, and
    // those of an earlier run too.
    QStandardPaths::setTestModeEnabled(true);
    QSettings(ui::ProfileOrganisation(), ui::ProfileApplication()).clear();

    // Joined with &=, which does not short-circuit: after a failed picture the remaining ones are
    // still made.
    bool ok = true;
    {
        ui::CMainDlg main;
        ok &= Save(main, folder, "main");
    }
    {
        ui::CMainDlg main;
        // The same with the focus on another button, held down.
        auto* exit = main.findChild<QPushButton*>(QStringLiteral("Exit"));
        // setDown only draws the button as pressed and emits no clicked signal, so the dialog does
        // not act on it.
        ok &= Save(main, folder, "main-pushed", [exit] {
            exit->setFocus();
            exit->setDown(true);
        });
        exit->setDown(false);
    }
    QTemporaryDir store;
    const QString shop = MakeShop(store);
    {
        // With a database open: its tables, and the orders of the chosen one;
        // then the line that an export leaves under the options.
        ui::FileDialogHook old = ui::SetFileDialogHook([shop](const ui::FileDialogRequest&) { return shop; });
        ui::CMainDlg main;
        // The click asks for a file and the hook answers with the shop's path, so no file dialog
        // waits for a user.
        ButtonWithText(main, "&Источник")->click();
        auto* tables = main.findChild<QListWidget*>(QStringLiteral("Tables"));
        const QList<QListWidgetItem*> orders = tables->findItems(QStringLiteral("Orders"), Qt::MatchExactly);
        if (!orders.isEmpty())
            tables->setCurrentItem(orders.first());
        ok &= Save(main, folder, "main-orders");
        // click() rather than setChecked(), so that handlers of the clicked signal run as for a
        // user. It toggles, hence the check that the box is on.
        if (auto* scenario = main.findChild<QCheckBox*>(QStringLiteral("EnableTemplate"));
            scenario->isChecked())
            scenario->click();
        const QString exported = store.filePath(QStringLiteral("выгрузка за март/Orders.ddt"));
        QDir().mkpath(QFileInfo(exported).path());
        // From here the file question gets the export's target. The hook returned by this call is
        // dropped, since `old` already holds the one to restore.
        ui::SetFileDialogHook([exported](const ui::FileDialogRequest&) { return exported; });
        ButtonWithText(main, "<<<<<<< &Экспорт >>>>>>>")->click();
        ok &= Save(main, folder, "main-summary");
        ui::SetFileDialogHook(std::move(old));
    }
    {
        ui::CAboutDlg about;
        ok &= Save(about, folder, "about");
    }
    {
        ui::CProgressDlg progress;
        progress.SetText(cp1251::Rus("Экспорт данных:\nФайл MDB:\t/home/user/base.mdb\nФайл DDT:\t/home/user/"
                                     "out/Clients.ddt\nТаблица:\tClients\nИндекс:\tPrimaryKey"));
        progress.SendMessage(1034, 40, 0);
        ok &= Save(progress, folder, "progress");
    }
    {
        ui::CInplaceEditDlg editor;
        editor.m_text = QStringLiteral("12345");
        editor.m_rect = QRect(100, 100, 160, 18);
        ok &= Save(editor, folder, "inplace-edit");
    }
    {
        // Declared before the dialog, which is given its address, so that it is destroyed after
        // it.
        const CStringArray tables = {"Clients",       "Goods", "Orders",
                                     "OrdersArchive", "Staff", cp1251::Rus("Товары")};
        ui::CItemsDlg items(&tables);
        // The chosen names come in another order than in the table list, with Orders ahead of
        // Clients.
        items.SetItemsText(cp1251::Rus("Orders,Товары,Clients"));
        ok &= Save(items, folder, "items");
    }
    {
        CFieldValues values;
        values.SetValue("KOD", COleVariant::I4(15));
        values.SetValue("NAME", COleVariant::Text(cp1251::Rus("Иванов Пётр")));
        values.SetValue("SUMMA", COleVariant::Null());
        // The whole part of an OLE date counts days and the fraction is the time of day, so
        // 45000.5 falls at noon.
        values.SetValue("DATA", COleVariant::Date(45000.5));
        values.SetValue("PRICE", COleVariant::Currency(12345000));
        values.SetValue("RATE", COleVariant::R8(2.5));
        ui::CImportErrorDlg error;
        error.m_values = values;
        error.m_nRecord = 41;
        // The message matches the values above, where SUMMA is the Null field.
        error.m_strError = cp1251::Rus("Значение поля SUMMA не удовлетворяет условию на значение.\nПоле не "
                                       "может содержать значение Null.");
        ok &= Save(error, folder, "import-error");

        // The line editor open over the selected value: the two windows put
        // together as the screen shows them.
        error.show();
        (void)QTest::qWaitForWindowExposed(&error);
        ui::CEditableListCtrl* list = error.FieldList();
        const QString path = QDir(folder).filePath(QStringLiteral("import-error-editing.png"));
        // Stays false if the editor never opens, so that case is reported as a failure.
        bool saved = false;
        QObject::connect(list, &ui::CEditableListCtrl::EditorOpening, [&](QDialog* editor) {
            // The signal comes before the editor is on the screen, so the picture waits 100 ms.
            // With the editor as context, the timer is dropped if the editor is destroyed first.
            // Its pointer is captured by value because the outer parameter is gone by then.
            QTimer::singleShot(100, editor, [&, editor] {
                QPixmap picture = error.grab();
                QPainter painter(&picture);
                // The difference of the two global origins is the editor's place inside the
                // dialog's picture: with the editor at 140,220 and the dialog at 100,100 it is
                // drawn at 40,120.
                painter.drawPixmap(editor->mapToGlobal(QPoint()) - error.mapToGlobal(QPoint()),
                                   editor->grab());
                // The painter has to let go of the pixmap before it is saved.
                painter.end();
                saved = picture.save(path);
                editor->reject();
            });
        });
        // Returns only after the timer has rejected the editor, so `saved` is settled on the next
        // line and the locals captured by reference are still alive.
        list->OnChar(13);
        Report(saved, path);
        ok &= saved;
        error.hide();
    }
    QTemporaryDir files;
    {
        ExchangeHeader header;
        header.table = "Clients";
        header.index = "PrimaryKey";
        header.indexFields = {"KOD", "FILIAL"};
        header.fields = {"KOD", "FILIAL", "NAME", "SUMMA", "DATA"};
        header.recordCount = 120;
        // Writes the header and nothing after it: the 120 records it states are not in the file.
        const auto write = [&header](const CString& path) {
            CFile file;
            if (!file.Open(path, CFile::modeCreate | CFile::modeWrite))
                return;
            CArchive ar(&file, CArchive::store);
            WriteExchangeHeader(ar, header);
            // The archive writes through the file, so it is closed first.
            ar.Close();
            file.Close();
        };
        const CString path = cp1251::FromUtf8(files.filePath(QStringLiteral("Clients.ddt")).toStdString());
        write(path);
        ui::CFileCheckDlg check;
        check.OpenFile(path);
        ok &= Save(check, folder, "file-check");

        // A path longer than the field: its middle goes, the name stays.
        const QString deep =
            files.filePath(QString::fromUtf8("выгрузки/филиал северо-западный/отдел продаж"));
        QDir().mkpath(deep);
        const CString longPath = cp1251::FromUtf8((deep + QString::fromUtf8("/Клиенты.ddt")).toStdString());
        write(longPath);
        ui::CFileCheckDlg longCheck;
        longCheck.OpenFile(longPath);
        ok &= Save(longCheck, folder, "file-check-long-path");
    }
    {
        const QString root = files.filePath(QStringLiteral("drive"));
        for (const char* path :
             {"Data/Export", "Data/Import", "Data/Archive/2023", "Documents", "Projects/Velmarin"})
            QDir(root).mkpath(QLatin1String(path));
        // Listing the drives by hand keeps this machine's mounts out of the picture. There is one
        // of each of four kinds, and the removable one has no label. Only the first has folders
        // made for it here.
        const std::vector<ui::CDriveEntry> drives{
            {root, ui::CDriveEntry::kFixed, QStringLiteral("drive")},
            {QStringLiteral("/media/user/USB"), ui::CDriveEntry::kRemovable, std::nullopt},
            {QStringLiteral("/mnt/cdrom"), ui::CDriveEntry::kCdRom, QStringLiteral("cdrom")},
            {QStringLiteral("/net/share"), ui::CDriveEntry::kRemote, QStringLiteral("share")}};
        ui::CFolderDlg chooser(cp1251::FromUtf8((root + QStringLiteral("/Data/Export")).toStdString()),
                               drives);
        ok &= Save(chooser, folder, "folder");
    }
    {
        // This machine's own drives, with no folder remembered yet.
        ui::CFolderDlg chooser(CString{});
        ok &= Save(chooser, folder, "folder-home");
    }
    return ok ? 0 : 1;
}
