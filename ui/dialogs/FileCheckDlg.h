#pragma once
// Shows the header of an exchange file, without touching any database: the
// table, the index with its fields, the data fields and the record count.
#include "platform/Types.h"
#include "ui/controls/DialogPaint.h"

class QLabel;
class QListWidget;

namespace ui {

class CPathField;
class CTransparentButton;

class CFileCheckDlg : public CGradientDialog {
    Q_OBJECT
public:
    explicit CFileCheckDlg(QWidget* parent = nullptr);

    int DoModal() { return exec(); }

    // Reads the header of the file at `path` into the members and the two
    // lists; reports its own errors. A foreign file shows an empty header.
    void ReadHeader(const CString& path);
    // Members to controls.
    void UpdateData();
    // Shows the header of the file at `path`, as choosing it with "&Файл"
    // does; the program opens a file it is given this way.
    void OpenFile(const CString& path);

    CString m_filePath;
    int m_fieldCount = 0;
    CString m_indexName;
    int m_indexFieldCount = 0;
    int m_recordCount = 0;
    CString m_tableName;

    QStringList IndexFields() const;
    QStringList DataFields() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnChooseFile();

    CTransparentButton* m_exit;
    CTransparentButton* m_file;
    QListWidget* m_fieldList;
    QListWidget* m_indexFieldList;
    CPathField* m_pathEdit;
    QLabel* m_fieldCountText;
    QLabel* m_indexNameText;
    QLabel* m_indexFieldCountText;
    QLabel* m_recordCountText;
    QLabel* m_tableNameText;
};

} // namespace ui
