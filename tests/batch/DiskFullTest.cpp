// A real full disk: a copy of a 4 MB Jet file on a 6 MB tmpfs, and the
// program importing 30,600 records into it from the command line. The
// import fails with exit status 1 and says up to which record it kept the
// file's records; the file then holds every record it held before, the
// records of the exchange file up to that one and nothing of the rest; our
// integrity check and mdbtools agree with it; and once there is room again
// the same import goes through. Mounting needs root's rights, which a
// container may withhold: the test says so and is skipped then.
#include "dao/jet/JetStore.h"
#include "dao/jet/WriteSupport.h"
#include "engine/TableTransfer.h"
#include "platform/Cp1251.h"
#include "platform/ReportError.h"
#include "support/JetClients.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/mount.h>
#include <sys/wait.h>

namespace fs = std::filesystem;
using cp1251::Rus;

namespace {

// КОД -> ИМЯ of every record of Клиенты.
std::map<long, CString> Names(const std::string& path) {
    auto db = store::jet::Open(cp1251::FromUtf8(path), true);
    auto table = db->OpenTable(Rus("Клиенты"), false);
    std::map<long, CString> out;
    auto cursor = table->Scan(-1);
    store::RowId id;
    store::Row row;
    while (cursor->Next(id, row))
        out[row[0].lVal] = row[2].IsNull() ? CString() : row[2].bstrVal;
    return out;
}

struct ProgramRun {
    int status = -1;
    std::string output;
};

ProgramRun RunProgram(const std::string& arguments) {
    ProgramRun run;
    const std::string command =
        "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(VELMARIN_PROGRAM) + " " + arguments + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return run;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        run.output.append(buf, n);
    const int status = ::pclose(p);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class Tmpfs {
public:
    explicit Tmpfs(const std::string& at) : m_at(at) {
        fs::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=6m") == 0)
            m_mounted = true;
        else
            m_error = std::strerror(errno);
    }
    ~Tmpfs() {
        if (m_mounted)
            ::umount2(m_at.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    const std::string& Error() const { return m_error; }
    bool Grow() { return ::mount("tmpfs", m_at.c_str(), "tmpfs", MS_REMOUNT, "size=64m") == 0; }

private:
    std::string m_at;
    bool m_mounted = false;
    std::string m_error;
};

} // namespace

TEST(DiskFull, AnImportThatFillsTheDiskKeepsEveryRecordBeforeAndAPrefixOfTheFile) {
    TempDir dir;
    const std::string source = jettest::CopyFixture(dir, "generated/cyrillic.mdb");
    if (source.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    // Capital names: the command line finds its keywords in lower case too.
    const std::string disk = dir.File("DISK");
    Tmpfs tmpfs(disk);
    if (!tmpfs.Mounted())
        GTEST_SKIP() << "no tmpfs could be mounted here (" << tmpfs.Error()
                     << "); the full-disk run needs the right to mount one";

    const std::string built = dir.File("BUILT.MDB");
    fs::copy_file(source, built);
    jettest::AddClients(source, 30000, 1, "новое");
    jettest::AddClients(built, 24000, 2, "старое");
    ASSERT_GT(fs::file_size(built), 3'500'000u);
    ASSERT_LT(fs::file_size(built), 5'000'000u);
    const std::string exchange = dir.File("NEW.DDT");
    {
        auto hook = platform::SetReportErrorHook([](const CString&) {});
        CDaoDatabase db;
        db.Open(cp1251::FromUtf8(source));
        CTableTransfer t(&db);
        ASSERT_TRUE(t.Export(Rus("Клиенты").c_str(), "PrimaryKey", exchange.c_str(), nullptr));
        platform::SetReportErrorHook(std::move(hook));
    }
    const std::string target = disk + "/TARGET.MDB";
    fs::copy_file(built, target);
    const auto before = Names(target);
    const auto wanted = Names(source); // in КОД order, the order of the exchange file

    const std::string arguments = "MDB=" + target + " DDT=" + exchange + " MODE=7 NOVIEW";
    const ProgramRun full = RunProgram(arguments);
    EXPECT_EQ(full.status, 1) << full.output;
    // "... записи до № N сохранены.", or that none was. How many records the
    // commits before the full disk covered depends on the machine's pace (a
    // commit comes about once a second, so a loaded machine commits fewer);
    // what must hold is that those are all there and nothing after them.
    const std::string mark = "записи до № ";
    const auto at = full.output.find(mark);
    long kept = 0;
    if (at != std::string::npos) {
        kept = std::atol(full.output.c_str() + at + mark.size());
        EXPECT_GT(kept, 0) << full.output;
        EXPECT_NE(full.output.find(" сохранены", at), std::string::npos) << full.output;
    } else {
        EXPECT_NE(full.output.find("ни одна запись из файла обмена не сохранена"), std::string::npos)
            << full.output;
    }
    EXPECT_LT(kept, static_cast<long>(wanted.size()));
    EXPECT_FALSE(fs::exists(target + "-journal"));
    std::printf("the disk filled up after record %ld of %zu\n", kept, wanted.size());

    const auto after = Names(target);
    long position = 0, wrong = 0;
    for (const auto& [code, name] : wanted) {
        ++position;
        const auto old = before.find(code);
        const auto now = after.find(code);
        if (position <= kept) {
            wrong += now == after.end() || now->second != name;
        } else if (old != before.end()) {
            wrong += now == after.end() || now->second != old->second;
        } else {
            wrong += now != after.end();
        }
    }
    EXPECT_EQ(wrong, 0) << "records not as the kept prefix of the file and the records before say";
    EXPECT_EQ(after.size(), before.size() + static_cast<std::size_t>(std::count_if(
                                                wanted.begin(), std::next(wanted.begin(), kept),
                                                [&](const auto& w) { return !before.count(w.first); })));
    jettest::ExpectWholeAndAgreeing(target);

    // Room again: the same import goes through.
    ASSERT_TRUE(tmpfs.Grow()) << std::strerror(errno);
    const ProgramRun again = RunProgram(arguments);
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(Names(target) == wanted);
    jettest::ExpectWholeAndAgreeing(target);
}
