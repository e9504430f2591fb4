// Registration of the exchange and scenario files with the desktop.
#include "app/FileTypes.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString ExecLine(const QString& entry) {
    for (const QString& line : entry.split(u'\n'))
        if (line.startsWith(QLatin1String("Exec=")))
            return line;
    return {};
}

filetypes::ClaimCheck Claimed(const QStringList& byOthers) {
    return [byOthers](const QString& ext) { return byOthers.contains(ext); };
}

} // namespace

class FileTypesTest : public QObject {
    Q_OBJECT
private slots:
    void quoteExecPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/velmarin"
                               << "\"/usr/bin/velmarin\"";
        QTest::newRow("space") << "/opt/my apps/velmarin"
                               << "\"/opt/my apps/velmarin\"";
        QTest::newRow("double quote") << "/opt/a\"b"
                                      << "\"/opt/a\\\\\"b\"";
        QTest::newRow("dollar and backtick") << "/opt/$x`y"
                                             << "\"/opt/\\\\$x\\\\`y\"";
        QTest::newRow("backslash") << "/opt/a\\b"
                                   << "\"/opt/a\\\\\\\\b\"";
        QTest::newRow("percent") << "/opt/100%/v"
                                 << "\"/opt/100%%/v\"";
        QTest::newRow("cyrillic") << QString::fromUtf8("/home/пользователь/velmarin")
                                  << QString::fromUtf8("\"/home/пользователь/velmarin\"");
    }
    void quoteExecPath() {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QCOMPARE(filetypes::QuoteExecPath(path), exec);
    }

    void onlyOptionsLetTheRegistrationRun_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("fileArgument");
        QTest::newRow("none") << QStringList{} << false;
        QTest::newRow("options only") << QStringList{"-style", "-platform"} << false;
        QTest::newRow("keyword") << QStringList{"MDB=/a.mdb"} << true;
        QTest::newRow("file from the desktop") << QStringList{"/home/u/t.ddt"} << true;
        QTest::newRow("option then file") << QStringList{"-x", "t.ddt"} << true;
    }
    void onlyOptionsLetTheRegistrationRun() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, fileArgument);
        QCOMPARE(filetypes::HasFileArgument(arguments), fileArgument);
    }

    void registersBothExtensionsAndTheDocumentType() {
        QTemporaryDir home;
        const QStringList ours =
            filetypes::Register(home.path(), QStringLiteral("/opt/v m/velmarin"), Claimed({}));
        QCOMPARE(ours, (QStringList{"ddts", "ddt"}));
        const QString package = Read(home.filePath(QStringLiteral("mime/packages/velmarin.xml")));
        QVERIFY(package.contains(QStringLiteral("<mime-type type=\"application/x-velmarin\">")));
        QVERIFY(package.contains(QStringLiteral("<glob pattern=\"*.ddt\"/>")));
        QVERIFY(package.contains(QStringLiteral("<glob pattern=\"*.ddts\"/>")));
        QVERIFY(package.contains(
            QString::fromUtf8("<comment>Программа экспорта-импорта таблиц Access</comment>")));
        const QString entry = Read(home.filePath(QStringLiteral("applications/velmarin.desktop")));
        QVERIFY(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
        QCOMPARE(ExecLine(entry), QStringLiteral("Exec=\"/opt/v m/velmarin\" %f"));
        QVERIFY(entry.contains(QStringLiteral("\nMimeType=application/x-velmarin;\n")));
        QVERIFY(entry.contains(QStringLiteral("\nIcon=velmarin\n")));
        QVERIFY(entry.contains(QString::fromUtf8("\nComment=Программа экспорта-импорта таблиц Access\n")));
        QVERIFY(QFile::exists(home.filePath(QStringLiteral("icons/hicolor/32x32/apps/velmarin.png"))));
    }

    void anExtensionClaimedElsewhereIsLeftAlone() {
        QTemporaryDir home;
        QCOMPARE(filetypes::Register(home.path(), QStringLiteral("/a/velmarin"), Claimed({"ddt"})),
                 QStringList{"ddts"});
        const QString package = Read(home.filePath(QStringLiteral("mime/packages/velmarin.xml")));
        QVERIFY(!package.contains(QStringLiteral("*.ddt\"")));
        QVERIFY(package.contains(QStringLiteral("*.ddts\"")));
    }

    void aSecondStartRewritesTheEntryAndKeepsItsExtensions() {
        QTemporaryDir home;
        filetypes::Register(home.path(), QStringLiteral("/first/velmarin"), Claimed({}));
        // Another program claims the types later: ours stay ours.
        QCOMPARE(
            filetypes::Register(home.path(), QStringLiteral("/second/velmarin"), Claimed({"ddt", "ddts"})),
            (QStringList{"ddts", "ddt"}));
        const QString entry = Read(home.filePath(QStringLiteral("applications/velmarin.desktop")));
        QCOMPARE(ExecLine(entry), QStringLiteral("Exec=\"/second/velmarin\" %f"));
    }

    void anUnwritableFolderIsSilent() {
        QTemporaryDir home;
        QFile blocker(home.filePath(QStringLiteral("mime")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // "mime" is a file, so nothing can go below it; the entry still does.
        filetypes::Register(home.path(), QStringLiteral("/a/velmarin"), Claimed({}));
        QVERIFY(QFile::exists(home.filePath(QStringLiteral("applications/velmarin.desktop"))));
    }

    void theDataFolderFollowsXdg() {
        qputenv("XDG_DATA_HOME", "/tmp/xdg-data");
        QCOMPARE(filetypes::UserDataHome(), QStringLiteral("/tmp/xdg-data"));
        qputenv("XDG_DATA_HOME", "relative/path");
        QVERIFY(filetypes::UserDataHome().endsWith(QStringLiteral("/.local/share")));
        qunsetenv("XDG_DATA_HOME");
        QVERIFY(filetypes::UserDataHome().endsWith(QStringLiteral("/.local/share")));
    }
};

QTEST_MAIN(FileTypesTest)
#include "FileTypesTest.moc"
