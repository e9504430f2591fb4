/*
 * Runs mdb-export on a table, splits its output into rows of text fields, and checks them against
 * the rows the store reads from the same file. Values are not compared as raw text: each field
 * type is first brought to a form both sides share, such as numbers without padding zeros or hex
 * digits. A store row is tried against the next unused exported row, then against the later ones,
 * and uses up the row it is paired with. Differences become GoogleTest failures, and the caller's
 * counters gather rows, values and skipped values across calls.
 */
#include "MdbtoolsCompare.h"

#include "platform/Cp1251.h"
#include "platform/OleDate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace jettest;

namespace {

// Given to mdb-export as its text for Null and later compared with the whole field, so a real
// value spelled exactly like this would be taken for Null.
const char kNull[] = "~NULL~";

std::vector<std::vector<std::string>> ExportRows(const std::string& db, const std::string& table, bool& ok) {
    // Separators no fixture value contains (texts there hold every code).
    const std::string fieldSep = "\x1f<|F|>", rowSep = "\x1e<|R|>";
    // The separators are spelled a second time here as bash $'...' escapes, which bash turns into
    // the same bytes as fieldSep and rowSep. Change both spellings together, or the output is no
    // longer split.
    const std::string cmd = MdbtoolsEnvironment(db) +
                            "mdb-export -H -Q -d $'\\x1f<|F|>' -R $'\\x1e<|R|>' -0 " + std::string(kNull) +
                            " -b hex -T '%Y-%m-%d %H:%M:%S' " + ShellQuote(db) + " " + ShellQuote(table) +
                            " 2>/dev/null";
    // The $'...' quoting is a bash feature that a plain sh need not know, hence bash -c. The
    // command is quoted once more as a whole, on top of the quoting of its own arguments.
    const std::string out = Run("bash -c " + ShellQuote(cmd), ok);
    std::vector<std::vector<std::string>> rows;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find(rowSep, start);
        // A last row without a closing separator runs to the end of the output; start then passes
        // out.size() and the loop ends.
        if (end == std::string::npos)
            end = out.size();
        std::vector<std::string> fields;
        std::size_t f = start;
        for (;;) {
            const std::size_t sep = out.find(fieldSep, f);
            // The search for a field separator is not bounded by the row, so a hit beyond `end`
            // belongs to a later row and means this is the row's last field. A row therefore has
            // at least one field, perhaps an empty one.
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
    // Takes whole pairs only: an odd last digit is dropped. std::stoi throws on a pair that does
    // not start with a hex digit.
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
    // For a part that is empty or all zeros find_first_not_of gives npos; the minimum turns that
    // into the full length, so everything is erased and "0" is put back below.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (whole.empty())
        whole = "0";
    const std::string body = fraction.empty() ? whole : whole + "." + fraction;
    // Zero loses its sign, so "-0.00" and "0" compare equal.
    return (negative && body != "0") ? "-" + body : body;
}

std::string DecimalDigits(const DECIMAL& d) {
    unsigned __int128 m = (static_cast<unsigned __int128>(d.hi32) << 64) | d.lo64;
    std::string digits;
    // The body runs once even for zero, which gives "0" and not an empty string.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    // Leaves at least one digit before the point: 5 with scale 4 is padded to "00005" and becomes
    // "0.0005".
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
    // Must come before the plain Null check below, which would report these empty values as
    // differences.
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
        // Negating after the cast to unsigned also holds for the lowest 64-bit value, where a
        // signed negation would overflow. A cyVal of -12500 gives 12500 with scale 4, hence
        // "-1.25".
        d.lo64 = v.cyVal < 0 ? 0 - static_cast<std::uint64_t>(v.cyVal) : static_cast<std::uint64_t>(v.cyVal);
        return DecimalDigits(d) == CanonicalNumber(theirs) ? "" : "currency " + DecimalDigits(d);
    }
    case dbSingle:
    case dbDouble: {
        const double ours = field.m_nType == dbSingle ? v.fltVal : v.dblVal;
        const double other = std::strtod(theirs.c_str(), nullptr);
        // Relative for large values, absolute below 1: a Single of 2500 may differ by 0.0025, one
        // of 0.5 by 0.000001.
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
        // Dates are counted in days, so this allows one and a half seconds of rounding.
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
        // Cuts at the first zero as mdbtools does: bytes 41 00 42 are compared as "41". Long
        // binary values below are compared in full.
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

void CompareTableWithMdbtools(store::Database& db, const std::string& path, const CDaoTableDefInfo& info,
                              CompareCounts& counts) {
    const std::string name = cp1251::ToUtf8(info.m_strName);
    SCOPED_TRACE(name);
    auto table = db.OpenTable(info.m_strName, false);
    bool ok = false;
    const auto expected = ExportRows(path, name, ok);
    ASSERT_TRUE(ok) << "mdb-export failed";
    // mdbtools leaves out unknown column types; find which of ours
    // it printed by the schema it reports.
    std::vector<int> jetTypes;
    // These are not the real column types, only marks for Comparable: 0x11 leaves the column out,
    // 0 keeps it in.
    for (const auto& f : table->Fields())
        jetTypes.push_back(f.m_nType == dbLongBinary && f.m_lAttributes == dbFixedField ? 0x11 : 0);
    // mdbtools prints a row that Jet moved to another page where its
    // data now lies, not where the row stands: such rows are matched
    // out of place.
    const auto& fields = table->Fields();
    const auto rowDiff = [&](const store::Row& row, const std::vector<std::string>& theirs,
                             std::string& where) {
        // Checked first because the loop below indexes both rows by the same column number.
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
        // Rows below `next` are all used, so the search from next + 1 further down misses no free
        // row.
        while (next < used.size() && used[next])
            ++next;
        ASSERT_LT(next, expected.size()) << "the store reads more rows than mdbtools";
        std::string where;
        std::string diff = rowDiff(row, expected[next], where);
        std::size_t match = next;
        // Runs only when the row in place differs. If no other row agrees, `match` stays at `next`
        // and the first difference is reported; that row is used up all the same, which keeps the
        // following rows aligned.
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
            // Called again only for its skip flag, since rowDiff does not hand that out. The
            // bounds check matters because a differing column count is reported by EXPECT_EQ,
            // which does not stop the test.
            if (!skip && c < expected[match].size())
                Differs(fields[c], row[c], expected[match][c], skip);
            counts.skipped += skip;
            counts.values += !skip;
        }
        ++n;
    }
    // Each store row uses up one exported row, so a difference here means mdbtools printed rows
    // the store did not read.
    EXPECT_EQ(n, expected.size()) << "row count";
    // Jet keeps the stored count of its own system tables loosely.
    if ((info.m_lAttributes & dbSystemObject) != dbSystemObject) {
        EXPECT_EQ(static_cast<long>(n), table->RowCount());
    }
    counts.rows += static_cast<int>(n);
}
