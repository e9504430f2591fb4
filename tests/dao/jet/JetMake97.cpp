// Makes the Access 97 copy of cyrillic.mdb's tables that the write tests
// use, in a folder given, for other readers to look at.
#include "support/JetTableMaker.h"

#include "platform/Cp1251.h"
#include "platform/Exceptions.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: jet_make97 FOLDER\n");
        return 2;
    }
    try {
        const std::string path = jettest::MakeJet3Clients(argv[1]);
        if (path.empty()) {
            std::fprintf(stderr, "the shared fixtures are not here\n");
            return 1;
        }
        std::printf("%s\n", path.c_str());
    } catch (const CException& e) {
        std::fprintf(stderr, "error: %s\n", cp1251::ToUtf8(e.GetErrorMessage()).c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
