#pragma once
// The look-ups a script runs beside the transfers, picked from the
// program's arguments: "--list MDB=<database>", "--show <file.ddt>",
// "--show <file.ddt> --records" and "--compact <database> [<new file>]".
// They print to the console whether or not there is a display.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace batch {

// The arguments after the program's name, in UTF-8. Nothing when they ask
// for no look-up; otherwise the exit status of the one they ask for (1, with
// a word on `err`, when they ask for it wrongly).
std::optional<int> RunConsoleLookup(const std::vector<std::string>& arguments, std::FILE* out,
                                    std::FILE* err);

} // namespace batch
