// libFuzzer target: opens the input as a Jet database and reads all of it
// through the store: every table, every row in natural and index order,
// and a Seek per index. Bad input must end in a CDaoException; anything
// else (a crash, a sanitizer report, another exception, a hang) is a bug.
#include "dao/jet/JetStore.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

const std::string& InputPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir ? dir : "/tmp") + "/velmarin-jet-fuzz-" + std::to_string(::getpid()) + ".mdb";
    }();
    return path;
}

void ReadAll(store::Database& db) {
    for (const auto& info : db.Tables()) {
        std::unique_ptr<store::Table> table;
        try {
            table = db.OpenTable(info.m_strName, false);
        } catch (const CDaoException&) {
            continue; // linked tables and damaged definitions
        }
        store::RowId id;
        store::Row row, first;
        try {
            auto cursor = table->Scan(-1);
            for (int n = 0; cursor->Next(id, row) && n < 100000; ++n)
                if (n == 0)
                    first = row;
        } catch (const CDaoException&) {
        }
        for (int i = 0; i < static_cast<int>(table->Indexes().size()); ++i) {
            try {
                auto cursor = table->Scan(i);
                for (int n = 0; cursor->Next(id, row) && n < 100000; ++n)
                    table->Read(id, row);
            } catch (const CDaoException&) {
            }
            if (first.empty())
                continue;
            try {
                store::Row key;
                for (const auto& f : table->Indexes()[i].m_pFieldInfos)
                    for (std::size_t c = 0; c < table->Fields().size(); ++c)
                        if (table->Fields()[c].m_strName == f.m_strName)
                            key.push_back(first[c]);
                store::RowId found;
                if (key.size() == table->Indexes()[i].m_pFieldInfos.size())
                    table->Seek(i, key, found);
            } catch (const CDaoException&) {
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = InputPath();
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
    try {
        auto db = store::jet::Open(path, true);
        ReadAll(*db);
    } catch (const CDaoException&) {
        // the expected answer to a bad file
    }
    return 0;
}
