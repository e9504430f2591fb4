/*
 * Writes a MIME package, a desktop entry and icons into the user's data folder, so that the
 * desktop knows the program's documents. RegisterFileTypes finds the folder and the running
 * program, stops if that program was installed, and otherwise calls Register with a check against
 * the MIME database. Register picks the extensions, fills the templates from the built-in
 * resources and stores the results through WriteIfChanged. The package file doubles as the record
 * of extensions taken earlier, so it is read before it is rewritten. The cache tools run last, on
 * the finished files.
 */
#include "FileTypes.h"

#include "ui/controls/Resources.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

// Q_INIT_RESOURCE must stand outside any namespace.
static void InitDesktopResources() {
    Q_INIT_RESOURCE(desktop);
}

namespace filetypes {
namespace {

const char* const kExtensions[] = {"ddts", "ddt"};

QString PackagePath(const QString& dataHome) {
    return dataHome + QStringLiteral("/mime/packages/velmarin.xml");
}

QByteArray Template(const char* name) {
    // A static initialiser, so the resources are registered once, at the first template asked for.
    static const bool loaded = (InitDesktopResources(), true);
    (void)loaded;
    QFile file(QStringLiteral(":/velmarin/desktop/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// False means either that the content was already there or that writing failed; Register ignores
// the difference.
bool WriteIfChanged(const QString& path, const QByteArray& content) {
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == content)
        return false;
    existing.close();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // QSaveFile writes to a temporary file and replaces the target at commit, so a failed write
    // leaves the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    return file.commit();
}

QString GlobPattern(const QString& ext) {
    return QStringLiteral("*.") + ext;
}

// The installed definitions, less the extension patterns that are not ours.
QByteArray PackageText(const QStringList& extensions) {
    QByteArray xml = Template("velmarin-mime.xml");
    for (const char* ext : kExtensions) {
        const QString name = QLatin1String(ext);
        // The match covers the whole line, indentation and newline included, so the template must
        // keep exactly this spelling for a pattern to be dropped.
        if (!extensions.contains(name))
            xml.replace(QStringLiteral("    <glob pattern=\"%1\"/>\n").arg(GlobPattern(name)).toUtf8(), "");
    }
    return xml;
}

QByteArray IconPng(int size) {
    QByteArray png;
    const QPixmap pixmap = ui::ProgramIconPixmap(size);
    if (pixmap.isNull())
        return png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixmap.save(&buffer, "PNG");
    return png;
}

// Starts the tool detached and does not wait for it, so the program's start is not held up; a tool
// that is not found is skipped.
void RunIfInstalled(const QString& tool, const QString& folder) {
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        return;
    QProcess process;
    process.setProgram(program);
    process.setArguments({folder});
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.startDetached();
}

} // namespace

bool HasFileArgument(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (!argument.startsWith(u'-'))
            return true;
    }
    return false;
}

QString UserDataHome() {
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::homePath() + QStringLiteral("/.local/share");
}

QString QuoteExecPath(const QString& path) {
    QString quoted = QStringLiteral("\"");
    // The first pass escapes for the quotes, the second doubles each backslash, those just added
    // included. So a$b becomes a\$b and then a\\$b, and a single backslash ends up as four. The
    // doubling must come after this loop, or the added backslashes would be lost when the entry is
    // read.
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    // The Exec value is also a string value, where "\" starts an escape,
    // and "%" starts a field code.
    quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    quoted.replace(QStringLiteral("%"), QStringLiteral("%%"));
    return quoted;
}

QByteArray DesktopEntryText(const QString& programPath) {
    QByteArray entry = Template("velmarin.desktop.in");
    entry.replace("@EXEC@", QuoteExecPath(programPath).toUtf8());
    return entry;
}

bool IsInstalled(const QString& programPath) {
    const QFileInfo program(programPath);
    // For /opt/v/bin/velmarin this looks at /opt/v/bin/../share/applications/velmarin.desktop.
    return QFileInfo::exists(program.absolutePath() +
                             QStringLiteral("/../share/applications/velmarin.desktop"));
}

QStringList Register(const QString& dataHome, const QString& programPath,
                     const ClaimCheck& claimedElsewhere) {
    // The package from an earlier start, empty on the first one. The inner block closes the file
    // before it is replaced below.
    QString existing;
    {
        QFile package(PackagePath(dataHome));
        if (package.open(QIODevice::ReadOnly))
            existing = QString::fromUtf8(package.readAll());
    }
    QStringList ours;
    for (const char* ext : kExtensions) {
        const QString name = QLatin1String(ext);
        // The closing quote keeps the two extensions apart: pattern="*.ddt" is not found inside
        // pattern="*.ddts". An extension already ours is kept without asking claimedElsewhere.
        const bool alreadyOurs = existing.contains(QStringLiteral("pattern=\"%1\"").arg(GlobPattern(name)));
        if (alreadyOurs || !claimedElsewhere(name))
            ours << name;
    }
    WriteIfChanged(PackagePath(dataHome), PackageText(ours));
    WriteIfChanged(dataHome + QStringLiteral("/applications/velmarin.desktop"),
                   DesktopEntryText(programPath));
    for (int size : {32, 64}) {
        const QByteArray png = IconPng(size);
        if (!png.isEmpty())
            WriteIfChanged(dataHome + QStringLiteral("/icons/hicolor/%1x%1/apps/velmarin.png").arg(size),
                           png);
    }
    return ours;
}

void RegisterFileTypes() {
    const QString dataHome = UserDataHome();
    // Resolves the link to the real program file; the result is empty when it cannot be resolved,
    // and nothing is registered then.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (program.isEmpty() || IsInstalled(program))
        return;
    const QMimeDatabase mimeTypes;
    const auto claimedElsewhere = [&mimeTypes](const QString& ext) {
        // Only the name's pattern counts, so no file "x.ddt" need exist. Our own two types are
        // passed over, or an earlier registration would look like another program's claim.
        for (const QMimeType& type : mimeTypes.mimeTypesForFileName(QStringLiteral("x.") + ext)) {
            if (type.name() != QLatin1String(kExchangeType) && type.name() != QLatin1String(kScenarioType))
                return true;
        }
        return false;
    };
    Register(dataHome, program, claimedElsewhere);
    RunIfInstalled(QStringLiteral("update-mime-database"), dataHome + QStringLiteral("/mime"));
    RunIfInstalled(QStringLiteral("update-desktop-database"), dataHome + QStringLiteral("/applications"));
}

} // namespace filetypes
