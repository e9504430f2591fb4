/*
 * Turns the type text of a column declaration into a DAO field type, size and scale.
 * MapDeclaredType brings the text to one spelling, splits off the parenthesised numbers, then
 * tries the exact names, the date prefixes and last the substring rules; the first match wins, so
 * the order of the tests is part of the result. Every path ends in Make, which settles the type
 * before asking DaoFieldSize for its size. No text is refused: an unfamiliar name falls through to
 * Double.
 */
#include "ColumnType.h"

#include <cctype>
#include <string>
#include <vector>

namespace store::sqlite {

namespace {

// DAO's Text holds at most 255 characters; longer declared texts are Memo.
constexpr long kMaxTextLength = 255;

// Names are compared exactly with Normalise's output, so an entry must be upper case, with single
// spaces and no parentheses, or it never matches.
struct Known {
    const char* name;
    short type;
};

// Access's own names sit beside those of other SQL dialects, since a file
// may have been made by either kind of user.
const Known kKnown[] = {
    {"BIT", dbBoolean},
    {"BOOL", dbBoolean},
    {"BOOLEAN", dbBoolean},
    {"YESNO", dbBoolean},
    {"LOGICAL", dbBoolean},
    {"BYTE", dbByte},
    {"TINYINT", dbByte},
    {"INT1", dbByte},
    {"SMALLINT", dbInteger},
    {"SHORT", dbInteger},
    {"INT2", dbInteger},
    {"INT", dbLong},
    {"INTEGER", dbLong},
    {"LONG", dbLong},
    {"INT4", dbLong},
    {"MEDIUMINT", dbLong},
    {"COUNTER", dbLong},
    {"AUTOINCREMENT", dbLong},
    // DAO has no 64-bit integer; Decimal keeps every such value exactly.
    {"BIGINT", dbDecimal},
    {"INT8", dbDecimal},
    {"UNSIGNED BIG INT", dbDecimal},
    {"MONEY", dbCurrency},
    {"SMALLMONEY", dbCurrency},
    {"CURRENCY", dbCurrency},
    {"SINGLE", dbSingle},
    {"FLOAT4", dbSingle},
    {"DOUBLE", dbDouble},
    {"DOUBLE PRECISION", dbDouble},
    {"REAL", dbDouble},
    {"FLOAT", dbDouble},
    {"FLOAT8", dbDouble},
    {"DATE", dbDate},
    {"TIME", dbDate},
    {"DATETIME", dbDate},
    {"DATETIME2", dbDate},
    {"SMALLDATETIME", dbDate},
    {"TIMESTAMP", dbDate},
    {"TEXT", dbMemo},
    {"MEMO", dbMemo},
    {"NOTE", dbMemo},
    {"CLOB", dbMemo},
    {"LONGTEXT", dbMemo},
    {"MEDIUMTEXT", dbMemo},
    {"NTEXT", dbMemo},
    {"LONGCHAR", dbMemo},
    {"STRING", dbMemo},
    {"JSON", dbMemo},
    {"XML", dbMemo},
    {"BLOB", dbLongBinary},
    {"BINARY", dbLongBinary},
    {"VARBINARY", dbLongBinary},
    {"OLEOBJECT", dbLongBinary},
    {"LONGBINARY", dbLongBinary},
    {"IMAGE", dbLongBinary},
    {"LONGBLOB", dbLongBinary},
    {"MEDIUMBLOB", dbLongBinary},
    {"NUMERIC", dbDecimal},
    {"DECIMAL", dbDecimal},
    {"GUID", dbGUID},
    {"UNIQUEIDENTIFIER", dbGUID},
    {"UUID", dbGUID},
};

// Names that mean text; with a length they are Text of that size.
const char* const kTextNames[] = {"CHAR",
                                  "VARCHAR",
                                  "NCHAR",
                                  "NVARCHAR",
                                  "CHARACTER",
                                  "VARYING CHARACTER",
                                  "NATIVE CHARACTER",
                                  "NATIONAL CHARACTER",
                                  "VARCHAR2",
                                  "NVARCHAR2",
                                  "TEXT"};

// Trims, upper-cases and reduces each run of white space to one space: "  double   precision "
// becomes "DOUBLE PRECISION".
std::string Normalise(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // A gap is only remembered here and written before the next visible character, so
            // leading and trailing spaces vanish.
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// Gives one number per comma-separated entry, -1 for an entry without digits: "10, 2" gives {10,
// 2} and "MAX" gives {-1}.
std::vector<long> Parameters(std::string_view list) {
    std::vector<long> numbers;
    long value = -1;
    for (char c : list) {
        if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
            if (value > 1000000000)
                value = 1000000000;
        } else if (c == ',') {
            numbers.push_back(value);
            value = -1;
        }
    }
    // The last entry has no comma after it. This also makes the result non-empty even for "()", so
    // an empty params in MapDeclaredType means there were no parentheses.
    numbers.push_back(value);
    return numbers;
}

ColumnType Make(short type, long textLength = 0, int scale = -1) {
    // VARCHAR(255) stays Text of size 255; VARCHAR(256) becomes Memo. The change must precede
    // DaoFieldSize, which then gives 0 instead of 256.
    if (type == dbText && (textLength <= 0 || textLength > kMaxTextLength))
        type = dbMemo;
    return {type, DaoFieldSize(type, textLength), scale};
}

bool Contains(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

} // namespace

long DaoFieldSize(short type, long textLength) {
    switch (type) {
    case dbBoolean:
    case dbByte:
        return 1;
    case dbInteger:
        return 2;
    case dbLong:
    case dbSingle:
        return 4;
    case dbCurrency:
    case dbDouble:
    case dbDate:
        return 8;
    // The length is passed through unchecked; Make has already limited it to 1..255.
    case dbText:
        return textLength;
    case dbGUID:
    case dbDecimal:
        return 16;
    // Memo and LongBinary end here: they have no fixed size.
    default:
        return 0;
    }
}

ColumnType MapDeclaredType(std::string_view declared) {
    std::string name = Normalise(declared);
    std::vector<long> params;
    if (auto open = name.find('('); open != std::string::npos) {
        // Without a closing parenthesis, the rest of the text is taken as parameters.
        auto close = name.find(')', open);
        params = Parameters(std::string_view(name).substr(
            open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
        // The second pass drops the space left before the parenthesis: "VARCHAR (20)" would
        // otherwise stay "VARCHAR " and match nothing. Words after the parentheses go too, so
        // "INT(10) UNSIGNED" is looked up as "INT".
        name = Normalise(name.substr(0, open));
    }
    long first = params.empty() ? -1 : params[0];

    // Comes before kKnown because TEXT is in both lists: TEXT(50) has to become Text of 50, while
    // plain TEXT is Memo.
    for (const char* text : kTextNames)
        if (name == text)
            return first > 0 ? Make(dbText, first) : Make(dbMemo);
    // The scale is kept for Decimal only: DECIMAL(10,2) gives 2, DECIMAL(10) gives 0 and plain
    // DECIMAL gives -1.
    for (const Known& known : kKnown)
        if (name == known.name)
            return Make(known.type, 0,
                        known.type == dbDecimal
                            ? (params.size() > 1 ? static_cast<int>(params[1]) : (params.empty() ? -1 : 0))
                            : -1);
    if (name.empty())
        // No declared type: the column holds whatever was put in it, and
        // every value has a text form.
        return Make(dbMemo);
    // Catches longer names such as DATETIMEOFFSET, which the rules below would make Double.
    if (name.rfind("DATE", 0) == 0 || name.rfind("TIME", 0) == 0)
        return Make(dbDate);

    // SQLite's affinity rules, in its order.
    if (Contains(name, "INT"))
        return Make(dbLong);
    // Reached by names outside the lists: LONG VARCHAR(100) becomes Text of 100, without a length
    // Memo.
    if (Contains(name, "CHAR") || Contains(name, "CLOB") || Contains(name, "TEXT"))
        return first > 0 ? Make(dbText, first) : Make(dbMemo);
    if (Contains(name, "BLOB"))
        return Make(dbLongBinary);
    // "FLOATING POINT" does not get this far: "POINT" contains "INT", so it is already Long.
    if (Contains(name, "REAL") || Contains(name, "FLOA") || Contains(name, "DOUB"))
        return Make(dbDouble);
    // NUMERIC affinity: numbers of any kind.
    return Make(dbDouble);
}

} // namespace store::sqlite
