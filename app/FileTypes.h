#pragma once
// Registers the program's documents with the desktop: exchange files
// (".ddt") and scenario files (".ddts"), each a type of its own with its
// description and icon, and the desktop entry that opens them, in the user's
// own XDG data folder. The texts are the same templates that the installation
// puts under share/. Nothing here reports a failure: the program starts all
// the same.
#include <QString>
#include <QStringList>

#include <functional>

namespace filetypes {

inline constexpr const char* kExchangeType = "application/x-velmarin-exchange";
inline constexpr const char* kScenarioType = "application/x-velmarin-scenario";

// Whether some argument is not an option: a command-line keyword or a file
// handed over by the desktop. Options start with "-" (a "/" starts a path
// here). Only a start without such an argument registers the types.
bool HasFileArgument(const QStringList& arguments);

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
QString UserDataHome();

// A program path as the Exec key of a desktop entry needs it: quoted, with
// the characters the quoting reserves escaped, and escaped again for the
// entry's string syntax.
QString QuoteExecPath(const QString& path);

// Whether a program other than this one claims files ending in ".<ext>".
using ClaimCheck = std::function<bool(const QString& ext)>;

// The registration with everything it depends on spelt out. The extension
// patterns are taken only when ours already or when nobody else claims
// them; the desktop entry and icon are rewritten every time. Returns the
// extensions the package claims for us.
QStringList Register(const QString& dataHome, const QString& programPath, const ClaimCheck& claimedElsewhere);

// The desktop entry for a program at `programPath`.
QByteArray DesktopEntryText(const QString& programPath);

// Whether the program at `programPath` was installed: its desktop entry
// stands in share/applications beside its bin/ folder, where the package or
// `cmake --install` put it.
bool IsInstalled(const QString& programPath);

// The registration for the running program (/proc/self/exe), then the
// desktop's caches refreshed with update-mime-database and
// update-desktop-database when they are installed. An installed program
// leaves the user's folder alone: its types came with it.
void RegisterFileTypes();

} // namespace filetypes
