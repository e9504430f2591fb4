/*
 * Picks a console look-up from the first argument and runs it, or returns nothing so that the
 * caller can go on with other work. Each branch checks the number and form of its arguments before
 * calling the function that does the job, and passes back that function's exit status. Arguments
 * arrive in UTF-8 and become Windows-1251 before a path is examined or handed on.
 */
#include "ConsoleLookups.h"

#include "ConsoleOutput.h"
#include "DatabaseCompaction.h"
#include "DatabaseListing.h"
#include "ExchangeFileListing.h"
#include "engine/TextUtilities.h"
#include "platform/Cp1251.h"

namespace batch {
namespace {

using cp1251::Rus;

// A path given bare or after the transfer's keyword, in either letter case.
// The keyword alone gives an empty path, which the callers refuse: it must
// not pass for a file named "MDB=".
CString PathArgument(const std::string& argument, const char* keyword) {
    const CString text = cp1251::FromUtf8(argument);
    const CString prefix = CString(keyword) + "=";
    // Only the argument is raised to capitals, so `keyword` must be given in capitals: "mdb=a.mdb"
    // with "MDB" gives "a.mdb".
    if (text.size() >= prefix.size() && MakeUpperRus(text.substr(0, prefix.size())) == prefix)
        return text.substr(prefix.size());
    return text;
}

int Misused(std::FILE* err, const char* utf8Text) {
    PrintError(err, Rus(utf8Text));
    return 1;
}

} // namespace

std::optional<int> RunConsoleLookup(const std::vector<std::string>& arguments, std::FILE* out,
                                    std::FILE* err) {
    if (arguments.empty())
        return std::nullopt;
    if (arguments[0] == "--list") {
        const CString path = arguments.size() == 2 ? PathArgument(arguments[1], "MDB") : CString();
        // A leading dash is refused so that a mistyped option is not opened as a file.
        if (path.empty() || path.starts_with("-"))
            return Misused(err, "--list: укажите одну базу данных: velmarin --list MDB=<база>");
        return ListDatabase(path, out, err);
    }
    if (arguments[0] == "--show") {
        bool records = false;
        std::vector<std::string> files;
        // "--records" may stand before or after the file. Whatever else is given counts as a file,
        // so two of them leave the path empty and the call is refused.
        for (size_t i = 1; i < arguments.size(); ++i) {
            if (arguments[i] == "--records")
                records = true;
            else
                files.push_back(arguments[i]);
        }
        const CString path = files.size() == 1 ? PathArgument(files[0], "DDT") : CString();
        if (path.empty() || path.starts_with("-"))
            return Misused(err, "--show: укажите один файл обмена: velmarin --show <файл.ddt> [--records]");
        return records ? WriteExchangeRecords(path, out, err) : ShowExchangeHeader(path, out, err);
    }
    if (arguments[0] == "--compact") {
        // Checked first because arguments[1] does not exist when "--compact" stands alone.
        const bool counted = arguments.size() == 2 || arguments.size() == 3;
        const CString path = counted ? PathArgument(arguments[1], "MDB") : CString();
        const CString target = arguments.size() == 3 ? cp1251::FromUtf8(arguments[2]) : CString();
        if (path.empty() || path.starts_with("-") ||
            (arguments.size() == 3 && (target.empty() || target.starts_with("-"))))
            return Misused(err, "--compact: укажите базу данных и, если нужно, новый файл: "
                                "velmarin --compact <база.mdb> [<новая.mdb>]");
        return CompactDatabaseFile(path, target, out, err);
    }
    return std::nullopt;
}

} // namespace batch
