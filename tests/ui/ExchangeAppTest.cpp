// The program on the desktop: a command-line transfer with the progress
// window of the Qt view, driven by the real command-line run; the files the
// desktop hands over; Qt's own texts in Russian.
#include "app/ExchangeApp.h"
#include "app/QtTranslations.h"
#include "app/StartArguments.h"
#include "engine/ExchangeHeader.h"
#include "platform/Archive.h"
#include "platform/Cp1251.h"
#include "platform/File.h"
#include "platform/ReportError.h"
#include "support/SqliteDb.h"
#include "ui/controls/HistoryComboBox.h"
#include "ui/controls/Text.h"
#include "ui/dialogs/FileCheckDlg.h"
#include "ui/dialogs/ProgressDlg.h"
#include "ui/main/MainDlg.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Notes what the run opened before handing on.
class RecordingView : public CQtTransferView {
public:
    CWnd* OpenProgress(const CString& text, bool visible) override {
        CWnd* window = CQtTransferView::OpenProgress(text, visible);
        description = QString::fromStdString(cp1251::ToUtf8(text));
        shown = dynamic_cast<QWidget*>(window) && dynamic_cast<QWidget*>(window)->isVisible();
        return window;
    }
    QString description;
    bool shown = false;
};

} // namespace

// What the first modal window of a run showed before it was closed.
struct Opened {
    QString kind; // "viewer", "main" or another class name
    QString file; // the viewer's file, the main dialog's source
    QString table, scenario;
    QStringList tables, history;
    // The message boxes on the way, answered with OK.
    QStringList boxes;
};

class ExchangeAppTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

    // Runs the program for `arguments`, closing the window it opens.
    Opened RunAndClose(const QStringList& arguments, int* status = nullptr) {
        Opened seen;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !seen.kind.isEmpty())
                return;
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen.boxes << box->text();
                box->accept();
            } else if (auto* viewer = qobject_cast<ui::CFileCheckDlg*>(modal)) {
                seen.kind = QStringLiteral("viewer");
                seen.file = ui::ToQString(viewer->m_filePath);
                seen.table = viewer->findChild<QLabel*>(QStringLiteral("Table"))->text();
                viewer->reject();
            } else if (auto* main = qobject_cast<ui::CMainDlg*>(modal)) {
                seen.kind = QStringLiteral("main");
                seen.file = ui::ToQString(main->OpenedSource());
                seen.scenario = main->findChild<QLineEdit*>(QStringLiteral("Items"))->text();
                auto* tables = main->findChild<QListWidget*>(QStringLiteral("Tables"));
                for (int i = 0; i < tables->count(); ++i)
                    seen.tables << tables->item(i)->text();
                seen.history = main->findChild<ui::CHistoryComboBox*>(QStringLiteral("Source"))->Entries();
                main->close();
            } else {
                seen.kind = QString::fromLatin1(modal->metaObject()->className());
                modal->close();
            }
        });
        poll.start(20);
        const int result = RunDesktop(arguments);
        if (status)
            *status = result;
        return seen;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_home.isValid());
        // Settings and the desktop registration stay in the test's folder.
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toUtf8());
    }

    void argumentsAreATransferOrAFile() {
        struct Case {
            QStringList arguments;
            StartArguments::Kind kind;
            QString file;
        } const cases[] = {
            {{}, StartArguments::kNothing, {}},
            {{"-x"}, StartArguments::kNothing, {}},
            {{"MDB=/a.mdb", "DDT=/b.ddt"}, StartArguments::kTransfer, {}},
            {{"mdb=/a.mdb", "ddt=/b.ddt"}, StartArguments::kTransfer, {}},
            {{"/a/b.ddt", "MDB=/a.mdb"}, StartArguments::kTransfer, {}},
            {{"NOVIEW"}, StartArguments::kTransfer, {}},
            {{"/data/base.mdb"}, StartArguments::kDatabase, "/data/base.mdb"},
            {{"/data/base.MDB"}, StartArguments::kDatabase, "/data/base.MDB"},
            {{"/data/shop.sqlite"}, StartArguments::kDatabase, "/data/shop.sqlite"},
            // Keywords inside folder names, and an "=" inside a name: files.
            {{"/srv/ddt-files/mdb-files/base.mdb"},
             StartArguments::kDatabase,
             "/srv/ddt-files/mdb-files/base.mdb"},
            {{"/data/a=b.mdb"}, StartArguments::kDatabase, "/data/a=b.mdb"},
            {{"/x/Clients.ddt"}, StartArguments::kViewer, "/x/Clients.ddt"},
            {{"/x/CLIENTS.DDT"}, StartArguments::kViewer, "/x/CLIENTS.DDT"},
            {{"/x/all.ddts"}, StartArguments::kScenario, "/x/all.ddts"},
            {{"-v", "/x/all.ddts", "/x/other.mdb"}, StartArguments::kScenario, "/x/all.ddts"},
        };
        for (const Case& c : cases) {
            std::vector<std::string> arguments;
            for (const QString& argument : c.arguments)
                arguments.push_back(argument.toStdString());
            const StartArguments start = ReadStartArguments(arguments);
            QVERIFY2(start.kind == c.kind, qPrintable(c.arguments.join(' ')));
            QCOMPARE(QString::fromStdString(start.file), c.file);
        }
    }

    void eachKindOfFileOpensWhatItShould() {
        QTemporaryDir dir;
        // A database whose table list shows it was opened, and an exchange
        // file of one of its tables.
        const QString db = dir.filePath(QStringLiteral("shop.db"));
        {
            SqliteDb s(db.toStdString());
            s.Exec("CREATE TABLE Orders (Id INTEGER PRIMARY KEY, Qty INTEGER)");
            s.Exec("CREATE TABLE Clients (Code VARCHAR(10) PRIMARY KEY)");
        }
        const QString exchange = dir.filePath(QStringLiteral("orders.ddt"));
        {
            ExchangeHeader header{"Orders", "PrimaryKey", {"Id"}, {"Id", "Qty"}, 0};
            CFile file;
            QVERIFY(file.Open(ui::ToCString(exchange), CFile::modeCreate | CFile::modeWrite));
            CArchive ar(&file, CArchive::store);
            WriteExchangeHeader(ar, header);
            ar.Close();
            file.Close();
        }
        const QString scenario = dir.filePath(QStringLiteral("all.ddts"));
        {
            QFile file(scenario);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("Orders\r\n");
        }

        const Opened viewer = RunAndClose({exchange});
        QCOMPARE(viewer.kind, QStringLiteral("viewer"));
        QCOMPARE(viewer.file, exchange);
        QCOMPARE(viewer.table, QStringLiteral("Orders"));

        const Opened onDatabase = RunAndClose({db});
        QCOMPARE(onDatabase.kind, QStringLiteral("main"));
        QCOMPARE(onDatabase.file, db);
        QCOMPARE(onDatabase.tables.size(), 2);
        QCOMPARE(onDatabase.history, QStringList{db});
        QVERIFY(onDatabase.boxes.isEmpty());

        // One that is not there: said so, and kept out of the history.
        const QString missing = dir.filePath(QStringLiteral("missing.mdb"));
        const Opened onMissing = RunAndClose({missing});
        QCOMPARE(onMissing.kind, QStringLiteral("main"));
        QCOMPARE(onMissing.boxes.size(), 1);
        QVERIFY2(onMissing.boxes[0].contains(missing), qPrintable(onMissing.boxes[0]));
        QVERIFY(onMissing.tables.isEmpty());
        QCOMPARE(onMissing.history, QStringList{db});
        // The path the dialog was left with is the one remembered, as with
        // the buttons: the database again, for what follows.
        QCOMPARE(RunAndClose({db}).file, db);

        // The database opened last is the one remembered; a scenario file
        // opens the dialog on it, with the scenario chosen.
        const Opened onScenario = RunAndClose({scenario});
        QCOMPARE(onScenario.kind, QStringLiteral("main"));
        QCOMPARE(onScenario.scenario, scenario);
        QCOMPARE(onScenario.file, db);

        // A relative name is taken from the working folder.
        const QString here = QDir::currentPath();
        QDir::setCurrent(dir.path());
        const Opened relative = RunAndClose({QStringLiteral("orders.ddt")});
        QDir::setCurrent(here);
        QCOMPARE(relative.file, exchange);

        // Keywords still make a transfer, run without any dialog.
        const QString written = dir.filePath(QStringLiteral("out.DDT"));
        int status = -1;
        const Opened transfer = RunAndClose({QStringLiteral("MDB=") + db, QStringLiteral("DDT=") + written,
                                             QStringLiteral("TABLE=Orders"), QStringLiteral("NOVIEW")},
                                            &status);
        QCOMPARE(status, 0);
        QVERIFY2(transfer.kind.isEmpty(), qPrintable(transfer.kind));
        QVERIFY(QFile::exists(written));
    }

    void withoutADisplayAFileIsRefusedNotReadAsKeywords() {
        // Folders whose names hold "ddt" and "mdb": the keyword parser would
        // read an import of "files" into "files/base.mdb" out of this path.
        QTemporaryDir dir;
        const QString handed = dir.filePath(QStringLiteral("ddt-files/mdb-files/base.mdb"));
        QVERIFY(QDir().mkpath(QFileInfo(handed).path()));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("files")));
        const QString bystander = dir.filePath(QStringLiteral("files/base.mdb"));
        {
            SqliteDb db(bystander.toStdString());
            db.Exec("CREATE TABLE T (Id INTEGER PRIMARY KEY)");
        }
        QFile before(bystander);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray bytes = before.readAll();
        before.close();

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(dir.path());
        for (const QString& file : {handed, dir.filePath(QStringLiteral("ddt-files/Clients.ddt"))}) {
            program.start(QStringLiteral(VELMARIN_PROGRAM), {file});
            QVERIFY(program.waitForFinished(30000));
            QCOMPARE(program.exitCode(), 1);
            const QString said = QString::fromUtf8(program.readAllStandardError());
            QVERIFY2(said.contains(file) && !said.contains(QString::fromUtf8("Импорт данных")),
                     qPrintable(said));
        }
        QFile after(bystander);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), bytes);
        QCOMPARE(QDir(dir.filePath(QStringLiteral("files"))).entryList(QDir::Files), QStringList{"base.mdb"});
    }

    void qtsOwnTextsAreRussian() {
        QVERIFY2(InstallQtTranslations(*qApp), "qtbase_ru.qm is missing: tools/install-deps installs it");
        QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("q"),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QCOMPARE(box.button(QMessageBox::Yes)->text().remove(u'&'), QString::fromUtf8("Да"));
        QCOMPARE(box.button(QMessageBox::No)->text().remove(u'&'), QString::fromUtf8("Нет"));
        QCOMPARE(box.button(QMessageBox::Cancel)->text().remove(u'&'), QString::fromUtf8("Отмена"));
    }

    void commandLineTextIsWindows1251() {
        const QStringList arguments = {QStringLiteral("MDB=/a.mdb"), QString::fromUtf8("TABLE=Клиенты")};
        QCOMPARE(CExchangeApp::CommandLineText(arguments), cp1251::Rus("MDB=/a.mdb TABLE=Клиенты"));
        QCOMPARE(CExchangeApp::CommandLineText({}), CString());
    }

    void aFailedRunShowsItsErrorInTheProgressWindow() {
        QTemporaryDir folder;
        batch::CommandLineRequest request;
        QVERIFY(batch::ParseCommandLine(cp1251::Rus("MDB=" + folder.filePath("нет.MDB").toStdString() +
                                                    " DDT=" + folder.filePath("t.DDT").toStdString()),
                                        request));
        QStringList reported;
        platform::SetReportErrorHook([&](const CString& text) { reported << QString::fromStdString(text); });

        // What the window shows during the wait, looked at from inside it:
        // events go on being handled meanwhile.
        QString errorText;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* progress = qobject_cast<ui::CProgressDlg*>(window);
                    progress && progress->isVisible())
                    errorText = QString::fromStdString(cp1251::ToUtf8(progress->Text()));
            }
        });
        watcher.start(100);

        RecordingView view;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(batch::RunCommandLine(request, view), 1);
        // The error stays readable for three seconds, with the window painted.
        QVERIFY(clock.elapsed() >= 2900);
        watcher.stop();
        platform::SetReportErrorHook({});

        QVERIFY(view.shown);
        QVERIFY2(view.description.startsWith(QString::fromUtf8("Импорт данных:\nФайл MDB:\t")),
                 qPrintable(view.description));
        QVERIFY(!errorText.isEmpty());
        QVERIFY(!errorText.startsWith(QString::fromUtf8("Импорт данных:")));
        QVERIFY2(errorText.contains(QString::fromUtf8("нет.MDB")), qPrintable(errorText));
        // The window is gone after the run.
        for (QWidget* window : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<ui::CProgressDlg*>(window));
    }

    void noViewKeepsTheWindowHidden() {
        CQtTransferView view;
        CWnd* window = view.OpenProgress(cp1251::Rus("Импорт данных:"), false);
        auto* progress = dynamic_cast<ui::CProgressDlg*>(window);
        QVERIFY(progress);
        QVERIFY(!progress->isVisible());
        // The engine's messages still reach it.
        QCOMPARE(window->SendMessage(1034, 60, 0), LRESULT(0));
        QCOMPARE(progress->Position(), 60);
        QCOMPARE(window->SendMessage(1035, 0, 0), LRESULT(1));
        view.CloseProgress();
    }
};

QTEST_MAIN(ExchangeAppTest)
#include "ExchangeAppTest.moc"
