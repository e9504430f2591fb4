#pragma once
// The Access fixtures and the tools the Jet tests compare against.
#include "dao/jet/JetStore.h"

#include <string>
#include <vector>

namespace jettest {

// Root of the shared fixtures, or empty when they are not there.
std::string FixtureRoot();
// Every .mdb under the fixtures' mdb/ folder, sorted; UTF-8 paths.
std::vector<std::string> AllDatabases();
// The path of one fixture relative to mdb/ ("jet4/testV2000.mdb").
std::string Fixture(const std::string& relative);
// A folder of small files that live with the tests.
std::string TestData(const std::string& name);

bool HaveProgram(const char* name);
// Runs a command and returns its standard output; `ok` is false on a
// non-zero exit.
std::string Run(const std::string& command, bool& ok);
std::string ShellQuote(const std::string& s);
// What an mdbtools command line for the database needs before it: the code
// page of an Access 97 file's text (mdbtools takes Windows-1252 otherwise).
std::string MdbtoolsEnvironment(const std::string& path);

std::unique_ptr<store::Database> OpenUtf8(const std::string& path);

} // namespace jettest
