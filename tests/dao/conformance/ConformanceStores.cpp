#include "ConformanceStores.h"

#include "support/ClientsTable.h"
#include "support/PgServer.h"

#include <filesystem>

namespace {

std::string MakeSqlite(const std::string& folder, std::string&) {
    const std::string path = folder + "/conformance.db";
    MakeClientsSqlite(path, 600, "DECIMAL");
    return path;
}

std::string MakeJet(const std::string& folder, std::string& whyNot) {
    namespace fs = std::filesystem;
    const fs::path fixture =
        fs::path(VELMARIN_SOURCE_ROOT) / ".." / "shared" / "fixtures" / "mdb" / "generated" / "cyrillic.mdb";
    if (!fs::exists(fixture)) {
        whyNot = "the shared fixtures are not here (" + fixture.string() + ")";
        return {};
    }
    const std::string path = folder + "/conformance.mdb";
    fs::copy_file(fixture, path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    return path;
}

// `trigger`: a row trigger on the table, which makes every row's write go
// between a savepoint and its release; without it rows are written by
// statements that cannot fail.
std::string MakePostgres(bool trigger, std::string& whyNot) {
    PgServer& server = PgServer::Get();
    if (!server.Error().empty())
        throw std::runtime_error(server.Error());
    if (!server.Available()) {
        whyNot = server.WhyNot();
        return {};
    }
    const std::string uri = server.Uri(server.NewDatabase());
    MakeClientsPostgres(uri, 600, trigger);
    return uri;
}

std::string MakePostgresPlain(const std::string&, std::string& whyNot) {
    return MakePostgres(false, whyNot);
}

std::string MakePostgresTrigger(const std::string&, std::string& whyNot) {
    return MakePostgres(true, whyNot);
}

} // namespace

std::vector<ConformanceStore> ConformanceStores() {
    return {{"Sqlite", true, MakeSqlite},
            {"Jet", true, MakeJet},
            {"Postgres", true, MakePostgresPlain},
            {"PostgresTrigger", true, MakePostgresTrigger}};
}
