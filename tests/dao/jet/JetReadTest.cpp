// Reading Jet databases: every table of every fixture against Debian's
// mdbtools, the catalog's attributes, the DAO descriptions of fields and
// indexes, and the refusals of files that must not be read.
#include "JetFixtures.h"

#include "dao/jet/PageFile.h"
#include "platform/Cp1251.h"
#include "platform/OleDate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using namespace jettest;

namespace {

const char kNull[] = "~NULL~";

std::vector<std::vector<std::string>> ExportRows(const std::string& db, const std::string& table, bool& ok) {
    // Separators no fixture value contains (texts there hold every code).
    const std::string fieldSep = "\x1f<|F|>", rowSep = "\x1e<|R|>";
    const std::string cmd = "mdb-export -H -Q -d $'\\x1f<|F|>' -R $'\\x1e<|R|>' -0 " + std::string(kNull) +
                            " -b hex -T '%Y-%m-%d %H:%M:%S' " + ShellQuote(db) + " " + ShellQuote(table) +
                            " 2>/dev/null";
    const std::string out = Run("bash -c " + ShellQuote(cmd), ok);
    std::vector<std::vector<std::string>> rows;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find(rowSep, start);
        if (end == std::string::npos)
            end = out.size();
        std::vector<std::string> fields;
        std::size_t f = start;
        for (;;) {
            const std::size_t sep = out.find(fieldSep, f);
            if (sep == std::string::npos || sep > end) {
                fields.push_back(out.substr(f, end - f));
                break;
            }
            fields.push_back(out.substr(f, sep - f));
            f = sep + fieldSep.size();
        }
        rows.push_back(std::move(fields));
        start = end + rowSep.size();
    }
    return rows;
}

std::string Hex(const std::vector<std::uint8_t>& b) {
    static const char k[] = "0123456789ABCDEF";
    std::string s;
    for (auto c : b) {
        s += k[c >> 4];
        s += k[c & 15];
    }
    return s;
}

std::string Unhex(const std::string& h) {
    std::string s;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

// mdbtools 1.0 prints GUIDs without their last hyphen.
std::string WithoutDashes(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
    return s;
}

// "-0012.3400" -> "-12.34": digits compared without their padding.
std::string CanonicalNumber(std::string s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.erase(0, 1);
    }
    for (auto& c : s)
        if (c == ',')
            c = '.';
    std::string whole = s, fraction;
    if (auto dot = s.find('.'); dot != std::string::npos) {
        whole = s.substr(0, dot);
        fraction = s.substr(dot + 1);
    }
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (whole.empty())
        whole = "0";
    const std::string body = fraction.empty() ? whole : whole + "." + fraction;
    return (negative && body != "0") ? "-" + body : body;
}

std::string DecimalDigits(const DECIMAL& d) {
    unsigned __int128 m = (static_cast<unsigned __int128>(d.hi32) << 64) | d.lo64;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    while (digits.size() <= d.scale)
        digits.insert(digits.begin(), '0');
    if (d.scale)
        digits.insert(digits.end() - d.scale, '.');
    return CanonicalNumber((d.negative ? "-" : "") + digits);
}

// Compares one value with mdbtools' text for it; returns a description of
// the difference, empty when they agree. Sets `skipped` for values
// mdbtools cannot print.
std::string Differs(const CDaoFieldInfo& field, const COleVariant& v, const std::string& theirs,
                    bool& skipped) {
    skipped = false;
    // mdbtools handles texts and Binary fields as C strings: they end at
    // the first zero, and an empty one (or one starting with a zero) comes
    // out as Null.
    const bool cString = field.m_nType == dbText || field.m_nType == dbMemo || field.m_nType == dbBinary;
    if (theirs == kNull && cString && !v.IsNull()) {
        const bool emptyAsC = v.vt == VT_BSTR ? (v.bstrVal.empty() || v.bstrVal[0] == '\0')
                                              : (v.parray.empty() || v.parray[0] == 0);
        return emptyAsC ? "" : "mdbtools reads Null";
    }
    if (theirs == kNull)
        return v.IsNull() ? "" : "mdbtools reads Null";
    if (v.IsNull())
        return "the store reads Null, mdbtools '" + theirs + "'";
    switch (field.m_nType) {
    case dbBoolean:
        return (v.boolVal != 0) == (theirs == "1") ? "" : "boolean";
    case dbByte:
        return std::to_string(v.bVal) == theirs ? "" : "byte " + std::to_string(v.bVal);
    case dbInteger:
        return std::to_string(v.iVal) == theirs ? "" : "integer " + std::to_string(v.iVal);
    case dbLong:
        return std::to_string(v.lVal) == theirs ? "" : "long " + std::to_string(v.lVal);
    case dbCurrency: {
        DECIMAL d;
        d.scale = 4;
        d.negative = v.cyVal < 0;
        d.lo64 = v.cyVal < 0 ? 0 - static_cast<std::uint64_t>(v.cyVal) : static_cast<std::uint64_t>(v.cyVal);
        return DecimalDigits(d) == CanonicalNumber(theirs) ? "" : "currency " + DecimalDigits(d);
    }
    case dbSingle:
    case dbDouble: {
        const double ours = field.m_nType == dbSingle ? v.fltVal : v.dblVal;
        const double other = std::strtod(theirs.c_str(), nullptr);
        const double tolerance = (field.m_nType == dbSingle ? 1e-6 : 1e-12) * std::max(1.0, std::fabs(ours));
        return std::fabs(ours - other) <= tolerance ? "" : "number " + std::to_string(ours);
    }
    case dbDate: {
        DateParts p;
        if (std::sscanf(theirs.c_str(), "%d-%d-%d %d:%d:%d", &p.year, &p.month, &p.day, &p.hour, &p.minute,
                        &p.second) != 6 ||
            p.year < 1900 || p.day == 0) {
            // mdbtools prints dates before 1900 and past its time_t range
            // as "1900-01-00": nothing to compare with.
            skipped = true;
            return "";
        }
        const auto other = OleDateFromParts(p);
        if (!other)
            return "unparsable mdbtools date " + theirs;
        return std::fabs(*other - v.date) <= 1.5 / 86400.0 ? "" : "date " + FormatOleDate(v.date);
    }
    case dbText:
    case dbMemo: {
        const CString ours = v.bstrVal.substr(0, v.bstrVal.find('\0'));
        return ours == cp1251::FromUtf8(theirs) ? "" : "text '" + cp1251::ToUtf8(v.bstrVal) + "'";
    }
    case dbGUID:
        return WithoutDashes(v.bstrVal) == WithoutDashes(Unhex(theirs)) ? "" : "guid " + v.bstrVal;
    case dbDecimal:
        return DecimalDigits(v.decVal) == CanonicalNumber(theirs) ? "" : "decimal " + DecimalDigits(v.decVal);
    case dbBinary: {
        std::vector<std::uint8_t> ours = v.parray;
        ours.erase(std::find(ours.begin(), ours.end(), 0), ours.end());
        return Hex(ours) == theirs ? "" : "bytes of length " + std::to_string(v.parray.size());
    }
    case dbLongBinary:
        return Hex(v.parray) == theirs ? "" : "bytes of length " + std::to_string(v.parray.size());
    default:
        skipped = true;
        return "";
    }
}

// Column types mdbtools does not print (0x11 and later kinds of Access
// 2007+ that appear in system tables) are left out of the comparison.
bool Comparable(const store::Table& table, std::size_t column, const std::vector<int>& jetTypes) {
    (void)table;
    return jetTypes[column] <= 0x10;
}

} // namespace

TEST(JetRead, EveryTableAgreesWithMdbtools) {
    const auto databases = AllDatabases();
    if (databases.empty())
        GTEST_SKIP() << "no fixtures in ../shared/fixtures/mdb";
    if (!HaveProgram("mdb-export"))
        GTEST_SKIP() << "mdb-export (Debian package mdbtools) is not installed; the comparison needs it";
    int tables = 0, rows = 0, values = 0, skipped = 0;
    for (const auto& path : databases) {
        SCOPED_TRACE(path);
        auto db = OpenUtf8(path);
        for (const auto& info : db->Tables()) {
            if (info.m_lAttributes & (dbAttachedTable | dbAttachedODBC))
                continue;
            const std::string name = cp1251::ToUtf8(info.m_strName);
            SCOPED_TRACE(name);
            auto table = db->OpenTable(info.m_strName, false);
            bool ok = false;
            const auto expected = ExportRows(path, name, ok);
            ASSERT_TRUE(ok) << "mdb-export failed";
            // mdbtools leaves out unknown column types; find which of ours
            // it printed by the schema it reports.
            std::vector<int> jetTypes;
            for (const auto& f : table->Fields())
                jetTypes.push_back(f.m_nType == dbLongBinary && f.m_lAttributes == dbFixedField ? 0x11 : 0);
            // mdbtools prints a row that Jet moved to another page where its
            // data now lies, not where the row stands: such rows are matched
            // out of place.
            const auto& fields = table->Fields();
            const auto rowDiff = [&](const store::Row& row, const std::vector<std::string>& theirs,
                                     std::string& where) {
                if (theirs.size() != row.size()) {
                    where = "column count";
                    return std::string("mdbtools has ") + std::to_string(theirs.size()) + " columns";
                }
                for (std::size_t c = 0; c < row.size(); ++c) {
                    if (!Comparable(*table, c, jetTypes))
                        continue;
                    bool skip = false;
                    std::string diff = Differs(fields[c], row[c], theirs[c], skip);
                    if (!diff.empty()) {
                        where = "field " + cp1251::ToUtf8(fields[c].m_strName) +
                                ", mdbtools: " + theirs[c].substr(0, 200);
                        return diff;
                    }
                }
                return std::string();
            };
            std::vector<bool> used(expected.size());
            std::size_t next = 0;
            auto cursor = table->Scan(-1);
            store::RowId id;
            store::Row row;
            std::size_t n = 0;
            while (cursor->Next(id, row)) {
                while (next < used.size() && used[next])
                    ++next;
                ASSERT_LT(next, expected.size()) << "the store reads more rows than mdbtools";
                std::string where;
                std::string diff = rowDiff(row, expected[next], where);
                std::size_t match = next;
                for (std::size_t k = next + 1; !diff.empty() && k < expected.size(); ++k) {
                    std::string unused;
                    if (!used[k] && rowDiff(row, expected[k], unused).empty()) {
                        match = k;
                        diff.clear();
                    }
                }
                EXPECT_EQ(diff, "") << "row " << n << ", " << where;
                used[match] = true;
                for (std::size_t c = 0; c < row.size(); ++c) {
                    bool skip = !Comparable(*table, c, jetTypes);
                    if (!skip && c < expected[match].size())
                        Differs(fields[c], row[c], expected[match][c], skip);
                    skipped += skip;
                    values += !skip;
                }
                ++n;
            }
            EXPECT_EQ(n, expected.size()) << "row count";
            // Jet keeps the stored count of its own system tables loosely.
            if ((info.m_lAttributes & dbSystemObject) != dbSystemObject) {
                EXPECT_EQ(static_cast<long>(n), table->RowCount());
            }
            rows += static_cast<int>(n);
            ++tables;
        }
    }
    std::printf("compared %d tables, %d rows, %d values (%d not comparable)\n", tables, rows, values,
                skipped);
    EXPECT_GT(values, 1000);
}

TEST(JetRead, CatalogListsTablesWithTheirAttributes) {
    const auto databases = AllDatabases();
    if (databases.empty())
        GTEST_SKIP() << "no fixtures in ../shared/fixtures/mdb";
    if (!HaveProgram("mdb-tables"))
        GTEST_SKIP() << "mdb-tables (Debian package mdbtools) is not installed";
    for (const auto& path : databases) {
        SCOPED_TRACE(path);
        auto db = OpenUtf8(path);
        // mdb-tables without -S lists exactly the non-system tables, one a
        // line (in its own order for catalog rows Jet moved, so both lists
        // are compared sorted).
        bool ok = false;
        const std::string listed = jettest::Run("mdb-tables -1 " + ShellQuote(path) + " | LC_ALL=C sort", ok);
        ASSERT_TRUE(ok);
        std::vector<std::string> names;
        bool sawSystem = false;
        for (const auto& t : db->Tables()) {
            if ((t.m_lAttributes & dbSystemObject) == dbSystemObject) {
                sawSystem = true;
                EXPECT_EQ(cp1251::ToUtf8(t.m_strName).rfind("MSys", 0) == 0 ||
                              t.m_strName.rfind("f_", 0) == 0,
                          true)
                    << t.m_strName;
                continue;
            }
            names.push_back(cp1251::ToUtf8(t.m_strName));
            EXPECT_EQ(t.m_lAttributes & ~dbHiddenObject, 0) << t.m_strName;
        }
        std::sort(names.begin(), names.end());
        std::string ours;
        for (const auto& name : names)
            ours += name + "\n";
        EXPECT_EQ(ours, listed);
        EXPECT_TRUE(sawSystem) << "MSysObjects itself is a system table";
    }
}

TEST(JetRead, CyrillicNamesPropertiesAndIndexes) {
    const std::string path = Fixture("generated/cyrillic.mdb");
    if (path.empty() || !fs::exists(path))
        GTEST_SKIP() << "cyrillic.mdb fixture missing";
    auto db = OpenUtf8(path);
    auto clients = db->OpenTable(cp1251::Rus("клиенты"), false); // names match without regard to case
    EXPECT_EQ(clients->Name(), cp1251::Rus("Клиенты"));
    EXPECT_EQ(clients->RowCount(), 600);
    std::map<std::string, CDaoFieldInfo> fields;
    for (const auto& f : clients->Fields())
        fields[cp1251::ToUtf8(f.m_strName)] = f;
    ASSERT_EQ(fields.size(), 14u);
    EXPECT_TRUE(fields["КОД"].IsAutoIncrement());
    EXPECT_EQ(fields["КОД"].m_nType, dbLong);
    EXPECT_TRUE(fields["ШИФР"].m_bRequired);
    EXPECT_FALSE(fields["ИМЯ"].m_bRequired);
    EXPECT_EQ(fields["ШИФР"].m_nType, dbText);
    EXPECT_EQ(fields["ШИФР"].m_lSize, 12);
    EXPECT_EQ(fields["КОЛ"].m_strValidationRule, ">=0");
    EXPECT_FALSE(fields["КОЛ"].m_strValidationText.empty());
    EXPECT_EQ(fields["ДЕС"].m_nType, dbDecimal);
    EXPECT_EQ(fields["ПРИМ"].m_nType, dbMemo);
    EXPECT_EQ(fields["ФОТО"].m_nType, dbLongBinary);
    EXPECT_EQ(fields["ФЛАГ"].m_nType, dbBoolean);
    EXPECT_EQ(fields["СУММА"].m_lAttributes & dbFixedField, dbFixedField);
    EXPECT_EQ(fields["ИМЯ"].m_lAttributes & dbVariableField, dbVariableField);

    std::map<std::string, CDaoIndexInfo> indexes;
    for (const auto& i : clients->Indexes())
        indexes[cp1251::ToUtf8(i.m_strName)] = i;
    ASSERT_EQ(indexes.size(), 4u);
    EXPECT_TRUE(indexes["PrimaryKey"].m_bPrimary);
    EXPECT_TRUE(indexes["PrimaryKey"].m_bUnique);
    EXPECT_TRUE(indexes["ПоШифру"].m_bUnique);
    EXPECT_FALSE(indexes["ПоШифру"].m_bPrimary);
    EXPECT_FALSE(indexes["ПоИмени"].m_bUnique);
    const auto& cityName = indexes["ГородИмя"];
    ASSERT_EQ(cityName.m_nFields, 2);
    EXPECT_EQ(cp1251::ToUtf8(cityName.m_pFieldInfos[0].m_strName), "ГОРОД");
    EXPECT_FALSE(cityName.m_pFieldInfos[0].m_bDescending);
    EXPECT_EQ(cp1251::ToUtf8(cityName.m_pFieldInfos[1].m_strName), "ИМЯ");
    EXPECT_TRUE(cityName.m_pFieldInfos[1].m_bDescending);

    auto goods = db->OpenTable(cp1251::Rus("Товары"), false);
    ASSERT_EQ(goods->Indexes().size(), 1u);
    EXPECT_EQ(goods->Indexes()[0].m_nFields, 2);
    bool sawGuid = false;
    for (const auto& f : goods->Fields())
        sawGuid |= f.m_nType == dbGUID && f.m_lSize == 16;
    EXPECT_TRUE(sawGuid);
}

TEST(JetRead, IndexPropertiesOfAccessFixtures) {
    const std::string path = Fixture("jet4/testIndexPropertiesV2000.mdb");
    if (path.empty() || !fs::exists(path))
        GTEST_SKIP() << "fixture missing";
    auto db = OpenUtf8(path);
    // Table name → (index, unique, ignore nulls) as Access made them.
    struct Case {
        const char* table;
        bool anyIgnoreNulls, anyUnique;
    };
    const Case cases[] = {{"TableIgnoreNulls1", true, false},
                          {"TableIgnoreNulls2", true, false},
                          {"TableUnique1_temp", false, true},
                          {"TableUnique2_temp", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        auto t = db->OpenTable(c.table, false);
        bool ignore = false, unique = false;
        for (const auto& i : t->Indexes()) {
            if (i.m_bPrimary)
                continue;
            ignore |= i.m_bIgnoreNulls;
            unique |= i.m_bUnique;
        }
        EXPECT_EQ(ignore, c.anyIgnoreNulls);
        EXPECT_EQ(unique, c.anyUnique);
    }
}

namespace {

fs::path TempCopy(const std::string& from, const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("velmarin-jet-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path to = dir / name;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
    return to;
}

void Patch(const fs::path& file, std::size_t at, const std::vector<std::uint8_t>& bytes) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

long OpenError(const fs::path& file) {
    try {
        store::jet::Open(cp1251::FromUtf8(file.string()), true);
    } catch (const CDaoException& e) {
        EXPECT_FALSE(e.GetErrorMessage().empty());
        return e.m_nErrorCode;
    }
    return 0;
}

// Writes a password into a header the way Jet masks it.
void SetPassword(const fs::path& file, const store::jet::Format& f, const std::string& password) {
    std::vector<std::uint8_t> page(static_cast<std::size_t>(f.pageSize));
    {
        std::ifstream in(file, std::ios::binary);
        in.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page.size()));
    }
    store::jet::ApplyHeaderMask(page.data(), f);
    std::uint8_t mask[4] = {};
    if (f.creationDateOffset >= 0) {
        double created;
        std::memcpy(&created, page.data() + f.creationDateOffset, 8);
        const auto whole = static_cast<std::uint32_t>(static_cast<std::int32_t>(created));
        for (int i = 0; i < 4; ++i)
            mask[i] = static_cast<std::uint8_t>(whole >> (8 * i));
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(f.passwordLength); ++i) {
        std::uint8_t b = 0;
        const std::size_t ch = f.unicode() ? i / 2 : i;
        if (ch < password.size() && (!f.unicode() || i % 2 == 0))
            b = static_cast<std::uint8_t>(password[ch]);
        page[f.passwordOffset + i] = b ^ mask[i % 4];
    }
    store::jet::ApplyHeaderMask(page.data(), f);
    Patch(file, 0, page);
}

} // namespace

TEST(JetRead, RefusesFilesItMustNotRead) {
    const std::string jet4 = Fixture("jet4/testV2000.mdb"), jet3 = Fixture("jet3/testV1997.mdb");
    if (jet4.empty() || !fs::exists(jet4) || !fs::exists(jet3))
        GTEST_SKIP() << "fixtures missing";

    // The unmodified copies open: the refusals below come from the patch.
    EXPECT_EQ(OpenError(TempCopy(jet4, "plain4.mdb")), 0);
    EXPECT_EQ(OpenError(TempCopy(jet3, "plain3.mdb")), 0);

    const auto p4 = TempCopy(jet4, "password4.mdb");
    SetPassword(p4, store::jet::Format::Jet4(), "secret");
    EXPECT_EQ(OpenError(p4), daoerr::kInvalidPassword);
    const auto p3 = TempCopy(jet3, "password3.mdb");
    SetPassword(p3, store::jet::Format::Jet3(), "secret");
    EXPECT_EQ(OpenError(p3), daoerr::kInvalidPassword);

    const auto ace = TempCopy(jet4, "ace.accdb");
    Patch(ace, 0x14, {0x02});
    EXPECT_EQ(OpenError(ace), daoerr::kUnsupportedFormat);
    const auto aceName = TempCopy(jet4, "acename.accdb");
    Patch(aceName, 4, {'S', 't', 'a', 'n', 'd', 'a', 'r', 'd', ' ', 'A', 'C', 'E'});
    EXPECT_EQ(OpenError(aceName), daoerr::kUnsupportedFormat);

    const auto text = TempCopy(jet4, "text.mdb");
    Patch(text, 0, std::vector<std::uint8_t>(64, 'x'));
    EXPECT_EQ(OpenError(text), daoerr::kNotADatabase);
    EXPECT_EQ(OpenError(text.parent_path() / "missing.mdb"), daoerr::kFileNotFound);

    auto db = store::jet::Open(cp1251::FromUtf8(jet4), true);
    try {
        db->OpenTable("NoSuchTable", false);
        ADD_FAILURE() << "opened a missing table";
    } catch (const CDaoException& e) {
        EXPECT_EQ(e.m_nErrorCode, daoerr::kNoSuchTable);
        EXPECT_NE(e.GetErrorMessage().find("NoSuchTable"), std::string::npos);
    }
    fs::remove_all(text.parent_path());
}
