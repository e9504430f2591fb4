#pragma once
// Picks a folder on one of the machine's drives: the drives in a list, the
// chosen drive's folders in a tree read one level at a time as it opens.
// Folders can be made under the selected one and removed when empty.
//
// On this system the "drives" are the mounted file systems a user works
// with: the root, the one holding the home folder, removable media and
// disks mounted under /media, /run/media and /mnt, and network shares.
#include "platform/Types.h"

#include <QDialog>
#include <QIcon>
#include <QString>

#include <optional>
#include <vector>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ui {

struct CDriveEntry {
    // The picture each kind is shown with, in the order of the pictures.
    enum Type { kRemovable = 0, kFixed = 1, kRemote = 2, kCdRom = 3, kRamDisk = 4 };
    QString root; // the mount point, "/" separated, no trailing separator
    Type type = kFixed;
    // Not read for removable media; nullopt when it cannot be read.
    std::optional<QString> label;

    // The root and, in brackets, the label, the removable mark, or for the
    // system's root without a label "Файловая система".
    QString Text() const;
};

// The drives listed in `mounts` (the format of /proc/self/mounts), the root
// first and the others by mount point. `home` keeps its file system listed
// whatever its kind; `byLabel` names the file systems that have a label.
std::vector<CDriveEntry> ReadDrives(const QString& mounts = QStringLiteral("/proc/self/mounts"),
                                    const QString& home = QString(),
                                    const QString& byLabel = QStringLiteral("/dev/disk/by-label"));

// The pictures of drive kinds, folders and the two folder buttons.
enum FolderImage {
    kImageClosedFolder = 5,
    kImageOpenFolder = 6,
    kImageNewFolder = 7,
    kImageRemoveFolder = 8
};
QIcon FolderDialogImage(int index);

class CFolderDlg : public QDialog {
    Q_OBJECT
public:
    // An initial path that is not absolute starts at the home folder.
    explicit CFolderDlg(const CString& initialPath, QWidget* parent = nullptr);
    CFolderDlg(const CString& initialPath, std::vector<CDriveEntry> drives, QWidget* parent = nullptr);

    int DoModal() { return exec(); }
    // The folder accepted, without a trailing separator (the root "/" aside);
    // empty unless the dialog ended with OK.
    CString GetChosenPath() const;
    QString ChosenPath() const { return m_chosenPath; }

    // The full path of a tree item: the drive's root and the folder names
    // under it, joined with "/".
    static QString FullPath(const QTreeWidgetItem* item);
    // Whether the item stands for subfolders not read yet.
    static bool IsPlaceholder(const QTreeWidgetItem* item);

    QTreeWidgetItem* SelectedFolder() const;
    QTreeWidget* FolderTree() const { return m_tree; }
    QListWidget* DriveList() const { return m_drives; }

public slots:
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void OnInitDialog();
    void FillDriveList();
    void SelectInitialDrive();
    void OnDriveChanged();
    void RebuildTree();
    void ReadFolders(QTreeWidgetItem* item, const QString& path);
    QTreeWidgetItem* InsertFolder(QTreeWidgetItem* parent, const QString& name);
    void RemovePlaceholder(QTreeWidgetItem* item);
    void SelectInitialFolder();
    QTreeWidgetItem* FindFolder(QTreeWidgetItem* under, int component, int count);
    void OnItemExpanded(QTreeWidgetItem* item);
    void OnItemCollapsed(QTreeWidgetItem* item);
    void OnShowHidden();
    void OnCreateFolder();
    void OnNewNameKillFocus();
    void OnRemoveFolder();
    void ShowError(const QString& text);

    QListWidget* m_drives = nullptr;
    QTreeWidget* m_tree = nullptr;
    QCheckBox* m_showHiddenBox = nullptr;
    QLineEdit* m_newNameEdit = nullptr;
    QPushButton* m_createButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    int m_showHidden = 0;
    QString m_newName;
    QString m_chosenPath;
    QString m_initialPath;
    // The initial path below its drive's root, "/" separated (Windows-1251,
    // as the token functions take it); looked for on whichever drive is
    // chosen.
    CString m_initialFolders;
    std::vector<CDriveEntry> m_driveEntries;
    int m_treeDrive = -1;
};

} // namespace ui
