/*
 * Compares a planned output path first with the open database's files, then with the files being
 * read, and turns the first clash into a Russian refusal text. The check has to run before the
 * output is created, because creating a file over an input would already empty it.
 */
#include "OutputGuard.h"

#include "platform/Cp1251.h"
#include "platform/FileIdentity.h"

namespace {

bool SameFile(const CString& a, const CString& b) {
    const auto idA = IdentityOfPath(a);
    // Two paths that both lack an identity would compare equal, so the first must have one before
    // a match counts.
    if (idA && idA == IdentityOfPath(b))
        return true;
    return ResolvedNativePath(a) == ResolvedNativePath(b);
}

CString Refusal(const CString& output, const CString& what) {
    return cp1251::Rus("Файл \"") + output + cp1251::Rus("\" не записан: ") + what + ".";
}

} // namespace

CString OutputOverwritesInput(const CString& output, const CDaoDatabase* database,
                              const CStringArray& readFiles) {
    using cp1251::Rus;
    if (output.empty())
        return {};
    if (database && database->IsOpen()) {
        const CStringArray files = database->GetFiles();
        for (size_t i = 0; i < files.size(); ++i) {
            if (!SameFile(output, files[i]))
                continue;
            // Entry 0 is taken as the database itself, later entries as its service files.
            if (i == 0)
                return Refusal(output, Rus("это открытая база данных \"") + files[0] + "\"");
            // A journal is named only when the output's name is not its own.
            const CString which = files[i] == output ? CString() : "\"" + files[i] + "\" ";
            return Refusal(output, Rus("это служебный файл ") + which + Rus("открытой базы данных \"") +
                                       files[0] + "\"");
        }
    }
    // Database files were checked first, so a path in both lists is reported as the database's.
    for (const auto& input : readFiles)
        if (!input.empty() && SameFile(output, input))
            return Refusal(output, Rus("это файл \"") + input + Rus("\", который читает перенос"));
    return {};
}
