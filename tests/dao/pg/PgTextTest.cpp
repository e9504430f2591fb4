// What needs no server: passwords taken out of URIs, the text forms values
// travel in, and the server's constraints in our expression syntax.
#include "dao/expr/Condition.h"
#include "dao/pg/ColumnType.h"
#include "dao/pg/ConnectionUri.h"
#include "dao/pg/RuleText.h"
#include "dao/pg/ValueText.h"
#include "platform/Cp1251.h"
#include "platform/OleDate.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace store::pg;
using cp1251::Rus;

namespace {

// The type a column of that declaration maps to (type numbers as the server has them).
ColumnType Type(Oid oid, int typmod = -1, const std::string& domain = "") {
    return MapColumnType(oid, typmod, domain, oid);
}
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700,
              kFloat8 = 701, kMoney = 790, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083,
              kTimestamp = 1114, kTimestampTz = 1184, kNumeric = 1700, kUuid = 2950, kJson = 114;
int Numeric(int precision, int scale) {
    return ((precision << 16) | (scale & 0x7ff)) + 4;
}

double Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return *OleDateFromParts({y, mo, d, h, mi, s});
}

} // namespace

TEST(PgUri, PasswordsNeverSurviveAndNothingElseChanges) {
    struct Case {
        const char* uri;
        const char* shown;
    };
    const Case cases[] = {
        {"postgresql://user:secret@host:5432/db", "postgresql://user@host:5432/db"},
        {"postgres://user:secret@host/db?sslmode=require", "postgres://user@host/db?sslmode=require"},
        {"postgresql://user@host/db", "postgresql://user@host/db"},
        {"postgresql:///db?host=/run/pg", "postgresql:///db?host=/run/pg"},
        {"postgresql://host/db?password=secret", "postgresql://host/db"},
        {"postgresql://host/db?sslmode=require&password=secret&application_name=x",
         "postgresql://host/db?sslmode=require&application_name=x"},
        {"postgresql://host/db?pass%77ord=secret", "postgresql://host/db"},
        {"postgresql://u:p%40ss@[::1]:5432,other:5433/db", "postgresql://u@[::1]:5432,other:5433/db"},
        {"POSTGRESQL://user:secret@host/db", "POSTGRESQL://user@host/db"},
        {"postgresql://user:@host/db", "postgresql://user@host/db"},
        // Not what libpq reads as a password (an unescaped "/"), but meant as
        // one: hidden all the same.
        {"postgresql://user:se/cret@host/db", "postgresql://user@host/db"},
        // A database name with "@" in it is no user part.
        {"postgresql://host:5432/db@x", "postgresql://host:5432/db@x"},
        // A file path is shown as it is.
        {"C:/data/user:secret@base.mdb", "C:/data/user:secret@base.mdb"},
    };
    for (const auto& c : cases) {
        const std::string shown = WithoutPassword(c.uri);
        EXPECT_EQ(shown, c.shown) << c.uri;
        if (IsServerUri(c.uri)) {
            EXPECT_EQ(shown.find("secret"), std::string::npos) << c.uri;
        }
    }
}

TEST(PgUri, OnlyTheTwoSchemesNameServerDatabases) {
    struct Case {
        const char* text;
        bool server;
    };
    const Case cases[] = {
        {"postgresql://h/db", true},
        {"postgres://h/db", true},
        {"PostgreSQL://h/db", true},
        {"postgresql:/h/db", false},
        {"/data/postgresql://x", false},
        {"base.mdb", false},
        {"postgres", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsServerUri(c.text), c.server) << c.text;
    EXPECT_EQ(ForLibpq("PostgreSQL://U@H/Db"), "postgresql://U@H/Db");
}

TEST(PgTypes, ServerTypesMapToDaoTypes) {
    struct Case {
        const char* what;
        ColumnType type;
        short dao;
        long size;
    };
    const Case cases[] = {
        {"boolean", Type(kBool), dbBoolean, 1},
        {"smallint", Type(kInt2), dbInteger, 2},
        {"byte domain", Type(kInt2, -1, "Byte"), dbByte, 1},
        {"tinyint domain over integer", Type(kInt4, -1, "tinyint"), dbByte, 1},
        {"other domain over smallint", Type(kInt2, -1, "qty"), dbInteger, 2},
        {"integer", Type(kInt4), dbLong, 4},
        {"bigint", Type(kInt8), dbDecimal, 16},
        {"real", Type(kFloat4), dbSingle, 4},
        {"double precision", Type(kFloat8), dbDouble, 8},
        {"numeric", Type(kNumeric), dbDecimal, 16},
        {"numeric(18,4)", Type(kNumeric, Numeric(18, 4)), dbDecimal, 16},
        {"numeric(19,4)", Type(kNumeric, Numeric(19, 4)), dbCurrency, 8},
        {"money", Type(kMoney), dbCurrency, 8},
        {"date", Type(kDate), dbDate, 8},
        {"time", Type(kTime), dbDate, 8},
        {"timestamp", Type(kTimestamp), dbDate, 8},
        {"timestamptz", Type(kTimestampTz), dbDate, 8},
        {"varchar(12)", Type(kVarchar, 16), dbText, 12},
        {"varchar(255)", Type(kVarchar, 259), dbText, 255},
        {"varchar(256)", Type(kVarchar, 260), dbMemo, 0},
        {"varchar", Type(kVarchar), dbMemo, 0},
        {"char(5)", Type(kBpchar, 9), dbText, 5},
        {"text", Type(kText), dbMemo, 0},
        {"bytea", Type(kBytea), dbLongBinary, 0},
        {"uuid", Type(kUuid), dbGUID, 16},
        {"json", Type(kJson), dbMemo, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.type.daoType, c.dao) << c.what;
        EXPECT_EQ(c.type.size, c.size) << c.what;
    }
    EXPECT_EQ(Type(kVarchar, 260).maxChars, 256); // a Memo that still has a limit
    EXPECT_EQ(Type(kJson).kind, Kind::Other);
}

TEST(PgValues, ServerTextReadsAsDaoValues) {
    using V = COleVariant;
    DECIMAL big = *ParseDecimal("-9223372036854775808");
    struct Case {
        const char* what;
        ColumnType type;
        const char* text;
        std::optional<V> value; // nothing: unreadable
    };
    const Case cases[] = {
        {"true", Type(kBool), "t", V::Bool(true)},
        {"false", Type(kBool), "f", V::Bool(false)},
        {"smallint", Type(kInt2), "-32768", V::I2(-32768)},
        {"byte", Type(kInt2, -1, "byte"), "255", V::UI1(255)},
        {"byte out of range", Type(kInt2, -1, "byte"), "256", std::nullopt},
        {"integer", Type(kInt4), "2147483647", V::I4(2147483647)},
        {"bigint", Type(kInt8), "-9223372036854775808", V::Decimal(big)},
        {"real", Type(kFloat4), "0.1", V::R4(0.1f)},
        {"double", Type(kFloat8), "-1e-300", V::R8(-1e-300)},
        {"numeric(18,4)", Type(kNumeric, Numeric(18, 4)), "-12345.6789",
         V::Decimal(*ParseDecimal("-12345.6789"))},
        {"numeric NaN", Type(kNumeric), "NaN", std::nullopt},
        {"numeric too long for Decimal", Type(kNumeric), "123456789012345678901234567890", std::nullopt},
        {"currency", Type(kNumeric, Numeric(19, 4)), "-922337203685477.5807",
         V::Currency(-9223372036854775807LL)},
        {"money as numeric, rounded", Type(kMoney), "12.34565", V::Currency(123457)},
        {"date", Type(kDate), "2026-01-31", V::Date(Date(2026, 1, 31))},
        {"date of year 20000", Type(kDate), "20000-01-01", std::nullopt},
        {"date BC", Type(kDate), "0044-03-15 BC", std::nullopt},
        {"timestamp", Type(kTimestamp), "1812-09-07 10:00:00", V::Date(Date(1812, 9, 7, 10))},
        {"timestamp with fraction", Type(kTimestamp), "2024-03-05 10:20:30.5",
         V::Date(Date(2024, 3, 5, 10, 20, 30) + 0.5 / 86400)},
        {"timestamptz", Type(kTimestampTz), "2024-03-05 10:20:30+03", V::Date(Date(2024, 3, 5, 10, 20, 30))},
        {"timestamptz half hour zone", Type(kTimestampTz), "2024-03-05 10:20:30+05:30",
         V::Date(Date(2024, 3, 5, 10, 20, 30))},
        {"infinity", Type(kTimestamp), "infinity", std::nullopt},
        {"time", Type(kTime), "13:45:07", V::Date(Date(1899, 12, 30, 13, 45, 7))},
        {"uuid", Type(kUuid), "6f9619ff-8b86-d011-b42d-00c04fc964ff",
         V::Text("{6F9619FF-8B86-D011-B42D-00C04FC964FF}")},
        {"bytea", Type(kBytea), "\\x0001ff", V::Bytes({0, 1, 255})},
        {"bytea empty", Type(kBytea), "\\x", V::Bytes({})},
        {"bytea odd", Type(kBytea), "\\x0", std::nullopt},
        {"text", Type(kText), "Ёлка «зелёная»", V::Text(Rus("Ёлка «зелёная»"))},
        {"text outside the code page", Type(kText),
         "a\xe4\xb8\xad"
         "b",
         V::Text("a?b")},
    };
    for (const auto& c : cases) {
        auto got = DecodeValue(c.text, c.type);
        ASSERT_EQ(got.has_value(), c.value.has_value()) << c.what;
        if (got) {
            EXPECT_TRUE(*got == *c.value) << c.what << ": " << VariantToText(*got).value_or("?");
        }
    }
}

TEST(PgValues, ValuesBecomeTheTextTheServerReadsOrAreRefusedBeforeSending) {
    using V = COleVariant;
    struct Case {
        const char* what;
        ColumnType type;
        V value;
        const char* text; // nullptr: refused
        long refusal = 0;
    };
    const Case cases[] = {
        {"bool", Type(kBool), V::Bool(true), "t"},
        {"number as bool", Type(kBool), V::I4(0), "f"},
        {"smallint", Type(kInt2), V::I2(-5), "-5"},
        {"smallint overflow", Type(kInt2), V::I4(40000), nullptr, daoerr::kTypeConversion},
        {"byte", Type(kInt2, -1, "byte"), V::UI1(200), "200"},
        {"byte overflow", Type(kInt2, -1, "byte"), V::I2(300), nullptr, daoerr::kTypeConversion},
        {"bigint from decimal", Type(kInt8), V::Decimal(*ParseDecimal("9223372036854775807")),
         "9223372036854775807"},
        {"bigint whole decimal with scale", Type(kInt8), V::Decimal(*ParseDecimal("12.000")), "12"},
        {"bigint fraction", Type(kInt8), V::Decimal(*ParseDecimal("1.5")), nullptr, daoerr::kTypeConversion},
        {"bigint too big", Type(kInt8), V::Decimal(*ParseDecimal("9223372036854775808")), nullptr,
         daoerr::kTypeConversion},
        {"real", Type(kFloat4), V::R4(0.1f), "0.1"},
        {"double", Type(kFloat8), V::R8(-0.125), "-0.125"},
        {"double NaN", Type(kFloat8), V::R8(std::nan("")), "NaN"},
        {"numeric", Type(kNumeric), V::Decimal(*ParseDecimal("-12345,6789")), "-12345.6789"},
        {"currency", Type(kNumeric, Numeric(19, 4)), V::Currency(125000), "12.5000"},
        {"negative currency", Type(kMoney), V::Currency(-1), "-0.0001"},
        {"numeric(5,2) fits", Type(kNumeric, Numeric(5, 2)), V::Decimal(*ParseDecimal("999.994")), "999.994"},
        {"numeric(5,2) rounds over", Type(kNumeric, Numeric(5, 2)), V::Decimal(*ParseDecimal("999.995")),
         nullptr, daoerr::kTypeConversion},
        {"double into numeric has no exponent", Type(kNumeric), V::R8(1e20), "100000000000000000000"},
        {"date", Type(kDate), V::Date(Date(2026, 1, 31, 10)), "2026-01-31"},
        {"timestamp", Type(kTimestamp), V::Date(Date(1812, 9, 7, 10, 0, 5)), "1812-09-07 10:00:05"},
        {"time", Type(kTime), V::Date(Date(1899, 12, 30, 23, 59, 59)), "23:59:59"},
        {"date out of range", Type(kTimestamp), V::Date(3e6), nullptr, daoerr::kTypeConversion},
        {"guid", Type(kUuid), V::Text("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"),
         "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        {"no guid", Type(kUuid), V::Text("{6F9619FF}"), nullptr, daoerr::kTypeConversion},
        {"text", Type(kText), V::Text(Rus("ёжик")), "ёжик"},
        {"text with character 0", Type(kText), V::Text(std::string("a\0b", 3)), nullptr,
         daoerr::kTypeConversion},
        {"varchar(256) full", Type(kVarchar, 260), V::Text(std::string(256, 'x')), nullptr},
        {"varchar(256) over", Type(kVarchar, 260), V::Text(std::string(257, 'x')), nullptr,
         daoerr::kFieldTooSmall},
        {"bytes", Type(kBytea), V::Bytes({0, 'A', 255}), "\0A\xff"},
    };
    for (const auto& c : cases) {
        Params params;
        Refusal refusal;
        const bool ok = EncodeValue(c.value, c.type, params, refusal);
        if (!c.text && c.refusal) {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_EQ(refusal.code, c.refusal) << c.what;
            EXPECT_FALSE(refusal.why.empty()) << c.what;
            continue;
        }
        ASSERT_TRUE(ok) << c.what << ": " << cp1251::ToUtf8(refusal.why);
        ASSERT_EQ(params.Count(), 1) << c.what;
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        params.Fill(values, lengths, formats);
        if (!c.text)
            continue; // taken, its text not checked here
        const std::string expected =
            c.type.kind == Kind::Bytea ? std::string(c.text, 3) : std::string(c.text);
        EXPECT_EQ(std::string(values[0], static_cast<size_t>(lengths[0])), expected) << c.what;
        EXPECT_EQ(formats[0], c.type.kind == Kind::Bytea ? 1 : 0) << c.what;
    }
    // Null and "not given" both go as SQL NULL.
    Params params;
    Refusal refusal;
    EXPECT_TRUE(EncodeValue(V::Null(), Type(kInt4), params, refusal));
    EXPECT_TRUE(EncodeValue(V(), Type(kText), params, refusal));
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    params.Fill(values, lengths, formats);
    EXPECT_EQ(values, (std::vector<const char*>{nullptr, nullptr}));
}

TEST(PgValues, NumericPrecisionCountsWholeDigitsAfterRounding) {
    struct Case {
        const char* text;
        int precision, scale;
        bool fits;
    };
    const Case cases[] = {
        {"999.99", 5, 2, true}, {"999.995", 5, 2, false},  {"-999.994", 5, 2, true}, {"0.001", 3, 2, true},
        {"9.5", 1, 0, false},   {"9.4", 1, 0, true},       {"12345", 2, -2, false},  {"1249", 2, -2, true},
        {"123", 0, 0, true},    {"0.0000001", 3, 3, true}, {"1", 3, 3, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitsNumeric(c.text, c.precision, c.scale), c.fits)
            << c.text << " numeric(" << c.precision << "," << c.scale << ")";
}

TEST(PgRules, CheckConstraintsThatMeanTheSameBecomeRules) {
    struct Case {
        const char* check; // as pg_get_expr prints it
        const char* rule;  // nullptr: left to the server
    };
    const Case cases[] = {
        {"(\"КОЛ\" >= 0)", "([КОЛ] >= 0)"},
        {"((price > (0)::numeric) AND (price < (1000)::numeric))",
         "(([price] > (0)) And ([price] < (1000)))"},
        {"((qty IS NOT NULL) OR (flag = true))", "(([qty] Is Not Null) Or ([flag] = True))"},
        {"(qty > '-1'::integer)", "([qty] > -1)"},
        {"(d >= '2000-01-01'::date)", "([d] >= #2000-01-01#)"},
        {"(status = ANY (ARRAY[1, 2, 3]))", "([status] In (1, 2, 3))"},
        {"((qty)::numeric > 1.5)", "(([qty]) > 1.5)"},
        {"(NOT (a <> b))", "(Not ([a] <> [b]))"},
        {"((a + (b * 2)) <= 10)", "(([a] + ([b] * 2)) <= 10)"},
        // Text compares by collation and case on the server: not carried over.
        {"((name)::text <> ''::text)", nullptr},
        {"(status = ANY (ARRAY['a'::text, 'b'::text]))", nullptr},
        {"((code)::text ~~ 'A%'::text)", nullptr},
        {"(length((name)::text) > 2)", nullptr},
        {"((a / b) > 1)", nullptr},
        {"(x > (0.5)::real)", nullptr},
        {"(\"a]b\" > 0)", nullptr},
        {"(\"中\" > 0)", nullptr},
    };
    for (const auto& c : cases) {
        auto rule = RuleFromCheck(c.check);
        if (!c.rule) {
            EXPECT_FALSE(rule.has_value()) << c.check << " gave " << cp1251::ToUtf8(rule.value_or(""));
            continue;
        }
        ASSERT_TRUE(rule.has_value()) << c.check;
        EXPECT_EQ(cp1251::ToUtf8(*rule), c.rule) << c.check;
    }
}

TEST(PgRules, ACarriedOverRuleJudgesRowsAsTheServerWould) {
    // Each rule is compiled by our own parser and tried on rows whose
    // verdict the server's constraint would give (Null passes).
    std::vector<CDaoFieldInfo> fields(2);
    fields[0].m_strName = "qty";
    fields[0].m_nType = dbLong;
    fields[1].m_strName = "d";
    fields[1].m_nType = dbDate;
    using V = COleVariant;
    struct Case {
        const char* check;
        std::vector<V> row;
        bool passes;
    };
    const Case cases[] = {
        {"((qty >= 0) AND (qty <= 100))", {V::I4(100), V::Null()}, true},
        {"((qty >= 0) AND (qty <= 100))", {V::I4(101), V::Null()}, false},
        {"((qty >= 0) AND (qty <= 100))", {V::Null(), V::Null()}, true},
        {"(qty = ANY (ARRAY[1, 2]))", {V::I4(2), V::Null()}, true},
        {"(qty = ANY (ARRAY[1, 2]))", {V::I4(3), V::Null()}, false},
        {"(qty > '-1'::integer)", {V::I4(-1), V::Null()}, false},
        {"(d >= '2000-01-01'::date)", {V::Null(), V::Date(Date(2000, 1, 1))}, true},
        {"(d >= '2000-01-01'::date)", {V::Null(), V::Date(Date(1999, 12, 31, 23, 59, 59))}, false},
    };
    for (const auto& c : cases) {
        auto rule = RuleFromCheck(c.check);
        ASSERT_TRUE(rule) << c.check;
        auto compiled = cond::Condition::Compile(*rule, fields);
        const V result = compiled->Evaluate(c.row);
        EXPECT_EQ(result.IsNull() || compiled->Matches(c.row), c.passes) << c.check;
    }
}

TEST(PgRules, OnlyConstantDefaultsBecomeDefaultValues) {
    struct Case {
        const char* expression;
        const char* value;
    };
    const Case cases[] = {
        {"0", "0"},
        {"(0)::numeric", "0"},
        {"'-1'::integer", "-1"},
        {"12.5", "12.5"},
        {"true", "True"},
        {"'abc'::character varying", "\"abc\""},
        {"'say \"hi\"'::text", "\"say \"\"hi\"\"\""},
        {"'Ёлка'::text", "\"Ёлка\""},
        {"'2026-01-31'::date", "#2026-01-31#"},
        {"nextval('t_id_seq'::regclass)", ""},
        {"now()", ""},
        {"CURRENT_TIMESTAMP", ""},
        {"('a'::text || 'b'::text)", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cp1251::ToUtf8(DefaultFromExpression(c.expression)), c.value) << c.expression;
}
