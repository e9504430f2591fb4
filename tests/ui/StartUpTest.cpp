// The whole start without arguments: the file types are registered in the
// user's data folder, the main dialog runs modally, and closing it ends the
// program with its settings stored. Runs the real entry, so it has a main of
// its own; the dialog is closed from a start-up hook.
#include "app/ExchangeApp.h"
#include "ui/main/MainDlg.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

bool g_dialogSeen = false;
QString g_title;

void CloseTheMainDialogWhenItShows() {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll] {
        auto* dialog = qobject_cast<ui::CMainDlg*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        g_dialogSeen = true;
        g_title = dialog->windowTitle();
        poll->stop();
        dialog->close();
    });
    poll->start(50);
}
Q_COREAPP_STARTUP_FUNCTION(CloseTheMainDialogWhenItShows)

int failures = 0;
void Check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what);
    failures += ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir data, config;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    // No arguments: the start that registers the file types.
    char* programOnly[] = {argv[0], nullptr};
    (void)argc;
    const int status = RunExchangeApp(1, programOnly);

    Check(status == 0, "the program ends with status 0");
    Check(g_dialogSeen, "the main dialog ran modally");
    Check(g_title == QString::fromUtf8("Экспорт-импорт Access таблиц"), "with its caption");
    const QString entry = QDir(data.path()).filePath(QStringLiteral("applications/velmarin.desktop"));
    Check(QFile::exists(entry), "the desktop entry is written");
    QFile file(entry);
    const QString text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    Check(text.contains(QStringLiteral("Exec=\"%1\" %f").arg(program)),
          "its command opens this very program");
    Check(QFile::exists(QDir(data.path()).filePath(QStringLiteral("mime/packages/velmarin.xml"))),
          "the document type is written");
    const QString settings =
        QDir(config.path()).filePath(QString::fromUtf8("Экспорт-импорт Access таблиц/Velmarin.conf"));
    Check(QFile::exists(settings), "closing stored the settings");
    return failures == 0 ? 0 : 1;
}
