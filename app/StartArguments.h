#pragma once
// What the program's arguments ask for: a transfer named with the
// command-line keywords, or a file handed over by the desktop (its "open
// with"): an exchange file to view, a scenario file to work with, a
// database to open. Arguments are UTF-8, as the system hands them over.
#include <string>
#include <vector>

struct StartArguments {
    enum Kind {
        kNothing,  // the main dialog as it was left
        kTransfer, // the keywords decide (batch::ParseCommandLine)
        kViewer,   // ".ddt": the exchange file viewer on that file
        kScenario, // ".ddts": the main dialog with that scenario chosen
        kDatabase, // anything else: the main dialog on that database
    };
    Kind kind = kNothing;
    std::string file;

    // A file to open, which only the windows can.
    bool IsFile() const { return kind == kViewer || kind == kScenario || kind == kDatabase; }
};

// An argument "KEYWORD=value" for one of the transfer keywords, or NOVIEW,
// in any letter case, makes the whole line a transfer, as before; failing
// that, the first argument that is not an option ("-...") is the file. A
// file never goes to the keyword parser, which finds its keywords anywhere,
// in a folder's name too.
StartArguments ReadStartArguments(const std::vector<std::string>& arguments);
