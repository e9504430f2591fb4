/*
 * Lets the user choose an exchange file and shows what its header says. A choice runs from
 * OnChooseFile to OpenFile, which has ReadHeader parse the file and then UpdateData copy the
 * members to the labels. The two field lists are the exception: ReadHeader fills them directly,
 * and IndexFields and DataFields read the names back from them. Errors are reported where they
 * occur, and whatever was read before a read error stays on show.
 */
#include "FileCheckDlg.h"

#include "engine/ExchangeHeader.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "ui/controls/PathField.h"
#include "ui/controls/Text.h"
#include "ui/controls/TransparentButton.h"
#include "ui/controls/WholeFrame.h"
#include "ui/main/FileDialogs.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <new>

namespace ui {
namespace {

QString Tr(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Names go into the list as they are read, so those before a read error remain. A count of zero or
// less reads nothing.
void ReadNames(CArchive& ar, std::int16_t count, QListWidget* list) {
    for (int i = 0; i < count; ++i) {
        CString name;
        ar >> name;
        list->addItem(ToQString(name));
    }
}

} // namespace

CFileCheckDlg::CFileCheckDlg(QWidget* parent)
    : CGradientDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                  Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(Tr("Проверка файла"));
    setFixedSize(Units().Size(254, 193));

    // Makes an empty right-aligned label for a value; UpdateData gives it its text.
    const auto value = [this](int x, int y, int width) {
        auto* label = Place(new QLabel(this), x, y, width, 8);
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        return label;
    };
    // In the template's order, which is also the tab order.
    m_file = Place(new CTransparentButton(Tr("&Файл"), this), 7, 7, 30, 12);
    m_pathEdit = Place(new CPathField(this), 45, 7, 140, 12);
    Place(new QLabel(Tr("Таблица"), this), 7, 22, 30, 8);
    m_tableNameText = value(43, 22, 70);
    Place(new QLabel(Tr("Индекс"), this), 7, 31, 30, 8);
    m_indexNameText = value(43, 31, 70);
    Place(new QLabel(Tr("Полей индекса"), this), 7, 40, 70, 8);
    m_indexFieldCountText = value(83, 40, 30);
    auto* indexFieldsLabel = Place(new QLabel(Tr("Поля &индекса"), this), 7, 50, 50, 8);
    m_indexFieldList = Place(new QListWidget(this), 7, 61, 110, 125);
    Place(new QLabel(Tr("Полей данных"), this), 137, 31, 70, 8);
    m_fieldCountText = value(213, 31, 30);
    Place(new QLabel(Tr("Количество записей"), this), 137, 40, 70, 8);
    m_recordCountText = value(213, 40, 30);
    auto* fieldsLabel = Place(new QLabel(Tr("Поля &данных"), this), 137, 50, 50, 8);
    m_fieldList = Place(new QListWidget(this), 137, 61, 110, 125);
    m_exit = Place(new CTransparentButton(Tr("&Выход"), this), 197, 7, 50, 12);

    // The labels' mnemonics now move the focus to the lists, which have no mnemonic of their own.
    indexFieldsLabel->setBuddy(m_indexFieldList);
    fieldsLabel->setBuddy(m_fieldList);
    for (QListWidget* list : {m_indexFieldList, m_fieldList}) {
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        GiveWholeFrame(list);
    }

    m_file->setObjectName(QStringLiteral("File"));
    m_exit->setObjectName(QStringLiteral("Exit"));
    m_pathEdit->setObjectName(QStringLiteral("Path"));
    m_tableNameText->setObjectName(QStringLiteral("Table"));
    m_indexNameText->setObjectName(QStringLiteral("Index"));
    m_indexFieldCountText->setObjectName(QStringLiteral("IndexFieldCount"));
    m_indexFieldList->setObjectName(QStringLiteral("IndexFields"));
    m_fieldCountText->setObjectName(QStringLiteral("FieldCount"));
    m_recordCountText->setObjectName(QStringLiteral("RecordCount"));
    m_fieldList->setObjectName(QStringLiteral("Fields"));

    connect(m_file, &QPushButton::clicked, this, &CFileCheckDlg::OnChooseFile);
    connect(m_exit, &QPushButton::clicked, this, &QDialog::reject);
    // Shows the zero counts and empty names the members start with.
    UpdateData();
}

void CFileCheckDlg::UpdateData() {
    m_pathEdit->SetPath(ToQString(m_filePath));
    m_fieldCountText->setText(QString::number(m_fieldCount));
    m_indexNameText->setText(ToQString(m_indexName));
    m_indexFieldCountText->setText(QString::number(m_indexFieldCount));
    m_recordCountText->setText(QString::number(m_recordCount));
    m_tableNameText->setText(ToQString(m_tableName));
}

// Names come in the order of the file, since the list is not sorted.
QStringList CFileCheckDlg::IndexFields() const {
    QStringList names;
    for (int i = 0; i < m_indexFieldList->count(); ++i)
        names << m_indexFieldList->item(i)->text();
    return names;
}

QStringList CFileCheckDlg::DataFields() const {
    QStringList names;
    for (int i = 0; i < m_fieldList->count(); ++i)
        names << m_fieldList->item(i)->text();
    return names;
}

void CFileCheckDlg::OnChooseFile() {
    FileDialogRequest request;
    request.defaultExtension = QStringLiteral("ddt");
    request.initialName = ToQString(m_filePath);
    request.filters = QStringList{Tr("Файлы экспорта-импорта (*.ddt)")};
    request.parent = this;
    const QString chosen = AskFileName(request);
    // An empty answer leaves the file on show as it is.
    if (chosen.isEmpty())
        return;
    OpenFile(ToCString(chosen));
}

void CFileCheckDlg::OpenFile(const CString& path) {
    m_filePath = path;
    ReadHeader(m_filePath);
    update();
    UpdateData();
}

void CFileCheckDlg::ReadHeader(const CString& path) {
    CFile file;
    CFileException error;
    if (!file.Open(path, CFile::modeRead, &error)) {
        error.ReportError();
        return;
    }
    try {
        CArchive ar(&file, CArchive::load, 4096);
        // Cleared before the signature is read, so that a foreign or cut-off file shows no values
        // of the one before it.
        m_fieldCount = m_indexFieldCount = m_recordCount = 0;
        m_tableName.clear();
        m_indexName.clear();
        m_indexFieldList->clear();
        m_fieldList->clear();
        // Read item by item into the members, so that a file ending inside
        // the header still shows what it holds up to there.
        try {
            CString signature;
            ar >> signature;
            // Without the signature nothing more is read, and the cleared members stay.
            if (signature == kExchangeSignature) {
                ar >> m_tableName >> m_indexName;
                // The index's field count and names are in the file only when the index has a
                // name; reading them regardless would take the data fields' count for the index's.
                if (!m_indexName.empty()) {
                    std::int16_t count;
                    ar >> count;
                    ReadNames(ar, count, m_indexFieldList);
                    // Set only after all names are read: a file ending among them shows the names
                    // it had but a count of 0. The data fields' count is set before their names.
                    m_indexFieldCount = count;
                }
                std::int16_t count;
                ar >> count;
                m_fieldCount = count;
                ReadNames(ar, count, m_fieldList);
                // The type decides how many bytes the archive takes: 16 bits for the field counts,
                // 32 here.
                std::int32_t records;
                ar >> records;
                m_recordCount = records;
            }
        } catch (const CException& e) {
            // Caught here so that the archive is still closed below.
            e.ReportError();
        }
        ar.Close();
    } catch (const CException& e) {
        // Errors from setting up or closing the archive end here, after the inner block has dealt
        // with those of reading.
        e.ReportError();
    } catch (const std::bad_alloc&) {
        CMemoryException().ReportError();
    }
    file.Close();
}

void CFileCheckDlg::keyPressEvent(QKeyEvent* event) {
    // Enter ends the viewer, wherever the focus is: its buttons leave Enter
    // to the dialog.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Closes with Accepted, while the exit button closes with Rejected.
        accept();
        return;
    }
    CGradientDialog::keyPressEvent(event);
}

} // namespace ui
