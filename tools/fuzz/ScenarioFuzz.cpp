// libFuzzer target: reads the input as a scenario file, splits its list,
// writes it back and reads that again, and runs the command line's scenario
// export over a small database for short lists. Besides never crashing,
// a list of plain names (none empty, none holding a comma, a brace or a
// zero byte) must read back exactly as it was written. Other entries are
// normalised on the way by design: an empty one becomes an empty line,
// which ends the list, and braces group on reading only.
#include "batch/CommandLine.h"
#include "batch/Scenario.h"
#include "engine/TextUtilities.h"
#include "platform/ReportError.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string g_folder;

struct Silent : batch::TransferView, CWnd {
    CWnd* OpenProgress(const CString&, bool) override { return this; }
    void ShowErrorText(const CString&) override {}
    void CloseProgress() override {}
    void ShowRefusedRecord(const CDEITDException&) override {}
    LRESULT SendMessage(UINT, WPARAM, LPARAM) override { return 1; }
};

CString RoundTrip(const CString& text, const std::string& path) {
    batch::WriteScenario(path, text);
    return batch::ReadScenario(path);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::SetReportErrorHook([](const CString&) {});
    const char* tmp = std::getenv("TMPDIR");
    g_folder = std::string(tmp ? tmp : "/tmp") + "/velmarin-scenario-fuzz-" + std::to_string(::getpid());
    if (std::system(("mkdir -p '" + g_folder + "/out'").c_str()) != 0)
        std::abort();
    sqlite3* db = nullptr;
    const std::string path = g_folder + "/base.db";
    std::remove(path.c_str());
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db,
                     "CREATE TABLE A (Id INTEGER PRIMARY KEY, Name TEXT); INSERT INTO A VALUES (1, 'x');"
                     "CREATE TABLE \"\xD0\x91 \xD0\x92\" (Id INTEGER PRIMARY KEY)",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        std::abort();
    sqlite3_close(db);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = g_folder + "/input.ddts";
    std::FILE* f = std::fopen(input.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
    bool opened = false;
    const CString text = batch::ReadScenario(input, &opened);
    if (!opened)
        std::abort(); // a regular file that is there is always readable
    CTokenList list;
    list.SetText(text.c_str());
    CString plain;
    for (int i = 0; i < list.GetCount(); ++i) {
        const CString& name = list.GetAt(i);
        if (!name.empty() && name.find_first_of(std::string(",{}\0", 4)) == CString::npos)
            plain += (plain.empty() ? "" : ",") + name;
    }
    if (!plain.empty() && RoundTrip(plain, g_folder + "/copy.ddts") != plain) {
        std::fprintf(stderr, "scenario fuzz: a list of plain names does not read back as written\n");
        std::abort();
    }
    if (list.GetCount() <= 4) {
        batch::CommandLineRequest r;
        r.mdb = g_folder + "/base.db";
        r.ddt = g_folder + "/out/";
        r.ddts = input;
        r.view = false;
        Silent view;
        batch::RunCommandLine(r, view);
    }
    return 0;
}
