// Renders each dialog of the program to a PNG file, for looking at the
// layouts without a desktop: RenderDialogs <folder>.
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

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <sqlite3.h>

#include <cstdio>
#include <functional>

namespace {

bool Save(QWidget& widget, const QString& folder, const char* name,
          const std::function<void()>& prepare = {}) {
    widget.show();
    widget.activateWindow();
    (void)QTest::qWaitForWindowActive(&widget);
    if (prepare)
        prepare();
    QCoreApplication::processEvents();
    const QString path = QDir(folder).filePath(QLatin1String(name) + QStringLiteral(".png"));
    const bool saved = widget.grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    widget.hide();
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    // Keep the user's own settings out of the pictures and untouched.
    QStandardPaths::setTestModeEnabled(true);

    bool ok = true;
    {
        ui::CMainDlg main;
        ok &= Save(main, folder, "main");
    }
    {
        ui::CMainDlg main;
        // The same with the focus on another button, held down.
        auto* exit = main.findChild<QPushButton*>(QStringLiteral("Exit"));
        ok &= Save(main, folder, "main-pushed", [exit] {
            exit->setFocus();
            exit->setDown(true);
        });
        exit->setDown(false);
    }
    {
        // With a database open: its tables, and the orders of the chosen one.
        QTemporaryDir store;
        const QString path = store.filePath(QStringLiteral("shop.db"));
        sqlite3* db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        sqlite3_exec(db,
                     "CREATE TABLE Orders (Id INTEGER PRIMARY KEY, Client VARCHAR(10), Sum CURRENCY);"
                     "CREATE INDEX ByClient ON Orders (Client);"
                     "CREATE UNIQUE INDEX ByClientAndId ON Orders (Client, Id);"
                     "CREATE TABLE Clients (Code VARCHAR(10) PRIMARY KEY, Name VARCHAR(40));"
                     "CREATE TABLE Goods (Code INTEGER PRIMARY KEY, Name VARCHAR(40));",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ui::FileDialogHook old = ui::SetFileDialogHook([path](const ui::FileDialogRequest&) { return path; });
        ui::CMainDlg main;
        for (QPushButton* button : main.findChildren<QPushButton*>())
            if (button->text() == QString::fromUtf8("&Источник"))
                button->click();
        ui::SetFileDialogHook(std::move(old));
        auto* tables = main.findChild<QListWidget*>(QStringLiteral("Tables"));
        const QList<QListWidgetItem*> orders = tables->findItems(QStringLiteral("Orders"), Qt::MatchExactly);
        if (!orders.isEmpty())
            tables->setCurrentItem(orders.first());
        ok &= Save(main, folder, "main-orders");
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
        const CStringArray tables = {"Clients",       "Goods", "Orders",
                                     "OrdersArchive", "Staff", cp1251::Rus("Товары")};
        ui::CItemsDlg items(&tables);
        items.SetItemsText(cp1251::Rus("Orders,Товары,Clients"));
        ok &= Save(items, folder, "items");
    }
    {
        CFieldValues values;
        values.SetValue("KOD", COleVariant::I4(15));
        values.SetValue("NAME", COleVariant::Text(cp1251::Rus("Иванов Пётр")));
        values.SetValue("SUMMA", COleVariant::Null());
        values.SetValue("DATA", COleVariant::Date(45000.5));
        values.SetValue("PRICE", COleVariant::Currency(12345000));
        values.SetValue("RATE", COleVariant::R8(2.5));
        ui::CImportErrorDlg error;
        error.m_values = values;
        error.m_nRecord = 41;
        error.m_strError = cp1251::Rus("Значение поля SUMMA не удовлетворяет условию на значение.\nПоле не "
                                       "может содержать значение Null.");
        ok &= Save(error, folder, "import-error");
    }
    QTemporaryDir files;
    {
        ExchangeHeader header;
        header.table = "Clients";
        header.index = "PrimaryKey";
        header.indexFields = {"KOD", "FILIAL"};
        header.fields = {"KOD", "FILIAL", "NAME", "SUMMA", "DATA"};
        header.recordCount = 120;
        const CString path = cp1251::FromUtf8(files.filePath(QStringLiteral("Clients.ddt")).toStdString());
        CFile file;
        if (file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
            CArchive ar(&file, CArchive::store);
            WriteExchangeHeader(ar, header);
            ar.Close();
            file.Close();
        }
        ui::CFileCheckDlg check;
        check.m_filePath = path;
        check.ReadHeader(path);
        check.UpdateData();
        ok &= Save(check, folder, "file-check");
    }
    {
        const QString root = files.filePath(QStringLiteral("drive"));
        for (const char* path :
             {"Data/Export", "Data/Import", "Data/Archive/2023", "Documents", "Projects/Velmarin"})
            QDir(root).mkpath(QLatin1String(path));
        const std::vector<ui::CDriveEntry> drives{
            {root, ui::CDriveEntry::kFixed, QStringLiteral("drive")},
            {QStringLiteral("/media/user/USB"), ui::CDriveEntry::kRemovable, std::nullopt},
            {QStringLiteral("/mnt/cdrom"), ui::CDriveEntry::kCdRom, QStringLiteral("cdrom")},
            {QStringLiteral("/net/share"), ui::CDriveEntry::kRemote, QStringLiteral("share")}};
        ui::CFolderDlg chooser(cp1251::FromUtf8((root + QStringLiteral("/Data/Export")).toStdString()),
                               drives);
        ok &= Save(chooser, folder, "folder");
    }
    return ok ? 0 : 1;
}
