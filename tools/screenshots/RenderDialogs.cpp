// Renders each dialog of the program to a PNG file, for looking at the
// layouts without a desktop: RenderDialogs <folder>.
#include "platform/Cp1251.h"
#include "ui/controls/EditableListCtrl.h"
#include "ui/dialogs/AboutDlg.h"
#include "ui/dialogs/InplaceEditDlg.h"
#include "ui/dialogs/ItemsDlg.h"
#include "ui/dialogs/ProgressDlg.h"
#include "ui/main/MainDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <functional>

namespace {

// Shows the widget, waits for it to become active, runs prepare and saves a picture. The order
// matters: prepare may move the focus, which shows only in an active window. Returns whether the
// file was written.
bool Save(QWidget& widget, const QString& folder, const char* name,
          const std::function<void()>& prepare = {}) {
    widget.show();
    widget.activateWindow();
    (void)QTest::qWaitForWindowActive(&widget);
    if (prepare)
        prepare();
    // Handles the repaints that prepare has caused before the picture is taken.
    QCoreApplication::processEvents();
    const QString path = QDir(folder).filePath(QLatin1String(name) + QStringLiteral(".png"));
    const bool saved = widget.grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(path));
    widget.hide();
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin while it is being
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt removes the options it knows from argc and argv, so the check below counts only what is
    // left.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    // Keep the user's own settings out of the pictures and untouched.
    QStandardPaths::setTestModeEnabled(true);

    // Combined with &=, which does not short-circuit: after a failure the remaining dialogs are
    // still rendered, and the exit code is 1.
    bool ok = true;
    {
        ui::CMainDlg main;
        ok &= Save(main, folder, "main");
    }
    {
        ui::CMainDlg main;
        // The same with the focus on another button, held down.
        auto* exit = main.findChild<QPushButton*>(QStringLiteral("Exit"));
        // The state is set inside prepare because focus given before the window is shown and
        // active could be changed by the activation itself.
        ok &= Save(main, folder, "main-pushed", [exit] {
            exit->setFocus();
            exit->setDown(true);
        });
        exit->setDown(false);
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
        // Text and rectangle are filled in before the dialog is shown, in the way
        // CEditableListCtrl does for a real cell.
        editor.m_rect = QRect(100, 100, 160, 18);
        ok &= Save(editor, folder, "inplace-edit");
    }
    {
        const CStringArray tables = {"Clients",       "Goods", "Orders",
                                     "OrdersArchive", "Staff", cp1251::Rus("Товары")};
        // The dialog receives the address of the list, so tables is declared first and outlives
        // it.
        ui::CItemsDlg items(&tables);
        items.SetItemsText(cp1251::Rus("Orders,Товары,Clients"));
        ok &= Save(items, folder, "items");
    }
    return ok ? 0 : 1;
}
