// The folder chooser over temporary folder trees standing in for drives.
#include "ui/dialogs/FolderDlg.h"
#include "platform/Cp1251.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

using ui::CDriveEntry;
using ui::CFolderDlg;

namespace {

QString Tr(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The dialog takes its initial folder as a CString in code page 1251, while the tests build their
// paths as QString.
CString Cp(const QString& text) {
    return cp1251::FromUtf8(text.toStdString());
}

// mkpath creates the missing parents too, so "Data/Other/Deep" alone gives three levels, and a
// folder that already exists is no error.
void MakeFolders(const QString& root, const QStringList& folders) {
    for (const QString& folder : folders)
        QDir(root).mkpath(folder);
}

void WriteFile(const QString& path) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("x");
}

// The texts of an item's children, in tree order.
QStringList Children(const QTreeWidgetItem* item) {
    // A null item gives an empty list, so a failed lookup shows up as a differing comparison and
    // not as a crash.
    QStringList texts;
    for (int i = 0; item && i < item->childCount(); ++i)
        texts << item->child(i)->text(0);
    return texts;
}

// Looks among the direct children only and compares the letter case as well. The result is null if
// there is no such child or no item.
QTreeWidgetItem* Child(QTreeWidgetItem* item, const QString& text) {
    for (int i = 0; item && i < item->childCount(); ++i) {
        if (item->child(i)->text(0) == text)
            return item->child(i);
    }
    return nullptr;
}

// A missing control ends the run with its name, so the callers use the pointer without a check.
template <class W> W* Control(QWidget& dialog, const char* name) {
    W* child = dialog.findChild<W*>(QLatin1String(name));
    if (!child)
        qFatal("no control %s", name);
    return child;
}

// Answers every message box that opens, noting what it said.
class BoxWatcher {
public:
    struct Box {
        QString text, caption;
        QMessageBox::Icon icon;
    };
    // A modal message box runs its own event loop and keeps the test from going on. The timer
    // still fires inside that loop, which is how the box gets answered while the call that opened
    // it is waiting.
    BoxWatcher() {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // The active modal widget may be something else or nothing at all; the cast then gives
            // null and this tick does nothing.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // The box is noted before the click, because the click closes it and it may not
                // exist afterwards.
                m_boxes.push_back({box->text(), box->windowTitle(), box->icon()});
                box->button(QMessageBox::Ok)->click();
            }
        });
        m_timer.start();
    }
    // Hands over the boxes noted so far and empties the list, so each call covers just what
    // happened since the one before.
    std::vector<Box> Take() { return std::exchange(m_boxes, {}); }

private:
    QTimer m_timer;
    std::vector<Box> m_boxes;
};

} // namespace

class FolderDlgTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    // The folder that stands in for the whole machine: its subfolders "one" and "two" play the
    // drives.
    QString m_root;

    // One drive holding the folders of the examples, a second one holding
    // the same path, and the root of the system.
    std::vector<CDriveEntry> Drives() const {
        // The first drive has a label, which is shown as it is. The second has none, so its text
        // falls back to the kind of drive.
        return {{m_root + "/one", CDriveEntry::kFixed, QStringLiteral("ONE")},
                {m_root + "/two", CDriveEntry::kRemovable, std::nullopt}};
    }
    QString One() const { return m_root + "/one"; }
    QString Two() const { return m_root + "/two"; }

    // Creates a folder the way a user does: the button, the name, Enter.
    void Create(CFolderDlg& dialog, const QString& name) {
        // Active again after a message box, as on a desktop.
        dialog.activateWindow();
        // Key presses and the focus need an active window, so nothing is clicked before that.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTest::mouseClick(Control<QPushButton>(dialog, "Create"), Qt::LeftButton);
        auto* edit = Control<QLineEdit>(dialog, "NewName");
        QVERIFY(edit->isVisible());
        // The field must not offer the name typed the time before.
        QVERIFY(edit->text().isEmpty());
        // Inserts the text in one go, which also works for Cyrillic letters without simulating a
        // keyboard layout.
        edit->insert(name);
        QTest::keyClick(edit, Qt::Key_Return);
        // The name field disappears once the name has been dealt with, whether or not the folder
        // could be created. The wait also covers a message box that the watcher has to close
        // first.
        QTRY_VERIFY2(!edit->isVisible(), qPrintable(name));
        QCoreApplication::processEvents();
        // Enter was meant for the name field. It must not reach the dialog as OK and close it.
        QVERIFY(dialog.isVisible());
    }

    void Open(CFolderDlg& dialog) {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
    }

private slots:
    // Every test gets a new tree, since several of them create and remove folders. Replacing the
    // pointer deletes the tree of the test before.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_root = m_dir->path();
        // Mixed letter case for the sort order, a name with a leading dot for the hidden folders,
        // a folder without subfolders, and one nested deeper than the dialog reads at the start.
        MakeFolders(One(), {"Data/Export", "Data/Other/Deep", "Empty", ".hidden/inner", "alpha"});
        WriteFile(One() + "/file.txt");
        MakeFolders(Two(), {"Data/Export"});
    }

    void drivesFromTheMountTable() {
        // A labelled device: the label's link points at it.
        const QString device = m_root + "/sdc1";
        // An ordinary file plays the device node; for the lookup it only has to be something the
        // label's link can point at.
        WriteFile(device);
        QDir().mkpath(m_root + "/by-label");
        // Names in a by-label folder have special characters written as hex escapes: the link is
        // literally called My\x20Disk, and the drive is expected to show "My Disk".
        QFile::link(device, m_root + "/by-label/My\\x20Disk");
        const QString mounts = m_root + "/mounts";
        QFile table(mounts);
        QVERIFY(table.open(QIODevice::WriteOnly));
        // Each line holds device, mount point, file system type and options, with a space in a
        // path written as \040. Six of these mounts are expected; the kernel's own file systems,
        // the memory file systems, the overlay below /mnt and the second mount of sda1 are not.
        table.write("/dev/sda1 / ext4 rw 0 0\n"
                    "proc /proc proc rw 0 0\n"
                    "sysfs /sys sysfs rw 0 0\n"
                    "tmpfs /run tmpfs rw 0 0\n"
                    "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
                    "/dev/sda2 /home ext4 rw 0 0\n"
                    "/dev/sda1 /var/lib/docker ext4 rw 0 0\n"
                    "/dev/sdb1 /media/user/USB\\040STICK vfat rw 0 0\n"
                    "/dev/sr0 /mnt/cdrom iso9660 ro 0 0\n"
                    "tmpfs /mnt/ram tmpfs rw 0 0\n"
                    "overlay /mnt/layer overlay rw 0 0\n"
                    "server:/share /net/share nfs4 rw 0 0\n" +
                    device.toUtf8() + " /mnt/data ext4 rw 0 0\n");
        table.close();
        QStringList texts;
        QList<int> types;
        // The table, the home folder and the label folder are passed in, so the result does not
        // depend on the machine running the test.
        for (const CDriveEntry& drive : ui::ReadDrives(mounts, "/home/user", m_root + "/by-label")) {
            texts << drive.Text();
            types << drive.type;
        }
        // The root without a label is named for what it is, not "/ []".
        QCOMPARE(texts, (QStringList{Tr("/ [Файловая система]"), "/home [home]",
                                     Tr("/media/user/USB STICK [Сменный диск]"), "/mnt/cdrom [cdrom]",
                                     "/mnt/data [My Disk]", "/net/share [share]"}));
        // The kinds stand in the order of the texts above. That order goes by path and not by
        // table line: /net/share comes before /mnt/data in the table and after it here.
        QCOMPARE(types, (QList<int>{CDriveEntry::kFixed, CDriveEntry::kFixed, CDriveEntry::kRemovable,
                                    CDriveEntry::kCdRom, CDriveEntry::kFixed, CDriveEntry::kRemote}));

        // A home folder on a memory file system is still listed; the overlay
        // a container runs on is the root.
        QVERIFY(table.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Of these three mounts two are expected: the overlay at the root and the home folder.
        // /tmp has the same file system type as the home folder and is still left out.
        table.write("overlay / overlay rw 0 0\ntmpfs /home/user tmpfs rw 0 0\ntmpfs /tmp tmpfs rw 0 0\n");
        table.close();
        const std::vector<CDriveEntry> container =
            ui::ReadDrives(mounts, "/home/user/", m_root + "/by-label");
        QCOMPARE(container.size(), size_t(2));
        // The home folder was passed with a trailing slash, yet it matches the mount point written
        // without one.
        QCOMPARE(container[1].Text(), QStringLiteral("/home/user [user]"));
        QCOMPARE(container[1].type, CDriveEntry::kRamDisk);
        // A table that cannot be read gives no drives and no failure.
        QVERIFY(ui::ReadDrives(m_root + "/no-such-table").empty());

        // The system's own table, which reports no size, lists the root first.
        if (!QFile::exists("/proc/self/mounts"))
            QSKIP("no /proc/self/mounts here");
        const std::vector<CDriveEntry> system = ui::ReadDrives();
        QVERIFY(!system.empty());
        QCOMPARE(system.front().root, QStringLiteral("/"));
    }

    void startsAtTheInitialFolderReadingOnlyWhatItNeeds() {
        // The path is written in lower case while the folders are Data and Export: the search for
        // the initial folder ignores letter case. The dialog is not shown in this test; its lists
        // are filled by the constructor.
        CFolderDlg dialog(Cp(One() + "/data/export"), Drives());
        QCOMPARE(dialog.DriveList()->currentRow(), 0);
        QCOMPARE(dialog.DriveList()->item(0)->text(), One() + " [ONE]");
        QCOMPARE(dialog.DriveList()->item(1)->text(), Two() + Tr(" [Сменный диск]"));
        QTreeWidgetItem* root = dialog.FolderTree()->topLevelItem(0);
        QVERIFY(root);
        QCOMPARE(root->text(0), One());
        QVERIFY(root->isExpanded());
        // No file and no hidden folder; the names in order.
        QCOMPARE(Children(root), (QStringList{"alpha", "Data", "Empty"}));
        QTreeWidgetItem* data = Child(root, "Data");
        QVERIFY(data->isExpanded());
        QCOMPARE(Children(data), (QStringList{"Export", "Other"}));
        QCOMPARE(dialog.SelectedFolder(), Child(data, "Export"));

        // Deeper levels wait for their folder to open.
        QTreeWidgetItem* other = Child(data, "Other");
        // An unread folder has one placeholder child, so that the tree offers to open it. It says
        // nothing about real subfolders: Empty below has one as well.
        QCOMPARE(other->childCount(), 1);
        QVERIFY(CFolderDlg::IsPlaceholder(other->child(0)));
        QTreeWidgetItem* empty = Child(root, "Empty");
        QVERIFY(CFolderDlg::IsPlaceholder(empty->child(0)));
        // Made after the dialog was built and before the folder is opened. Later can thus appear
        // only if the disk is read at the moment of opening.
        MakeFolders(One(), {"Empty/Later", "Other/Deep/Deeper"});
        empty->setExpanded(true);
        QCOMPARE(Children(empty), QStringList{"Later"});
        other->setExpanded(true);
        QCOMPARE(Children(other), QStringList{"Deep"});
        // Opening a folder reads one level and gives the new items placeholders of their own.
        QVERIFY(CFolderDlg::IsPlaceholder(Child(other, "Deep")->child(0)));
        other->setExpanded(false);
        // Collapsed and opened again, a read folder is not read twice.
        MakeFolders(One(), {"Data/Other/Second"});
        other->setExpanded(true);
        // Second exists on the disk by now but is not listed, as the children read the first time
        // are kept.
        QCOMPARE(Children(other), QStringList{"Deep"});

        QTest::mouseClick(Control<QPushButton>(dialog, "OK"), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The path is put together from the names in the tree, so it carries the letter case of
        // the disk and not that of the initial path.
        QCOMPARE(dialog.ChosenPath(), One() + "/Data/Export");
        QCOMPARE(dialog.GetChosenPath(), Cp(One() + "/Data/Export"));
    }

    void aMissingLastFolderSelectsNothingUnlessItsParentIsALeaf() {
        // For a missing last folder the parent decides: Data has subfolders, so nothing is
        // selected, while Empty has none and is selected itself. A trailing separator, as in
        // "/Data/", also selects nothing.
        const struct {
            const char* path;
            const char* selected; // nullptr: nothing
        } cases[] = {
            {"/Data/Missing", nullptr},   {"/Empty/Missing", "Empty"}, {"/Data/", nullptr}, {"", nullptr},
            {"/{Data}/Export", "Export"}, {"/DATA/OTHER", "Other"},
        };
        for (const auto& c : cases) {
            CFolderDlg dialog(Cp(One() + QLatin1String(c.path)), Drives());
            QTreeWidgetItem* current = dialog.SelectedFolder();
            if (c.selected) {
                QVERIFY2(current, c.path);
                QCOMPARE(current->text(0), QLatin1String(c.selected));
            } else {
                QVERIFY2(!current, c.path);
            }
        }
        // Data's folders were read to look for the missing one, but Data
        // stays closed.
        CFolderDlg dialog(Cp(One() + "/Data/Missing"), Drives());
        QTreeWidgetItem* data = Child(dialog.FolderTree()->topLevelItem(0), "Data");
        QCOMPARE(Children(data), (QStringList{"Export", "Other"}));
        QVERIFY(!data->isExpanded());

        // Braces group a name's parts and are dropped: a folder whose name
        // holds them is never reached.
        QDir(One()).mkpath("Data/{b}/inner");
        // With the braces dropped the search is for "b", which does not exist; the folder on the
        // disk is called "{b}".
        CFolderDlg braced(Cp(One() + "/Data/{b}/inner"), Drives());
        QVERIFY(!braced.SelectedFolder());
    }

    void okNeedsASelectionAndReturnsNoTrailingSeparator() {
        // A path on no listed drive: no drive, no tree, OK does nothing.
        CFolderDlg nowhere(Cp(m_root + "/elsewhere"), Drives());
        Open(nowhere);
        QCOMPARE(nowhere.DriveList()->currentRow(), -1);
        QCOMPARE(nowhere.FolderTree()->topLevelItemCount(), 0);
        QTest::mouseClick(Control<QPushButton>(nowhere, "OK"), Qt::LeftButton);
        QVERIFY(nowhere.isVisible());
        QCOMPARE(nowhere.GetChosenPath(), CString());

        // The drive's root itself.
        CFolderDlg dialog(Cp(One()), Drives());
        Open(dialog);
        // Given only the drive, the dialog builds its tree but selects no item, so OK has nothing
        // to return and leaves the window open.
        QVERIFY(!dialog.SelectedFolder());
        QTest::mouseClick(Control<QPushButton>(dialog, "OK"), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        dialog.FolderTree()->setCurrentItem(dialog.FolderTree()->topLevelItem(0));
        QTest::mouseClick(Control<QPushButton>(dialog, "OK"), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.ChosenPath(), One());

        // The system's root is the one path that ends in its separator; a
        // path that is not absolute (nothing remembered yet) starts at the
        // home folder.
        const std::vector<CDriveEntry> system{{"/", CDriveEntry::kFixed, QString()}};
        // None of the three is an absolute path here: nothing at all, a path with a drive letter,
        // and a relative one.
        for (const char* initial : {"", "c:\\", "relative/path"}) {
            CFolderDlg top(initial, system);
            QCOMPARE(top.DriveList()->item(0)->text(), Tr("/ [Файловая система]"));
            QTreeWidgetItem* root = top.FolderTree()->topLevelItem(0);
            QVERIFY(root && root->isExpanded());
            if (QDir::homePath() == QLatin1String("/"))
                QVERIFY(!top.SelectedFolder());
            else
                QCOMPARE(CFolderDlg::FullPath(top.SelectedFolder()), QDir::homePath());
            top.FolderTree()->setCurrentItem(root);
            // Calls accept directly, as the click on the button is covered above.
            top.accept();
            QCOMPARE(top.ChosenPath(), QStringLiteral("/"));
            QTreeWidgetItem* first = root->child(0);
            QVERIFY(first);
            // The root already ends in its separator, so joining must not add a second one: the
            // path is "/name" and not "//name".
            QCOMPARE(CFolderDlg::FullPath(first), "/" + first->text(0));
        }

        // Cancel leaves the chosen path empty; a double click is OK.
        CFolderDlg cancelled(Cp(One() + "/Data/Export"), Drives());
        Open(cancelled);
        QTest::mouseClick(Control<QPushButton>(cancelled, "Exit"), Qt::LeftButton);
        QCOMPARE(cancelled.result(), int(QDialog::Rejected));
        QCOMPARE(cancelled.ChosenPath(), QString());
        CFolderDlg twice(Cp(One() + "/Data/Export"), Drives());
        // The position of the item is only meaningful once the tree has been laid out, so the
        // dialog is shown before the rectangle is taken.
        Open(twice);
        QTreeWidget* tree = twice.FolderTree();
        const QRect cell = tree->visualItemRect(twice.SelectedFolder());
        // The view takes a double click after the press that starts it.
        QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(twice.result(), int(QDialog::Accepted));
        QCOMPARE(twice.ChosenPath(), One() + "/Data/Export");
    }

    void hiddenFoldersAndAnotherDriveRebuildTheTree() {
        CFolderDlg dialog(Cp(One() + "/Data/Export"), Drives());
        Open(dialog);
        QTreeWidget* tree = dialog.FolderTree();
        // Another folder is selected first, so that the rebuilt tree shows which one it returns
        // to.
        tree->setCurrentItem(Child(tree->topLevelItem(0), "alpha"));
        QCheckBox* hidden = Control<QCheckBox>(dialog, "ShowHidden");
        QVERIFY(!hidden->isChecked());
        // The click goes near the left edge, where the check mark is. The widget may be wider than
        // its mark and text, and a click on its centre could then miss them.
        QTest::mouseClick(hidden, Qt::LeftButton, {}, QPoint(6, hidden->height() / 2));
        QCOMPARE(Children(tree->topLevelItem(0)), (QStringList{".hidden", "alpha", "Data", "Empty"}));
        // Back at the initial folder, not at the one picked meanwhile.
        QCOMPARE(CFolderDlg::FullPath(dialog.SelectedFolder()), One() + "/Data/Export");
        QTest::mouseClick(hidden, Qt::LeftButton, {}, QPoint(6, hidden->height() / 2));
        QCOMPARE(Children(tree->topLevelItem(0)), (QStringList{"alpha", "Data", "Empty"}));

        // The same folders are looked for on the other drive.
        dialog.DriveList()->setCurrentRow(1);
        QCOMPARE(tree->topLevelItemCount(), 1);
        QCOMPARE(tree->topLevelItem(0)->text(0), Two());
        QCOMPARE(CFolderDlg::FullPath(dialog.SelectedFolder()), Two() + "/Data/Export");
    }

    void createsFolders() {
        // Must exist before a folder operation fails, since an unanswered message box would block
        // the test for good.
        BoxWatcher boxes;
        CFolderDlg dialog(Cp(One() + "/Data"), Drives());
        Open(dialog);
        QTreeWidget* tree = dialog.FolderTree();
        QTreeWidgetItem* data = dialog.SelectedFolder();
        QCOMPARE(data->text(0), QStringLiteral("Data"));

        Create(dialog, Tr("Новая"));
        QVERIFY(QDir(One() + Tr("/Data/Новая")).exists());
        // The new folder takes its place in the sorted list; the Cyrillic name comes after the
        // Latin ones.
        QCOMPARE(Children(data), (QStringList{"Export", "Other", Tr("Новая")}));
        QCOMPARE(dialog.SelectedFolder()->text(0), Tr("Новая"));
        // The new item gets a placeholder like one read from the disk, so it can be opened later.
        QVERIFY(CFolderDlg::IsPlaceholder(dialog.SelectedFolder()->child(0)));
        QVERIFY(boxes.Take().empty());

        // Under a folder never opened: its other folders stay reachable.
        QTreeWidgetItem* other = Child(data, "Other");
        // Other still has just its placeholder at this point. Adding Fresh without reading the
        // folder would hide Deep, because a folder counted as read is not read again.
        tree->setCurrentItem(other);
        Create(dialog, "Fresh");
        QCOMPARE(Children(other), (QStringList{"Deep", "Fresh"}));
        QCOMPARE(dialog.SelectedFolder(), Child(other, "Fresh"));

        // An empty name makes nothing.
        tree->setCurrentItem(data);
        // Entering nothing closes the name field without a folder and without a message.
        Create(dialog, QString());
        QCOMPARE(Children(data), (QStringList{"Export", "Other", Tr("Новая")}));
        QVERIFY(boxes.Take().empty());

        // Failures leave the tree as it was; they hold for every user.
        QTreeWidgetItem* empty = Child(tree->topLevelItem(0), "Empty");
        QTreeWidgetItem* alpha = Child(tree->topLevelItem(0), "alpha");
        // The folder is replaced by a file of the same name while its item stays in the tree.
        // Creating something below it then fails with ENOTDIR, for a superuser as well.
        QDir(One()).rmdir("alpha");
        WriteFile(One() + "/alpha");
        // Three causes with messages of their own: the name is taken, a parent in the name is
        // missing, and another system error that is shown by its number. In "no/such" the folder
        // "no" does not exist and is not created along the way.
        const struct {
            QTreeWidgetItem* under;
            QString name;
            QString message;
        } failures[] = {
            {data, "Export", Tr("Каталог с таким именем уже есть!!!")},
            {data, "no/such", Tr("Ошибка пути")},
            {alpha, "inside", Tr("Ошибка создания: %1").arg(ENOTDIR)},
        };
        for (const auto& f : failures) {
            tree->setCurrentItem(f.under);
            // Taken before the attempt, so that the comparison afterwards shows that the failed
            // creation changed nothing in the tree.
            const QStringList before = Children(f.under);
            Create(dialog, f.name);
            const std::vector<BoxWatcher::Box> shown = boxes.Take();
            QCOMPARE(shown.size(), size_t(1));
            QCOMPARE(shown[0].text, f.message);
            QCOMPARE(shown[0].caption, Tr("Ошибка"));
            QCOMPARE(shown[0].icon, QMessageBox::Critical);
            QCOMPARE(Children(f.under), before);
            QCOMPARE(dialog.SelectedFolder(), f.under);
        }
        // A folder that has gone from the disk meanwhile.
        QDir(One()).rmdir("Empty");
        // The item still exists although its folder is gone, so the dialog learns of this only
        // when it tries to create the child.
        tree->setCurrentItem(empty);
        Create(dialog, "Child");
        const std::vector<BoxWatcher::Box> shown = boxes.Take();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].text, Tr("Ошибка пути"));
        // The missing parent must not have been made again on the way to the child.
        QVERIFY(!QDir(One() + "/Empty").exists());
    }

    void removesOnlyEmptyFolders() {
        BoxWatcher boxes;
        CFolderDlg dialog(Cp(One() + "/Data/Export"), Drives());
        Open(dialog);
        QTreeWidget* tree = dialog.FolderTree();
        QTreeWidgetItem* root = tree->topLevelItem(0);
        QTreeWidgetItem* data = Child(root, "Data");
        QPushButton* remove = Control<QPushButton>(dialog, "Remove");

        QTest::mouseClick(remove, Qt::LeftButton);
        QVERIFY(!QDir(One() + "/Data/Export").exists());
        QCOMPARE(Children(data), QStringList{"Other"});
        // After a removal the selection moves to the parent, so that the dialog still has a folder
        // to return.
        QCOMPARE(dialog.SelectedFolder(), data);
        QVERIFY(boxes.Take().empty());

        // Prepares two of the failures: alpha becomes a file, so removing it as a folder gives
        // ENOTDIR, and Empty disappears from the disk. Data needs nothing, as Other is still in
        // it.
        QDir(One()).rmdir("alpha");
        WriteFile(One() + "/alpha");
        QDir(One()).rmdir("Empty");
        const struct {
            const char* folder;
            QString message;
        } failures[] = {
            {"Data", Tr("Каталог не пустой!!!")},
            {"Empty", Tr("Ошибка пути")},
            {"alpha", Tr("Ошибка удаления: %1").arg(ENOTDIR)},
        };
        for (const auto& f : failures) {
            QTreeWidgetItem* item = Child(root, QLatin1String(f.folder));
            tree->setCurrentItem(item);
            QTest::mouseClick(remove, Qt::LeftButton);
            const std::vector<BoxWatcher::Box> shown = boxes.Take();
            QCOMPARE(shown.size(), size_t(1));
            QCOMPARE(shown[0].text, f.message);
            QCOMPARE(shown[0].caption, Tr("Ошибка"));
            // A failed removal leaves the items alone, even that of Empty, whose folder no longer
            // exists.
            QCOMPARE(Children(root), (QStringList{"alpha", "Data", "Empty"}));
            QCOMPARE(dialog.SelectedFolder(), item);
        }
        // The refusal came before anything was deleted: the contents of Data are still there down
        // to the deepest folder.
        QVERIFY(QDir(One() + "/Data/Other/Deep").exists());
    }
};

QTEST_MAIN(FolderDlgTest)
#include "FolderDlgTest.moc"
