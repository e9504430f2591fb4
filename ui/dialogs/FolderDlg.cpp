/*
 * Lets the user pick a folder from a list of drives and a tree of folders, and create or remove
 * folders there. ReadDrives turns a mount table into the drive entries. Choosing a drive runs
 * OnDriveChanged, which rebuilds the tree from the drive's root and then looks for the initial
 * folder in it. Each folder below the root starts with a placeholder child and is read from disk
 * when it is opened or searched, so only the visited part of a disk is read. The tree's selection
 * is the shared state: creating, removing and accepting work on the folder SelectedFolder returns.
 */
#include "FolderDlg.h"

#include "engine/TextUtilities.h"
#include "ui/controls/DialogPaint.h"
#include "ui/controls/ScreenFit.h"
#include "ui/controls/Text.h"
#include "ui/controls/WholeFrame.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace ui {
namespace {

QString Tr(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Set on the dummy child that stands for contents not read yet.
constexpr int kPlaceholderRole = Qt::UserRole + 1;
// Holds the list item's index in m_driveEntries.
constexpr int kDriveRole = Qt::UserRole + 2;

// File systems of the kernel and of containers, which hold no user's files.
const std::set<QString>& VirtualFileSystems() {
    // Consulted only for mounts under the media folders; a tmpfs at the root still becomes a
    // drive.
    static const std::set<QString> kinds{"proc",        "sysfs",
                                         "devpts",      "devtmpfs",
                                         "cgroup",      "cgroup2",
                                         "mqueue",      "securityfs",
                                         "debugfs",     "tracefs",
                                         "pstore",      "bpf",
                                         "hugetlbfs",   "configfs",
                                         "fusectl",     "autofs",
                                         "binfmt_misc", "efivarfs",
                                         "rpc_pipefs",  "nsfs",
                                         "ramfs",       "tmpfs",
                                         "overlay",     "squashfs",
                                         "selinuxfs",   "fuse.gvfsd-fuse",
                                         "fuse.portal", "nfsd",
                                         "fuse.lxcfs",  "shm"};
    return kinds;
}

// Kinds listed here count as drives wherever they are mounted, and are typed remote before any
// other test.
bool IsRemote(const QString& kind) {
    static const std::set<QString> kinds{"nfs",   "nfs4",        "cifs",       "smb3", "smbfs",
                                         "9p",    "fuse.sshfs",  "sshfs",      "afs",  "ncpfs",
                                         "davfs", "fuse.davfs2", "fuse.rclone"};
    return kinds.count(kind) != 0;
}

// Mount tables write blanks, tabs, line feeds and backslashes as \ooo.
QString DecodeMountField(const QByteArray& field) {
    QByteArray bytes;
    for (int i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            // Three octal digits can reach 777, 511 in decimal, which is no byte; such text is
            // kept as written. "\040" gives 32, a blank.
            if (ok && code < 256) {
                bytes.append(static_cast<char>(code));
                i += 3;
                continue;
            }
        }
        bytes.append(field[i]);
    }
    return QFile::decodeName(bytes);
}

// udev writes the label's unsafe characters as \xHH.
QString DecodeLabel(const QString& name) {
    QByteArray bytes = QFile::encodeName(name);
    QByteArray decoded;
    for (int i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\\' && i + 3 < bytes.size() && bytes[i + 1] == 'x') {
            bool ok = false;
            const int code = bytes.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                decoded.append(static_cast<char>(code));
                i += 3;
                continue;
            }
        }
        decoded.append(bytes[i]);
    }
    // Converted only when complete, because one letter may be spread over several escapes.
    return QString::fromUtf8(decoded);
}

bool IsUnder(const QString& path, const QString& folder) {
    // Other folders need the slash after them, so that "/mnt2" is not under "/mnt"; for the root
    // that would ask for "//".
    if (folder == QLatin1String("/"))
        return path.startsWith(u'/');
    return path == folder || path.startsWith(folder + u'/');
}

bool IsRemovableDevice(const QString& source) {
    if (!source.startsWith(QLatin1String("/dev/")))
        return false;
    // Follows links such as those under /dev/disk to the device node, whose name /sys/class/block
    // uses.
    const QString device = QFileInfo(source).canonicalFilePath();
    if (device.isEmpty())
        return false;
    // A partition's flag is on its disk, one folder up.
    QString block =
        QFileInfo(QStringLiteral("/sys/class/block/") + QFileInfo(device).fileName()).canonicalFilePath();
    // For /dev/sdb1 the first pass looks in the partition's folder and finds no flag, the second
    // in sdb's, which has it. A whole disk is answered in the first pass.
    for (int up = 0; up < 2 && !block.isEmpty(); ++up) {
        QFile flag(block + QStringLiteral("/removable"));
        if (flag.open(QIODevice::ReadOnly))
            return flag.readAll().trimmed() == "1";
        block = QFileInfo(block).path();
    }
    return false;
}

std::optional<QString> LabelOf(const QString& source, const QString& root, const QString& byLabel) {
    const QString device = QFileInfo(source).canonicalFilePath();
    // Sources that name no existing file, as network shares do, have no device to compare.
    if (!device.isEmpty()) {
        const QDir labels(byLabel);
        // Each link is named by a label and leads to a device node, which QDir lists only with the
        // System filter.
        for (const QFileInfo& link :
             labels.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            if (link.canonicalFilePath() == device)
                return DecodeLabel(link.fileName());
        }
    }
    // Without a label of its own, a file system is known by where it stands.
    return root == QLatin1String("/") ? QString() : QFileInfo(root).fileName();
}

QString JoinPath(const QString& folder, const QString& name) {
    // The root already ends in a slash: "/" and "home" give "/home", not "//home".
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

QPixmap StylePixmap(QStyle::StandardPixmap which) {
    return QApplication::style()->standardIcon(which).pixmap(16, 16);
}

// A folder with a mark drawn over its lower right corner.
QIcon MarkedFolder(bool cross) {
    QPixmap pixmap = StylePixmap(QStyle::SP_DirClosedIcon);
    // A style may have no such icon, and a painter cannot draw on a null pixmap.
    if (pixmap.isNull()) {
        pixmap = QPixmap(16, 16);
        pixmap.fill(Qt::transparent);
    }
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (cross) {
        painter.setPen(QPen(QColor(220, 0, 0), 2.2));
        painter.drawLine(QPointF(8.5, 7.5), QPointF(14.5, 13.5));
        painter.drawLine(QPointF(14.5, 7.5), QPointF(8.5, 13.5));
    } else {
        QPolygonF star;
        // Ten corners, 36 degrees apart, alternate between the outer radius 4.5 and the inner 1.8.
        // The first is the top point, at (11.5, 6).
        for (int i = 0; i < 10; ++i) {
            const double radius = i % 2 ? 1.8 : 4.5;
            const double angle = -M_PI / 2 + i * M_PI / 5;
            star << QPointF(11.5 + radius * std::cos(angle), 10.5 + radius * std::sin(angle));
        }
        painter.setPen(QPen(QColor(150, 90, 0), 0.8));
        painter.setBrush(QColor(255, 210, 0));
        painter.drawPolygon(star);
    }
    return QIcon(pixmap);
}

} // namespace

QString CDriveEntry::Text() const {
    // Comes first because ReadDrives leaves a removable drive's label unset.
    if (type == kRemovable)
        return root + Tr(" [Сменный диск]");
    // A drive at "/mnt/data" labelled "Work" reads "/mnt/data [Work]".
    if (label && !label->isEmpty())
        return root + QStringLiteral(" [%1]").arg(*label);
    // The root of the system has no folder name to go by.
    if (label && root == QLatin1String("/"))
        return root + Tr(" [Файловая система]");
    return root;
}

// Works in three passes: parse the table into mounts, find the mount that holds the home folder,
// then keep and classify the wanted ones. An unreadable table gives an empty list.
std::vector<CDriveEntry> ReadDrives(const QString& mounts, const QString& home, const QString& byLabel) {
    std::vector<CDriveEntry> drives;
    QFile table(mounts);
    if (!table.open(QIODevice::ReadOnly))
        return drives;
    struct Mount {
        QString source, root, kind;
    };
    std::vector<Mount> found;
    // Files under /proc report no size: read to the end, not up to a length.
    const QByteArray text = table.readAll();
    for (const QByteArray& line : text.split('\n')) {
        // Splitting at blanks works since blanks inside names are written as escapes, decoded only
        // afterwards.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Also drops the empty piece after the last line feed.
        if (fields.size() < 3)
            continue;
        Mount mount{DecodeMountField(fields[0]), DecodeMountField(fields[1]), QString::fromLatin1(fields[2])};
        if (!mount.root.startsWith(u'/'))
            continue;
        // A later mount on the same place hides the earlier one.
        auto same =
            std::find_if(found.begin(), found.end(), [&](const Mount& m) { return m.root == mount.root; });
        if (same != found.end())
            *same = mount;
        else
            found.push_back(mount);
    }

    const QString homeFolder = home.isEmpty() ? QDir::homePath() : home;
    QString homeRoot;
    for (const Mount& mount : found) {
        // The longest root wins: for /home/user with mounts at "/" and "/home", it is "/home".
        if (IsUnder(homeFolder, mount.root) && mount.root.size() > homeRoot.size())
            homeRoot = mount.root;
    }

    for (const Mount& mount : found) {
        const bool removableFolder = IsUnder(mount.root, QStringLiteral("/media")) ||
                                     IsUnder(mount.root, QStringLiteral("/run/media"));
        const bool mediaFolder = removableFolder || IsUnder(mount.root, QStringLiteral("/mnt"));
        const bool isVirtual = VirtualFileSystems().count(mount.kind) != 0;
        // Shown are the root, the home folder's mount, real file systems under the media folders
        // and remote ones anywhere. Everything else, such as a local /boot, is left out.
        const bool wanted = mount.root == QLatin1String("/") || mount.root == homeRoot ||
                            (mediaFolder && !isVirtual) || IsRemote(mount.kind);
        if (!wanted)
            continue;
        CDriveEntry drive;
        drive.root = mount.root;
        // The order decides mixed cases: a share under /media is remote and a disc there a CD-ROM,
        // not removable.
        if (IsRemote(mount.kind))
            drive.type = CDriveEntry::kRemote;
        else if (mount.kind == QLatin1String("iso9660") || mount.kind == QLatin1String("udf"))
            drive.type = CDriveEntry::kCdRom;
        else if (removableFolder || IsRemovableDevice(mount.source))
            drive.type = CDriveEntry::kRemovable;
        else if (mount.kind == QLatin1String("tmpfs") || mount.kind == QLatin1String("ramfs"))
            drive.type = CDriveEntry::kRamDisk;
        else
            drive.type = CDriveEntry::kFixed;
        // Removable media are not touched for their label.
        if (drive.type != CDriveEntry::kRemovable)
            drive.label = LabelOf(mount.source, mount.root, byLabel);
        drives.push_back(drive);
    }
    std::sort(drives.begin(), drives.end(), [](const CDriveEntry& a, const CDriveEntry& b) {
        if ((a.root == QLatin1String("/")) != (b.root == QLatin1String("/")))
            return a.root == QLatin1String("/");
        return a.root < b.root;
    });
    return drives;
}

// Drive types and folder pictures share one range of numbers, so a drive's type can be passed as
// the index. Their values must stay distinct, as the case labels need.
QIcon FolderDialogImage(int index) {
    switch (index) {
    case CDriveEntry::kRemovable:
        return QIcon(StylePixmap(QStyle::SP_DriveFDIcon));
    case CDriveEntry::kFixed:
        return QIcon(StylePixmap(QStyle::SP_DriveHDIcon));
    case CDriveEntry::kRemote:
        return QIcon(StylePixmap(QStyle::SP_DriveNetIcon));
    case CDriveEntry::kCdRom:
        return QIcon(StylePixmap(QStyle::SP_DriveCDIcon));
    case CDriveEntry::kRamDisk:
        return QIcon(StylePixmap(QStyle::SP_DriveHDIcon));
    case kImageClosedFolder:
        return QIcon(StylePixmap(QStyle::SP_DirClosedIcon));
    case kImageOpenFolder:
        return QIcon(StylePixmap(QStyle::SP_DirOpenIcon));
    case kImageNewFolder:
        return MarkedFolder(false);
    case kImageRemoveFolder:
        return MarkedFolder(true);
    default:
        return QIcon();
    }
}

CFolderDlg::CFolderDlg(const CString& initialPath, QWidget* parent)
    : CFolderDlg(initialPath, ReadDrives(), parent) {}

CFolderDlg::CFolderDlg(const CString& initialPath, std::vector<CDriveEntry> drives, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_initialPath(ToQString(initialPath)), m_driveEntries(std::move(drives)) {
    // Connections are made first: OnInitDialog relies on them to fill the tree.
    CreateControls();
    OnInitDialog();
}

void CFolderDlg::CreateControls() {
    // Set before the units are made, since they are measured from this font.
    setFont(DialogFont());
    const DialogUnits units(font());
    setWindowTitle(Tr("Выбор папки"));
    setFixedSize(units.Size(315, 202));
    const auto place = [&units](QWidget* control, int x, int y, int width, int height) {
        control->setGeometry(units.Rect(x, y, width, height));
    };

    // In the template's order, which is also the tab order.
    auto* treeLabel = new QLabel(Tr("&Папки на диске"), this);
    place(treeLabel, 7, 7, 120, 8);
    m_tree = new QTreeWidget(this);
    place(m_tree, 7, 17, 190, 160);
    auto* drivesLabel = new QLabel(Tr("&Диски"), this);
    place(drivesLabel, 205, 7, 60, 8);
    m_drives = new QListWidget(this);
    place(m_drives, 205, 17, 103, 110);
    m_createButton = new QPushButton(this);
    place(m_createButton, 205, 131, 16, 14);
    m_removeButton = new QPushButton(this);
    place(m_removeButton, 224, 131, 16, 14);
    m_newNameEdit = new QLineEdit(this);
    place(m_newNameEdit, 244, 132, 64, 12);
    m_showHiddenBox = new QCheckBox(Tr("Показывать &скрытые папки"), this);
    place(m_showHiddenBox, 7, 184, 130, 10);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    place(ok, 205, 181, 50, 14);
    auto* exit = new QPushButton(Tr("Выход"), this);
    place(exit, 258, 181, 50, 14);

    treeLabel->setBuddy(m_tree);
    drivesLabel->setBuddy(m_drives);
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setIconSize(QSize(16, 16));
    m_drives->setSelectionMode(QAbstractItemView::SingleSelection);
    m_drives->setViewMode(QListView::ListMode);
    m_drives->setIconSize(QSize(16, 16));
    for (QPushButton* button : {m_createButton, m_removeButton}) {
        button->setFlat(true);
        // Otherwise a focused button would become the default in place of OK and take Enter.
        button->setAutoDefault(false);
        button->setIconSize(QSize(16, 16));
    }
    exit->setAutoDefault(false);
    ok->setDefault(true);
    m_newNameEdit->hide();
    // Sends the box's key and focus events through eventFilter, which turns the end of typing into
    // a new folder.
    m_newNameEdit->installEventFilter(this);
    FitCheckBox(m_showHiddenBox);
    GiveWholeFrame(m_tree);
    GiveWholeFrame(m_drives);
    KeepOnScreenWhenShown(this);

    m_tree->setObjectName(QStringLiteral("Folders"));
    m_drives->setObjectName(QStringLiteral("Drives"));
    m_createButton->setObjectName(QStringLiteral("Create"));
    m_removeButton->setObjectName(QStringLiteral("Remove"));
    m_newNameEdit->setObjectName(QStringLiteral("NewName"));
    m_showHiddenBox->setObjectName(QStringLiteral("ShowHidden"));
    ok->setObjectName(QStringLiteral("OK"));
    exit->setObjectName(QStringLiteral("Exit"));

    connect(m_tree, &QTreeWidget::itemExpanded, this, &CFolderDlg::OnItemExpanded);
    connect(m_tree, &QTreeWidget::itemCollapsed, this, &CFolderDlg::OnItemCollapsed);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, &CFolderDlg::accept);
    // Both signals are connected, since the current item may change before it is selected;
    // OnDriveChanged acts on whichever comes once both hold.
    connect(m_drives, &QListWidget::currentItemChanged, this, &CFolderDlg::OnDriveChanged);
    connect(m_drives, &QListWidget::itemSelectionChanged, this, &CFolderDlg::OnDriveChanged);
    connect(m_showHiddenBox, &QCheckBox::clicked, this, &CFolderDlg::OnShowHidden);
    connect(m_createButton, &QPushButton::clicked, this, &CFolderDlg::OnCreateFolder);
    connect(m_removeButton, &QPushButton::clicked, this, &CFolderDlg::OnRemoveFolder);
    connect(ok, &QPushButton::clicked, this, &CFolderDlg::accept);
    connect(exit, &QPushButton::clicked, this, &QDialog::reject);
}

void CFolderDlg::OnInitDialog() {
    // Nothing remembered yet (or a path of another system): the user's
    // own folder is the likeliest place for exchange files.
    if (!m_initialPath.startsWith(u'/'))
        m_initialPath = QDir::homePath();
    // Setting the box from code emits no clicked signal, so OnShowHidden does not flip the member
    // back.
    m_showHiddenBox->setChecked(m_showHidden != 0);
    m_createButton->setIcon(FolderDialogImage(kImageNewFolder));
    m_removeButton->setIcon(FolderDialogImage(kImageRemoveFolder));
    m_createButton->setToolTip(Tr("Создать папку"));
    m_removeButton->setToolTip(Tr("Удалить папку"));
    // The list must be filled before a row can be chosen; the choice builds the tree through
    // OnDriveChanged.
    FillDriveList();
    SelectInitialDrive();
    m_tree->setFocus();
}

void CFolderDlg::FillDriveList() {
    for (int i = 0; i < static_cast<int>(m_driveEntries.size()); ++i) {
        const CDriveEntry& drive = m_driveEntries[i];
        auto* item = new QListWidgetItem(FolderDialogImage(drive.type), drive.Text(), m_drives);
        item->setData(kDriveRole, i);
    }
}

void CFolderDlg::SelectInitialDrive() {
    // The drive whose root holds the initial path most closely.
    int best = -1;
    for (int i = 0; i < static_cast<int>(m_driveEntries.size()); ++i) {
        const QString& root = m_driveEntries[i].root;
        if (IsUnder(m_initialPath, root) && (best < 0 || root.size() > m_driveEntries[best].root.size()))
            best = i;
    }
    if (best < 0)
        return;
    // Leaves the path relative to the drive: "/mnt/data/out/new" on "/mnt/data" becomes "out/new".
    // Under "/" no slash is left to remove.
    QString rest = m_initialPath.mid(m_driveEntries[best].root.size());
    if (rest.startsWith(u'/'))
        rest.remove(0, 1);
    // Stored before the row is set, because setCurrentRow runs OnDriveChanged, and so
    // SelectInitialFolder, before it returns.
    m_initialFolders = ToCString(rest);
    m_drives->setCurrentRow(best);
}

void CFolderDlg::OnDriveChanged() {
    QListWidgetItem* current = m_drives->currentItem();
    if (!current || !current->isSelected())
        return;
    const int drive = current->data(kDriveRole).toInt();
    // The second signal of one change, or a renewed choice, must not rebuild the tree and lose its
    // open folders.
    if (drive == m_treeDrive)
        return;
    m_treeDrive = drive;
    RebuildTree();
    SelectInitialFolder();
}

namespace {
// Restores the cursor on every way out of the scope, an exception included.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};
} // namespace

void CFolderDlg::RebuildTree() {
    const WaitCursor wait;
    m_tree->setUpdatesEnabled(false);
    m_tree->clear();
    if (m_treeDrive >= 0 && m_treeDrive < static_cast<int>(m_driveEntries.size())) {
        const CDriveEntry& drive = m_driveEntries[m_treeDrive];
        auto* root = new QTreeWidgetItem(m_tree, QStringList{drive.root});
        root->setIcon(0, FolderDialogImage(drive.type));
        ReadFolders(root, drive.root);
        if (root->childCount() > 0)
            root->setExpanded(true);
    }
    m_tree->setUpdatesEnabled(true);
}

void CFolderDlg::ReadFolders(QTreeWidgetItem* item, const QString& path) {
    // RebuildTree calls this with updates already off; restoring the old state instead of
    // switching on keeps them off until the tree is complete.
    const bool updates = m_tree->updatesEnabled();
    m_tree->setUpdatesEnabled(false);
    QDir::Filters filters = QDir::Dirs | QDir::NoDotAndDotDot;
    if (m_showHidden)
        filters |= QDir::Hidden;
    // One level only: what lies deeper is read when its folder opens.
    for (const QString& name : QDir(path).entryList(filters, QDir::Unsorted))
        InsertFolder(item, name);
    m_tree->setUpdatesEnabled(updates);
}

QTreeWidgetItem* CFolderDlg::InsertFolder(QTreeWidgetItem* parent, const QString& name) {
    // Finds the place by a case-insensitive scan, which is why the names can be read unsorted.
    // "Backup" lands between "Alpha" and "beta"; equal names go after the one present.
    int at = 0;
    while (at < parent->childCount() && !IsPlaceholder(parent->child(at)) &&
           QString::compare(parent->child(at)->text(0), name, Qt::CaseInsensitive) <= 0)
        ++at;
    auto* folder = new QTreeWidgetItem(QStringList{name});
    folder->setIcon(0, FolderDialogImage(kImageClosedFolder));
    parent->insertChild(at, folder);
    // Gives the folder an expander before anything is known of its contents. It is recognised by
    // its role and not by its text, which a real folder could have.
    auto* placeholder = new QTreeWidgetItem(folder, QStringList{QStringLiteral("????")});
    placeholder->setData(0, kPlaceholderRole, true);
    return folder;
}

bool CFolderDlg::IsPlaceholder(const QTreeWidgetItem* item) {
    return item && item->data(0, kPlaceholderRole).toBool();
}

void CFolderDlg::RemovePlaceholder(QTreeWidgetItem* item) {
    // takeChild hands over ownership, so the item must be deleted here.
    if (item->childCount() > 0 && IsPlaceholder(item->child(0)))
        delete item->takeChild(0);
}

// The selection, not the view's current item: the view makes an item
// current as it takes the focus without the user having chosen it.
QTreeWidgetItem* CFolderDlg::SelectedFolder() const {
    const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

QString CFolderDlg::FullPath(const QTreeWidgetItem* item) {
    // No item gives an empty path, which accept takes for nothing chosen.
    if (!item)
        return QString();
    if (!item->parent())
        return item->text(0);
    // Climbs to the root and joins on the way back: "/", then "/home", then "/home/user".
    return JoinPath(FullPath(item->parent()), item->text(0));
}

void CFolderDlg::OnItemExpanded(QTreeWidgetItem* item) {
    // The drive's root keeps its picture and is read only when built.
    if (!item->parent())
        return;
    item->setIcon(0, FolderDialogImage(kImageOpenFolder));
    if (item->childCount() > 0 && IsPlaceholder(item->child(0))) {
        // Goes first, or it would stay as a row after the names. A folder opened again has none
        // and is not reread.
        RemovePlaceholder(item);
        ReadFolders(item, FullPath(item));
    }
}

void CFolderDlg::OnItemCollapsed(QTreeWidgetItem* item) {
    if (item->parent())
        item->setIcon(0, FolderDialogImage(kImageClosedFolder));
}

void CFolderDlg::SelectInitialFolder() {
    QTreeWidgetItem* root = m_tree->topLevelItem(0);
    if (!root)
        return;
    const int count = CountTokens(m_initialFolders, "/");
    // Reads folders as it descends, so the parents opened below already have their children.
    QTreeWidgetItem* found = FindFolder(root, 0, count);
    if (!found)
        return;
    // Selecting an item brings it into view: its folders open down to it.
    for (QTreeWidgetItem* up = found->parent(); up; up = up->parent())
        up->setExpanded(true);
    m_tree->setCurrentItem(found);
}

// Matches one component of the initial path per level, ignoring case, and returns the item of the
// last. When the search below a match finds nothing, the loop goes on to the next sibling, since
// "Out" and "out" can stand side by side.
QTreeWidgetItem* CFolderDlg::FindFolder(QTreeWidgetItem* under, int component, int count) {
    const QString name = ToQString(GetToken(m_initialFolders, component, "/"));
    if (name.isEmpty())
        return nullptr;
    for (int i = 0; i < under->childCount(); ++i) {
        QTreeWidgetItem* child = under->child(i);
        if (IsPlaceholder(child) || child->text(0).toUpper() != name.toUpper())
            continue;
        // Must be read before the test below, where a placeholder would count as a child.
        if (child->childCount() > 0 && IsPlaceholder(child->child(0))) {
            RemovePlaceholder(child);
            ReadFolders(child, FullPath(child));
        }
        // A folder without subfolders ends the search early: for "out/old/x" with no folders in
        // "old", "old" is returned.
        if (child->childCount() == 0 || component == count - 1)
            return child;
        if (QTreeWidgetItem* deeper = FindFolder(child, component + 1, count))
            return deeper;
    }
    return nullptr;
}

void CFolderDlg::OnShowHidden() {
    // Flips the member without asking the box, so the two must start out equal; OnInitDialog sees
    // to that.
    m_showHidden = m_showHidden ? 0 : 1;
    RebuildTree();
    SelectInitialFolder();
}

void CFolderDlg::OnCreateFolder() {
    // Only opens the name box; the folder is made in OnNewNameKillFocus when typing ends.
    m_newName.clear();
    m_newNameEdit->setText(m_newName);
    m_newNameEdit->show();
    m_newNameEdit->setFocus();
}

bool CFolderDlg::eventFilter(QObject* watched, QEvent* event) {
    // Enter ends the name, not the dialog: the folder is made as the box
    // loses the focus.
    if (watched == m_newNameEdit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Moving the focus can also queue a call of OnNewNameKillFocus, which finds the box
            // hidden by then and returns.
            m_tree->setFocus();
            // Also when the window is not active and no focus event comes.
            OnNewNameKillFocus();
            // Stops Enter here, before the dialog's default button OK can get it.
            return true;
        }
    }
    // Queued, so that the focus change is finished before the box is hidden or an error message
    // opens.
    if (watched == m_newNameEdit && event->type() == QEvent::FocusOut && m_newNameEdit->isVisible())
        QMetaObject::invokeMethod(this, &CFolderDlg::OnNewNameKillFocus, Qt::QueuedConnection);
    return QDialog::eventFilter(watched, event);
}

void CFolderDlg::OnNewNameKillFocus() {
    // A visible box marks a name still to be handled; hiding it below makes a second call do
    // nothing.
    if (!m_newNameEdit->isVisible())
        return;
    m_newName = m_newNameEdit->text();
    m_newNameEdit->hide();
    QTreeWidgetItem* selected = SelectedFolder();
    // Without a selected folder there is no place to make it in.
    if (m_newName.isEmpty() || !selected)
        return;
    const QString path = JoinPath(FullPath(selected), m_newName);
    // Makes one level only, with the rights the process's umask leaves of 0777.
    if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0) {
        // Saved at once, since later calls may change errno.
        const int error = errno;
        if (error == ENOENT)
            ShowError(Tr("Ошибка пути"));
        else if (error == EEXIST)
            ShowError(Tr("Каталог с таким именем уже есть!!!"));
        else
            ShowError(Tr("Ошибка создания: %1").arg(error));
        return;
    }
    QTreeWidgetItem* created = nullptr;
    if (selected->childCount() > 0 && IsPlaceholder(selected->child(0))) {
        // Never opened: its other folders are read with the new one, so
        // that they stay reachable.
        RemovePlaceholder(selected);
        ReadFolders(selected, FullPath(selected));
        for (int i = 0; i < selected->childCount() && !created; ++i) {
            // Compared with exact case, as names differing only in case can be different folders.
            if (selected->child(i)->text(0) == m_newName)
                created = selected->child(i);
        }
    }
    // Reached for a folder already read, and also when the listing left the new one out, as with a
    // name like ".old" while hidden folders are off.
    if (!created)
        created = InsertFolder(selected, m_newName);
    m_tree->setCurrentItem(created);
}

void CFolderDlg::OnRemoveFolder() {
    QTreeWidgetItem* selected = SelectedFolder();
    const QString path = FullPath(selected);
    // rmdir removes empty folders only, so contents are never deleted. With nothing selected the
    // path is empty and the call fails with ENOENT, which shows the path error.
    if (::rmdir(QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        if (error == ENOENT)
            ShowError(Tr("Ошибка пути"));
        // Both are what the system may answer for a folder with contents.
        else if (error == ENOTEMPTY || error == EEXIST)
            ShowError(Tr("Каталог не пустой!!!"));
        else
            ShowError(Tr("Ошибка удаления: %1").arg(error));
        return;
    }
    if (!selected)
        return;
    // Fetched first, as the deleted item can no longer be asked.
    QTreeWidgetItem* parent = selected->parent();
    delete selected;
    if (parent)
        m_tree->setCurrentItem(parent);
}

void CFolderDlg::ShowError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, Tr("Ошибка"), text, QMessageBox::Ok, this);
    box.exec();
}

void CFolderDlg::accept() {
    m_chosenPath = FullPath(SelectedFolder());
    // Without a selection the dialog stays open.
    if (m_chosenPath.isEmpty())
        return;
    QDialog::accept();
}

CString CFolderDlg::GetChosenPath() const {
    // Empty until accept has found a selected folder.
    return ToCString(m_chosenPath);
}

} // namespace ui
