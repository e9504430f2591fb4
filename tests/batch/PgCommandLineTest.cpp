// The command-line program importing into PostgreSQL, killed or cut off
// from its server part way: every committed record stays, what is lost is
// at most the last second's, and a lost connection names the last record
// kept.
#include "dao/DaoDatabase.h"
#include "engine/TableTransfer.h"
#include "platform/Cp1251.h"
#include "platform/ReportError.h"
#include "support/Bytes.h"
#include "support/PgServerTest.h"
#include "support/RecordingView.h"
#include "support/SqliteDb.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRecords = 4000;

class PgCommandLine : public ::testing::Test {
protected:
    TempDir dir;
    std::string uri;
    platform::ReportErrorHook oldHook;

    void SetUp() override {
        VELMARIN_REQUIRE_PG_SERVER();
        oldHook = platform::SetReportErrorHook([](const CString&) {});
        uri = PgServer::Get().Uri(PgServer::Get().NewDatabase());
        // Each row takes a couple of milliseconds on the server, so that an
        // import lasts some seconds; the sequence counts every row tried,
        // committed or not (a sequence ignores rollbacks).
        PgSession pg(uri);
        pg.Exec("CREATE TABLE \"Big\" (id integer PRIMARY KEY, name varchar(20), qty integer)");
        pg.Exec("CREATE SEQUENCE tried");
        pg.Exec(
            "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN PERFORM nextval('tried'); "
            "PERFORM pg_sleep(0.002); RETURN NEW; END$$");
        pg.Exec("CREATE TRIGGER slow BEFORE INSERT ON \"Big\" FOR EACH ROW EXECUTE FUNCTION slow()");
        // The exchange file, made from a SQLite table (a capital extension: a
        // lower-case "ddt" in a value would be taken for the keyword).
        SqliteDb source(dir.File("source.db"));
        source.Exec("CREATE TABLE \"Big\" (id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER)");
        source.Exec(
            "INSERT INTO \"Big\" WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
            std::to_string(kRecords) + ") SELECT x, 'name ' || x, x * 3 FROM c");
        CDaoDatabase db;
        db.Open(dir.File("source.db"));
        CTableTransfer t(&db);
        ASSERT_TRUE(t.Export("Big", "PrimaryKey", dir.File("big.DDT").c_str(), nullptr));
    }
    void TearDown() override {
        if (oldHook)
            platform::SetReportErrorHook(std::move(oldHook));
    }

    // The program importing the file, without a display, its output to a file.
    pid_t StartImport() {
        const std::string program = VELMARIN_PROGRAM, output = dir.File("output.txt");
        const std::string mdb = "MDB=" + uri, ddt = "DDT=" + dir.File("big.DDT");
        const pid_t pid = fork();
        if (pid == 0) {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            execl(program.c_str(), program.c_str(), mdb.c_str(), ddt.c_str(), "MODE=7", "NOVIEW",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }
    long Count(PgSession& pg) { return std::stol(pg.Scalar("SELECT count(*) FROM \"Big\"")); }
    // Waits until some records are committed; false after half a minute.
    bool WaitForCommits(PgSession& pg, pid_t pid, long& count) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            count = Count(pg);
            if (count > 0)
                return true;
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The records present are exactly the file's first ones, as written.
    void ExpectAPrefixOfTheFile(PgSession& pg, long count) {
        EXPECT_EQ(
            pg.Scalar("SELECT count(*) || ' ' || COALESCE(max(id), 0) || ' ' || count(*) FILTER (WHERE name "
                      "= 'name ' || id AND qty = id * 3) FROM \"Big\""),
            std::to_string(count) + " " + std::to_string(count) + " " + std::to_string(count));
    }
};

} // namespace

TEST_F(PgCommandLine, AKilledImportKeepsEveryCommittedRecordAndLosesAtMostTheLastSecond) {
    PgSession pg(uri);
    const pid_t pid = StartImport();
    ASSERT_GT(pid, 0);
    long first = 0;
    ASSERT_TRUE(WaitForCommits(pg, pid, first)) << ReadBytes(dir.File("output.txt"));
    // For two seconds, how many records the import has tried so far.
    std::vector<std::pair<Clock::time_point, long>> tried;
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < until) {
        tried.emplace_back(Clock::now(), std::stol(pg.Scalar("SELECT last_value FROM tried")));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const long seen = Count(pg);
    const auto killed = Clock::now();
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the import ended before it was killed";
    // Commits came while the import went on, not only at its end.
    EXPECT_GT(seen, first);
    // The server ends the killed program's transaction; wait until it has.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (
        Clock::now() < deadline &&
        pg.Scalar("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'velmarin' AND datname = "
                  "current_database()") != "0")
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const long kept = Count(pg);
    EXPECT_GE(kept, seen);
    EXPECT_LT(kept, kRecords);
    ExpectAPrefixOfTheFile(pg, kept);
    // Every record tried more than a second and a half before the kill was
    // kept: what was lost is at most the last second's (and the record
    // under way when the second ran out).
    long triedBefore = 0;
    for (const auto& [when, count] : tried)
        if (killed - when >= std::chrono::milliseconds(1500))
            triedBefore = count;
    EXPECT_GT(triedBefore, 0);
    EXPECT_GE(kept, triedBefore) << "tried " << tried.back().second << ", kept " << kept;
}

TEST_F(PgCommandLine, AnImportCutOffFromItsServerNamesTheLastRecordKept) {
    PgSession pg(uri);
    const pid_t pid = StartImport();
    ASSERT_GT(pid, 0);
    long first = 0;
    ASSERT_TRUE(WaitForCommits(pg, pid, first)) << ReadBytes(dir.File("output.txt"));
    pg.Exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'velmarin' AND "
            "datname "
            "= current_database()");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const long kept = Count(pg);
    ExpectAPrefixOfTheFile(pg, kept);
    const std::string output = ReadBytes(dir.File("output.txt"));
    EXPECT_NE(output.find("потеряно"), std::string::npos) << output;
    EXPECT_NE(output.find("Сохранено записей: " + std::to_string(kept) +
                          ", последняя из них — «Big»: id = " + std::to_string(kept) + "."),
              std::string::npos)
        << output;
}

TEST_F(PgCommandLine, APasswordInTheUriServesTheConnectionAndIsShownNowhere) {
    // The test server lets the user in without a password; the one given
    // must only never be shown.
    const std::string socket = PgServer::Get().Socket();
    const std::string database = uri.substr(uri.find("@/") + 2, uri.find('?') - uri.find("@/") - 2);
    auto run = [&](const std::string& db, const std::string& rest, RecordingView& view) {
        batch::CommandLineRequest request;
        EXPECT_TRUE(batch::ParseCommandLine(
            cp1251::FromUtf8("MDB=postgresql://velmarin:secret@/" + db + "?host=" + socket + " " + rest),
            request));
        return batch::RunCommandLine(request, view);
    };
    RecordingView exported;
    PgSession(uri).Exec("INSERT INTO \"Big\" VALUES (1, 'one', 3)");
    EXPECT_EQ(run(database, "DDT=" + dir.File("out.DDT") + " TABLE=Big", exported), 0);
    ASSERT_EQ(exported.descriptions.size(), 1u);
    EXPECT_NE(exported.descriptions[0].find("postgresql://velmarin@/" + database + "?host="),
              std::string::npos)
        << exported.descriptions[0];
    RecordingView failed;
    EXPECT_EQ(run("no_such_db", "DDT=" + dir.File("out.DDT"), failed), 1);
    ASSERT_EQ(failed.errors.size(), 1u);
    EXPECT_NE(failed.errors[0].find("no_such_db"), std::string::npos) << failed.errors[0];
    for (const CString& text : exported.descriptions)
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    for (const CString& text : failed.descriptions)
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    for (const CString& text : failed.errors)
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}
