#include "StartArguments.h"

namespace {

bool IsTransferArgument(const QString& argument) {
    if (argument.compare(QLatin1String("NOVIEW"), Qt::CaseInsensitive) == 0)
        return true;
    const qsizetype equals = argument.indexOf(u'=');
    if (equals <= 0)
        return false;
    const QString keyword = argument.left(equals).toUpper();
    for (const char* known : {"MDB", "DDT", "DDTS", "TABLE", "INDEX", "WHERE", "MODE"})
        if (keyword == QLatin1String(known))
            return true;
    return false;
}

} // namespace

StartArguments ReadStartArguments(const QStringList& arguments) {
    StartArguments start;
    for (const QString& argument : arguments) {
        if (IsTransferArgument(argument)) {
            start.kind = StartArguments::kTransfer;
            return start;
        }
    }
    for (const QString& argument : arguments) {
        if (argument.isEmpty() || argument.startsWith(u'-'))
            continue;
        start.file = argument;
        if (argument.endsWith(QLatin1String(".ddt"), Qt::CaseInsensitive))
            start.kind = StartArguments::kViewer;
        else if (argument.endsWith(QLatin1String(".ddts"), Qt::CaseInsensitive))
            start.kind = StartArguments::kScenario;
        else
            start.kind = StartArguments::kDatabase;
        return start;
    }
    return start;
}
