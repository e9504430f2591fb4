// The full integrity check of every user table of .mdb files, for looking
// at a file by hand and for tools/bench-jet.
#include "dao/jet/Integrity.h"
#include "platform/Cp1251.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    int bad = 0;
    bool strict = true;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--lenient") {
            strict = false; // Access's distinct-key counts may stand high
            continue;
        }
        try {
            const auto problems = store::jet::CheckDatabase(cp1251::FromUtf8(argv[i]), strict);
            for (const auto& p : problems)
                std::printf("%s: %s\n", argv[i], p.c_str());
            std::printf("%s: %s\n", argv[i], problems.empty() ? "whole" : "PROBLEMS");
            bad += problems.empty() ? 0 : 1;
        } catch (const CException& e) {
            std::printf("%s: %s\n", argv[i], cp1251::ToUtf8(e.GetErrorMessage()).c_str());
            ++bad;
        }
    }
    return bad == 0 ? 0 : 1;
}
