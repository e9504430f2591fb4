// libFuzzer target: opens the input as a Jet database for writing, as the
// command line opens one, and goes through all of it: every table, every
// row in natural and index order, a Seek per index, a record added and one
// changed in each table that takes writes, the close with its commit, and
// a second open that reads what the first left. Bad input must end in a
// CDaoException; anything else (a crash, a sanitizer report, another
// exception, a hang) is a bug.
#include "dao/jet/FileIo.h"
#include "dao/jet/JetStore.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The disk itself is not under test: syncs are answered at once, so that a
// run is not a wait for the disk.
class NoSyncIo : public store::jet::FileIo {
public:
    int Sync(int) override { return 0; }
};

const std::string& InputPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir ? dir : "/tmp") + "/velmarin-jet-fuzz-" + std::to_string(::getpid()) + ".mdb";
    }();
    return path;
}

void Walk(store::Table& table, store::Row& first) {
    store::RowId id;
    store::Row row;
    try {
        auto cursor = table.Scan(-1);
        for (int n = 0; cursor->Next(id, row) && n < 100000; ++n)
            if (n == 0)
                first = row;
    } catch (const CDaoException&) {
    }
    for (int i = 0; i < static_cast<int>(table.Indexes().size()); ++i) {
        try {
            auto cursor = table.Scan(i);
            for (int n = 0; cursor->Next(id, row) && n < 100000; ++n)
                table.Read(id, row);
        } catch (const CDaoException&) {
        }
        if (first.empty())
            continue;
        try {
            store::Row key;
            for (const auto& f : table.Indexes()[i].m_pFieldInfos)
                for (std::size_t c = 0; c < table.Fields().size(); ++c)
                    if (table.Fields()[c].m_strName == f.m_strName)
                        key.push_back(first[c]);
            store::RowId found;
            if (key.size() == table.Indexes()[i].m_pFieldInfos.size())
                table.Seek(i, key, found);
        } catch (const CDaoException&) {
        }
    }
}

// A record like the first with its texts changed, added; the first
// changed the same way.
void Write(store::Table& table, const store::Row& first) {
    store::Row row = first;
    for (auto& v : row)
        if (v.vt == VT_BSTR && !v.bstrVal.empty())
            v.bstrVal.back() = static_cast<char>(v.bstrVal.back() ^ 1);
    try {
        store::Row added = row;
        for (std::size_t c = 0; c < added.size(); ++c)
            if (table.Fields()[c].IsAutoIncrement())
                added[c] = COleVariant::Null();
        table.Insert(added);
    } catch (const CDaoException&) {
    }
    try {
        auto cursor = table.Scan(-1);
        store::RowId id;
        store::Row current;
        if (cursor->Next(id, current))
            table.Update(id, row);
    } catch (const CDaoException&) {
    }
}

void Go(bool write) {
    auto db = store::jet::Open(InputPath(), !write);
    std::vector<CDaoTableDefInfo> tables;
    try {
        tables = db->Tables();
    } catch (const CDaoException&) {
        return;
    }
    for (const auto& info : tables) {
        std::unique_ptr<store::Table> table;
        try {
            table = db->OpenTable(info.m_strName, write && info.m_lAttributes == 0);
        } catch (const CDaoException&) {
            try {
                table = db->OpenTable(info.m_strName, false);
            } catch (const CDaoException&) {
                continue; // linked tables and damaged definitions
            }
        }
        store::Row first;
        Walk(*table, first);
        if (write && !table->IsReadOnly() && !first.empty())
            Write(*table, first);
    }
    try {
        db->Commit();
    } catch (const CDaoException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static NoSyncIo io;
    store::jet::UseFileIo(&io);
    const std::string& path = InputPath();
    // Nothing of the run before: its journal, the shadow file and Access's
    // lock file a writer keeps beside the database.
    ::unlink((path + "-journal").c_str());
    ::unlink((path + "-shadow").c_str());
    ::unlink((path.substr(0, path.size() - 4) + ".ldb").c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        std::abort();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, data + done, size - done);
        if (put <= 0)
            std::abort();
        done += static_cast<std::size_t>(put);
    }
    ::close(fd);
    for (bool write : {true, false}) {
        try {
            Go(write);
        } catch (const CDaoException&) {
            // the expected answer to a bad file
        }
    }
    return 0;
}
