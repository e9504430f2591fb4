// The main dialog's commands driven as a user would, on small SQLite
// databases made with sqlite3 and on copies of the Access fixtures. File
// dialogs are answered through their hook, message boxes and the other
// dialogs as they open.
#include "app/ExchangeApp.h"
#include "batch/CommandLine.h"
#include "engine/ExchangeHeader.h"
#include "engine/TableTransfer.h"
#include "platform/Archive.h"
#include "platform/Cp1251.h"
#include "platform/File.h"
#include "platform/OleVariant.h"
#include "platform/ReportError.h"
#include "support/SqliteDb.h"
#include "ui/controls/EditableListCtrl.h"
#include "ui/controls/HistoryComboBox.h"
#include "ui/controls/Resources.h"
#include "ui/controls/StaticText.h"
#include "ui/controls/Text.h"
#include "ui/dialogs/FolderDlg.h"
#include "ui/dialogs/ImportErrorDlg.h"
#include "ui/dialogs/ItemsDlg.h"
#include "ui/main/FileDialogs.h"
#include "ui/main/MainDlg.h"
#include "ui/main/Profile.h"
#include "ui/main/SummaryLine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <deque>
#include <functional>

using ui::CHistoryComboBox;
using ui::CMainDlg;
using ui::FileDialogRequest;

namespace {

// The captions and messages are Cyrillic, which QLatin1String would garble. Decoding the literals
// as UTF-8 gives the characters the dialog shows, so they can be compared for equality.
QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Finds a control by its object name at any depth below the dialog. A wrong name or type ends the
// whole test program through qFatal, so callers use the result without a null check. Renaming a
// control in the dialog means renaming it in the calls here.
template <class W> W* Child(QWidget& dialog, const char* name) {
    W* child = dialog.findChild<W*>(QLatin1String(name));
    if (!child)
        qFatal("no control %s", name);
    return child;
}

// The whole caption has to match, the ampersand of the keyboard mnemonic included: "&Источник" is
// found, "Источник" is not. With equal captions the first in child order wins; with none the
// result is null.
QAbstractButton* ButtonWithText(QWidget* dialog, const QString& text) {
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// click() is synchronous: it returns once the command has finished, along with any modal window it
// ran on the way. Whatever should answer those windows must therefore be queued before this call,
// not after it.
void Click(CMainDlg& dialog, const char* utf8Text) {
    QAbstractButton* button = ButtonWithText(&dialog, U(utf8Text));
    if (!button)
        qFatal("no button %s", utf8Text);
    button->click();
}

// One exchange file as another reader sees it: the header and each record's
// values as text ("NULL" for Null).
struct ExchangeFile {
    // True once the header has been read. It tells a file that is absent or of another kind from a
    // valid export that holds no records.
    bool read = false;
    ExchangeHeader header;
    QList<QStringList> records;
    // Gives one field of the records in file order. A record too short for `field` contributes an
    // empty string instead of an out-of-range access, so the comparison fails visibly.
    QStringList Column(int field) const {
        QStringList values;
        for (const QStringList& record : records)
            values << record.value(field);
        return values;
    }
};

// Reads the header first, then recordCount times as many values as the header lists fields, with
// nothing between them. The header thus drives the whole loop.
ExchangeFile ReadExchange(const QString& path) {
    ExchangeFile result;
    CFile file;
    if (!file.Open(ui::ToCString(path), CFile::modeRead))
        return result;
    // Declared after the file it reads from, so it is destroyed before that file on each way out,
    // the early returns included.
    CArchive ar(&file, CArchive::load);
    try {
        if (!ReadExchangeHeader(ar, result.header))
            return result;
        // Set before the records are tried, so a file cut short still counts as read. Callers
        // compare records.size() with header.recordCount to see whether it is complete.
        result.read = true;
        for (int i = 0; i < result.header.recordCount; ++i) {
            // The record is gathered here and appended only when all its fields are in. If the
            // archive throws in the middle of one, the half-read record is dropped and the whole
            // ones before it stay.
            QStringList record;
            for (size_t f = 0; f < result.header.fields.size(); ++f) {
                COleVariant value;
                ar >> value;
                const std::optional<CString> text = VariantToText(value);
                // Null is asked about first so that it stays distinct from an empty text. A value
                // that has no text form becomes an empty string.
                record << (value.IsNull() ? QStringLiteral("NULL") : text ? ui::ToQString(*text) : QString());
            }
            result.records << record;
        }
    } catch (const CArchiveException&) {
        // A stopped export: the records written so far.
    }
    return result;
}

// What the line under the options says after a command.
struct Said {
    QString first, second, details;
};

// isVisibleTo asks whether the line would show if the dialog did. Many tests never show the
// dialog, and plain isVisible would be false there for each child. A hidden line gives an empty
// first text, so leftover wording cannot satisfy a test.
Said Summary(CMainDlg& dialog) {
    auto* line = Child<ui::CSummaryLine>(dialog, "Summary");
    return {line->isVisibleTo(&dialog) ? line->FirstLine() : QString(), line->SecondLine(), line->toolTip()};
}

// Hashes the whole content, so a single changed byte gives another result. The Access test uses it
// to prove that a failed import left the database as it was.
QByteArray Digest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

// Each test queues its answers first and then clicks. The hooks and the modal poll take the
// answers from the front of their queues and note what they saw, and the test compares those notes
// after the click. init() empties the queues before each test, and cleanup() fails the test if an
// answer was left over.
class MainDialogCommandsTest : public QObject {
    Q_OBJECT
private:
    // Holds the settings for the whole run, so the dialogs' profile does not touch that of the
    // user who runs the tests.
    QTemporaryDir m_config;
    // Replaced in init(), which deletes the directory of the test before with all its databases
    // and exchange files. Paths from one test are not valid in the next.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The texts given to the error report hook, in order. Tests compare its size as well as its
    // contents, because being told once is part of what they check.
    QStringList m_reported;

    // File dialogs: what each asked and what it is answered.
    QList<FileDialogRequest> m_fileRequests;
    // Names for the coming file dialogs, in the order they open. An empty queue or an empty string
    // stands for a cancelled dialog.
    std::deque<QString> m_fileAnswers;

    // Modal windows (message boxes and dialogs), answered in turn.
    struct Seen {
        QString title, text;
    };
    QList<Seen> m_modals;
    // One function for each window expected, run with that window as its argument. The order of
    // the queue must be the order in which the windows open.
    std::deque<std::function<void(QWidget*)>> m_modalAnswers;
    // A modal window holds up the test's own code inside click(), but its nested event loop still
    // runs timers. This one therefore gets the chance to answer the window.
    QTimer m_modalPoll;

    QString Path(const QString& name) const { return m_dir->filePath(name); }

    // Orders: a unique primary key and a non-unique index; Notes: no
    // primary key; Клиенты: a text primary key.
    QString MakeDatabase(const QString& name, int orders = 5) {
        const QString path = Path(name);
        SqliteDb db(path.toStdString());
        db.Exec("CREATE TABLE Orders (Id INTEGER PRIMARY KEY, Name VARCHAR(20), Qty INTEGER)");
        // With five orders the names run from N99999 for Id 1 down to N99995 for Id 5, so sorting
        // by name gives 5, 4, 3, 2, 1. The fixed width of five digits makes the text order agree
        // with the numeric one, for 350 rows too, where the last name is N99650.
        db.Exec("CREATE INDEX ByName ON Orders (Name)");
        db.Exec("CREATE TABLE Notes (Line VARCHAR(50))");
        db.Exec("CREATE INDEX ByLine ON Notes (Line)");
        db.Exec("CREATE TABLE \"Клиенты\" (Code VARCHAR(10) PRIMARY KEY, City VARCHAR(30))");
        // K2 goes in before K1, so an export in primary key order (K1, K2) can be told from one in
        // the order of insertion.
        db.Exec("INSERT INTO \"Клиенты\" VALUES ('K2', 'Омск'), ('K1', 'Томск')");
        // Names in reverse order of the keys, so that each order is visible.
        db.Exec("INSERT INTO Orders (Id, Name, Qty) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                "FROM c WHERE x < " +
                std::to_string(orders) + ") SELECT x, 'N' || printf('%05d', 100000 - x), x FROM c");
        return path;
    }

    // The path has to be queued before the click, because the command asks for it while the click
    // is still running. Any answer already waiting in the queue would be taken first.
    void OpenDatabase(CMainDlg& dialog, const QString& path) {
        m_fileAnswers.push_back(path);
        Click(dialog, "&Источник");
    }

    // Makes the table current as a user's pick would, which also refills the list of orders. A
    // failed check leaves only this helper: the failure is recorded, and the calling test goes on
    // with its next line.
    void ChooseTable(CMainDlg& dialog, const QString& name) {
        auto* tables = Child<QListWidget>(dialog, "Tables");
        const QList<QListWidgetItem*> found = tables->findItems(name, Qt::MatchExactly);
        QVERIFY2(!found.isEmpty(), qPrintable(name));
        tables->setCurrentItem(found.first());
    }

    // To be called after ChooseTable, since choosing a table refills this list. The name is looked
    // for in the first column, where "Нет порядка" is a row like the indexes.
    void ChooseOrder(CMainDlg& dialog, const QString& name) {
        auto* orders = Child<QTreeWidget>(dialog, "Orders");
        const QList<QTreeWidgetItem*> found = orders->findItems(name, Qt::MatchExactly);
        QVERIFY2(!found.isEmpty(), qPrintable(name));
        orders->setCurrentItem(found.first());
    }

    // Clicks instead of calling setChecked, so that the box emits what a user's click emits. A
    // click toggles, hence the check of the present state; without it, asking for "on" twice would
    // turn the option off.
    void SetOption(CMainDlg& dialog, const char* option, bool on) {
        auto* box = Child<QCheckBox>(dialog, option);
        if (box->isChecked() != on)
            box->click();
    }

    // Answers the next message box by clicking `button`.
    void AnswerBox(QMessageBox::StandardButton button) {
        m_modalAnswers.push_back([button](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            QVERIFY2(box, qPrintable(widget->metaObject()->className()));
            // button() gives null for a button the box does not offer. The check turns a wrong
            // expectation into a test failure instead of a crash on the next line.
            QVERIFY(box->button(button));
            box->button(button)->click();
        });
    }

    // Called every 10 ms. It notes a newly seen modal window, hands it to the next queued answer,
    // and then arranges for it to be dismissed in case it is still open. Without that last step
    // one unexpected window would hang the whole run.
    void PollModal() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->property("answered").toBool())
            return;
        // A window may still be the active one at later ticks, for instance during the 300 ms
        // allowed below. The mark keeps it from being noted twice and from using up the answer
        // meant for the window after it.
        modal->setProperty("answered", true);
        auto* box = qobject_cast<QMessageBox*>(modal);
        // Only message boxes and the import error dialog have a text to note. For other windows it
        // stays empty and the title alone identifies them.
        QString text = box ? box->text() : QString();
        if (auto* refusal = qobject_cast<ui::CImportErrorDlg*>(modal))
            text = Child<ui::CStaticText>(*refusal, "ErrorText")->Text();
        // Noted before the answer runs, because the answer may close the window.
        m_modals.push_back({modal->windowTitle(), text});
        if (!m_modalAnswers.empty()) {
            // Taken out of the queue before it runs, so the front is already the next window's
            // answer even when this one fails half-way.
            auto answer = std::move(m_modalAnswers.front());
            m_modalAnswers.pop_front();
            answer(modal);
        }
        // Nothing was expected, or the answer failed half-way: get the window
        // out of the way so that the test goes on to report it.
        QPointer<QWidget> left(modal);
        // A message box goes at the next turn of the event loop, other dialogs after 300 ms. The
        // QPointer becomes null if the window was deleted in the meantime, and a hidden window has
        // already been answered; in both cases there is nothing left to do.
        QTimer::singleShot(box ? 0 : 300, [left] {
            if (!left || !left->isVisible())
                return;
            auto* box = qobject_cast<QMessageBox*>(left.data());
            // No is tried before Ok, so an unexpected question is declined and the command behind
            // it does not carry on.
            if (box && box->button(QMessageBox::No))
                box->button(QMessageBox::No)->click();
            else if (box && box->button(QMessageBox::Ok))
                box->button(QMessageBox::Ok)->click();
            else if (auto* dialog = qobject_cast<QDialog*>(left.data()))
                dialog->reject();
        });
    }

    // The import error dialog's answers, and what each prompt showed.
    enum class Answer { RetryWithQty7, RetryUnchanged, Continue, ContinueAlways, Stop };
    struct Prompt {
        QString record, error;
    };
    // One entry for each opening of the error dialog, not for each record: a record that is
    // retried and refused again appears twice.
    QList<Prompt> m_prompts;

    // Queues the reaction to one opening of the error dialog. The record number and the error text
    // are noted before a button is clicked, because the click ends the dialog.
    void AnswerRefusal(Answer answer) {
        m_modalAnswers.push_back([this, answer](QWidget* widget) {
            auto* dialog = qobject_cast<ui::CImportErrorDlg*>(widget);
            QVERIFY2(dialog, qPrintable(widget->metaObject()->className()));
            m_prompts.push_back({Child<QLabel>(*dialog, "RecordNumber")->text(),
                                 Child<ui::CStaticText>(*dialog, "ErrorText")->Text()});
            switch (answer) {
            case Answer::RetryWithQty7: {
                // The dialog lists the field as QTY although the tables declare Qty, and the match
                // is exact, so the capitals matter. Column 1 of the row holds the value, and the 7
                // put there is what Retry sends.
                const auto rows = dialog->FieldList()->findItems(QStringLiteral("QTY"), Qt::MatchExactly);
                QCOMPARE(rows.size(), 1);
                rows.first()->setText(1, QStringLiteral("7"));
                Child<QAbstractButton>(*dialog, "Retry")->click();
                break;
            }
            case Answer::RetryUnchanged:
                Child<QAbstractButton>(*dialog, "Retry")->click();
                break;
            case Answer::ContinueAlways:
                Child<QAbstractButton>(*dialog, "ContinueAlways")->click();
                // ContinueAlways is only a tick and leaves the dialog open. Continue has to be
                // clicked as well, so this case runs on into the next.
                [[fallthrough]];
            case Answer::Continue:
                Child<QAbstractButton>(*dialog, "Continue")->click();
                break;
            case Answer::Stop:
                Child<QAbstractButton>(*dialog, "Stop")->click();
                break;
            }
        });
    }

    // Picks `chosen` in the real folder chooser through its tree (an empty
    // one cancels), noting where it started.
    QString m_chooserStart;
    // Serves only while the folder hook is removed, since with the hook in place the real chooser
    // never opens. `chosen` has to lie below the first top-level item of the tree.
    void PickInFolderChooser(const QString& chosen) {
        m_modalAnswers.push_back([this, chosen](QWidget* widget) {
            auto* chooser = qobject_cast<ui::CFolderDlg*>(widget);
            QVERIFY2(chooser, qPrintable(widget->metaObject()->className()));
            m_chooserStart = ui::CFolderDlg::FullPath(chooser->FolderTree()->currentItem());
            if (chosen.isEmpty()) {
                chooser->reject();
                return;
            }
            QTreeWidgetItem* item = chooser->FolderTree()->topLevelItem(0);
            QVERIFY(item);
            // The root's own path is cut off and the rest is walked name by name: with root "/"
            // the path "/tmp/a/chosen" gives the steps tmp, a and chosen.
            const QString root = ui::CFolderDlg::FullPath(item);
            QVERIFY2(chosen.startsWith(root), qPrintable(root));
            for (const QString& name : chosen.mid(root.size()).split(u'/', Qt::SkipEmptyParts)) {
                // Opened before its children are searched, so that a tree which fills a branch
                // only on expansion has them by then.
                item->setExpanded(true);
                QTreeWidgetItem* next = nullptr;
                for (int i = 0; i < item->childCount() && !next; ++i)
                    if (item->child(i)->text(0) == name)
                        next = item->child(i);
                QVERIFY2(next, qPrintable(name));
                item = next;
            }
            chooser->FolderTree()->setCurrentItem(item);
            chooser->accept();
        });
    }

    // The folder chooser's answers through its hook: where it must start and
    // what is chosen (empty: cancelled).
    struct FolderAnswer {
        QString expectedStart, chosen;
    };
    std::deque<FolderAnswer> m_folderAnswers;
    QStringList m_folderStarts;
    // Wrong starting folders are gathered here because the hook must return a bool, while the
    // QVERIFY and QCOMPARE macros leave a function with a plain return. cleanup() turns them into
    // a failure.
    QStringList m_wrongStarts;
    void AnswerFolder(const QString& expectedStart, const QString& chosen) {
        m_folderAnswers.push_back({expectedStart, chosen});
    }

    // Answers the items dialog: clicks `tables` on the left in turn, then OK
    // or, with `ok` false, "&Выход"; notes what the right list showed at
    // opening.
    QStringList m_chosenAtOpening;
    void AnswerItems(QStringList tables, bool ok) {
        m_modalAnswers.push_back([this, tables, ok](QWidget* widget) {
            auto* dialog = qobject_cast<ui::CItemsDlg*>(widget);
            QVERIFY2(dialog, qPrintable(widget->metaObject()->className()));
            // Lets the event loop run so that the dialog is shown and laid out. The clicks below
            // are aimed at coordinates taken from that layout.
            QTest::qWait(20);
            auto* left = Child<QListWidget>(*dialog, "Elements");
            auto* right = Child<QListWidget>(*dialog, "Chosen");
            m_chosenAtOpening.clear();
            for (int i = 0; i < right->count(); ++i)
                m_chosenAtOpening << right->item(i)->text();
            // Each table is looked up anew and the wait follows each click, so its place is
            // measured after the lists have taken in the click before.
            for (const QString& table : tables) {
                const auto found = left->findItems(table, Qt::MatchExactly);
                QVERIFY2(!found.isEmpty(), qPrintable(table));
                // Item views receive the mouse on their viewport, and visualItemRect gives its
                // coordinates there. A click sent to the list widget itself would miss.
                QTest::mouseClick(left->viewport(), Qt::LeftButton, {},
                                  left->visualItemRect(found.first()).center());
                QTest::qWait(20);
            }
            Child<QAbstractButton>(*dialog, ok ? "OK" : "Exit")->click();
        });
    }

    // Reads over a connection of its own, so it shows what the import has committed to the file
    // and not what the dialog holds in memory. The fields of a row come joined by "|", with Null
    // as NULL: "1|a|NULL".
    QStringList Rows(const QString& db, const char* sql) {
        SqliteDb reader(db.toStdString());
        QStringList rows;
        for (const std::string& row : reader.Rows(sql))
            rows << QString::fromStdString(row);
        return rows;
    }

    // A table T (Id, Name, Qty) holding `values`, in a database of its own,
    // exported through the dialog to T.ddt; returns the file's path.
    QString ExportedT(const char* database, const char* values) {
        const QString source = Path(QLatin1String(database));
        {
            // The block ends the life of this object before the dialog opens the same file.
            SqliteDb db(source.toStdString());
            db.Exec("CREATE TABLE T (Id INTEGER PRIMARY KEY, Name VARCHAR(10), Qty INTEGER)");
            db.Exec(std::string("INSERT INTO T VALUES ") + values);
        }
        const QString file = Path(QStringLiteral("T.ddt"));
        CMainDlg dialog;
        OpenDatabase(dialog, source);
        // With EnableTemplate off, Export works on the selected table instead of the scenario
        // file. Choosing T also selects its primary key, so no order has to be picked and the name
        // of the file is the one thing still asked.
        SetOption(dialog, "EnableTemplate", false);
        ChooseTable(dialog, QStringLiteral("T"));
        m_fileAnswers.push_back(file);
        Click(dialog, "<<<<<<< &Экспорт >>>>>>>");
        return file;
    }

    // A file that cannot be opened gives "<missing>", the same mark the editor's cases use, so "no
    // such file" can be compared like any content.
    QByteArray Bytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Opened without the Text flag, so line ends reach the file exactly as given. The scenario
    // tests depend on that, since they compare or parse "\r\n" byte for byte.
    void WriteBytes(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_config.isValid());
        // Has to come before the first QSettings is made, because Qt derives the settings
        // directory from this variable. Set later, init() could clear the user's real profile.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        platform::SetReportErrorHook([this](const CString& text) { m_reported << ui::ToQString(text); });
        // Each request is noted before it is answered, so tests can count the dialogs and look at
        // their titles, names and filters even when the answer is a cancel. Returning an empty
        // string means cancelled.
        ui::SetFileDialogHook([this](const FileDialogRequest& request) {
            m_fileRequests << request;
            if (m_fileAnswers.empty())
                return QString();
            QString answer = m_fileAnswers.front();
            m_fileAnswers.pop_front();
            return answer;
        });
        ui::SetFolderChooserHook([this](QWidget* parent, const CString& initial, CString& chosen) {
            m_folderStarts << ui::ToQString(initial);
            // Cleared first, so a cancelled choice leaves no folder behind. The result is false
            // both when no answer is queued and when the queued one is empty.
            chosen.clear();
            if (m_folderAnswers.empty())
                return false;
            const FolderAnswer answer = m_folderAnswers.front();
            m_folderAnswers.pop_front();
            // A wrong starting folder is noted but the answer is still given, so the command runs
            // to its end and the mismatch is reported in cleanup().
            if (ui::ToQString(initial) != answer.expectedStart)
                m_wrongStarts << ui::ToQString(initial) + QStringLiteral(" instead of ") +
                                     answer.expectedStart;
            chosen = ui::ToCString(answer.chosen);
            return !answer.chosen.isEmpty();
        });
        m_modalPoll.setInterval(10);
        connect(&m_modalPoll, &QTimer::timeout, this, &MainDialogCommandsTest::PollModal);
        m_modalPoll.start();
    }
    void init() {
        // The dialogs restore their history, scenario path and remembered folder from the profile.
        // Left in place, they would upset tests that expect an empty history or no starting
        // folder.
        QSettings(ui::ProfileOrganisation(), ui::ProfileApplication()).clear();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_reported.clear();
        m_fileRequests.clear();
        m_fileAnswers.clear();
        m_modals.clear();
        m_modalAnswers.clear();
        m_prompts.clear();
        m_folderAnswers.clear();
        m_folderStarts.clear();
        m_wrongStarts.clear();
    }
    // A leftover answer means that a window the test relied on did not open. This runs after a
    // failed test as well, so a message from here can be just the result of an earlier failure
    // that kept the test from reaching its click.
    void cleanup() {
        QVERIFY2(m_modalAnswers.empty(), "an expected window never opened");
        QVERIFY2(m_fileAnswers.empty(), "an expected file dialog never opened");
        QVERIFY2(m_folderAnswers.empty(), "an expected folder chooser never opened");
        QVERIFY2(m_wrongStarts.isEmpty(), qPrintable(m_wrongStarts.join('\n')));
    }

    void theSourceButtonOpensTheChosenDatabase() {
        const QString db = MakeDatabase(QStringLiteral("source.db"));
        CMainDlg dialog;
        auto* combo = Child<CHistoryComboBox>(dialog, "Source");
        auto* tables = Child<QListWidget>(dialog, "Tables");

        // Cancelled: nothing changes.
        Click(dialog, "&Источник");
        QCOMPARE(m_fileRequests.size(), 1);
        QCOMPARE(combo->count(), 0);
        QCOMPARE(tables->count(), 0);
        // A reference into the list of requests. It may be used only until the next file dialog,
        // since appending a request can move the elements; the checks on it therefore end before
        // OpenDatabase.
        const FileDialogRequest& first = m_fileRequests[0];
        QVERIFY(!first.save);
        QCOMPARE(first.defaultExtension, QStringLiteral("mdb"));
        // Access and SQLite files together first, then Access files alone
        // and every file.
        QCOMPARE(first.filters.value(0), U("Базы данных Access и SQLite (*.mdb *.db *.sqlite *.sqlite3)"));
        QCOMPARE(first.filters.value(1), U("Файлы MSAccess (*.mdb)"));
        QCOMPARE(first.filters.size(), 3);
        QVERIFY(first.filters[2].contains(QStringLiteral("(*)")));
        QCOMPARE(first.parent, &dialog);

        OpenDatabase(dialog, db);
        QCOMPARE(combo->currentText(), db);
        QCOMPARE(combo->Entries(), QStringList{db});
        QStringList listed;
        for (int i = 0; i < tables->count(); ++i)
            listed << tables->item(i)->text();
        // The order in which the tables are listed is not what is tested. Sorting puts the Latin
        // names before the Cyrillic one.
        listed.sort();
        QCOMPARE(listed, (QStringList{QStringLiteral("Notes"), QStringLiteral("Orders"), U("Клиенты")}));
        QVERIFY(tables->selectedItems().isEmpty());
        QCOMPARE(Child<QTreeWidget>(dialog, "Orders")->topLevelItemCount(), 0);

        // The same path again, and a path that begins an entry, add nothing;
        // the dialog proposes the current source.
        OpenDatabase(dialog, db);
        QCOMPARE(m_fileRequests.last().initialName, db);
        // Dropping three characters turns ".../source.db" into ".../source", the beginning of an
        // entry already in the history.
        OpenDatabase(dialog, db.left(db.size() - 3));
        QCOMPARE(combo->Entries(), QStringList{db});
        // That shorter path is no database: reported, lists empty, path kept.
        QCOMPARE(m_reported.size(), 1);
        QCOMPARE(tables->count(), 0);
        QCOMPARE(combo->currentText(), db.left(db.size() - 3));
        // The failure went to the report hook, not to a message box of the dialog's own.
        QVERIFY(m_modals.isEmpty());
    }

    void theRealFileDialogTakesTheRequest() {
        ui::FileDialogHook hook = ui::SetFileDialogHook({});
        // Puts the hook back on each way out, including the early return of a failed check.
        // Otherwise the tests after this one would open real file dialogs that nobody answers.
        struct Restore {
            ui::FileDialogHook& hook;
            ~Restore() { ui::SetFileDialogHook(std::move(hook)); }
        } restore{hook};
        CMainDlg dialog;
        struct Case {
            bool save;
            QString typed, expected;
        } const cases[] = {
            // The extension is added when the name has none; neither kind
            // needs the file to exist.
            {true, Path(QStringLiteral("out")), Path(QStringLiteral("out.ddt"))},
            {false, Path(QStringLiteral("absent.ddt")), Path(QStringLiteral("absent.ddt"))},
        };
        for (const Case& c : cases) {
            FileDialogRequest request;
            request.save = c.save;
            request.defaultExtension = QStringLiteral("ddt");
            request.filters = QStringList{U("Файлы обмена (*.ddt)")};
            request.parent = &dialog;
            // The references point to variables of this pass of the loop. They are still alive
            // when the answer runs, because AskFileName returns only after its window has closed.
            m_modalAnswers.push_back([&c, &request](QWidget* widget) {
                auto* files = qobject_cast<QFileDialog*>(widget);
                QVERIFY2(files, qPrintable(widget->metaObject()->className()));
                QCOMPARE(files->acceptMode(), c.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
                QCOMPARE(files->nameFilters(), request.filters);
                QCOMPARE(files->parentWidget(), request.parent);
                files->selectFile(c.typed);
                // accept() is protected in QFileDialog but public in QDialog, hence the cast. The
                // call is virtual, so the file dialog's own version still runs and adds the
                // extension.
                static_cast<QDialog*>(files)->accept();
            });
            QCOMPARE(ui::AskFileName(request), c.expected);
        }
        // Cancelled: nothing chosen.
        m_modalAnswers.push_back([](QWidget* widget) { qobject_cast<QDialog*>(widget)->reject(); });
        QCOMPARE(ui::AskFileName(FileDialogRequest{}), QString());
    }

    void theOrderListShowsTheIndexes() {
        CMainDlg dialog;
        OpenDatabase(dialog, MakeDatabase(QStringLiteral("orders.db")));
        ChooseTable(dialog, QStringLiteral("Orders"));
        auto* orders = Child<QTreeWidget>(dialog, "Orders");
        // Three rows for two indexes: the first stands for no order at all.
        QCOMPARE(orders->topLevelItemCount(), 3);
        struct Row {
            QString name, type;
            ui::IndexImage image;
        } const expected[] = {{U("Нет порядка"), QString(), ui::kIndexNone},
                              {QStringLiteral("PrimaryKey"), QStringLiteral("Unique"), ui::kIndexUnique},
                              {QStringLiteral("ByName"), QString(), ui::kIndexNotUnique}};
        for (int i = 0; i < 3; ++i) {
            QTreeWidgetItem* row = orders->topLevelItem(i);
            QCOMPARE(row->text(0), expected[i].name);
            QCOMPARE(row->text(1), expected[i].type);
            // QIcon has no comparison, so both icons are drawn at 16 pixels and the images
            // compared.
            QCOMPARE(row->icon(0).pixmap(16).toImage(),
                     ui::IndexIcon(expected[i].image).pixmap(16).toImage());
        }
        // Choosing a table with a primary key selects that key by itself. Other tests rely on this
        // when they export without calling ChooseOrder.
        QCOMPARE(orders->selectedItems().size(), 1);
        QCOMPARE(orders->selectedItems().first()->text(0), QStringLiteral("PrimaryKey"));
        QVERIFY(orders->columnWidth(0) >= orders->fontMetrics().horizontalAdvance(U("Нет порядка")) + 32);

        // Without a primary key nothing is selected, and Export says so.
        ChooseTable(dialog, QStringLiteral("Notes"));
        QCOMPARE(orders->topLevelItemCount(), 2);
        QCOMPARE(orders->topLevelItem(1)->text(0), QStringLiteral("ByLine"));
        QVERIFY(orders->selectedItems().isEmpty());
        // With the template off, Export looks at the selected table and order, which is the check
        // wanted here.
        SetOption(dialog, "EnableTemplate", false);
        AnswerBox(QMessageBox::Ok);
        Click(dialog, "<<<<<<< &Экспорт >>>>>>>");
        QCOMPARE(m_modals.size(), 1);
        QCOMPARE(m_modals[0].title, U("Ошибка"));
        QCOMPARE(m_modals[0].text, U("Нужно выбрать таблицу и порядок"));
        QCOMPARE(m_fileRequests.size(), 1); // only the source's
        QVERIFY(m_reported.isEmpty());
    }

    void aSingleTableExportWritesTheChosenOrder() {
        const QString db = MakeDatabase(QStringLiteral("export.db"));
        const QStringList byKey = {"1", "2", "3", "4", "5"};
        const QStringList byName = {"5", "4", "3", "2", "1"};
        // One row is one run in a new dialog. ByName answered with No must end before a file name
        // is asked for; answered with Yes it writes the ids as 5, 4, 3, 2, 1. "Qty > 2" keeps ids
        // 3, 4 and 5, but with EnableWhere off the same text is ignored and all five go out.
        struct Case {
            const char* order;
            int answer; // to the non-unique question: -1 none asked, 0 No, 1 Yes
            const char* condition;
            bool conditionOn;
            const char* headerIndex; // nullptr: no file is written
            QStringList ids;
        } const cases[] = {
            {"PrimaryKey", -1, "", true, "PrimaryKey", byKey},
            {"Нет порядка", -1, "", true, "", byKey},
            {"ByName", 0, "", true, nullptr, {}},
            {"ByName", 1, "", true, "ByName", byName},
            {"PrimaryKey", -1, "Qty > 2", true, "PrimaryKey", {"3", "4", "5"}},
            {"PrimaryKey", -1, "Qty > 2", false, "PrimaryKey", byKey},
        };
        int number = 0;
        for (const Case& c : cases) {
            const QString label = QStringLiteral("%1 %2 %3").arg(U(c.order), c.condition).arg(c.conditionOn);
            // The checks below count the requests and windows of one case from zero, so what the
            // case before left must go.
            m_fileRequests.clear();
            m_modals.clear();
            CMainDlg dialog;
            OpenDatabase(dialog, db);
            SetOption(dialog, "EnableTemplate", false);
            SetOption(dialog, "EnableWhere", c.conditionOn);
            Child<CHistoryComboBox>(dialog, "Filter")->setEditText(QString::fromUtf8(c.condition));
            ChooseTable(dialog, QStringLiteral("Orders"));
            ChooseOrder(dialog, U(c.order));
            if (c.answer >= 0)
                AnswerBox(c.answer ? QMessageBox::Yes : QMessageBox::No);
            const QString file = Path(QStringLiteral("orders%1.ddt").arg(++number));
            // No name is queued when no file is expected. If one were, it would stay in the queue
            // and fail the test in cleanup().
            if (c.headerIndex)
                m_fileAnswers.push_back(file);

            auto* progress = Child<QProgressBar>(dialog, "Progress");
            bool movedWhileShown = false;
            // Click returns only after the export, when the bar is hidden and back at zero.
            // Whether it moved while shown can only be caught by listening during the run.
            connect(progress, &QProgressBar::valueChanged,
                    [&](int value) { movedWhileShown |= value > 0 && progress->isVisibleTo(&dialog); });
            Click(dialog, "<<<<<<< &Экспорт >>>>>>>");

            QCOMPARE(m_modals.size(), c.answer >= 0 ? 1 : 0);
            if (c.answer >= 0) {
                QCOMPARE(m_modals[0].title, U("Внимание!!!"));
                QCOMPARE(m_modals[0].text, U("Индекс не уникальный, продолжать?"));
            }
            if (!c.headerIndex) {
                // The one request is the source's own; answering No has to stop the command before
                // the save dialog.
                QVERIFY2(m_fileRequests.size() == 1, qPrintable(label));
                continue;
            }
            QVERIFY2(m_fileRequests.size() == 2, qPrintable(label));
            const FileDialogRequest& save = m_fileRequests[1];
            QVERIFY(save.save);
            QCOMPARE(save.initialName, QStringLiteral("Orders.ddt"));
            QCOMPARE(save.defaultExtension, QStringLiteral("ddt"));
            QCOMPARE(save.filters, QStringList{U("Файлы обмена (*.ddt)")});

            const ExchangeFile written = ReadExchange(file);
            QVERIFY2(written.read, qPrintable(label));
            QCOMPARE(written.header.table, CString("Orders"));
            QCOMPARE(written.header.index, CString(c.headerIndex));
            QCOMPARE(written.header.recordCount, static_cast<int>(c.ids.size()));
            QCOMPARE(written.Column(0), c.ids);
            // The line under the options: how many records went to which file.
            const Said said = Summary(dialog);
            QVERIFY2(said.first.contains(QStringLiteral("«Orders»: ")), qPrintable(said.first));
            // The full stop after the number belongs to the match: without it "записей 3" would
            // also be found in "записей 35".
            QVERIFY2(said.first.contains(U("записей %1.").arg(c.ids.size())), qPrintable(said.first));
            QVERIFY2(said.second.endsWith(file), qPrintable(said.second));
            QVERIFY2(said.details.contains(file), qPrintable(said.details));
            QVERIFY2(movedWhileShown, qPrintable(label));
            QVERIFY(!progress->isVisibleTo(&dialog));
            QCOMPARE(progress->value(), 0);
            QVERIFY2(m_reported.isEmpty(), qPrintable(m_reported.join('\n')));
        }
    }

    void escapeHeldAsksToStopTheExport() {
        CMainDlg dialog;
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // With 350 records the export is long enough for the question to come twice before the
        // end, which the five of the usual database would not show.
        OpenDatabase(dialog, MakeDatabase(QStringLiteral("long.db"), 350));
        SetOption(dialog, "EnableTemplate", false);
        ChooseTable(dialog, QStringLiteral("Orders"));
        const QString file = Path(QStringLiteral("long.ddt"));
        m_fileAnswers.push_back(file);
        // The first question is declined, so the export must go on and ask again because the key
        // is still held. The second is accepted and ends it.
        AnswerBox(QMessageBox::No);
        AnswerBox(QMessageBox::Yes);
        // Pressed but not released, so Escape counts as held for the whole of the export that the
        // next line runs.
        QTest::keyPress(&dialog, Qt::Key_Escape);
        Click(dialog, "<<<<<<< &Экспорт >>>>>>>");
        // Without the release the second export below would find the key still down and ask again.
        QTest::keyRelease(&dialog, Qt::Key_Escape);

        QCOMPARE(m_modals.size(), 2);
        for (const Seen& seen : m_modals) {
            QCOMPARE(seen.title, U("Прерывание операции"));
            QCOMPARE(seen.text, U("Вы хотите прервать экспорт?"));
        }
        // Stopped at the second query: a full header, not all the records.
        const ExchangeFile written = ReadExchange(file);
        QVERIFY(written.read);
        // The header comes before the records and already carries the full count. A stopped file
        // therefore still says 350 and just holds fewer records.
        QCOMPARE(written.header.recordCount, 350);
        QVERIFY2(written.records.size() >= 100 && written.records.size() < 350,
                 qPrintable(QString::number(written.records.size())));
        // Escape normally closes a QDialog; during an export it must only raise the question.
        QVERIFY(dialog.isVisible());
        // The summary says it was stopped, and how far the file got.
        const Said stopped = Summary(dialog);
        QVERIFY2(stopped.first.contains(U("прерван")), qPrintable(stopped.first));
        QVERIFY2(stopped.first.contains(U("записей в файле %1 из 350").arg(written.records.size())),
                 qPrintable(stopped.first));
        QVERIFY2(stopped.second.endsWith(file), qPrintable(stopped.second));

        // Without Escape nobody is asked.
        m_modals.clear();
        m_fileAnswers.push_back(file);
        Click(dialog, "<<<<<<< &Экспорт >>>>>>>");
        QVERIFY(m_modals.isEmpty());
        QCOMPARE(ReadExchange(file).records.size(), 350);
        QVERIFY2(Summary(dialog).first.contains(U("записей 350.")), qPrintable(Summary(dialog).first));
        QVERIFY(!Summary(dialog).first.contains(U("прерван")));
    }

    void aTypedSourceOpensOnlyOnceConfirmed() {
        const QString first = MakeDatabase(QStringLiteral("first.db"));
        // The table has another name and ids 7 to 9, so neither its list entry nor its records can
        // be mistaken for those of the first database, whose ids are 1 to 5.
        const QString second = Path(QStringLiteral("second.db"));
        {
            SqliteDb db(second.toStdString());
            db.Exec("CREATE TABLE Second (Id INTEGER PRIMARY KEY, Name VARCHAR(10))");
            db.Exec("INSERT INTO Second VALUES (7, 'x'), (8, 'y'), (9, 'z')");
        }
        CMainDlg dialog;
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        OpenDatabase(dialog, first);
        SetOption(dialog, "EnableTemplate", false);
        ChooseTable(dialog, QStringLiteral("Orders"));
        auto* combo = Child<CHistoryComboBox>(dialog, "Source");
        auto* tables = Child<QListWidget>(dialog, "Tables");
        QLineEdit* edit = combo->lineEdit();

        // Typed but not confirmed: Export and Import say so and touch nothing.
        edit->setText(second);
        // One answer for Export and one for Import, used up in that order by the two clicks below.
        AnswerBox(QMessageBox::Ok);
        AnswerBox(QMessageBox::Ok);
        Click(dialog, "<<<<<<< &Экспорт >>>>>>>");
        Click(dialog, ">>>>>>> И&мпорт <<<<<<<");
        QCOMPARE(m_modals.size(), 2);
        for (const Seen& seen : m_modals) {
            QCOMPARE(seen.title, U("Ошибка"));
            QVERIFY2(seen.text.contains(second) && seen.text.contains(U("не открыта")),
                     qPrintable(seen.text));
        }
        QCOMPARE(m_fileRequests.size(), 1); // only the source's
        // The field shows the second path while the first database stays open. Commands must not
        // run on a source other than the one the user sees, which is why both refused.
        QCOMPARE(dialog.OpenedSource(), ui::ToCString(first));

        // Enter opens it, as a pick from the history would, and the export
        // takes its records.
        combo->setFocus();
        // The key goes to the combo box and not to its line edit.
        QTest::keyClick(combo, Qt::Key_Return);
        QCOMPARE(dialog.OpenedSource(), ui::ToCString(second));
        QCOMPARE(tables->count(), 1);
        QCOMPARE(tables->item(0)->text(), QStringLiteral("Second"));
        QCOMPARE(combo->Entries(), (QStringList{first, second}));
        ChooseTable(dialog, QStringLiteral("Second"));
        const QString file = Path(QStringLiteral("second.ddt"));
        m_fileAnswers.push_back(file);
        Click(dialog, "<<<<<<< &Экспорт >>>>>>>");
        const ExchangeFile written = ReadExchange(file);
        QCOMPARE(written.header.table, CString("Second"));
        QCOMPARE(written.Column(0), (QStringList{"7", "8", "9"}));

        // Leaving the field opens a typed path too; the keys go where the
        // desktop sends them, to the combo box that has the focus. (The
        // message boxes took the activation away.)
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        combo->setFocus();
        QVERIFY(combo->hasFocus());
        edit->setText(first);
        QTest::keyClick(combo, Qt::Key_Tab);
        QVERIFY(!edit->hasFocus());
        QCOMPARE(dialog.OpenedSource(), ui::ToCString(first));
        QCOMPARE(tables->count(), 3);

        // A path that cannot be opened is reported once, however often the
        // field is left or confirmed, and nothing runs on the database before.
        const QString missing = Path(QStringLiteral("missing.mdb"));
        combo->setFocus();
        edit->setText(missing);
        // Three confirmations of one bad path, by Enter twice and by Tab, must give a single
        // report.
        QTest::keyClick(combo, Qt::Key_Return);
        QTest::keyClick(combo, Qt::Key_Return);
        QTest::keyClick(combo, Qt::Key_Tab);
        QCOMPARE(m_reported.size(), 1);
        QCOMPARE(tables->count(), 0);
        // A failed opening leaves no source at all; the database that was open before is not kept.
        QCOMPARE(dialog.OpenedSource(), CString());
        QVERIFY(!combo->Entries().contains(missing));
        m_modals.clear();
        AnswerBox(QMessageBox::Ok);
        Click(dialog, "<<<<<<< &Экспорт >>>>>>>");
        QCOMPARE(m_modals.size(), 1);
        QVERIFY2(m_modals[0].text.contains(missing), qPrintable(m_modals[0].text));
        // The source dialog and the export of Second, and no third: the refused export stopped
        // before asking for a file name.
        QCOMPARE(m_fileRequests.size(), 2);
    }

    void theSummaryCountsEveryOutcomeOfAnImport() {
        // Ids 1-5 in the file; the target holds 2 and 4 already and refuses
        // the negative Qty of record 3 (counted from 1).
        const QString file = ExportedT("outcomes-source.db",
                                       "(1, 'a', 1), (2, 'b', 2), (3, 'c', -3), (4, 'd', 4), (5, 'e', 5)");
        const QString source = Path(QStringLiteral("outcomes-source.db"));
        const QString foreign = Path(QStringLiteral("foreign.ddt"));
        WriteBytes(foreign, QByteArray("\x0BtableExport\x01T", 14));
        // With all options on, ids 2 and 4 are changed, 1 and 5 added and 3 refused. With changing
        // off, 2 and 4 are passed over. With adding off, 1, 3 and 5 are passed over; record 3 is
        // then never tried, so nothing is refused. Stop at record 3 leaves one added, one changed
        // and one refused, with 3 of 5 read.
        struct Case {
            const char* name;
            const char* cleared; // the option turned off, or none
            Answer answer;
            QString file;
            const char* says; // the word that tells how it ended
            long counts[4];   // changed, added, passed over, refused
            QString read;     // "прочитано записей n из 5", or none
        } const cases[] = {
            {"every option", "", Answer::Continue, file, ": ", {2, 2, 0, 1}, {}},
            {"changing off", "EnableChange", Answer::Continue, file, ": ", {0, 2, 2, 1}, {}},
            {"adding off", "EnableAdding", Answer::Continue, file, ": ", {2, 0, 3, 0}, {}},
            {"stopped at the refusal",
             "",
             Answer::Stop,
             file,
             "остановлен",
             {1, 1, 0, 1},
             U("прочитано записей 3 из 5")},
        };
        int number = 0;
        for (const Case& c : cases) {
            const QString target = Path(QStringLiteral("outcomes%1.db").arg(++number));
            {
                SqliteDb db(target.toStdString());
                db.Exec("CREATE TABLE T (Id INTEGER PRIMARY KEY, Name VARCHAR(10), Qty INTEGER CHECK (Qty >= "
                        "0))");
                db.Exec("INSERT INTO T VALUES (2, 'old', 0), (4, 'old', 0)");
            }
            CMainDlg dialog;
            OpenDatabase(dialog, target);
            SetOption(dialog, "EnableTemplate", false);
            // The option named in `cleared` is turned off and the other stays on. An empty name
            // matches neither, so both stay on.
            SetOption(dialog, "EnableChange", qstrcmp(c.cleared, "EnableChange") != 0);
            SetOption(dialog, "EnableAdding", qstrcmp(c.cleared, "EnableAdding") != 0);
            // The error dialog opens only if a record is refused. With adding off none is, and a
            // queued answer would be left over.
            if (c.counts[3] > 0)
                AnswerRefusal(c.answer);
            m_fileAnswers.push_back(c.file);
            Click(dialog, ">>>>>>> И&мпорт <<<<<<<");
            const Said said = Summary(dialog);
            const QString expected = U("изменено %1, добавлено %2, пропущено %3, отвергнуто %4")
                                         .arg(c.counts[0])
                                         .arg(c.counts[1])
                                         .arg(c.counts[2])
                                         .arg(c.counts[3]);
            QVERIFY2(said.first.contains(expected),
                     qPrintable(QString::fromUtf8(c.name) + ": " + said.first));
            QVERIFY2(said.first.contains(U(c.says)), qPrintable(said.first));
            QVERIFY2(said.first.contains(QStringLiteral("«T»")), qPrintable(said.first));
            if (!c.read.isEmpty())
                QVERIFY2(said.first.contains(c.read), qPrintable(said.first));
            QVERIFY2(said.second.endsWith(c.file), qPrintable(said.second));
            // The counts are what the table shows.
            QCOMPARE(Rows(target, "SELECT count(*) FROM T").value(0).toLong(), 2 + c.counts[1]);
            // Both rows begin with the name 'old', so a row that was changed is one whose name is
            // now 'b' or 'd'.
            QCOMPARE(
                Rows(target, "SELECT count(*) FROM T WHERE Name <> 'old' AND Id IN (2, 4)").value(0).toLong(),
                c.counts[0]);
        }
        // A file of another kind: said so, nothing counted.
        CMainDlg dialog;
        // The database itself is a valid one, so only the file can be at fault. The user learns it
        // from the summary line, without an error report.
        OpenDatabase(dialog, source);
        SetOption(dialog, "EnableTemplate", false);
        m_fileAnswers.push_back(foreign);
        Click(dialog, ">>>>>>> И&мпорт <<<<<<<");
        QVERIFY2(Summary(dialog).first.contains(U("не является файлом обмена")),
                 qPrintable(Summary(dialog).first));
        QVERIFY2(m_reported.isEmpty(), qPrintable(m_reported.join('\n')));
    }

    void aScenarioTellsItsRemarksOnceAndEndsWhereTheUserStopsIt() {
        // Two tables whose texts the code page lacks: two remarks, one box.
        const QString db = Path(QStringLiteral("remarks.db"));
        {
            // Code page 1251 has neither Greek nor Japanese letters, so each table earns a remark.
            // Table A gets 350 rows so that the export stopped further down lasts long enough for
            // the Escape question.
            SqliteDb s(db.toStdString());
            s.Exec("CREATE TABLE A (Id INTEGER PRIMARY KEY, Name TEXT)");
            s.Exec("CREATE TABLE B (Id INTEGER PRIMARY KEY, Name TEXT)");
            s.Exec("INSERT INTO A (Id, Name) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                   "WHERE x "
                   "< 350) SELECT x, 'Ελλάδα ' || x FROM c");
            s.Exec("INSERT INTO B VALUES (1, 'plain'), (2, '日本')");
        }
        const QString scenario = Path(QStringLiteral("ab.ddts"));
        WriteBytes(scenario, "A\r\nB\r\n");
        const QString folder = Path(QStringLiteral("ab"));
        QVERIFY(QDir().mkpath(folder));

        CMainDlg dialog;
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        OpenDatabase(dialog, db);
        Child<QLineEdit>(dialog, "Items")->setText(scenario);
        // The expected start is empty because init() cleared the profile, so no folder is
        // remembered yet.
        AnswerFolder(QString(), folder);
        Click(dialog, "<<<<<<< &Экспорт >>>>>>>");
        QCOMPARE(m_reported.size(), 1);
        QVERIFY2(m_reported[0].contains(U("Таблица A: ")) && m_reported[0].contains(U("Таблица B: ")),
                 qPrintable(m_reported[0]));
        const Said both = Summary(dialog);
        // 350 records of A and 2 of B.
        QVERIFY2(both.first.contains(U("таблиц 2, записей 352")), qPrintable(both.first));
        QVERIFY2(both.second.endsWith(folder), qPrintable(both.second));
        QVERIFY2(both.details.contains(folder + QStringLiteral("/A.ddt")) &&
                     both.details.contains(folder + QStringLiteral("/B.ddt")),
                 qPrintable(both.details));
        QVERIFY2(both.details.contains(U("Таблица B: ")), qPrintable(both.details));

        // Stopped in the first table: the second is not begun.
        QVERIFY(QFile::remove(folder + QStringLiteral("/B.ddt")));
        m_reported.clear();
        m_modals.clear();
        // The first run remembered its folder, so the chooser now has to start there.
        AnswerFolder(folder, folder);
        AnswerBox(QMessageBox::Yes);
        QTest::keyPress(&dialog, Qt::Key_Escape);
        Click(dialog, "<<<<<<< &Экспорт >>>>>>>");
        QTest::keyRelease(&dialog, Qt::Key_Escape);
        QCOMPARE(m_modals.size(), 1);
        QVERIFY(!QFile::exists(folder + QStringLiteral("/B.ddt")));
        const Said stopped = Summary(dialog);
        QVERIFY2(stopped.first.contains(U("прерван на таблице «A»")), qPrintable(stopped.first));
        // The table in which the export was stopped counts as one.
        QVERIFY2(stopped.first.contains(U("таблиц 1")), qPrintable(stopped.first));
    }

    void thePlusButtonAddsTheConditionOnce() {
        CMainDlg dialog;
        auto* combo = Child<CHistoryComboBox>(dialog, "Filter");
        // The second "b = 1" is already there, "B" begins "b = 1" if case is ignored, and the
        // empty text is nothing to add. "A = 2 AND c" is longer than "a = 2" and so is new. The
        // three entries left are sorted without regard to case.
        for (const char* condition : {"b = 1", "a = 2", "b = 1", "B", "", "A = 2 AND c"}) {
            combo->setEditText(QString::fromUtf8(condition));
            Click(dialog, "+");
            // The text stays where it was typed.
            QCOMPARE(combo->currentText(), QString::fromUtf8(condition));
        }
        QCOMPARE(combo->Entries(), (QStringList{"a = 2", "A = 2 AND c", "b = 1"}));
    }

    void theScenarioButtonNamesTheFile() {
        CMainDlg dialog;
        auto* edit = Child<QLineEdit>(dialog, "Items");
        edit->setText(QStringLiteral("/old/all.ddts"));
        // No answer is queued, so this counts as cancelled and the old path has to stay.
        Click(dialog, "С&ценарий");
        QCOMPARE(edit->text(), QStringLiteral("/old/all.ddts"));
        // value(0) returns a copy, and if no dialog was asked for it returns a default request,
        // which fails the checks below instead of crashing.
        const FileDialogRequest& request = m_fileRequests.value(0);
        QVERIFY(!request.save);
        QCOMPARE(request.initialName, QStringLiteral("/old/all.ddts"));
        QCOMPARE(request.defaultExtension, QStringLiteral("ddts"));
        QCOMPARE(request.filters, QStringList{U("Файлы сценария (*.ddts)")});

        // A file that does not exist yet is a valid choice.
        const QString chosen = Path(U("новый.ddts"));
        m_fileAnswers.push_back(chosen);
        Click(dialog, "С&ценарий");
        QCOMPARE(edit->text(), chosen);
        QVERIFY(!QFile::exists(chosen));
    }

    void anAccessDatabaseIsReadAndExported() {
        const QString fixture =
            QStringLiteral(VELMARIN_SOURCE_ROOT "/../shared/fixtures/mdb/jet4/testV2000.mdb");
        if (!QFile::exists(fixture))
            QSKIP("the Access fixtures are not present");
        // The test imports into the database, so it works on a copy and leaves the shared fixture
        // alone.
        const QString copy = Path(QStringLiteral("copy.mdb"));
        QVERIFY(QFile::copy(fixture, copy));
        const QByteArray before = Digest(copy);

        CMainDlg dialog;
        OpenDatabase(dialog, copy);
        QVERIFY2(m_reported.isEmpty(), qPrintable(m_reported.join('\n')));
        auto* tables = Child<QListWidget>(dialog, "Tables");
        QStringList listed;
        for (int i = 0; i < tables->count(); ++i)
            listed << tables->item(i)->text();
        QVERIFY(!listed.isEmpty());
        // Access keeps its system tables under names that begin with MSys; they are not the user's
        // and must not be offered.
        for (const QString& table : listed)
            QVERIFY2(!table.startsWith(QStringLiteral("MSys")), qPrintable(table));
        // mdb-tables from mdbtools serves as a second opinion on the table names, one per line
        // with -1. Where the tool is not installed or fails, the comparison is left out and the
        // rest of the test still runs.
        QProcess tool;
        tool.start(QStringLiteral("mdb-tables"), {QStringLiteral("-1"), copy});
        if (tool.waitForFinished(20000) && tool.exitCode() == 0) {
            QStringList expected =
                QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
            for (QString& name : expected)
                name = name.trimmed();
            expected.sort();
            listed.sort();
            QCOMPARE(listed, expected);
        }

        // Every table goes out in its own order, as many records as it holds.
        SetOption(dialog, "EnableTemplate", false);
        for (int i = 0; i < tables->count(); ++i) {
            const QString table = tables->item(i)->text();
            ChooseTable(dialog, table);
            // Chosen explicitly, because a table without a primary key has no order selected and
            // Export would refuse it.
            ChooseOrder(dialog, U("Нет порядка"));
            const QString file = Path(table + QStringLiteral(".ddt"));
            m_fileAnswers.push_back(file);
            Click(dialog, "<<<<<<< &Экспорт >>>>>>>");
            const ExchangeFile written = ReadExchange(file);
            QVERIFY2(written.read, qPrintable(table));
            QCOMPARE(ui::ToQString(written.header.table), table);
            QCOMPARE(written.records.size(), written.header.recordCount);
        }

        // Importing a table's own records back, sought by their primary key,
        // either fails with a clear report, leaving the file as it was, or
        // leaves the same records.
        QString table;
        // Takes the first table that has an order selected as soon as it is chosen, which happens
        // only with a primary key. The loop ends when the name is found, leaving that table
        // current for the export.
        for (int i = 0; i < tables->count() && table.isEmpty(); ++i) {
            ChooseTable(dialog, tables->item(i)->text());
            if (!Child<QTreeWidget>(dialog, "Orders")->selectedItems().isEmpty())
                table = tables->item(i)->text();
        }
        QVERIFY2(!table.isEmpty(), "no table with a primary key");
        const QString exported = Path(QStringLiteral("keyed.ddt"));
        m_fileAnswers.push_back(exported);
        Click(dialog, "<<<<<<< &Экспорт >>>>>>>");
        QCOMPARE(ReadExchange(exported).header.index, CString("PrimaryKey"));
        // Remarks from the exports above must not be taken for an outcome of the import.
        m_reported.clear();
        m_fileAnswers.push_back(exported);
        Click(dialog, ">>>>>>> И&мпорт <<<<<<<");
        QVERIFY2(m_modals.isEmpty(), qPrintable(m_modals.value(0).text));
        if (!m_reported.isEmpty()) {
            QCOMPARE(m_reported.size(), 1);
            QVERIFY2(m_reported[0].size() > 10, qPrintable(m_reported[0]));
            // The dialog is closed before the file is hashed, so a change made on closing would
            // show too.
            dialog.reject();
            QCOMPARE(Digest(copy), before);
            return;
        }
        // Opened anew, so that the second export reads what the file holds and not what the dialog
        // kept from before the import.
        OpenDatabase(dialog, copy);
        ChooseTable(dialog, table);
        const QString again = Path(QStringLiteral("again.ddt"));
        m_fileAnswers.push_back(again);
        Click(dialog, "<<<<<<< &Экспорт >>>>>>>");
        QCOMPARE(ReadExchange(again).records, ReadExchange(exported).records);
    }

    void refusedRecordsAreAnsweredInTheErrorDialog() {
        // Records 1 and 3 (counted from 0) break the target's rule.
        const QString file = ExportedT("refused-source.db",
                                       "(1, 'a', 1), (2, 'b', -1), (3, 'c', 2), (4, 'd', -2), (5, 'e', 3)");
        QCOMPARE(ReadExchange(file).records.size(), 5);
        // Record 1 is id 2 and record 3 is id 4. Retry with 7 stores "2|b|7", and the next prompt
        // is for record 3. An unchanged retry is refused again, so record 1 is prompted twice.
        // ContinueAlways is asked once and both bad records are left out. Stop keeps only id 1,
        // which went in before the refusal.
        struct Case {
            const char* name;
            QList<Answer> answers;
            QStringList prompted; // record numbers shown
            QStringList rows;
        } const cases[] = {
            {"retry with an accepted value",
             {Answer::RetryWithQty7, Answer::Continue},
             {"1", "3"},
             {"1|a|1", "2|b|7", "3|c|2", "5|e|3"}},
            {"retry refused again",
             {Answer::RetryUnchanged, Answer::Continue, Answer::Continue},
             {"1", "1", "3"},
             {"1|a|1", "3|c|2", "5|e|3"}},
            {"continue", {Answer::Continue, Answer::Continue}, {"1", "3"}, {"1|a|1", "3|c|2", "5|e|3"}},
            {"continue always", {Answer::ContinueAlways}, {"1"}, {"1|a|1", "3|c|2", "5|e|3"}},
            {"stop", {Answer::Stop}, {"1"}, {"1|a|1"}},
        };
        int number = 0;
        for (const Case& c : cases) {
            const QString target = Path(QStringLiteral("target%1.db").arg(++number));
            {
                SqliteDb db(target.toStdString());
                db.Exec("CREATE TABLE T (Id INTEGER PRIMARY KEY, Name VARCHAR(10), Qty INTEGER CHECK (Qty >= "
                        "0))");
            }
            m_prompts.clear();
            m_reported.clear();
            CMainDlg dialog;
            OpenDatabase(dialog, target);
            SetOption(dialog, "EnableTemplate", false);
            // The answers are queued together before the single click, one for each prompt
            // expected. A prompt too few leaves one over for cleanup() to find.
            for (Answer answer : c.answers)
                AnswerRefusal(answer);
            m_fileAnswers.push_back(file);
            Click(dialog, ">>>>>>> И&мпорт <<<<<<<");
            QStringList prompted;
            for (const Prompt& prompt : m_prompts) {
                prompted << prompt.record;
                QVERIFY2(!prompt.error.isEmpty(), c.name);
            }
            QVERIFY2(prompted == c.prompted,
                     qPrintable(QString::fromUtf8(c.name) + ": " + prompted.join(',')));
            // A refused record is not there at all, not even in part.
            QVERIFY2(Rows(target, "SELECT Id, Name, Qty FROM T ORDER BY Id") == c.rows, c.name);
            QVERIFY2(m_reported.isEmpty(), qPrintable(m_reported.join('\n')));
            QVERIFY(!Child<QProgressBar>(dialog, "Progress")->isVisibleTo(&dialog));

            if (c.answers.first() != Answer::ContinueAlways)
                continue;
            // The flag lasts one import: the next one asks again.
            m_prompts.clear();
            // The same dialog imports the same file again. Ids 1, 3 and 5 are already there, but
            // record 1 is refused as before and has to be asked about despite the earlier tick.
            AnswerRefusal(Answer::Stop);
            m_fileAnswers.push_back(file);
            Click(dialog, ">>>>>>> И&мпорт <<<<<<<");
            QCOMPARE(m_prompts.size(), 1);
            QCOMPARE(m_prompts[0].record, QStringLiteral("1"));
        }
    }

    void theFiveOptionsMakeTheImportMode() {
        const QString file = ExportedT("mode-source.db", "(1, 'a', NULL), (2, 'b', 5)");
        // The target holds (1, old, 9), the file (1, a, Null) and (2, b, 5). Without adding, id 2
        // stays out; without changing, id 1 stays "old" with 9. Without EnableSetNull the name
        // changes but the Null does not replace the 9. SaveSeek and SaveAdd alter no row, only
        // whether the "_seek" or "_add" file is written.
        struct Case {
            const char* cleared; // the one option turned off, or none
            QStringList rows;
            bool seekReport, addReport;
        } const cases[] = {
            {"", {"1|a|NULL", "2|b|5"}, true, true},
            {"EnableAdding", {"1|a|NULL"}, true, true},
            {"EnableChange", {"1|old|9", "2|b|5"}, true, true},
            {"EnableSetNull", {"1|a|9", "2|b|5"}, true, true},
            {"SaveSeek", {"1|a|NULL", "2|b|5"}, false, true},
            {"SaveAdd", {"1|a|NULL", "2|b|5"}, true, false},
        };
        int number = 0;
        for (const Case& c : cases) {
            const QString target = Path(QStringLiteral("mode%1.db").arg(++number));
            {
                SqliteDb db(target.toStdString());
                db.Exec("CREATE TABLE T (Id INTEGER PRIMARY KEY, Name VARCHAR(10), Qty INTEGER)");
                db.Exec("INSERT INTO T VALUES (1, 'old', 9)");
            }
            // The reports are named after the exchange file, which all cases share. One left by
            // the case before would look like this case's own.
            QFile::remove(file + QStringLiteral("_seek"));
            QFile::remove(file + QStringLiteral("_add"));
            CMainDlg dialog;
            OpenDatabase(dialog, target);
            SetOption(dialog, "EnableTemplate", false);
            for (const char* option :
                 {"EnableAdding", "EnableChange", "EnableSetNull", "SaveSeek", "SaveAdd"})
                SetOption(dialog, option, qstrcmp(option, c.cleared) != 0);
            m_fileAnswers.push_back(file);
            Click(dialog, ">>>>>>> И&мпорт <<<<<<<");
            const QStringList rows = Rows(target, "SELECT Id, Name, Qty FROM T ORDER BY Id");
            QVERIFY2(rows == c.rows, qPrintable(QString::fromUtf8(c.cleared) + ": " + rows.join(',')));
            QCOMPARE(QFile::exists(file + QStringLiteral("_seek")), c.seekReport);
            QCOMPARE(QFile::exists(file + QStringLiteral("_add")), c.addReport);
        }
        QVERIFY2(m_reported.isEmpty(), qPrintable(m_reported.join('\n')));
    }

    void aScenarioGoesThroughAChosenFolder() {
        const QString db = MakeDatabase(QStringLiteral("scenario.db"));
        const QString scenario = Path(QStringLiteral("all.ddts"));
        // A table's name beginning serves on export; a missing table is skipped.
        WriteBytes(scenario, cp1251::Rus("Клиенты\r\nord\r\nMissing\r\n").c_str());
        const QString start = m_dir->path();
        const QString folder = Path(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(folder));
        // Written before the dialog is made; the chooser has to start from this remembered folder.
        ui::profile::WriteString("Path", ui::ToCString(start));
        {
            CMainDlg dialog;
            OpenDatabase(dialog, db);
            Child<QLineEdit>(dialog, "Items")->setText(scenario);
            AnswerFolder(start, folder);
            Click(dialog, "<<<<<<< &Экспорт >>>>>>>");
            QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name),
                     (QStringList{QStringLiteral("Orders.ddt"), U("Клиенты.ddt")}));
            const ExchangeFile clients = ReadExchange(folder + U("/Клиенты.ddt"));
            QCOMPARE(clients.header.index, CString("PrimaryKey"));
            // In key order, although K2 was inserted first: a scenario export uses the primary key
            // without being told.
            QCOMPARE(clients.Column(0), (QStringList{"K1", "K2"}));
            const ExchangeFile orders = ReadExchange(folder + QStringLiteral("/Orders.ddt"));
            QCOMPARE(orders.header.index, CString("PrimaryKey"));
            QCOMPARE(orders.Column(0), (QStringList{"1", "2", "3", "4", "5"}));
            // The last table stays selected.
            const auto selected = Child<QListWidget>(dialog, "Tables")->selectedItems();
            QCOMPARE(selected.size(), 1);
            QCOMPARE(selected.first()->text(), QStringLiteral("Orders"));
            QVERIFY2(m_reported.isEmpty(), qPrintable(m_reported.join('\n')));
        }
        // Read after the dialog is gone, so the check does not depend on whether the folder is
        // stored at once or on closing.
        QCOMPARE(ui::profile::GetString("Path"), ui::ToCString(folder));

        // Import reads the names as the scenario writes them; the remembered
        // folder stays. A refused record ends a scenario import silently.
        const QString target = Path(QStringLiteral("scenario-target.db"));
        {
            SqliteDb t(target.toStdString());
            // The rule refuses 'Омск'. In the exported file K1 with 'Томск' comes first and is
            // stored, then K2 is refused and the scenario ends there, so Orders stays empty.
            t.Exec("CREATE TABLE \"Клиенты\" (Code VARCHAR(10) PRIMARY KEY, City VARCHAR(30) CHECK (City <> "
                   "'Омск'))");
            t.Exec("CREATE TABLE Orders (Id INTEGER PRIMARY KEY, Name VARCHAR(20), Qty INTEGER)");
        }
        {
            CMainDlg dialog;
            OpenDatabase(dialog, target);
            // The scenario path is not set again in this dialog: it comes back from the profile,
            // where the one before left it.
            AnswerFolder(folder, folder);
            Click(dialog, ">>>>>>> И&мпорт <<<<<<<");
            QVERIFY(m_modals.isEmpty());
            QCOMPARE(Rows(target, "SELECT Code, City FROM \"Клиенты\""), QStringList{U("K1|Томск")});
            QVERIFY(Rows(target, "SELECT * FROM Orders").isEmpty());
            QVERIFY2(m_reported.isEmpty(), qPrintable(m_reported.join('\n')));
        }
        QCOMPARE(ui::profile::GetString("Path"), ui::ToCString(folder));

        // Without the refusal the next name is read as "ord.ddt", which is not there.
        {
            SqliteDb t(target.toStdString());
            // The table is emptied and the scenario cut down to "ord", so that no refusal comes
            // before the name that is to fail.
            t.Exec("DELETE FROM \"Клиенты\"");
        }
        WriteBytes(scenario, "ord\r\n");
        {
            CMainDlg dialog;
            OpenDatabase(dialog, target);
            AnswerFolder(folder, folder);
            Click(dialog, ">>>>>>> И&мпорт <<<<<<<");
            QCOMPARE(m_reported.size(), 1);
            QVERIFY2(m_reported[0].contains(QStringLiteral("ord.ddt")), qPrintable(m_reported[0]));
        }

        // A cancelled choice writes nothing and forgets the folder.
        m_folderStarts.clear();
        {
            CMainDlg dialog;
            OpenDatabase(dialog, db);
            AnswerFolder(folder, QString());
            Click(dialog, "<<<<<<< &Экспорт >>>>>>>");
            QCOMPARE(m_folderStarts.size(), 1);
        }
        // A cancel does not keep the earlier folder: the remembered path is empty afterwards.
        QCOMPARE(ui::profile::GetString("Path"), CString());
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.ddt")}, QDir::Files).size(), 2);
    }

    void theRealFolderChooserStartsAtTheRememberedFolder() {
        const QString db = MakeDatabase(QStringLiteral("chooser.db"));
        const QString scenario = Path(QStringLiteral("one.ddts"));
        WriteBytes(scenario, "Orders\r\n");
        const QString folder = Path(QStringLiteral("chosen"));
        QVERIFY(QDir().mkpath(folder));
        ui::profile::WriteString("Path", ui::ToCString(m_dir->path()));
        ui::FolderChooserHook hook = ui::SetFolderChooserHook({});
        // Restores the hook even when a check returns early; the tests after this one count on it
        // for their folder answers.
        struct Restore {
            ui::FolderChooserHook& hook;
            ~Restore() { ui::SetFolderChooserHook(std::move(hook)); }
        } restore{hook};
        CMainDlg dialog;
        OpenDatabase(dialog, db);
        Child<QLineEdit>(dialog, "Items")->setText(scenario);
        PickInFolderChooser(folder);
        Click(dialog, "<<<<<<< &Экспорт >>>>>>>");
        QCOMPARE(m_chooserStart, m_dir->path());
        QVERIFY(QFile::exists(folder + QStringLiteral("/Orders.ddt")));
        // Closing the dialog comes before the profile is read, so a folder stored only on closing
        // is seen as well.
        dialog.reject();
        QCOMPARE(ui::profile::GetString("Path"), ui::ToCString(folder));
    }

    void theEditorWritesTheChosenTables() {
        const QString db = MakeDatabase(QStringLiteral("editor.db"));
        // The names are taken from commas and lines alike and end at the first empty line, so
        // "Orders,Notes", "rest", "", "after" shows three. OK rewrites the file with one name per
        // line, in code page 1251; Exit leaves each byte. An empty first line shows nothing, and
        // OK with nothing chosen keeps the file and says so. An absent file is reported once and
        // then created.
        struct Case {
            const char* name;
            QByteArray before; // nullptr-like "<missing>": no file
            QStringList clicks;
            bool ok;
            QStringList shownAtOpening;
            QByteArray after;
            bool fileErrorReported;
            bool nothingChosen;
        } const cases[] = {
            {"new file",
             "<missing>",
             {"Orders", "Клиенты"},
             true,
             {},
             cp1251::Rus("Orders\r\nКлиенты\r\n").c_str(),
             true,
             false},
            {"one line with a comma, OK",
             "Orders,Notes",
             {},
             true,
             {"Orders", "Notes"},
             "Orders\r\nNotes\r\n",
             false,
             false},
            {"cancel",
             "Orders,Notes\nrest\n\nafter",
             {"Клиенты"},
             false,
             {"Orders", "Notes", "rest"},
             "Orders,Notes\nrest\n\nafter",
             false,
             false},
            {"nothing chosen", "\r\nOrders\r\n", {}, true, {}, "\r\nOrders\r\n", false, true},
        };
        int number = 0;
        for (const Case& c : cases) {
            const QString scenario = Path(QStringLiteral("edit%1.ddts").arg(++number));
            if (c.before != "<missing>")
                WriteBytes(scenario, c.before);
            m_reported.clear();
            m_modals.clear();
            CMainDlg dialog;
            OpenDatabase(dialog, db);
            Child<QLineEdit>(dialog, "Items")->setText(scenario);
            QStringList clicks;
            for (const QString& click : c.clicks)
                clicks << click;
            AnswerItems(clicks, c.ok);
            // This box opens after the items dialog, so its answer has to be queued second.
            if (c.nothingChosen)
                AnswerBox(QMessageBox::Ok);
            Click(dialog, "&Редактор");
            QVERIFY2(m_chosenAtOpening == c.shownAtOpening, qPrintable(m_chosenAtOpening.join(',')));
            QVERIFY2(Bytes(scenario) == c.after, c.name);
            QCOMPARE(m_reported.size(), c.fileErrorReported ? 1 : 0);
            if (c.nothingChosen) {
                // The items dialog comes first in the list and the message box second.
                QCOMPARE(m_modals.size(), 2);
                QCOMPARE(m_modals[1].text, U("Не выбрано ни одной таблицы"));
                QCOMPARE(m_modals[1].title, QApplication::applicationName());
            }
        }

        // Without a scenario path the editor does nothing at all.
        m_modals.clear();
        CMainDlg dialog;
        // The dialog brings back the path of the last scenario from the profile, so the field has
        // to be emptied for this check.
        Child<QLineEdit>(dialog, "Items")->clear();
        Click(dialog, "&Редактор");
        // Gives the poll about three ticks, enough to note a window that opens with a delay.
        QTest::qWait(30);
        QVERIFY(m_modals.isEmpty());
    }

    void theCheckButtonOpensTheViewer() {
        CMainDlg dialog;
        // The viewer is closed by its own Exit button, which also proves that the button works. If
        // this failed, the fallback of PollModal would reject the window.
        m_modalAnswers.push_back([&dialog](QWidget* widget) {
            QCOMPARE(widget->parentWidget(), &dialog);
            Child<QAbstractButton>(*widget, "Exit")->click();
        });
        Click(dialog, "Проверить &файл");
        QCOMPARE(m_modals.size(), 1);
        QCOMPARE(m_modals[0].title, U("Проверка файла"));
    }

    void aCommandLineRunShowsTheRecordThatStoppedIt() {
        const QString source = Path(QStringLiteral("cl-source.db"));
        const QString target = Path(QStringLiteral("cl-target.db"));
        {
            SqliteDb db(source.toStdString());
            db.Exec("CREATE TABLE T (Id INTEGER PRIMARY KEY, Name VARCHAR(10), Qty INTEGER)");
            db.Exec("INSERT INTO T VALUES (1, 'a', 1), (2, 'b', -1), (3, 'c', 2)");
            SqliteDb t(target.toStdString());
            t.Exec("CREATE TABLE T (Id INTEGER PRIMARY KEY, Name VARCHAR(10), Qty INTEGER CHECK (Qty >= 0))");
        }
        const QString file = Path(QStringLiteral("refused.exchange"));
        {
            // The file is made with the transfer engine directly, without a dialog, and its name
            // does not end in ".ddt": the command line takes the name as given.
            CDaoDatabase database;
            database.Open(ui::ToCString(source));
            CTableTransfer engine(&database);
            QVERIFY(engine.Export("T", "PrimaryKey", ui::ToCString(file).c_str(), ""));
        }
        batch::CommandLineRequest request;
        QVERIFY(batch::ParseCommandLine(
            ui::ToCString(QStringLiteral("MDB=%1 DDT=%2 NOVIEW").arg(target, file)), request));
        // A failed check inside the answer leaves only the answer. The flag carries the result out
        // and starts as false, so an answer that ends early or never runs also fails the test.
        bool boxStartedUnticked = false;
        m_modalAnswers.push_back([&](QWidget* widget) {
            auto* dialog = qobject_cast<ui::CImportErrorDlg*>(widget);
            QVERIFY2(dialog, qPrintable(widget->metaObject()->className()));
            // Counted from 0, so this is the second record, id 2 with the Qty of -1 shown below.
            QCOMPARE(Child<QLabel>(*dialog, "RecordNumber")->text(), QStringLiteral("1"));
            QVERIFY(!Child<ui::CStaticText>(*dialog, "ErrorText")->Text().isEmpty());
            QCOMPARE(
                dialog->FieldList()->findItems(QStringLiteral("QTY"), Qt::MatchExactly).value(0)->text(1),
                QStringLiteral("-1"));
            boxStartedUnticked = !Child<QAbstractButton>(*dialog, "ContinueAlways")->isChecked();
            Child<QAbstractButton>(*dialog, "Continue")->click();
        });
        CQtTransferView view;
        // Returns after the import has ended, with the error dialog opened on the way even though
        // NOVIEW is given.
        batch::RunCommandLine(request, view);
        QCOMPARE(m_modals.size(), 1);
        QVERIFY(boxStartedUnticked);
        // The run stopped at the refused record, whatever the answer.
        QCOMPARE(Rows(target, "SELECT Id, Qty FROM T ORDER BY Id"), QStringList{"1|1"});
    }
};

// Makes a QApplication and runs the private slots in the order they are declared, with init() and
// cleanup() around each test. The .moc include that follows is needed because the Q_OBJECT class
// is defined in a .cpp file.
QTEST_MAIN(MainDialogCommandsTest)
#include "MainDialogCommandsTest.moc"
