/*
 * Maps a PostgreSQL column type to the DAO type, size and text casts used to read and write it.
 * MapColumnType tests the domain name first, then switches on the base type's number; Make fills
 * the common fields, and Characters decides between Text and Memo by length. Fields a case leaves
 * alone keep ColumnType's defaults, so -1 still means "not declared". Nothing is cached or shared
 * between calls.
 */
#include "ColumnType.h"

#include <cctype>

namespace store::pg {

namespace {

// The built-in types' numbers are fixed in every server since 7.x.
enum : Oid {
    kBool = 16,
    kBytea = 17,
    kInt8 = 20,
    kInt2 = 21,
    kInt4 = 23,
    kText = 25,
    kFloat4 = 700,
    kFloat8 = 701,
    kMoney = 790,
    kBpchar = 1042,
    kVarchar = 1043,
    kDate = 1082,
    kTime = 1083,
    kTimestamp = 1114,
    kTimestampTz = 1184,
    kNumeric = 1700,
    kUuid = 2950,
};

// DAO's Text holds at most 255 characters.
constexpr long kMaxTextLength = 255;
constexpr int kHeader = 4; // a type modifier counts the varlena header

ColumnType Make(Kind kind, short daoType, long size, Oid param) {
    ColumnType t;
    t.kind = kind;
    t.daoType = daoType;
    t.size = size;
    t.paramType = param;
    return t;
}

// With typmod 259 the length is 255, giving Text(255); 260 gives 256, so Memo with maxChars 256. A
// typmod of -1 gives Memo and maxChars -1, meaning no limit.
ColumnType Characters(Kind kind, int typmod, Oid param) {
    const long length = typmod >= kHeader ? typmod - kHeader : -1;
    ColumnType t = length > 0 && length <= kMaxTextLength ? Make(kind, dbText, length, param)
                                                          : Make(kind, dbMemo, 0, param);
    t.maxChars = length;
    return t;
}

std::string Lower(std::string s) {
    // The cast matters: std::tolower is undefined for negative values, which bytes of a non-ASCII
    // name can be where char is signed.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

ColumnType MapColumnType(Oid base, int typmod, const std::string& domain, Oid declared) {
    const std::string domainName = Lower(domain);
    // This test must precede the switch, which would return Integer or Long for the same base. The
    // parameter keeps the base type; byteRange records the narrower limit.
    if ((base == kInt2 || base == kInt4) && (domainName == "byte" || domainName == "tinyint")) {
        ColumnType t = Make(base == kInt2 ? Kind::Int2 : Kind::Int4, dbByte, 1, base);
        t.byteRange = true;
        return t;
    }
    switch (base) {
    case kBool:
        return Make(Kind::Bool, dbBoolean, 1, kBool);
    case kInt2:
        return Make(Kind::Int2, dbInteger, 2, kInt2);
    case kInt4:
        return Make(Kind::Int4, dbLong, 4, kInt4);
    case kInt8: {
        ColumnType t = Make(Kind::Int8, dbDecimal, 16, kInt8);
        // The largest bigint, 9223372036854775807, has 19 digits.
        t.precision = 19;
        t.scale = 0;
        return t;
    }
    case kFloat4:
        return Make(Kind::Float4, dbSingle, 4, kFloat4);
    case kFloat8:
        return Make(Kind::Float8, dbDouble, 8, kFloat8);
    case kMoney: {
        // Money's text form follows the server's locale ("$1,234.56"); as
        // numeric it is plain digits both ways.
        ColumnType t = Make(Kind::Money, dbCurrency, 8, kNumeric);
        t.paramCast = "::money";
        t.readCast = "::numeric";
        return t;
    }
    case kNumeric: {
        ColumnType t = Make(Kind::Numeric, dbDecimal, 16, kNumeric);
        if (typmod >= kHeader) {
            // numeric(19,4) arrives as 1245192; less the header, the high half is 19 and the low
            // bits 4. Low bits 0x7fe give (2046 ^ 1024) - 1024 = -2. Without a modifier both stay
            // -1.
            const int packed = typmod - kHeader;
            t.precision = (packed >> 16) & 0xffff;
            // Newer servers allow a negative scale, kept in 11 bits.
            t.scale = ((packed & 0x7ff) ^ 1024) - 1024;
        }
        // Only this exact pair becomes Currency: numeric(18,4) stays Decimal.
        if (t.precision == 19 && t.scale == 4) {
            t.daoType = dbCurrency;
            t.size = 8;
        }
        return t;
    }
    case kDate:
        return Make(Kind::Date, dbDate, 8, kDate);
    case kTime:
        return Make(Kind::Time, dbDate, 8, kTime);
    case kTimestamp:
        return Make(Kind::Timestamp, dbDate, 8, kTimestamp);
    case kTimestampTz:
        return Make(Kind::TimestampTz, dbDate, 8, kTimestampTz);
    case kVarchar:
        return Characters(Kind::Text, typmod, kVarchar);
    case kBpchar:
        return Characters(Kind::Text, typmod, kBpchar);
    case kText:
        return Make(Kind::Text, dbMemo, 0, kText);
    case kBytea:
        return Make(Kind::Bytea, dbLongBinary, 0, kBytea);
    case kUuid:
        return Make(Kind::Uuid, dbGUID, 16, kUuid);
    default:
        // name, json, xml, enums, arrays, intervals...: the server's text.
        return Make(Kind::Other, dbMemo, 0, declared);
    }
}

} // namespace store::pg
