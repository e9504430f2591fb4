// The main dialog's settings, histories and keyboard, under a configuration
// folder of the test's own.
#include "platform/Cp1251.h"
#include "platform/ReportError.h"
#include "ui/controls/HistoryComboBox.h"
#include "ui/main/MainDlg.h"
#include "ui/main/Profile.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using ui::CHistoryComboBox;
using ui::CMainDlg;

namespace {

const char* const kOptions[] = {"EnableAdding", "EnableSetNull",  "EnableChange", "SaveAdd",
                                "SaveSeek",     "EnableTemplate", "EnableWhere"};

void Put(const QString& name, const QVariant& value) {
    QSettings settings(ui::ProfileOrganisation(), ui::ProfileApplication());
    settings.setValue(QStringLiteral("Settings/") + name, value);
}

QVariant Stored(const QString& name) {
    QSettings settings(ui::ProfileOrganisation(), ui::ProfileApplication());
    return settings.value(QStringLiteral("Settings/") + name);
}

template <class W> W* Child(CMainDlg& dialog, const char* name) {
    W* child = dialog.findChild<W*>(QLatin1String(name));
    if (!child)
        qFatal("no control %s", name);
    return child;
}

void ShowActive(CMainDlg& dialog) {
    dialog.show();
    dialog.activateWindow();
    if (!QTest::qWaitForWindowActive(&dialog))
        qFatal("the main dialog did not become active");
}

} // namespace

class MainDialogTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_config;
    QStringList m_reported;

private slots:
    void initTestCase() {
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        platform::SetReportErrorHook(
            [this](const CString& text) { m_reported << QString::fromStdString(cp1251::ToUtf8(text)); });
    }
    void init() {
        QSettings(ui::ProfileOrganisation(), ui::ProfileApplication()).clear();
        m_reported.clear();
    }

    void settingsLiveInTheTestFolder() {
        Put(QStringLiteral("Probe"), 1);
        QSettings settings(ui::ProfileOrganisation(), ui::ProfileApplication());
        QVERIFY2(settings.fileName().startsWith(m_config.path()), qPrintable(settings.fileName()));
        QVERIFY(settings.fileName().contains(QString::fromUtf8("Экспорт-импорт Access таблиц")));
    }

    void firstStartShowsTheDefaults() {
        CMainDlg dialog;
        ShowActive(dialog);
        for (const char* option : kOptions)
            QVERIFY2(Child<QCheckBox>(dialog, option)->isChecked(), option);
        QCOMPARE(Child<CHistoryComboBox>(dialog, "Source")->count(), 0);
        QCOMPARE(Child<CHistoryComboBox>(dialog, "Source")->currentText(), QString());
        QCOMPARE(Child<CHistoryComboBox>(dialog, "Filter")->count(), 0);
        QCOMPARE(Child<QLineEdit>(dialog, "Items")->text(), QString());
        QCOMPARE(Child<QListWidget>(dialog, "Tables")->count(), 0);
        QVERIFY(!Child<QProgressBar>(dialog, "Progress")->isVisible());
        QVERIFY(m_reported.isEmpty());
    }

    void anOptionClickIsStoredAtOnce() {
        for (const char* option : kOptions) {
            {
                CMainDlg dialog;
                ShowActive(dialog);
                QCheckBox* box = Child<QCheckBox>(dialog, option);
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
                QVERIFY2(!box->isChecked(), option);
                // Written before the dialog closes.
                QCOMPARE(Stored(QLatin1String(option)).toInt(), 0);
                QCOMPARE(ui::profile::GetInt(option, 1), 0);
            }
            CMainDlg again;
            QVERIFY2(!Child<QCheckBox>(again, option)->isChecked(), option);
            QCheckBox* box = Child<QCheckBox>(again, option);
            again.show();
            QTest::keyClick(box, Qt::Key_Space);
            QVERIFY(box->isChecked());
            QCOMPARE(Stored(QLatin1String(option)).toInt(), 1);
        }
    }

    void badValuesReadAsDefaults() {
        Put(QStringLiteral("EnableAdding"), QStringLiteral("abc"));
        Put(QStringLiteral("EnableWhere"), 12345);
        Put(QStringLiteral("SaveSeek"), -1);
        Put(QStringLiteral("EnableChange"), QStringList{QStringLiteral("0"), QStringLiteral("1")});
        Put(QStringLiteral("Items"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
        Put(QStringLiteral("Source001"), QStringLiteral("first.mdb"));
        Put(QStringLiteral("Source002"), QVariantList{1, 2});
        Put(QStringLiteral("Source003"), QStringLiteral("hidden.mdb"));
        CMainDlg dialog;
        for (const char* option : {"EnableAdding", "EnableWhere", "SaveSeek", "EnableChange"})
            QVERIFY2(Child<QCheckBox>(dialog, option)->isChecked(), option);
        QCOMPARE(Child<QLineEdit>(dialog, "Items")->text(), QString());
        QCOMPARE(Child<CHistoryComboBox>(dialog, "Source")->Entries(), QStringList{"first.mdb"});
    }

    void theSourceHistoryEndsAtTheFirstGap() {
        Put(QStringLiteral("Source001"), QString::fromUtf8("/data/первая.mdb"));
        Put(QStringLiteral("Source002"), QStringLiteral("/data/second.mdb"));
        Put(QStringLiteral("Source003"), QString());
        Put(QStringLiteral("Source004"), QStringLiteral("/data/fourth.mdb"));
        CMainDlg dialog;
        QCOMPARE(Child<CHistoryComboBox>(dialog, "Source")->Entries(),
                 (QStringList{QString::fromUtf8("/data/первая.mdb"), QStringLiteral("/data/second.mdb")}));
    }

    void aDeletedEntryIsGoneAfterClosing() {
        const QStringList four = {"/a.mdb", "/b.mdb", "/c.mdb", "/d.mdb"};
        for (int i = 0; i < four.size(); ++i)
            Put(ui::profile::HistoryName("Source", i + 1), four[i]);
        {
            CMainDlg dialog;
            ShowActive(dialog);
            auto* combo = Child<CHistoryComboBox>(dialog, "Source");
            combo->showPopup();
            QTRY_VERIFY(combo->view()->isVisible());
            combo->view()->setCurrentIndex(combo->model()->index(1, 0));
            QTest::keyRelease(combo->view(), Qt::Key_Delete);
            combo->hidePopup();
            QTest::mouseClick(Child<QPushButton>(dialog, "Exit"), Qt::LeftButton);
            QVERIFY(!dialog.isVisible());
        }
        QCOMPARE(Stored("Source001").toString(), QStringLiteral("/a.mdb"));
        QCOMPARE(Stored("Source002").toString(), QStringLiteral("/c.mdb"));
        QCOMPARE(Stored("Source003").toString(), QStringLiteral("/d.mdb"));
        QVERIFY(Stored("Source004").isValid());
        QCOMPARE(Stored("Source004").toString(), QString());
        QVERIFY(!Stored("Source005").isValid());
        CMainDlg again;
        QCOMPARE(Child<CHistoryComboBox>(again, "Source")->count(), 3);
    }

    void theConditionHistoryIsSorted() {
        Put(QStringLiteral("Filter001"), QStringLiteral("b > 1"));
        Put(QStringLiteral("Filter002"), QStringLiteral("a = 2"));
        {
            CMainDlg dialog;
            QCOMPARE(Child<CHistoryComboBox>(dialog, "Filter")->Entries(),
                     (QStringList{QStringLiteral("a = 2"), QStringLiteral("b > 1")}));
            dialog.reject();
        }
        QCOMPARE(Stored("Filter001").toString(), QStringLiteral("a = 2"));
        QCOMPARE(Stored("Filter002").toString(), QStringLiteral("b > 1"));
    }

    void textsAreStoredAtClosingOnly() {
        Put(QStringLiteral("Path"), QString::fromUtf8("/выгрузка"));
        CMainDlg dialog;
        ShowActive(dialog);
        QCOMPARE(Child<CHistoryComboBox>(dialog, "Filter")->currentText(), QString());
        Child<QLineEdit>(dialog, "Items")->setText(QString::fromUtf8("/сценарии/все.ddts"));
        Child<CHistoryComboBox>(dialog, "Filter")->setEditText(QString::fromUtf8("Город = 'Омск'"));
        QVERIFY(!Stored("Items").isValid());
        QTest::mouseClick(Child<QPushButton>(dialog, "Exit"), Qt::LeftButton);
        QCOMPARE(Stored("Items").toString(), QString::fromUtf8("/сценарии/все.ddts"));
        QCOMPARE(Stored("Filter").toString(), QString::fromUtf8("Город = 'Омск'"));
        QCOMPARE(Stored("Source").toString(), QString());
        // The remembered folder goes back as it was read.
        QCOMPARE(Stored("Path").toString(), QString::fromUtf8("/выгрузка"));
        // The program's own form of the text is Windows-1251.
        QCOMPARE(ui::profile::GetString("Filter"), cp1251::Rus("Город = 'Омск'"));
    }

    void enterAndEscapeLeaveTheDialogOpen() {
        CMainDlg dialog;
        ShowActive(dialog);
        QWidget* targets[] = {
            &dialog, Child<QListWidget>(dialog, "Tables"), Child<QLineEdit>(dialog, "Items"),
            Child<CHistoryComboBox>(dialog, "Source")->lineEdit(), Child<QPushButton>(dialog, "Exit")};
        for (QWidget* target : targets) {
            target->setFocus();
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                QTest::keyClick(target, key);
                QVERIFY2(dialog.isVisible(), qPrintable(target->metaObject()->className()));
            }
        }
        QVERIFY(!Stored("Source").isValid());
        // The close box still closes it.
        QVERIFY(dialog.close());
        QVERIFY(!dialog.isVisible());
        QVERIFY(Stored("Source").isValid());
    }

    void aSourceThatCannotBeOpenedIsReportedAndKept() {
        const QString missing = m_config.filePath(QStringLiteral("missing.mdb"));
        Put(QStringLiteral("Source"), missing);
        CMainDlg dialog;
        QCOMPARE(m_reported.size(), 1);
        QCOMPARE(Child<QListWidget>(dialog, "Tables")->count(), 0);
        QCOMPARE(Child<CHistoryComboBox>(dialog, "Source")->currentText(), missing);
        dialog.reject();
        QCOMPARE(Stored("Source").toString(), missing);
    }

    void aServerSourceIsKeptWithoutItsPassword() {
        const QString socket = m_config.filePath(QStringLiteral("no-server-here"));
        Put(QStringLiteral("Source"), "postgresql://clerk:secret@/sales?host=" + socket + "&password=secret");
        Put(QStringLiteral("Source001"), QStringLiteral("postgres://a:secret@db.example/stock"));
        Put(QStringLiteral("Source002"), QStringLiteral("/data/a:secret@b.mdb"));
        {
            CMainDlg dialog;
            // The connection was tried, and failed, without the password showing.
            QCOMPARE(m_reported.size(), 1);
            QVERIFY2(m_reported[0].contains(QStringLiteral("postgresql://clerk@/sales")),
                     qPrintable(m_reported[0]));
            QVERIFY2(!m_reported[0].contains(QStringLiteral("secret")), qPrintable(m_reported[0]));
            dialog.reject();
        }
        QCOMPARE(Stored("Source").toString(), "postgresql://clerk@/sales?host=" + socket);
        QCOMPARE(Stored("Source001").toString(), QStringLiteral("postgres://a@db.example/stock"));
        // A file's name is no URI, whatever it holds.
        QCOMPARE(Stored("Source002").toString(), QStringLiteral("/data/a:secret@b.mdb"));
    }

    void theContextMenuOpensTheAboutBox() {
        CMainDlg dialog;
        ShowActive(dialog);
        QAction* about = nullptr;
        for (QAction* action : dialog.actions())
            if (action->text() == QString::fromUtf8("&О программе..."))
                about = action;
        QVERIFY(about);
        QCOMPARE(dialog.contextMenuPolicy(), Qt::ActionsContextMenu);
        QString title;
        QTimer::singleShot(50, [&title] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                title = box->windowTitle();
                QTest::keyClick(box, Qt::Key_Escape);
            }
        });
        about->trigger();
        QCOMPARE(title, QString::fromUtf8("О программе Velmarin"));
        QVERIFY(dialog.isVisible());
    }

    void f1OpensTheAboutBoxWhereverTheFocusIs() {
        CMainDlg dialog;
        ShowActive(dialog);
        for (QWidget* focus : {static_cast<QWidget*>(Child<QListWidget>(dialog, "Tables")),
                               static_cast<QWidget*>(Child<CHistoryComboBox>(dialog, "Source")),
                               static_cast<QWidget*>(Child<QPushButton>(dialog, "Exit"))}) {
            dialog.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            focus->setFocus();
            QString title;
            QTimer::singleShot(50, [&title] {
                if (QWidget* box = QApplication::activeModalWidget()) {
                    title = box->windowTitle();
                    QTest::keyClick(box, Qt::Key_Escape);
                }
            });
            QTest::keyClick(focus, Qt::Key_F1);
            QCOMPARE(title, QString::fromUtf8("О программе Velmarin"));
            QVERIFY(dialog.isVisible());
        }
    }

    void thePositionIsRemembered() {
        {
            CMainDlg dialog;
            ShowActive(dialog);
            dialog.move(40, 30);
            QTRY_COMPARE(dialog.pos(), QPoint(40, 30));
            QVERIFY(dialog.close());
        }
        QCOMPARE(Stored("Position").toString(), QStringLiteral("40,30"));
        {
            CMainDlg again;
            ShowActive(again);
            QCOMPARE(again.pos(), QPoint(40, 30));
            again.move(60, 50);
            again.reject();
        }
        QCOMPARE(Stored("Position").toString(), QStringLiteral("60,50"));
        // A dialog that was never shown has no position to remember; one
        // stored badly is no position.
        { CMainDlg hidden; }
        QCOMPARE(Stored("Position").toString(), QStringLiteral("60,50"));
        for (const char* bad : {"rubbish", "1,2,3", "x,5"}) {
            Put(QStringLiteral("Position"), QString::fromLatin1(bad));
            CMainDlg dialog;
            ShowActive(dialog);
            QVERIFY2(dialog.screen()->availableGeometry().contains(dialog.frameGeometry()), bad);
        }
    }

    void historyNames() {
        QCOMPARE(ui::profile::HistoryName("Source", 1), QStringLiteral("Source001"));
        QCOMPARE(ui::profile::HistoryName("Filter", 42), QStringLiteral("Filter042"));
        QCOMPARE(ui::profile::HistoryName("Source", 1000), QStringLiteral("Source1000"));
    }
};

QTEST_MAIN(MainDialogTest)
#include "MainDialogTest.moc"
