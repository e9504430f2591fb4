/*
 * Sorts the arguments into a transfer, a file to open or nothing, by their text alone and without
 * looking at the disk. A transfer keyword in any position wins over a file, so that case is
 * settled before the loop that takes the first non-option argument.
 */
#include "StartArguments.h"

#include <algorithm>

namespace {

// Changes ASCII letters only, so the bytes of UTF-8 Cyrillic pass through intact.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return text;
}

bool EndsWith(const std::string& text, const char* tail) {
    const std::string end = tail;
    return text.size() >= end.size() && Upper(text.substr(text.size() - end.size())) == Upper(end);
}

bool IsTransferArgument(const std::string& argument) {
    if (Upper(argument) == "NOVIEW")
        return true;
    // The whole text before the first "=" must be a keyword: "/data/ddt=1/x.mdb" yields
    // "/DATA/DDT" and stays a file.
    const size_t equals = argument.find('=');
    if (equals == std::string::npos || equals == 0)
        return false;
    const std::string keyword = Upper(argument.substr(0, equals));
    for (const char* known : {"MDB", "DDT", "DDTS", "TABLE", "INDEX", "WHERE", "MODE"})
        if (keyword == known)
            return true;
    return false;
}

} // namespace

StartArguments ReadStartArguments(const std::vector<std::string>& arguments) {
    StartArguments start;
    if (std::any_of(arguments.begin(), arguments.end(), IsTransferArgument)) {
        start.kind = StartArguments::kTransfer;
        return start;
    }
    for (const std::string& argument : arguments) {
        if (argument.empty() || argument[0] == '-')
            continue;
        start.file = argument;
        if (EndsWith(argument, ".ddt"))
            start.kind = StartArguments::kViewer;
        else if (EndsWith(argument, ".ddts"))
            start.kind = StartArguments::kScenario;
        else
            start.kind = StartArguments::kDatabase;
        return start;
    }
    return start;
}
