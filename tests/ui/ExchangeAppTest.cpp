// A command-line transfer on the desktop: the progress window of the Qt
// view, driven by the real command-line run.
#include "app/ExchangeApp.h"
#include "platform/Cp1251.h"
#include "platform/ReportError.h"
#include "ui/dialogs/ProgressDlg.h"

#include <QApplication>
#include <QElapsedTimer>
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

class ExchangeAppTest : public QObject {
    Q_OBJECT
private slots:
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
