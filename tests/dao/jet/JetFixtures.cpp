/*
 * Locates the databases the Jet tests read and runs shell commands for them. An absent fixture
 * folder travels as an empty string or empty list through the lookups built on FixtureRoot, so a
 * test can skip instead of failing. Command lines are pieced together from ShellQuote and
 * MdbtoolsEnvironment, then handed to Run, which gives back the output and whether the command
 * succeeded.
 */
#include "JetFixtures.h"

#include "dao/jet/PageFile.h"
#include "platform/Cp1251.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace jettest {

std::string FixtureRoot() {
    const fs::path root = fs::path(VELMARIN_SOURCE_ROOT) / ".." / "shared" / "fixtures";
    std::error_code ec;
    // The error_code overload makes an absent folder answer false instead of throwing.
    return fs::is_directory(root / "mdb", ec) ? root.lexically_normal().string() : std::string();
}

std::vector<std::string> AllDatabases() {
    std::vector<std::string> out;
    const std::string root = FixtureRoot();
    if (root.empty())
        return out;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(root) / "mdb"))
        if (e.is_regular_file() && e.path().extension() == ".mdb")
            out.push_back(e.path().string());
    // Directory iteration has no specified order; sorting keeps runs repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

std::string Fixture(const std::string& relative) {
    const std::string root = FixtureRoot();
    return root.empty() ? std::string() : (fs::path(root) / "mdb" / relative).string();
}

std::string TestData(const std::string& name) {
    return (fs::path(VELMARIN_SOURCE_ROOT) / "tests" / "dao" / "jet" / "data" / name).string();
}

// A quote cannot be escaped inside single quotes, so each one closes the string, adds \' and
// reopens it: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string MdbtoolsEnvironment(const std::string& path) {
    try {
        store::jet::PageFile file(cp1251::FromUtf8(path), true);
        // The trailing space lets the result stand directly before the program name.
        if (!file.format().unicode() && file.header().codePage == 1251)
            return "MDB_JET3_CHARSET=cp1251 ";
    } catch (const CDaoException&) {
        // Not a database we read: mdbtools is left to say so.
    }
    return "";
}

bool HaveProgram(const char* name) {
    bool ok = false;
    Run(std::string("command -v ") + name + " >/dev/null 2>&1", ok);
    return ok;
}

std::string Run(const std::string& command, bool& ok) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        ok = false;
        return out;
    }
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = ::pclose(p);
    // A command killed by a signal also counts as failed; its output so far is still returned.
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
}

std::unique_ptr<store::Database> OpenUtf8(const std::string& path) {
    return store::jet::Open(cp1251::FromUtf8(path), true);
}

} // namespace jettest
