// The exchange file viewer over good, foreign, cut and missing files.
#include "ui/dialogs/FileCheckDlg.h"
#include "engine/ExchangeHeader.h"
#include "platform/Archive.h"
#include "platform/Cp1251.h"
#include "platform/File.h"
#include "platform/ReportError.h"
#include "ui/controls/PathField.h"
#include "ui/controls/Text.h"
#include "ui/main/FileDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using ui::CFileCheckDlg;

namespace {

QString Tr(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Only composes the name, nothing is created here, so the same helper also gives the path of a
// file that does not exist. The result is a CString in code page 1251, the form the viewer and the
// archive classes take.
CString Path(const QTemporaryDir& dir, const char* name) {
    return cp1251::FromUtf8(dir.filePath(QLatin1String(name)).toStdString());
}

// The expected texts below follow from this header: 2 index fields, 5 data fields, 120 records.
// FILIAL stands in both lists and DATA ends the second one; the cut test finds its offsets by
// these names, so a change here moves them.
ExchangeHeader Clients() {
    ExchangeHeader header;
    header.table = cp1251::Rus("Клиенты");
    header.index = "PrimaryKey";
    header.indexFields = {"KOD", "FILIAL"};
    header.fields = {"KOD", "FILIAL", cp1251::Rus("ИМЯ"), "SUMMA", "DATA"};
    header.recordCount = 120;
    return header;
}

// A header and, behind it, one record's values, as an export leaves them.
void WriteFile(const CString& path, const ExchangeHeader& header) {
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite))
        qFatal("cannot write the test file");
    CArchive ar(&file, CArchive::store);
    WriteExchangeHeader(ar, header);
    // One value for each of the five fields, a null among them. The header speaks of 120 records
    // while the values of one follow, so a viewer showing 120 has taken the number from the header
    // and not counted.
    for (const COleVariant& value : {COleVariant::I4(1), COleVariant::I2(2), COleVariant::Text("x"),
                                     COleVariant::Null(), COleVariant::Date(1)})
        ar << value;
    // The archive writes through the file, so it has to be finished while the file is still open.
    ar.Close();
    file.Close();
}

// For contents that WriteExchangeHeader is not used for, such as another signature or a negative
// count: the callback puts the raw values into the archive one by one, and this function handles
// opening and closing.
void WriteWith(const CString& path, const std::function<void(CArchive&)>& write) {
    CFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite))
        qFatal("cannot write the test file");
    CArchive ar(&file, CArchive::store);
    write(ar);
    ar.Close();
    file.Close();
}

QByteArray ReadAll(const CString& path) {
    QFile file(QString::fromStdString(cp1251::ToUtf8(path)));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Truncating matters because the cut test writes files of different lengths under one name;
// without it the tail of a longer one would stay behind the new bytes.
void WriteBytes(const CString& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(cp1251::ToUtf8(path)));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

// What the viewer shows, control by control.
struct Shown {
    // The counts are kept as the labels' text, not as numbers, so a comparison also covers how
    // they are displayed. Read, Cleared and the expected values in the tests fill this struct by
    // position, so the order of the members must not change alone.
    QString path, table, index, indexCount, fieldCount, records;
    QStringList indexFields, fields;
    bool operator==(const Shown&) const = default;
};

// Searches the whole widget tree below the dialog for an object of this name and type. A missing
// control ends the run with its name, so callers use the pointer without a check.
template <class W> W* Child(QWidget& dialog, const char* name) {
    W* child = dialog.findChild<W*>(QLatin1String(name));
    if (!child)
        qFatal("no control %s", name);
    return child;
}

// The path comes from the field's Path() and not from its text(), because the text may be a
// shortened form while the field lacks the focus.
Shown Read(CFileCheckDlg& dialog) {
    return {Child<ui::CPathField>(dialog, "Path")->Path(),
            Child<QLabel>(dialog, "Table")->text(),
            Child<QLabel>(dialog, "Index")->text(),
            Child<QLabel>(dialog, "IndexFieldCount")->text(),
            Child<QLabel>(dialog, "FieldCount")->text(),
            Child<QLabel>(dialog, "RecordCount")->text(),
            dialog.IndexFields(),
            dialog.DataFields()};
}

// QCOMPARE finds this overload through the namespace of Shown and prints its result when two
// states differ. A loaded header reads like
// "path|table|PrimaryKey|2|5|120|KOD,FILIAL|KOD,FILIAL,...". QTest frees the returned array.
char* toString(const Shown& s) {
    return QTest::toString(QStringList{s.path, s.table, s.index, s.indexCount, s.fieldCount, s.records,
                                       s.indexFields.join(u','), s.fields.join(u',')}
                               .join(u'|'));
}

// The state with no header loaded: the path stays as given, the names are empty, and the counts
// read "0" rather than nothing.
Shown Cleared(const QString& path) {
    return {path, {}, {}, "0", "0", "0", {}, {}};
}

// These two lists repeat the names in Clients() as the dialog returns them, in QString form. They
// must be changed together with it.
const QStringList kIndexFields{"KOD", "FILIAL"};
const QStringList kFields{"KOD", "FILIAL", Tr("ИМЯ"), "SUMMA", "DATA"};

} // namespace

class FileCheckDlgTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Messages the program would have reported to the user, caught by the hook from initTestCase.
    // Each test starts with an empty list, so a check for emptiness means silence since that test
    // began.
    QStringList m_reported;

    // The last request the viewer made for a file dialog, copied by the hook. It keeps its value
    // after Choose returns, which is what lets the tests inspect it.
    ui::FileDialogRequest m_asked;

    // Picks `path` in the viewer's file dialog, or cancels it for an empty one.
    void Choose(CFileCheckDlg& dialog, const CString& path) {
        const QString chosen = QString::fromStdString(cp1251::ToUtf8(path));
        // The hook answers in place of a real file dialog, so it must be set before the click. The
        // chosen name is captured by value; an empty one plays the part of a cancelled dialog.
        ui::SetFileDialogHook([this, chosen](const ui::FileDialogRequest& request) {
            m_asked = request;
            return chosen;
        });
        QTest::mouseClick(Child<QPushButton>(dialog, "File"), Qt::LeftButton);
        // Taken away again at once, so that no later file dialog is answered with this path.
        ui::SetFileDialogHook({});
    }

private slots:
    // The hook is installed once and captures the test object, which lives for the whole run. All
    // the test files go into m_dir, so nothing can be tested if that folder was not created.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        platform::SetReportErrorHook(
            [this](const CString& text) { m_reported << QString::fromStdString(cp1251::ToUtf8(text)); });
    }
    void init() { m_reported.clear(); }

    void opensEmpty() {
        CFileCheckDlg dialog;
        QCOMPARE(Read(dialog), Cleared(QString()));
        QCOMPARE(dialog.windowTitle(), Tr("Проверка файла"));
    }

    void showsTheHeaderInFileOrder() {
        const CString withIndex = Path(m_dir, "clients.ddt");
        WriteFile(withIndex, Clients());
        // The same table without an index and with no records: both the index name and its field
        // list are emptied, so the second file has to replace filled controls by empty ones.
        ExchangeHeader plain = Clients();
        plain.index.clear();
        plain.indexFields.clear();
        plain.recordCount = 0;
        const CString withoutIndex = Path(m_dir, "plain.ddt");
        WriteFile(withoutIndex, plain);

        CFileCheckDlg dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        Choose(dialog, withIndex);
        const QString first = QString::fromStdString(cp1251::ToUtf8(withIndex));
        QCOMPARE(Read(dialog),
                 (Shown{first, Tr("Клиенты"), "PrimaryKey", "2", "5", "120", kIndexFields, kFields}));
        // The dialog asks for an exchange file to open, proposing the last one.
        QVERIFY(!m_asked.save);
        QCOMPARE(m_asked.filters, QStringList{Tr("Файлы экспорта-импорта (*.ddt)")});
        QCOMPARE(m_asked.defaultExtension, QStringLiteral("ddt"));
        // Compares addresses only: the viewer passes itself as the parent of the file dialog.
        QCOMPARE(m_asked.parent, &dialog);
        // A second file replaces everything.
        Choose(dialog, withoutIndex);
        // The name proposed for the second choice is the full path of the file shown before it.
        QCOMPARE(m_asked.initialName, first);
        const QString second = QString::fromStdString(cp1251::ToUtf8(withoutIndex));
        // The index name is empty and its count "0", yet the five data fields are still there, so
        // an empty index does not put the reader out of step with what follows.
        QCOMPARE(Read(dialog), (Shown{second, Tr("Клиенты"), "", "0", "5", "0", {}, kFields}));
        QVERIFY(m_reported.isEmpty());

        // Cancelling the choice changes nothing.
        Choose(dialog, CString());
        QCOMPARE(Read(dialog).path, second);
        QCOMPARE(dialog.DataFields(), kFields);
    }

    void aLongPathKeepsTheFileNameInView() {
        // Deep enough that no field shows it whole.
        QString folder = m_dir.path();
        // Three long folder names are added to the temporary folder, so that the path is wider
        // than the field; the check for an ellipsis further down depends on that.
        for (const char* name : {"выгрузки-за-прошлый-год", "филиал-северо-западный", "отдел-продаж"})
            folder += u'/' + Tr(name);
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + Tr("/Клиенты и заказы.ddt");
        WriteFile(ui::ToCString(path), Clients());

        CFileCheckDlg dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // OpenFile takes the path directly, so this test needs no answer for a file dialog.
        dialog.OpenFile(ui::ToCString(path));
        auto* field = Child<ui::CPathField>(dialog, "Path");
        // Path() and the tool tip give the whole path even while the visible text is shortened.
        QCOMPARE(field->Path(), path);
        QCOMPARE(field->toolTip(), path);
        // The middle goes; the start and the file's name stay, within the field.
        const QString shown = field->text();
        QVERIFY2(shown.endsWith(Tr("/Клиенты и заказы.ddt")), qPrintable(shown));
        QVERIFY2(shown.startsWith(m_dir.path().left(4)), qPrintable(shown));
        // U+2026 is the single ellipsis character, which stands for the part left out.
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        QVERIFY(field->fontMetrics().horizontalAdvance(shown) < field->width());
        QCOMPARE(Child<QLabel>(dialog, "Table")->text(), Tr("Клиенты"));

        // With the focus the whole path is there to scroll through and copy;
        // leaving the field shortens it again.
        field->setFocus();
        // Waits instead of comparing at once, because the focus change may only reach the field
        // through the event loop. The same holds for the way back below.
        QTRY_COMPARE(field->text(), path);
        Child<QPushButton>(dialog, "Exit")->setFocus();
        QTRY_COMPARE(field->text(), shown);

        // A short path is shown whole.
        QTemporaryDir shortDir(QDir::tempPath() + QStringLiteral("/vXXXXXX"));
        QVERIFY(shortDir.isValid());
        const CString near = Path(shortDir, "n.ddt");
        WriteFile(near, Clients());
        dialog.OpenFile(near);
        QCOMPARE(field->text(), ui::ToQString(near));
    }

    void aForeignFileShowsNothingAndSaysNothing() {
        const CString good = Path(m_dir, "good.ddt");
        WriteFile(good, Clients());
        QByteArray bytes = ReadAll(good);
        // The signature's letter case is part of it.
        const int at = bytes.indexOf("TableExport");
        QVERIFY(at >= 0);
        // The replacement has the same 11 letters, so the length stored before the signature stays
        // right and the letter case is the sole difference from the good file.
        bytes.replace(at, 11, "tableexport");
        const CString foreign = Path(m_dir, "foreign.ddt");
        WriteBytes(foreign, bytes);
        const CString text = Path(m_dir, "other.ddt");
        WriteWith(text,
                  [](CArchive& ar) { ar << CString("OtherFormat") << std::int16_t(1) << CString("A"); });

        for (const CString& path : {foreign, text}) {
            CFileCheckDlg dialog;
            // A good header is loaded first. Without it the cleared controls could simply be those
            // of a new dialog; with it they show that the foreign file wiped what was there.
            dialog.ReadHeader(good);
            // ReadHeader does not set the displayed path, so the test sets it by hand before
            // UpdateData brings the members to the controls.
            dialog.m_filePath = path;
            dialog.ReadHeader(path);
            dialog.UpdateData();
            QCOMPARE(Read(dialog), Cleared(QString::fromStdString(cp1251::ToUtf8(path))));
        }
        QVERIFY2(m_reported.isEmpty(), qPrintable(m_reported.join(u'\n')));
    }

    void aCutFileReportsTheArchiveErrorAndKeepsWhatWasRead() {
        const CString good = Path(m_dir, "whole.ddt");
        WriteFile(good, Clients());
        const QByteArray bytes = ReadAll(good);
        // Where each cut falls: inside the second index field name, just
        // after the data field names, and an empty file.
        const QByteArray filial = "\x06"
                                  "FILIAL";
        // The first match lies in the index fields, which come before the data fields in the file.
        // Three bytes are kept from there: the length 6 and the letters F and I, so the archive
        // runs out four letters early.
        const int inIndex = bytes.indexOf(filial) + 3;
        // Five bytes are the length byte and the four letters of DATA. The cut therefore falls
        // right before the record count, and two bytes more fall in the middle of that 32-bit
        // number.
        const int afterFields = bytes.indexOf("\x04"
                                              "DATA") +
                                5;
        // The first case shows one index field name with a count of "0": names appear as they are
        // read, while the count appears only once its list is complete. The path is empty because
        // ReadHeader alone does not set it.
        const struct {
            int length;
            Shown shown;
        } cases[] = {
            {inIndex, {{}, Tr("Клиенты"), "PrimaryKey", "0", "0", "0", {"KOD"}, {}}},
            {afterFields, {{}, Tr("Клиенты"), "PrimaryKey", "2", "5", "0", kIndexFields, kFields}},
            {afterFields + 2, {{}, Tr("Клиенты"), "PrimaryKey", "2", "5", "0", kIndexFields, kFields}},
            {0, Cleared({})},
        };
        for (const auto& c : cases) {
            const CString cut = Path(m_dir, "cut.ddt");
            WriteBytes(cut, bytes.left(c.length));
            CFileCheckDlg dialog;
            // The cases share one test function, and init() runs only before the function, so the
            // list is emptied here to count one message for each cut.
            m_reported.clear();
            dialog.ReadHeader(cut);
            dialog.UpdateData();
            QCOMPARE(Read(dialog), c.shown);
            QCOMPARE(m_reported.size(), 1);
            // Builds the message for the same path instead of spelling it out. Its last character
            // is dropped for the comparison, since the reported text may go on where the standard
            // one ends.
            const CString expected = CArchiveException(CArchiveException::endOfFile, cut).GetErrorMessage();
            // The standard text, with what the archive adds to it.
            QVERIFY2(
                m_reported.first().startsWith(QString::fromStdString(cp1251::ToUtf8(expected)).chopped(1)),
                qPrintable(m_reported.first()));
        }
    }

    void aNegativeCountReadsNoNames() {
        const CString odd = Path(m_dir, "negative.ddt");
        WriteWith(odd, [](CArchive& ar) {
            // The order in the file: signature, table, index name, 16-bit index field count, its
            // names, 16-bit data field count, its names, 32-bit record count. The casts fix the
            // width of each number. After -3 no names follow, so a reader that tried to take some
            // would swallow the values behind it.
            ar << CString("TableExport") << CString("T") << CString("IX") << std::int16_t(-3)
               << std::int16_t(1) << CString("A") << std::int32_t(-5);
        });
        CFileCheckDlg dialog;
        dialog.ReadHeader(odd);
        dialog.UpdateData();
        // The counts are displayed as they stand in the file, negative ones included. The single
        // field A shows that the reader was still at the right place after the -3.
        QCOMPARE(Read(dialog), (Shown{{}, "T", "IX", "-3", "1", "-5", {}, {"A"}}));
        QVERIFY(m_reported.isEmpty());
    }

    void aFileThatCannotBeOpenedLeavesThePreviousHeader() {
        const CString good = Path(m_dir, "shown.ddt");
        WriteFile(good, Clients());
        const CString missing = Path(m_dir, "missing.ddt");
        CFileCheckDlg dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        Choose(dialog, good);
        Choose(dialog, missing);
        const QString path = QString::fromStdString(cp1251::ToUtf8(missing));
        // The path already names the missing file while the header is still that of the good one.
        // This differs from a foreign file, which can be opened and does clear the controls.
        QCOMPARE(Read(dialog),
                 (Shown{path, Tr("Клиенты"), "PrimaryKey", "2", "5", "120", kIndexFields, kFields}));
        QCOMPARE(m_reported.size(), 1);
        const CString expected =
            CFileException(CFileException::fileNotFound, missing, ENOENT).GetErrorMessage();
        QCOMPARE(m_reported.first(), QString::fromStdString(cp1251::ToUtf8(expected)));
    }

    void exitEscapeAndEnterEndIt() {
        for (const char* way : {"Exit", "Escape", "Enter"}) {
            CFileCheckDlg dialog;
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            if (QLatin1String(way) == QLatin1String("Exit"))
                QTest::mouseClick(Child<QPushButton>(dialog, "Exit"), Qt::LeftButton);
            else
                QTest::keyClick(Child<QWidget>(dialog, "Fields"),
                                QLatin1String(way) == QLatin1String("Escape") ? Qt::Key_Escape
                                                                              : Qt::Key_Return);
            QVERIFY2(!dialog.isVisible(), way);
        }
    }
};

// The test class is defined in this source file, so its generated meta-object code has to be
// included below it.
QTEST_MAIN(FileCheckDlgTest)
#include "FileCheckDlgTest.moc"
