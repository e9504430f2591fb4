// The console look-ups: a database's tables and indexes, an exchange file's
// header and records, and how the arguments pick them.
#include "batch/ConsoleLookups.h"
#include "batch/DatabaseListing.h"
#include "batch/ExchangeFileListing.h"
#include "dao/DaoDatabase.h"
#include "dao/jet/JetFixtures.h"
#include "engine/ExchangeHeader.h"
#include "engine/TableTransfer.h"
#include "engine/TransferFixture.h"
#include "platform/Cp1251.h"
#include "platform/ReportError.h"
#include "support/Bytes.h"
#include "support/SqliteDb.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using cp1251::Rus;

namespace {

// Standard output and error of one look-up, in memory.
struct Streams {
    // Both pointers and sizes must be declared before the streams: open_memstream gets their
    // addresses, and initialisers running after it would wipe what it had stored there.
    char* outData = nullptr;
    size_t outSize = 0;
    char* errData = nullptr;
    size_t errSize = 0;
    std::FILE* out = open_memstream(&outData, &outSize);
    std::FILE* err = open_memstream(&errData, &errSize);
    // Closing comes first because fclose still flushes and may move the buffer. The buffers come
    // from malloc inside open_memstream and belong to the caller, hence the two free calls.
    ~Streams() {
        std::fclose(out);
        std::fclose(err);
        std::free(outData);
        std::free(errData);
    }
    // The pointer and the size are only valid after a flush. The stream stays open, so a later
    // call returns the earlier text together with whatever was added since.
    std::string Out() {
        std::fflush(out);
        return std::string(outData, outSize);
    }
    std::string Err() {
        std::fflush(err);
        return std::string(errData, errSize);
    }
};

// A final line end adds no empty element, so "a\n" gives one line, while an empty line in the
// middle is kept: "a\n\nb" gives three.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// An exchange file written item by item, so that every kind of value, and
// values that came without their data, can be put in it.
class ExchangeFileWriter {
public:
    // The comma expression opens the file before the archive gets its address. The header is
    // written as given: its record count is never compared with the values that follow, so a test
    // can announce more records than it writes.
    ExchangeFileWriter(const std::string& path, const ExchangeHeader& header)
        : m_ar((m_file.Open(path, CFile::modeCreate | CFile::modeWrite), &m_file), CArchive::store) {
        WriteExchangeHeader(m_ar, header);
    }
    // The archive buffers, so it has to be closed while the file is still open. A file is
    // therefore complete only once its writer is gone, which is why the tests put writers in a
    // block of their own and read after it.
    ~ExchangeFileWriter() {
        m_ar.Close();
        m_file.Close();
    }
    ExchangeFileWriter& operator<<(const COleVariant& value) {
        m_ar << value;
        return *this;
    }
    // A type tag without the data that would follow it.
    void Bare(std::uint16_t type) { m_ar << type; }

private:
    // Must stay above the archive: members are built in the order of declaration, and the
    // archive's initialiser opens this file.
    CFile m_file;
    CArchive m_ar;
};

// Every name passes through Rus, so the tests can write Cyrillic names as ordinary literals. The
// arrays are taken by value, which lets a braced list stand in the call.
ExchangeHeader Header(const char* table, const char* index, CStringArray indexFields, CStringArray fields,
                      int records) {
    ExchangeHeader h;
    h.table = Rus(table);
    h.index = Rus(index);
    for (CString& f : indexFields)
        h.indexFields.push_back(Rus(f));
    for (CString& f : fields)
        h.fields.push_back(Rus(f));
    h.recordCount = records;
    return h;
}

// A folder of its own, and what the program reports kept from the terminal.
class LookUp : public TransferTest {
protected:
    std::string D(const std::string& name) const { return File(name); }
};

} // namespace

TEST_F(LookUp, ADatabaseListsItsTablesWithTheirIndexesAndLeavesTheFileAlone) {
    {
        SqliteDb db(D("s.db"));
        // The schema gathers the awkward cases: a field name with a comma in it, a descending
        // field, a unique index beside a plain one, Nulls in indexed fields, and a table with
        // neither rows nor indexes.
        db.Exec("CREATE TABLE \"Клиенты\" (\"Код\" INTEGER PRIMARY KEY, \"Шифр\" VARCHAR(10) NOT NULL, "
                "\"Имя, полное\" VARCHAR(20), \"Город\" VARCHAR(20));"
                "CREATE UNIQUE INDEX \"ПоШифру\" ON \"Клиенты\" (\"Шифр\");"
                "CREATE INDEX \"ГородИмя\" ON \"Клиенты\" (\"Город\", \"Имя, полное\" DESC);"
                "INSERT INTO \"Клиенты\" VALUES (1, 'a', 'x', 'М'), (2, 'b', 'y', 'М'), (3, 'c', NULL, NULL);"
                "CREATE TABLE \"Пусто\" (\"Поле\" TEXT);");
    }
    // Taken after the block has ended the connection, so that nothing but the look-up itself could
    // change the bytes compared at the end.
    const std::string before = ReadBytes(D("s.db"));
    Streams s;
    EXPECT_EQ(batch::ListDatabase(cp1251::FromUtf8(D("s.db")), s.out, s.err), 0);
    // A table line is the name, a tab and the count. An index line starts with a tab and has three
    // cells: name, fields, properties. The last tab stays even when there are no properties, as
    // for ГородИмя. NOT NULL on Шифр does not make its index "обязательный"; in this listing only
    // the primary key is.
    EXPECT_EQ(s.Out(), "Клиенты\t3\n"
                       "\tPrimaryKey\t[Код]\tпервичный, уникальный, обязательный\n"
                       "\tПоШифру\t[Шифр]\tуникальный\n"
                       "\tГородИмя\t[Город], [Имя, полное] DESC\t\n"
                       "Пусто\t0\n");
    EXPECT_EQ(s.Err(), "");
    EXPECT_EQ(ReadBytes(D("s.db")), before);
}

TEST_F(LookUp, WhatCannotBeListedIsSaidAndFails) {
    WriteBytes(D("junk.mdb"), std::string(4096, 'j'));
    // Three ways to fail: a file that does not exist, one whose content is no database, and a
    // folder in place of a file.
    for (const std::string& path : {D("none.mdb"), D("junk.mdb"), dir.path().string()}) {
        Streams s;
        EXPECT_EQ(batch::ListDatabase(cp1251::FromUtf8(path), s.out, s.err), 1) << path;
        EXPECT_EQ(s.Out(), "") << path;
        // rfind with position 0 tests only the start of the text, so this asks for the prefix. The
        // size check below it then demands that some message follows the prefix and the line end.
        EXPECT_EQ(s.Err().rfind("velmarin: ", 0), 0u) << path << ": " << s.Err();
        EXPECT_GT(s.Err().size(), std::string("velmarin: \n").size()) << path;
    }
}

// Every Access fixture, against mdbtools: the same user tables with the same
// record counts, and every index mdbtools sees, with its fields, order and
// uniqueness.
TEST(LookUpFixtures, AccessDatabasesAgreeWithMdbtools) {
    if (jettest::FixtureRoot().empty())
        GTEST_SKIP() << "the shared fixtures are not there";
    if (!jettest::HaveProgram("mdb-tables") || !jettest::HaveProgram("mdb-schema"))
        GTEST_SKIP() << "mdbtools is not installed";
    const std::regex indexLine(R"(ALTER TABLE `([^`]*)` ADD (UNIQUE )?INDEX `([^`]*)` \((.*)\);)");
    // A primary key line carries no index name, so there are only two groups, the table and its
    // fields, and the name cannot be compared later.
    const std::regex primaryLine(R"(ALTER TABLE `([^`]*)` ADD PRIMARY KEY \((.*)\);)");
    int indexesCompared = 0;
    for (const std::string& path : jettest::AllDatabases()) {
        Streams s;
        const std::string before = ReadBytes(path);
        ASSERT_EQ(batch::ListDatabase(cp1251::FromUtf8(path), s.out, s.err), 0) << path << s.Err();
        EXPECT_EQ(ReadBytes(path), before) << path << " was changed";
        // Ours: the count and the index lines of each table.
        std::map<std::string, std::string> counts;
        std::map<std::string, std::vector<std::string>> indexes;
        std::string table;
        for (const std::string& line : Lines(s.Out())) {
            // Only index lines start with a tab, and they belong to the last table line seen.
            // "T\t3" sets the current table to T and its count to "3"; an index line is stored
            // without its leading tab.
            if (line.empty() || line[0] != '\t') {
                table = line.substr(0, line.find('\t'));
                counts[table] = line.substr(line.find('\t') + 1);
            } else {
                indexes[table].push_back(line.substr(1));
            }
        }
        bool ok = false;
        std::set<std::string> theirTables;
        for (const std::string& name : Lines(jettest::Run("mdb-tables -1 " + jettest::ShellQuote(path), ok)))
            if (!name.empty())
                theirTables.insert(name);
        ASSERT_TRUE(ok) << path;
        std::set<std::string> ourTables;
        // The set is built before the counts are compared, because counts[name] below adds an
        // empty entry for a table that our listing lacks.
        for (const auto& [name, count] : counts)
            ourTables.insert(name);
        EXPECT_EQ(ourTables, theirTables) << path;
        for (const std::string& name : theirTables) {
            const std::string count =
                jettest::Run("mdb-count " + jettest::ShellQuote(path) + " " + jettest::ShellQuote(name), ok);
            // mdb-count ends its number with a line end, so one is added to ours. A table missing
            // from our listing yields a bare line end here and fails as well.
            EXPECT_EQ(counts[name] + "\n", count) << path << " " << name;
        }
        const std::string schema =
            jettest::Run("mdb-schema --indexes " + jettest::ShellQuote(path) + " mysql 2>/dev/null", ok);
        for (const std::string& line : Lines(schema)) {
            std::smatch m;
            std::string tableName, fields, want;
            bool primary = false, unique = false;
            if (std::regex_match(line, m, indexLine)) {
                tableName = m[1];
                unique = m[2].matched;
                want = m[3];
                fields = m[4];
            } else if (std::regex_match(line, m, primaryLine)) {
                tableName = m[1];
                primary = true;
                fields = m[2];
            } else {
                // The schema holds other statements too; only lines matching one of the two
                // patterns take part.
                continue;
            }
            // mdbtools could not read the fields of some indexes: "()".
            if (fields.empty())
                continue;
            // `A`, `B` DESC in their quoting is [A], [B] DESC in ours.
            fields = std::regex_replace(fields, std::regex("`([^`]*)`"), "[$1]");
            bool found = false;
            for (const std::string& ours : indexes[tableName]) {
                // Splits our line into name, fields and properties. getline yields no cell after a
                // final tab, so an index without properties gives just two; the resize makes the
                // third an empty string and keeps cells[2] within bounds.
                const auto cells = [&] {
                    std::vector<std::string> c;
                    std::istringstream in(ours);
                    for (std::string cell; std::getline(in, cell, '\t');)
                        c.push_back(cell);
                    c.resize(3);
                    return c;
                }();
                // mdbtools writes a primary key without its order.
                const std::string ourFields =
                    primary ? std::regex_replace(cells[1], std::regex(" DESC"), "") : cells[1];
                // An index is looked for by fields and name together, a primary key by its fields
                // alone. The next check then makes sure that the match is marked as primary, since
                // an ordinary index may cover the same fields.
                if (ourFields != fields || (!primary && cells[0] != want))
                    continue;
                if (primary && cells[2].find("первичный") == std::string::npos)
                    continue;
                // mdbtools puts no UNIQUE in a primary key line, but such a key must still be
                // listed as unique. The loop goes on after a match, so every match is checked for
                // this.
                EXPECT_EQ(cells[2].find("уникальный") != std::string::npos, unique || primary)
                    << path << line;
                found = true;
            }
            EXPECT_TRUE(found) << path << ": " << line << " not in\n" << s.Out();
            ++indexesCompared;
        }
    }
    // Keeps the test from passing on nothing: if the patterns stopped matching the output of
    // mdb-schema, every line would be skipped and no expectation in the loop would fail.
    EXPECT_GT(indexesCompared, 20);
}

TEST_F(LookUp, TheHeaderShowsWhatTheViewerShows) {
    {
        // The header announces 2 records and none follow. The look-up must still succeed and print
        // 2, so the count shown is the header's and the records are not needed for it.
        ExchangeFileWriter w(D("h.DDT"),
                             Header("Клиенты", "ГородИмя", {"Город", "Имя"}, {"Код", "Город", "Имя"}, 2));
    }
    { ExchangeFileWriter w(D("n.DDT"), Header("T", "", {}, {"A"}, 0)); }
    Streams s;
    EXPECT_EQ(batch::ShowExchangeHeader(cp1251::FromUtf8(D("h.DDT")), s.out, s.err), 0);
    EXPECT_EQ(batch::ShowExchangeHeader(cp1251::FromUtf8(D("n.DDT")), s.out, s.err), 0);
    // Both look-ups wrote to the same stream, so their texts follow each other. An empty index
    // name still leaves the tab after its label, whereas an empty field list leaves none, as the
    // tab there belongs to each name.
    EXPECT_EQ(s.Out(), "Файл:\t" + D("h.DDT") +
                           "\n"
                           "Таблица:\tКлиенты\n"
                           "Индекс:\tГородИмя\n"
                           "Полей индекса:\t2\n"
                           "Поля индекса:\tГород\tИмя\n"
                           "Полей данных:\t3\n"
                           "Поля данных:\tКод\tГород\tИмя\n"
                           "Количество записей:\t2\n"
                           "Файл:\t" +
                           D("n.DDT") +
                           "\n"
                           "Таблица:\tT\n"
                           "Индекс:\t\n"
                           "Полей индекса:\t0\n"
                           "Поля индекса:\n"
                           "Полей данных:\t1\n"
                           "Поля данных:\tA\n"
                           "Количество записей:\t0\n");
    EXPECT_EQ(s.Err(), "");
}

TEST_F(LookUp, RecordsComeOutAsCsvInTheReportsTextForms) {
    {
        // Records have no separators: the values run on, and every ten of them make one record for
        // the ten fields named here. A value left out or added would shift all that follow.
        ExchangeFileWriter w(D("r.DDT"), Header("T", "", {},
                                                {"Текст", "Число", "Дробь", "Деньги", "Дата", "Флаг", "Байт",
                                                 "Длинное", "Одинарное", "Двоичное"},
                                                3));
        // Currency takes ten-thousandths, so 123456789 is 12345,6789. Date counts days from
        // 30.12.1899 with the time as a fraction: 45000.5 is noon on 15.03.2023.
        w << COleVariant::Text(Rus("Ёжик, \"колючий\"")) << COleVariant::I2(-7) << COleVariant::R8(1.5)
          << COleVariant::Currency(123456789) << COleVariant::Date(45000.5) << COleVariant::Bool(true)
          << COleVariant::UI1(200) << COleVariant::I4(123456) << COleVariant::R4(0.25f)
          << COleVariant::Bytes({1, 2, 3});
        // An empty text, Nulls, and values that came without their data.
        w << COleVariant::Text("") << COleVariant::Null() << COleVariant::Null() << COleVariant::Null()
          << COleVariant::Null() << COleVariant::Bool(false) << COleVariant::Null() << COleVariant::Null()
          << COleVariant::Null();
        // The tenth value of the second record. The third record's first tag comes directly after
        // it, so a reader that expected data here would swallow part of that record and the last
        // line would come out wrong.
        w.Bare(VT_DECIMAL);
        // The text "plain" stands in a column that held a number before: the form follows the type
        // of each value, not the column. Date 0 is midnight of the first day and is printed
        // without a time.
        w << COleVariant::Text("two\r\nlines") << COleVariant::I2(0) << COleVariant::R8(-0.125)
          << COleVariant::Currency(0) << COleVariant::Date(0) << COleVariant::Null() << COleVariant::UI1(0)
          << COleVariant::I4(-1) << COleVariant::Text("plain") << COleVariant::Null();
    }
    Streams s;
    EXPECT_EQ(batch::WriteExchangeRecords(cp1251::FromUtf8(D("r.DDT")), s.out, s.err), 0) << s.Err();
    // The decimal comma is also the separator, so fractions are quoted while whole numbers are
    // not. Quotes inside a text are doubled and its line break is kept. An empty text comes out as
    // "" and a Null as nothing, which keeps the two apart; binary data is left empty too.
    EXPECT_EQ(s.Out(),
              "Текст,Число,Дробь,Деньги,Дата,Флаг,Байт,Длинное,Одинарное,Двоичное\n"
              "\"Ёжик, \"\"колючий\"\"\",-7,\"1,5\",\"12345,6789\",15.03.2023 12:00:00,True,200,123456,"
              "\"0,25\",\n"
              "\"\",,,,,False,,,,\n"
              "\"two\r\nlines\",0,\"-0,125\",0,30.12.1899,,0,-1,plain,\n");
    EXPECT_EQ(s.Err(), "");
}

TEST_F(LookUp, AStoppedExportGivesItsRecordsAndSaysHowManyAreMissing) {
    {
        // Three values for two fields make one whole record and half of the second, where the
        // header promises three. The half record must not be printed.
        ExchangeFileWriter w(D("s.DDT"), Header("T", "", {}, {"A", "B"}, 3));
        w << COleVariant::I4(1) << COleVariant::Text("x") << COleVariant::I4(2);
    }
    Streams s;
    // The status is a failure although output was written: whole records are still given, and the
    // message tells how many there are.
    EXPECT_EQ(batch::WriteExchangeRecords(cp1251::FromUtf8(D("s.DDT")), s.out, s.err), 1);
    EXPECT_EQ(s.Out(), "A,B\n1,x\n");
    EXPECT_NE(s.Err().find("Записей в файле 1 из 3"), std::string::npos) << s.Err();
}

TEST_F(LookUp, AFileThatIsNoExchangeFileIsSaidForBothLookUps) {
    // The leading byte is 11, the length of the word after it, but the word begins with a small t.
    // That alone makes the file foreign, which is a different message from a file cut short.
    WriteBytes(D("text.DDT"), "\x0btableExport and more");
    // Here the opening word is right, and the file ends inside the next text: its length byte says
    // 2, but only one character follows.
    WriteBytes(D("short.DDT"), std::string("\x0bTableExport\x02T", 14));
    struct Case {
        std::string file;
        const char* said;
    };
    for (const Case& c : {Case{D("text.DDT"), "не является файлом обмена"},
                          Case{D("short.DDT"), "конец файла"}, Case{D("absent.DDT"), "не найден"}}) {
        // Both look-ups must refuse the file with the same words and print nothing to the output
        // beforehand.
        for (const bool records : {false, true}) {
            Streams s;
            const CString path = cp1251::FromUtf8(c.file);
            EXPECT_EQ(records ? batch::WriteExchangeRecords(path, s.out, s.err)
                              : batch::ShowExchangeHeader(path, s.out, s.err),
                      1)
                << c.file;
            EXPECT_EQ(s.Out(), "") << c.file;
            EXPECT_NE(s.Err().find(c.said), std::string::npos) << c.file << ": " << s.Err();
        }
    }
}

TEST_F(LookUp, AnOutputThatCannotBeWrittenFailsWithAWord) {
    {
        // 20000 texts of 50 characters make about a megabyte, far more than a stream buffers, so
        // writing fails while records are still being put out. The other two look-ups print only a
        // few lines.
        ExchangeFileWriter w(D("big.DDT"), Header("T", "", {}, {"A"}, 20000));
        for (int i = 0; i < 20000; ++i)
            w << COleVariant::Text(std::string(50, 'a'));
    }
    { SqliteDb(D("s.db")).Exec("CREATE TABLE T (Id INTEGER PRIMARY KEY)"); }
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    // A disk that is full from the first byte on.
    const auto intoFullDisk = [](const auto& lookUp) {
        // Opening /dev/full succeeds; it is the writing that fails. Short output can sit in the
        // buffer until a flush, so a look-up has to flush before it returns its status: the fclose
        // below comes too late to change it.
        std::FILE* full = std::fopen("/dev/full", "w");
        const int status = lookUp(full);
        std::fclose(full);
        return status;
    };
    Streams s;
    EXPECT_EQ(intoFullDisk([&](std::FILE* f) {
                  return batch::WriteExchangeRecords(cp1251::FromUtf8(D("big.DDT")), f, s.err);
              }),
              1);
    EXPECT_EQ(intoFullDisk([&](std::FILE* f) {
                  return batch::ShowExchangeHeader(cp1251::FromUtf8(D("big.DDT")), f, s.err);
              }),
              1);
    EXPECT_EQ(intoFullDisk(
                  [&](std::FILE* f) { return batch::ListDatabase(cp1251::FromUtf8(D("s.db")), f, s.err); }),
              1);
    const auto said = Lines(s.Err());
    // One line from each look-up: the long export must stop with a single message and not complain
    // again for every record.
    ASSERT_EQ(said.size(), 3u) << s.Err();
    for (const std::string& line : said)
        EXPECT_NE(line.find("диск переполнен"), std::string::npos) << line;
}

TEST_F(LookUp, TheArgumentsPickTheLookUp) {
    {
        SqliteDb(D("s.db")).Exec("CREATE TABLE T (Id INTEGER PRIMARY KEY); INSERT INTO T VALUES (5)");
        ExchangeFileWriter w(D("t.DDT"), Header("T", "", {}, {"Id"}, 1));
        w << COleVariant::I4(5);
    }
    struct Case {
        std::vector<std::string> arguments;
        // No value means that the arguments ask for no look-up at all, which differs from a
        // look-up that failed with 1. In that case nothing may be printed either.
        std::optional<int> status;
        std::string out; // the start of it
        std::string err;
    };
    // The first three rows are not look-ups: --records counts only together with --show, and then
    // on either side of the file. A file may be given bare or after its keyword, in capitals or
    // small letters, but there must be exactly one.
    const Case cases[] = {
        {{}, std::nullopt, "", ""},
        {{"MDB=" + D("s.db"), "DDT=x.DDT"}, std::nullopt, "", ""},
        {{"--records", D("t.DDT")}, std::nullopt, "", ""},
        {{"--list", "MDB=" + D("s.db")}, 0, "T\t1\n", ""},
        {{"--list", "mdb=" + D("s.db")}, 0, "T\t1\n", ""},
        {{"--list", D("s.db")}, 0, "T\t1\n", ""},
        {{"--list"}, 1, "", "velmarin: --list: укажите одну базу данных"},
        {{"--list", "MDB=" + D("s.db"), "extra"}, 1, "", "velmarin: --list:"},
        {{"--list", "--show"}, 1, "", "velmarin: --list:"},
        // A keyword with nothing after it names no file at all (not one
        // called "MDB=").
        {{"--list", "MDB="}, 1, "", "velmarin: --list: укажите одну базу данных"},
        {{"--list", "mdb="}, 1, "", "velmarin: --list: укажите одну базу данных"},
        {{"--show", D("t.DDT")}, 0, "Файл:\t" + D("t.DDT") + "\nТаблица:\tT\n", ""},
        {{"--show", "DDT=" + D("t.DDT")}, 0, "Файл:\t" + D("t.DDT") + "\n", ""},
        {{"--show", D("t.DDT"), "--records"}, 0, "Id\n5\n", ""},
        {{"--show", "--records", D("t.DDT")}, 0, "Id\n5\n", ""},
        {{"--show"}, 1, "", "velmarin: --show: укажите один файл обмена"},
        {{"--show", D("t.DDT"), D("t.DDT")}, 1, "", "velmarin: --show:"},
        {{"--show", "--records"}, 1, "", "velmarin: --show:"},
        {{"--show", "DDT="}, 1, "", "velmarin: --show: укажите один файл обмена"},
        {{"--show", "ddt=", "--records"}, 1, "", "velmarin: --show: укажите один файл обмена"},
    };
    for (const Case& c : cases) {
        Streams s;
        const std::string what = c.arguments.empty() ? "(none)" : c.arguments[0];
        EXPECT_EQ(batch::RunConsoleLookup(c.arguments, s.out, s.err), c.status) << what;
        EXPECT_EQ(s.Out().substr(0, c.out.size()), c.out) << what;
        // The comparison above looks only at the start, and an empty expectation would match any
        // text. Comparing emptiness makes "" mean that nothing was written.
        EXPECT_EQ(s.Out().empty(), c.out.empty()) << what;
        EXPECT_EQ(s.Err().substr(0, c.err.size()), c.err) << what;
        EXPECT_EQ(s.Err().empty(), c.err.empty()) << what << ": " << s.Err();
    }
}

// --compact rewrites a database into a new file or in its own place and
// says the sizes; what it cannot do it says, with exit status 1, and the
// database stays as it was.
TEST_F(LookUp, CompactRewritesTheDatabaseAndSaysTheSizes) {
    const std::string fixture = jettest::Fixture("jet4/overflowTestV2000.mdb");
    if (jettest::FixtureRoot().empty())
        GTEST_SKIP() << "the shared fixtures are not there";
    const std::string db = D("база.mdb"), out = D("новая.mdb");
    std::filesystem::copy_file(fixture, db);
    // copy_file takes over the permissions as well, and a fixture may be read-only; compacting in
    // place needs a copy that can be written.
    std::filesystem::permissions(db, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    const auto size = [](const std::string& path) {
        return std::to_string(std::filesystem::file_size(path));
    };
    const std::string before = size(db);
    {
        Streams s;
        EXPECT_EQ(batch::RunConsoleLookup({"--compact", db, out}, s.out, s.err), 0) << s.Err();
        const std::vector<std::string> lines = Lines(s.Out());
        ASSERT_EQ(lines.size(), 2u) << s.Out();
        EXPECT_EQ(lines[0].rfind("Сжатие " + db + ": готово. Таблиц ", 0), 0u) << lines[0];
        // The rounded megabytes and the percentage are written out for this one fixture and have
        // to be changed if another is used.
        EXPECT_EQ(lines[1], "Размер до сжатия: " + before + " байт (0.1 МБ), после: " + size(out) +
                                " байт (0.1 МБ) (83%), новый файл " + out + ".");
        EXPECT_EQ(size(db), before);
        EXPECT_EQ(s.Err(), "");
    }
    {
        Streams s;
        // Without a second path the database itself is replaced. This has to run after the block
        // above, which needs the original size, and it must end at the same size as the new file
        // made there.
        EXPECT_EQ(batch::RunConsoleLookup({"--compact", "MDB=" + db}, s.out, s.err), 0) << s.Err();
        EXPECT_EQ(size(db), size(out));
        EXPECT_NE(s.Out().find("Размер до сжатия: " + before), std::string::npos) << s.Out();
    }
    const std::string kept = size(db);
    // The case of the existing target relies on the new file left by the first block. An empty
    // target path is refused and does not count as leaving the target out.
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } failures[] = {
        {{"--compact"}, "velmarin: --compact: укажите базу данных"},
        {{"--compact", "MDB="}, "velmarin: --compact:"},
        {{"--compact", db, ""}, "velmarin: --compact:"},
        {{"--compact", db, out, "x"}, "velmarin: --compact:"},
        {{"--compact", db, "--list"}, "velmarin: --compact:"},
        {{"--compact", db, out},
         "velmarin: Сжатие базы данных '" + db + "' невозможно: файл '" + out + "' уже существует."},
        {{"--compact", D("нет.mdb")}, "velmarin: "},
    };
    for (const auto& c : failures) {
        Streams s;
        EXPECT_EQ(batch::RunConsoleLookup(c.arguments, s.out, s.err), 1) << c.arguments.size();
        EXPECT_EQ(s.Err().substr(0, c.err.size()), c.err);
        EXPECT_EQ(s.Out(), "");
    }
    EXPECT_EQ(size(db), kept);
    // A missing source must not be created by the attempt to open it.
    EXPECT_FALSE(std::filesystem::exists(D("нет.mdb")));
}

// The program itself, as a script runs it: the look-ups print to the
// console also when a display is there, and --version names this version.
TEST(LookUpProgram, TheProgramAnswersOnTheConsoleWithOrWithoutADisplay) {
    TempDir dir;
    SqliteDb(dir.File("s.db")).Exec("CREATE TABLE \"Клиенты\" (\"Код\" INTEGER)");
    const std::string program = VELMARIN_PROGRAM;
    // The second setting names a display on which normally no server answers. A program that set
    // up its windows before looking at the arguments would fail there, so the answers must come
    // first.
    for (const char* display :
         {"env -u DISPLAY -u WAYLAND_DISPLAY", "env DISPLAY=:9999 QT_QPA_PLATFORM=xcb"}) {
        bool ok = false;
        EXPECT_EQ(jettest::Run(std::string(display) + " " + jettest::ShellQuote(program) + " --version", ok),
                  "velmarin " VELMARIN_VERSION "\n");
        EXPECT_TRUE(ok);
        EXPECT_EQ(jettest::Run(std::string(display) + " " + jettest::ShellQuote(program) + " --list " +
                                   jettest::ShellQuote("MDB=" + dir.File("s.db")),
                               ok),
                  "Клиенты\t0\n");
        EXPECT_TRUE(ok) << display;
        jettest::Run(std::string(display) + " " + jettest::ShellQuote(program) + " --show " +
                         jettest::ShellQuote(dir.File("none.DDT")) + " 2>/dev/null",
                     ok);
        EXPECT_FALSE(ok) << display;
        // Like the look-ups, the help and the version fail when they could
        // not be written, so that a script does not take them as read.
        for (const char* option : {"--version", "--help"}) {
            // The order of the redirections matters: standard error is first tied to the pipe that
            // is read here, and only then does standard output go to /dev/full. The other way
            // round the message would be lost there too.
            const std::string said = jettest::Run(std::string(display) + " " + jettest::ShellQuote(program) +
                                                      " " + option + " 2>&1 >/dev/full",
                                                  ok);
            EXPECT_FALSE(ok) << display << " " << option;
            EXPECT_EQ(said, "velmarin: Ошибка при доступе к файлу (стандартный вывод): диск переполнен.\n")
                << option;
        }
    }
}
