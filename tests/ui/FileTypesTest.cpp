// Registration of the exchange and scenario files with the desktop.
#include "app/FileTypes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A file that cannot be opened gives an empty text, so a check that something is contained then
// fails instead of crashing.
QString Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Returns the whole line, key included, so that callers also compare what follows the quoted path.
// Only a line that begins with the key counts: one such as "TryExec=" is passed over.
QString ExecLine(const QString& entry) {
    for (const QString& line : entry.split(u'\n'))
        if (line.startsWith(QLatin1String("Exec=")))
            return line;
    return {};
}

// Stands in for asking the desktop whether another program already has an extension. Extensions
// are given without the dot, and the list is captured by value because the returned function
// outlives the argument.
filetypes::ClaimCheck Claimed(const QStringList& byOthers) {
    return [byOthers](const QString& ext) { return byOthers.contains(ext); };
}

} // namespace

class FileTypesTest : public QObject {
    Q_OBJECT
private slots:
    // The path is escaped twice: once for the quoted argument on the Exec line, and once more
    // because the line is itself a string value of the desktop entry, where a backslash has to be
    // doubled. The rows hold the text as it stands in the file.
    void quoteExecPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/velmarin"
                               << "\"/usr/bin/velmarin\"";
        QTest::newRow("space") << "/opt/my apps/velmarin"
                               << "\"/opt/my apps/velmarin\"";
        // The quote first becomes \" for the argument; doubling the backslash for the entry then
        // gives two backslashes and a quote. The dollar sign and the backtick below go the same
        // way.
        QTest::newRow("double quote") << "/opt/a\"b"
                                      << "\"/opt/a\\\\\"b\"";
        QTest::newRow("dollar and backtick") << "/opt/$x`y"
                                             << "\"/opt/\\\\$x\\\\`y\"";
        // One backslash becomes two for the argument and four for the entry.
        QTest::newRow("backslash") << "/opt/a\\b"
                                   << "\"/opt/a\\\\\\\\b\"";
        // A percent sign starts a field code such as %f on an Exec line, so a literal one is
        // written twice.
        QTest::newRow("percent") << "/opt/100%/v"
                                 << "\"/opt/100%%/v\"";
        // Letters outside ASCII pass through unchanged, as the entry is written in UTF-8.
        QTest::newRow("cyrillic") << QString::fromUtf8("/home/пользователь/velmarin")
                                  << QString::fromUtf8("\"/home/пользователь/velmarin\"");
    }
    void quoteExecPath() {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QCOMPARE(filetypes::QuoteExecPath(path), exec);
    }

    // The expected value tells whether the arguments name something to work on. In the rows,
    // arguments with a leading dash do not count, while a keyword or a path does, at whatever
    // position it stands.
    void onlyOptionsLetTheRegistrationRun_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("fileArgument");
        QTest::newRow("none") << QStringList{} << false;
        QTest::newRow("options only") << QStringList{"-style", "-platform"} << false;
        QTest::newRow("keyword") << QStringList{"MDB=/a.mdb"} << true;
        QTest::newRow("file from the desktop") << QStringList{"/home/u/t.ddt"} << true;
        // The option in front must not end the search: the file in second place decides.
        QTest::newRow("option then file") << QStringList{"-x", "t.ddt"} << true;
    }
    void onlyOptionsLetTheRegistrationRun() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, fileArgument);
        QCOMPARE(filetypes::HasFileArgument(arguments), fileArgument);
    }

    void registersBothExtensionsAndTheirTypes() {
        QTemporaryDir home;
        // The program path has a space in it, so the Exec line checked below also covers the
        // quoting. No extension is claimed by another program here.
        const QStringList ours =
            filetypes::Register(home.path(), QStringLiteral("/opt/v m/velmarin"), Claimed({}));
        // The returned list has a fixed order, the scenario extension first, and the comparison
        // depends on it.
        QCOMPARE(ours, (QStringList{"ddts", "ddt"}));
        const QString package = Read(home.filePath(QStringLiteral("mime/packages/velmarin.xml")));
        QVERIFY(package.contains(QStringLiteral("<mime-type type=\"application/x-velmarin-exchange\">")));
        QVERIFY(package.contains(QStringLiteral("<mime-type type=\"application/x-velmarin-scenario\">")));
        // The closing quote belongs to the pattern: without it, "*.ddt" would also be found inside
        // "*.ddts" and the check could not tell the two apart.
        QVERIFY(package.contains(QStringLiteral("<glob pattern=\"*.ddt\"/>")));
        QVERIFY(package.contains(QStringLiteral("<glob pattern=\"*.ddts\"/>")));
        QVERIFY(package.contains(
            QString::fromUtf8("<comment xml:lang=\"ru\">Файл обмена таблицы Access</comment>")));
        QVERIFY(package.contains(
            QString::fromUtf8("<comment xml:lang=\"ru\">Сценарий экспорта-импорта таблиц Access</comment>")));
        const QString entry = Read(home.filePath(QStringLiteral("applications/velmarin.desktop")));
        QVERIFY(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
        // The %f stands outside the quotes, since a field code inside a quoted argument is not to
        // be expanded.
        QCOMPARE(ExecLine(entry), QStringLiteral("Exec=\"/opt/v m/velmarin\" %f"));
        // The line breaks on both sides make this a comparison of the whole line, with both types
        // and the closing semicolon.
        QVERIFY(entry.contains(
            QStringLiteral("\nMimeType=application/x-velmarin-exchange;application/x-velmarin-scenario;\n")));
        QVERIFY(entry.contains(QStringLiteral("\nIcon=velmarin\n")));
        // The line break in front of each key ties it to the start of a line. Otherwise "Name="
        // would already be satisfied by "GenericName=".
        for (const char* key : {"\nName=", "\nName[ru]=", "\nGenericName=", "\nComment=", "\nComment[ru]="})
            QVERIFY2(entry.contains(QLatin1String(key)), key);
        QVERIFY(
            entry.contains(QString::fromUtf8("\nComment[ru]=Программа экспорта-импорта таблиц Access\n")));
        // The file name matches the Icon value of the entry, which is a theme name without folder
        // or ending.
        QVERIFY(QFile::exists(home.filePath(QStringLiteral("icons/hicolor/32x32/apps/velmarin.png"))));
    }

    // What the desktop's own validator says of the files written for awkward
    // program paths: the quoting must hold for each.
    void theWrittenEntryPassesTheDesktopValidator_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("plain") << "/usr/bin/velmarin";
        QTest::newRow("space and percent") << "/opt/100% my/velmarin";
        // Characters that need both steps of the escaping, together in one path.
        QTest::newRow("quote, dollar, backslash") << "/opt/a\"b$c\\d/velmarin";
        QTest::newRow("cyrillic") << QString::fromUtf8("/home/пользователь/сборка/velmarin");
    }
    void theWrittenEntryPassesTheDesktopValidator() {
        QFETCH(QString, program);
        // Looks the tool up on the PATH. Its absence fails the test instead of skipping it, so a
        // machine without the tool does not pass unnoticed.
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (validator.isEmpty())
            QFAIL("desktop-file-validate is missing: run tools/install-deps");
        QTemporaryDir home;
        filetypes::Register(home.path(), program, Claimed({}));
        QProcess check;
        // The arguments go to the process as a list and no shell is involved, so the temporary
        // path needs no quoting.
        check.start(validator, {home.filePath(QStringLiteral("applications/velmarin.desktop"))});
        QVERIFY(check.waitForFinished());
        const QString said = QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError());
        // Both the exit code and the text are examined. A mere warning passes as long as the word
        // "error" is not in it, and the full text is printed on failure.
        QVERIFY2(check.exitCode() == 0 && !said.contains(QLatin1String("error")), qPrintable(said));
    }

    // The first file of each row is the program asked about. It counts as installed if the folder
    // beside its own holds share/applications/velmarin.desktop: for bin/velmarin that is share
    // next to bin, not inside it.
    void anInstalledProgramHasItsEntryBesideItsFolder_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("installed");
        QTest::newRow("installed") << QStringList{"bin/velmarin", "share/applications/velmarin.desktop"}
                                   << true;
        QTest::newRow("build tree") << QStringList{"build/velmarin"} << false;
        QTest::newRow("entry of another program")
            << QStringList{"bin/velmarin", "share/applications/other.desktop"} << false;
        QTest::newRow("entry one level off")
            << QStringList{"bin/velmarin", "bin/share/applications/velmarin.desktop"} << false;
    }
    void anInstalledProgramHasItsEntryBesideItsFolder() {
        QFETCH(QStringList, files);
        QFETCH(bool, installed);
        QTemporaryDir root;
        for (const QString& name : files) {
            // The parent folders have to exist before a file can be created in them. Empty files
            // are enough, since the rows differ in names and places only.
            QVERIFY(QDir(root.path()).mkpath(QFileInfo(root.filePath(name)).absolutePath()));
            QFile file(root.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(filetypes::IsInstalled(root.filePath(files[0])), installed);
    }

    // The types as a Qt program sees them once registered: by name, and an
    // exchange file also by its first bytes.
    void theDesktopFindsBothTypes() {
        QTemporaryDir home;
        filetypes::Register(home.path(), QStringLiteral("/a/velmarin"), Claimed({}));
        // Must be set before the MIME database is first consulted, because that is where Qt looks
        // for the package just written.
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        const QMimeDatabase types;
        // With MatchExtension the name alone decides, so the file need not exist.
        QCOMPARE(
            types.mimeTypeForFile(QStringLiteral("/x/clients.ddt"), QMimeDatabase::MatchExtension).name(),
            QLatin1String(filetypes::kExchangeType));
        // The upper-case name shows that the pattern also matches without regard to letter case.
        QCOMPARE(
            types.mimeTypeForFile(QStringLiteral("/x/TABLES.DDTS"), QMimeDatabase::MatchExtension).name(),
            QLatin1String(filetypes::kScenarioType));
        QCOMPARE(types.mimeTypeForData(QByteArray("\x0bTableExport\x07\x00\x00\x00Clients", 23)).name(),
                 QLatin1String(filetypes::kExchangeType));
        // A scenario also counts as plain text, so programs that handle text/plain can be offered
        // for it.
        QVERIFY(types.mimeTypeForName(QLatin1String(filetypes::kScenarioType))
                    .inherits(QStringLiteral("text/plain")));
        qunsetenv("XDG_DATA_HOME");
    }

    void anExtensionClaimedElsewhereIsLeftAlone() {
        QTemporaryDir home;
        // Only the free extension is taken and reported back; the claimed one is missing from the
        // result.
        QCOMPARE(filetypes::Register(home.path(), QStringLiteral("/a/velmarin"), Claimed({"ddt"})),
                 QStringList{"ddts"});
        const QString package = Read(home.filePath(QStringLiteral("mime/packages/velmarin.xml")));
        // The quote is needed here too: "*.ddt" without it would be found in the scenario pattern,
        // which is rightly present.
        QVERIFY(!package.contains(QStringLiteral("*.ddt\"")));
        QVERIFY(package.contains(QStringLiteral("*.ddts\"")));
    }

    void aSecondStartRewritesTheEntryAndKeepsItsExtensions() {
        QTemporaryDir home;
        // The first run leaves its files in the folder. They are the only thing that can tell the
        // second run which extensions were taken before.
        filetypes::Register(home.path(), QStringLiteral("/first/velmarin"), Claimed({}));
        // Another program claims the types later: ours stay ours.
        QCOMPARE(
            filetypes::Register(home.path(), QStringLiteral("/second/velmarin"), Claimed({"ddt", "ddts"})),
            (QStringList{"ddts", "ddt"}));
        const QString entry = Read(home.filePath(QStringLiteral("applications/velmarin.desktop")));
        // The entry follows the program to its new place, although both extensions are now
        // reported as claimed.
        QCOMPARE(ExecLine(entry), QStringLiteral("Exec=\"/second/velmarin\" %f"));
    }

    void anUnwritableFolderIsSilent() {
        QTemporaryDir home;
        // A plain file in the place of the folder stops the creation of anything below it even for
        // a superuser, whom missing write permission would not stop.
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
        // The XDG base directory rules tell programs to ignore a relative path, so the result is
        // the same default as with the variable unset below. Only the end is compared, since the
        // home folder differs between machines.
        qputenv("XDG_DATA_HOME", "relative/path");
        QVERIFY(filetypes::UserDataHome().endsWith(QStringLiteral("/.local/share")));
        qunsetenv("XDG_DATA_HOME");
        QVERIFY(filetypes::UserDataHome().endsWith(QStringLiteral("/.local/share")));
    }
};

QTEST_MAIN(FileTypesTest)
#include "FileTypesTest.moc"
