// A failed export leaves no partial exchange file behind; a stopped one
// keeps its file; and the removal never takes a file the export did not
// write (the name now names another file, or a device).
#include "TransferFixture.h"
#include "platform/Cp1251.h"
#include "support/Bytes.h"
#include "support/FileSizeLimit.h"
#include "support/PermissionsBinding.h"
#include "support/SmallTmpfs.h"

#include <cstring>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

std::string FixtureCopy(const std::string& relative, const std::string& to) {
    const fs::path from = fs::path(VELMARIN_SOURCE_ROOT) / ".." / "shared" / "fixtures" / "mdb" / relative;
    std::error_code ec;
    if (!fs::is_regular_file(from, ec))
        return {};
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
    return to;
}

// Damages the last data page of the table that owns the most data pages,
// so that reading stops part of the way through it: its row count is made
// larger than a page can hold.
void DamageLastDataPageOfBiggestTable(const std::string& path) {
    std::string bytes = ReadBytes(path);
    const size_t page = 4096;
    std::map<std::uint32_t, std::vector<size_t>> pagesOf;
    for (size_t at = page; at + page <= bytes.size(); at += page)
        if (bytes[at] == 0x01 && bytes[at + 1] == 0x01) {
            std::uint32_t owner;
            std::memcpy(&owner, bytes.data() + at + 4, 4);
            pagesOf[owner].push_back(at);
        }
    const std::vector<size_t>* biggest = nullptr;
    for (const auto& [owner, pages] : pagesOf)
        if (!biggest || pages.size() > biggest->size())
            biggest = &pages;
    ASSERT_TRUE(biggest && biggest->size() > 1);
    const size_t last = biggest->back();
    bytes[last + 12] = '\xFF';
    bytes[last + 13] = '\x7F';
    WriteBytes(path, bytes);
}

} // namespace

TEST_F(TransferTest, AFailedExportRemovesItsPartialFile) {
    struct Case {
        const char* fault;
        // Makes the database and the fault; returns the database, or an
        // empty path with the reason to skip.
        std::function<std::string(std::string& skip)> prepare;
        const char* table;
        std::string file;
        rlim_t fileLimit;  // 0: none
        const char* cause; // what the first message says went wrong
        const char* index = nullptr;
    };
    SmallTmpfs tmpfs;
    const Case cases[] = {
        {"a write that fails after the header",
         [&](std::string&) {
             MakeTable(Db("w.db"), 2000);
             return Db("w.db");
         },
         "T", File("w.ddt"), 4096, "превысил допустимый размер"},
        {"a disk that fills up",
         [&](std::string& skip) {
             MakeTable(Db("f.db"), 2000);
             return tmpfs.Mount(64 * 1024, skip) ? Db("f.db") : std::string();
         },
         "T", tmpfs.File("f.ddt"), 0, "диск переполнен"},
        {"a source that cannot be read to its end",
         [&](std::string& skip) {
             const std::string db = FixtureCopy("jet4/compIndexTestV2000.mdb", Db("r.mdb"));
             if (db.empty())
                 skip = "the shared fixtures are not there";
             else
                 DamageLastDataPageOfBiggestTable(db);
             return db;
         },
         "Table1", File("r.ddt"), 0, "повреждена"},
        // An index that leaves out the records whose key is Null (Access's
        // "пропуск пустых"): walking it gives fewer records than the table
        // holds, and a file without them would lose them silently.
        {"an order that leaves records out",
         [&](std::string& skip) {
             const std::string db = FixtureCopy("jet4/testIndexPropertiesV2000.mdb", Db("n.mdb"));
             if (db.empty())
                 skip = "the shared fixtures are not there";
             return db;
         },
         "TableIgnoreNulls1", File("n.ddt"), 0,
         "Таблица «TableIgnoreNulls1»: в порядке индекса «DataIndex» видно 6 записей из 10: индекс "
         "пропускает записи, у которых его поля "
         "пусты (Null)",
         "DataIndex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        reported.clear();
        std::string skip;
        const std::string db = c.prepare(skip);
        if (db.empty()) {
            std::cout << "[  SKIPPED ] " << c.fault << ": " << skip << "\n";
            continue;
        }
        const std::string before = ReadBytes(db);
        CDaoDatabase database;
        database.Open(db);
        CTableTransfer t(&database);
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (c.fileLimit)
                limit = std::make_unique<FileSizeLimit>(c.fileLimit);
            EXPECT_FALSE(t.Export(c.table, c.index, c.file.c_str(), nullptr));
        }
        EXPECT_EQ(t.Outcome(), TransferOutcome::Failed);
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.file))) << "the partial file stayed";
        ASSERT_GE(reported.size(), 2u);
        // First what went wrong, then what became of the file.
        EXPECT_NE(reported.front().find(cp1251::Rus(c.cause)), std::string::npos) << reported.front();
        EXPECT_EQ(reported.back(),
                  cp1251::Rus("Файл обмена \"") + c.file + cp1251::Rus("\" записан не до конца и удалён."));
        database.Close();
        EXPECT_TRUE(ReadBytes(db) == before) << "the source changed";
    }
}

namespace {
// Does something at the first abort query and lets the export go on.
struct ActingWindow : CWnd {
    std::function<void()> atFirstQuery;
    int queries = 0;
    LRESULT SendMessage(UINT message, WPARAM, LPARAM) override {
        if (message == WM_TRANSFER_ABORT && queries++ == 0 && atFirstQuery)
            atFirstQuery();
        return 1;
    }
};
} // namespace

TEST_F(TransferTest, TheRemovalTakesOnlyTheFileTheExportWrote) {
    MakeTable(Db("s.db"), 2000);
    struct Case {
        const char* what;
        std::string path;          // given to the export
        std::function<void()> act; // at the first abort query
        // After the failed export: what must be there.
        std::function<void()> check;
        bool removed;
    };
    const Case cases[] = {
        {"a file moved in under its name meanwhile", File("moved.ddt"),
         [&] {
             WriteBytes(File("other"), "someone else's file");
             fs::rename(File("other"), File("moved.ddt"));
         },
         [&] { EXPECT_EQ(ReadBytes(File("moved.ddt")), "someone else's file"); }, false},
        {"a symbolic link: the file it led to goes, the link stays", File("link.ddt"), nullptr,
         [&] {
             EXPECT_TRUE(fs::is_symlink(fs::symlink_status(File("link.ddt"))));
             EXPECT_FALSE(fs::exists(File("target.ddt")));
         },
         true},
    };
    fs::create_symlink("target.ddt", File("link.ddt"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reported.clear();
        CDaoDatabase database;
        database.Open(Db("s.db"));
        CTableTransfer t(&database);
        ActingWindow w;
        w.atFirstQuery = c.act;
        t.SetNotifyWindow(&w, WM_TRANSFER_PROGRESS, WM_TRANSFER_ABORT, 0);
        {
            FileSizeLimit limit(48 * 1024);
            ASSERT_TRUE(limit.Active());
            EXPECT_FALSE(t.Export("T", nullptr, c.path.c_str(), nullptr));
        }
        EXPECT_EQ(t.Outcome(), TransferOutcome::Failed);
        c.check();
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported.back().ends_with(cp1251::Rus("записан не до конца и удалён.")), c.removed)
            << cp1251::ToUtf8(reported.back());
    }
}

TEST_F(TransferTest, AnExportIntoADeviceThatIsFullLeavesTheDevice) {
    // A node of its own for the full device, so that a fault here costs no
    // device of the machine.
    const std::string device = File("full");
    if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    MakeTable(Db("s.db"), 2000);
    EXPECT_FALSE(Export(Db("s.db"), "T", nullptr, device, nullptr));
    std::error_code ec;
    EXPECT_TRUE(fs::is_character_file(device, ec));
    ASSERT_FALSE(reported.empty());
    EXPECT_NE(reported.back().find(cp1251::Rus("диск переполнен")), std::string::npos)
        << cp1251::ToUtf8(reported.back());
}

TEST_F(TransferTest, AStoppedExportSaysSoAndKeepsItsFile) {
    MakeTable(Db("s.db"), 250);
    CDaoDatabase database;
    database.Open(Db("s.db"));
    CTableTransfer t(&database);
    RecordingWindow w;
    w.stopAtAbortQuery = 2;
    t.SetNotifyWindow(&w, WM_TRANSFER_PROGRESS, WM_TRANSFER_ABORT, 0);
    EXPECT_FALSE(t.Export("T", nullptr, File("t.ddt").c_str(), nullptr));
    EXPECT_EQ(t.Outcome(), TransferOutcome::Stopped);
    EXPECT_EQ(RecordsInFile(File("t.ddt")), std::make_pair(250, 200));
    EXPECT_TRUE(reported.empty());
}

// An export over a file an earlier one left writes its new file beside it
// and takes the name only once it is done: a failure leaves the earlier
// file as it was (its bytes, its permissions, a link to it still a link);
// a finished or stopped export replaces it, keeping its permissions; and
// nothing of the export's own is left in the folder.
TEST_F(TransferTest, AnExportOverAnEarlierFileReplacesItOnlyWhenDone) {
    MakeTable(Db("small.db"), 10);
    MakeTable(Db("s.db"), 2000);
    ASSERT_TRUE(Export(Db("small.db"), "T", nullptr, File("earlier.ddt"), nullptr));
    const std::string earlier = ReadBytes(File("earlier.ddt"));
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    const fs::path folder = fs::path(File("out"));
    fs::create_directory(folder);
    fs::create_symlink("real.ddt", folder / "link.ddt");
    const auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string()[0] == '.')
                names.push_back(entry.path().filename().string());
        return names;
    };
    for (const char* name : {"plain.ddt", "link.ddt"}) {
        SCOPED_TRACE(name);
        const std::string path = (folder / name).string();
        const std::string file =
            fs::is_symlink(fs::symlink_status(path)) ? (folder / "real.ddt").string() : path;
        WriteBytes(file, earlier);
        fs::permissions(file, mode);

        reported.clear();
        {
            FileSizeLimit limit(48 * 1024);
            ASSERT_TRUE(limit.Active());
            EXPECT_FALSE(Export(Db("s.db"), "T", nullptr, path, nullptr));
        }
        EXPECT_TRUE(ReadBytes(file) == earlier) << "the earlier file changed";
        EXPECT_EQ(fs::status(file).permissions(), mode);
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(path)), file != path);
        EXPECT_TRUE(leftovers().empty()) << leftovers()[0];
        ASSERT_GE(reported.size(), 2u);
        EXPECT_NE(reported.front().find(cp1251::Rus("превысил допустимый размер")), std::string::npos)
            << cp1251::ToUtf8(reported.front());
        EXPECT_EQ(reported.back(), cp1251::Rus("Файл обмена \"") + path +
                                       cp1251::Rus("\" не записан до конца; прежний файл оставлен как был."));

        reported.clear();
        EXPECT_TRUE(Export(Db("s.db"), "T", nullptr, path, nullptr));
        EXPECT_EQ(RecordsInFile(file), std::make_pair(2000, 2000));
        EXPECT_EQ(fs::status(file).permissions(), mode);
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(path)), file != path);
        EXPECT_TRUE(leftovers().empty());
        EXPECT_TRUE(reported.empty());

        {
            MakeTable(Db("mid.db"), 500);
            CDaoDatabase mid;
            mid.Open(Db("mid.db"));
            CTableTransfer stopped(&mid);
            RecordingWindow w;
            w.stopAtAbortQuery = 1; // after 100 records
            stopped.SetNotifyWindow(&w, WM_TRANSFER_PROGRESS, WM_TRANSFER_ABORT, 0);
            EXPECT_FALSE(stopped.Export("T", nullptr, path.c_str(), nullptr));
            EXPECT_EQ(stopped.Outcome(), TransferOutcome::Stopped);
        }
        EXPECT_EQ(RecordsInFile(file), std::make_pair(500, 100)) << "a stopped export's file takes the name";
        EXPECT_EQ(fs::status(file).permissions(), mode);
        EXPECT_TRUE(leftovers().empty());
        fs::remove(Db("mid.db"));
    }
}

// An earlier file its owner may not write stays refused, as an export
// straight into it would be: that the folder takes a new file beside it
// must not let the export replace a file kept from changes.
TEST_F(TransferTest, AnEarlierFileWithoutWritePermissionIsNotReplaced) {
    const fs::path open = fs::path(File("open"));
    fs::create_directory(open);
    fs::permissions(open, fs::perms::all);
    // As root the export runs as nobody, who must reach the folder; a
    // folder that lets others through already is left as it is.
    if (::geteuid() == 0) {
        for (fs::path p = open.parent_path(); p != p.root_path(); p = p.parent_path()) {
            if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none)
                fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
        }
    }
    const std::string db = (open / "s.db").string();
    MakeTable(db, 20);
    fs::permissions(db, fs::perms::all &
                            ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    const std::string kept = (open / "kept.ddt").string();
    WriteBytes(kept, "an earlier exchange file kept from changes");
    // As root the piece runs as nobody, and a file of root's that only root
    // may write is the case: nobody may make a file beside it, and one that
    // took its name would be nobody's own. Otherwise the file is read-only.
    fs::permissions(kept, ::geteuid() == 0
                              ? fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read
                              : fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string said = WithPermissionsBinding([&]() -> std::string {
        if (Export(db, "T", nullptr, kept, nullptr))
            return "the export went through";
        return "";
    });
    EXPECT_EQ(said, "");
    EXPECT_EQ(ReadBytes(kept), "an earlier exchange file kept from changes");
    for (const auto& entry : fs::directory_iterator(open))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}
