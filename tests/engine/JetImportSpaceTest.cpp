// Users import the same records into the same Access file (Jet 4 or Access
// 97) day after day, with memo texts that change: the room each import's
// replaced texts leave is where the next one's go, and the file stays its
// size. After every import the file passes our integrity check, reads the
// same through mdbtools, and every record is found through its index with
// its text. Compacted then, into a new file and in its own place, the file shrinks
// to within a tenth of its size after the first import and stays whole.
#include "TransferFixture.h"

#include "dao/jet/Compaction.h"
#include "dao/jet/JetStore.h"
#include "dao/jet/WriteSupport.h"
#include "platform/Cp1251.h"

#include <filesystem>

namespace fs = std::filesystem;
using cp1251::Rus;

namespace {

const CString kClients = Rus("Клиенты");
constexpr int kRecords = 2500;

// A few hundred characters, other ones for each version of the file.
CString MemoText(int record, unsigned version) {
    return jettest::Words(static_cast<unsigned>(record) * 31 + version,
                          200 + static_cast<std::size_t>((record * 37 + version * 101) % 500));
}

void AddRecords(const std::string& path) {
    auto db = store::jet::Open(cp1251::FromUtf8(path), false);
    auto table = db->OpenTable(kClients, true);
    for (int i = 0; i < kRecords; ++i) {
        store::Row row(table->Fields().size(), COleVariant::Null());
        row[1] = COleVariant::Text(jettest::Code('M', i));
        row[2] = COleVariant::Text(jettest::Words(static_cast<unsigned>(i), 20));
        row[6] = COleVariant::Bool(true);
        row[12] = COleVariant::Text(MemoText(i, 1));
        table->Insert(row);
    }
    table.reset();
    db->Commit();
}

void SetMemoTexts(const std::string& path, unsigned version) {
    jettest::ChangeAll(path, kClients, [version](store::Row& row) {
        if (row[1].bstrVal.rfind("M-", 0) != 0)
            return false;
        row[12] = COleVariant::Text(MemoText(std::atoi(row[1].bstrVal.c_str() + 2), version));
        return true;
    });
}

// Every record of the exchange file, sought by its code, holds its text.
void ExpectEveryRecordFound(const std::string& path, unsigned version) {
    auto db = jettest::OpenUtf8(path);
    auto table = db->OpenTable(kClients, false);
    int byCode = -1;
    for (std::size_t k = 0; k < table->Indexes().size(); ++k)
        if (table->Indexes()[k].m_strName == Rus("ПоШифру"))
            byCode = static_cast<int>(k);
    ASSERT_GE(byCode, 0);
    int missing = 0, wrong = 0;
    for (int i = 0; i < kRecords; ++i) {
        store::RowId id = 0;
        if (!table->Seek(byCode, {COleVariant::Text(jettest::Code('M', i))}, id)) {
            ++missing;
            continue;
        }
        store::Row row;
        table->Read(id, row);
        wrong += !(row[12] == COleVariant::Text(MemoText(i, version)));
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(wrong, 0);
}

} // namespace

TEST_F(TransferTest, ImportsOfChangedMemoTextsKeepTheAccessFileItsSize) {
    for (const jettest::ClientsDatabase& format : jettest::ClientsDatabases()) {
        SCOPED_TRACE(format.format);
        TempDir own;
        const std::string source = format.make(own);
        if (source.empty())
            GTEST_SKIP() << "the shared fixtures are not here";
        const std::string target = own.File("target.mdb");
        fs::copy_file(source, target);
        // The same records twice, their memo texts different: the imports
        // take turns, so that each one replaces every text.
        AddRecords(source);
        ASSERT_TRUE(Export(source, kClients.c_str(), "PrimaryKey", own.File("first.ddt"), nullptr));
        SetMemoTexts(source, 2);
        ASSERT_TRUE(Export(source, kClients.c_str(), "PrimaryKey", own.File("second.ddt"), nullptr));
        std::uintmax_t first = 0;
        for (int k = 1; k <= 10; ++k) {
            SCOPED_TRACE("import " + std::to_string(k));
            const bool odd = k % 2 == 1;
            ASSERT_TRUE(
                Import(target, own.File(odd ? "first.ddt" : "second.ddt"), IMPORT_ADD | IMPORT_CHANGE));
            const std::uintmax_t size = fs::file_size(target);
            if (k == 1)
                first = size;
            std::printf("%s, after import %d: %ju bytes\n", format.format, k, size);
            jettest::ExpectWholeAndAgreeing(target);
            ExpectEveryRecordFound(target, odd ? 1 : 2);
        }
        EXPECT_LE(fs::file_size(target), first + first / 5);

        const std::string compacted = own.File("compacted.mdb");
        store::jet::CompactDatabase(cp1251::FromUtf8(target), cp1251::FromUtf8(compacted), nullptr);
        store::jet::CompactDatabase(cp1251::FromUtf8(target), {}, nullptr);
        std::printf("%s, compacted: %ju bytes\n", format.format, fs::file_size(target));
        for (const std::string& file : {compacted, target}) {
            SCOPED_TRACE(file);
            EXPECT_LE(fs::file_size(file), first + first / 10);
            jettest::ExpectWholeAndAgreeing(file);
            ExpectEveryRecordFound(file, 2);
        }
        EXPECT_EQ(jettest::FileBytes(compacted), jettest::FileBytes(target));
    }
}
