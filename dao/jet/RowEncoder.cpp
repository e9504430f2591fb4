#include "RowEncoder.h"

#include "DataPage.h"
#include "PageRows.h"
#include "Text.h"
#include "platform/Cp1251.h"
#include "platform/OleDate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <random>

namespace store::jet {

namespace {

constexpr std::size_t kMaxInlineLongValue = 64;
constexpr std::size_t kLongValueField = 12;
constexpr std::size_t kMaxCompressedMemoChars = 1024;
constexpr int kMaxRowsOnPage = 255;

CString Quoted(const CString& s) {
    return "'" + s + "'";
}

// The last guard before a value reaches a page: whatever a caller hands
// over, no number Jet cannot hold and no date outside its calendar is
// written (other readers could no longer read the table).
[[noreturn]] void Unholdable(const ColumnDef& c, const CString& shown, const char* whyUtf8) {
    throw CDaoException(daoerr::kTypeConversion, cp1251::Rus("Значение «") + shown +
                                                     cp1251::Rus("» нельзя записать в поле ") +
                                                     Quoted(c.name) + ": " + cp1251::Rus(whyUtf8) + ".");
}

// What a Single, Double or Date column cannot hold, refused alike whichever
// way its value comes to the row.
void GuardNumber(const ColumnDef& c, double d) {
    if (c.type == kColDate) {
        if (!IsOleDateInRange(d))
            Unholdable(c, FormatDouble(d, 15), "дата вне лет 100-9999");
        return;
    }
    if (std::isnan(d))
        Unholdable(c, FormatDouble(d, 15), "это не число");
    if (std::isinf(d))
        Unholdable(c, FormatDouble(d, 15), "бесконечность не хранится");
}

// Whether the mantissa has at most `digits` decimal digits.
bool FitsDigits(const DECIMAL& d, int digits) {
    unsigned __int128 m = (static_cast<unsigned __int128>(d.hi32) << 64) | d.lo64;
    for (int i = 0; i < digits && m != 0; ++i)
        m /= 10;
    return m == 0;
}

[[noreturn]] void Conversion(const ColumnDef& c) {
    throw CDaoException(daoerr::kTypeConversion,
                        cp1251::Rus("Ошибка преобразования типа данных: значение не подходит к полю ") +
                            Quoted(c.name) + ".");
}

// Windows-1251 to UTF-16 by a table made once: every character of every
// text passes here.
const std::array<char16_t, 256>& UnicodeTable() {
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> t{};
        for (int b = 0; b < 256; ++b)
            t[static_cast<std::size_t>(b)] =
                static_cast<char16_t>(cp1251::ToUnicode(static_cast<unsigned char>(b)));
        return t;
    }();
    return table;
}

// A column count, offset or count of the row's own width (1 or 2 bytes).
void PutWidth(std::uint8_t* p, std::size_t v, std::size_t width) {
    p[0] = static_cast<std::uint8_t>(v);
    if (width == 2)
        p[1] = static_cast<std::uint8_t>(v >> 8);
}

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

bool ParseGuidText(const CString& text, std::uint8_t g[16]) {
    std::uint8_t raw[16];
    int n = 0;
    for (char ch : text) {
        const int d = HexDigit(ch);
        if (d < 0) {
            if (ch != '{' && ch != '}' && ch != '-' && ch != ' ')
                return false;
            continue;
        }
        if (n >= 32)
            return false;
        if (n % 2 == 0)
            raw[n / 2] = static_cast<std::uint8_t>(d << 4);
        else
            raw[n / 2] |= static_cast<std::uint8_t>(d);
        ++n;
    }
    if (n != 32)
        return false;
    // The first three groups are little-endian integers.
    static const int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i)
        g[kOrder[i]] = raw[i];
    return true;
}

// Rescales to the column's scale, rounding half away from zero when digits
// are dropped; false on overflow of 96 bits.
bool RescaleDecimal(DECIMAL& d, int scale) {
    unsigned __int128 m = (static_cast<unsigned __int128>(d.hi32) << 64) | d.lo64;
    const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 96;
    int s = d.scale;
    while (s < scale) {
        m *= 10;
        if (m >= limit)
            return false;
        ++s;
    }
    while (s > scale) {
        const unsigned digit = static_cast<unsigned>(m % 10);
        m /= 10;
        --s;
        if (s == scale && digit >= 5)
            ++m;
    }
    d.scale = static_cast<std::uint8_t>(scale);
    d.hi32 = static_cast<std::uint32_t>(m >> 64);
    d.lo64 = static_cast<std::uint64_t>(m);
    if (m == 0)
        d.negative = false;
    return true;
}

CString RandomGuid() {
    static std::mt19937_64 gen{std::random_device{}()};
    std::uint8_t g[16];
    for (int i = 0; i < 16; i += 8) {
        const std::uint64_t r = gen();
        std::memcpy(g + i, &r, 8);
    }
    g[7] = static_cast<std::uint8_t>((g[7] & 0x0F) | 0x40);
    g[8] = static_cast<std::uint8_t>((g[8] & 0x3F) | 0x80);
    static const char kHex[] = "0123456789ABCDEF";
    CString s = "{";
    const auto put = [&](std::uint8_t b) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    };
    for (int i : {3, 2, 1, 0})
        put(g[i]);
    s += '-';
    for (int i : {5, 4})
        put(g[i]);
    s += '-';
    for (int i : {7, 6})
        put(g[i]);
    s += '-';
    for (int i = 8; i < 10; ++i)
        put(g[i]);
    s += '-';
    for (int i = 10; i < 16; ++i)
        put(g[i]);
    return s + "}";
}

} // namespace

namespace {

// Jet 4's form of the `n` characters that `at(i)` gives in Unicode.
template <class CharAt>
void EncodeJet4Chars(std::size_t n, CharAt at, bool allowCompression, std::vector<std::uint8_t>& out) {
    // Every text of every row written passes here: its form is chosen by
    // a count of the compressed form's bytes first, then written once into
    // room of just its size (not the most it could take, which would be
    // filled with zeros first, then written, and for a text that does not
    // compress, written again).
    std::size_t k = 0;
    bool compressible = allowCompression;
    if (compressible) {
        // The marker, then a byte a narrow character, two a wide one, and
        // one for each switch between the two.
        k = 2;
        bool compressed = true;
        for (std::size_t i = 0; i < n; ++i) {
            const char16_t ch = at(i);
            if ((ch & 0xFF) == 0) { // a zero byte would read as a mode switch
                compressible = false;
                break;
            }
            const bool narrow = ch < 0x100;
            if (narrow != compressed) {
                ++k;
                compressed = narrow;
            }
            k += compressed ? 1 : 2;
        }
    }
    if (compressible && k < 2 * n) {
        out.resize(k);
        std::uint8_t* p = out.data();
        std::size_t w = 0;
        p[w++] = 0xFF;
        p[w++] = 0xFE;
        bool compressed = true;
        for (std::size_t i = 0; i < n; ++i) {
            const char16_t ch = at(i);
            const bool narrow = ch < 0x100;
            if (narrow != compressed) {
                p[w++] = 0x00;
                compressed = narrow;
            }
            p[w++] = static_cast<std::uint8_t>(ch);
            if (!compressed)
                p[w++] = static_cast<std::uint8_t>(ch >> 8);
        }
        assert(w == k);
        return;
    }
    out.resize(2 * n);
    std::uint8_t* p = out.data();
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t ch = at(i);
        p[2 * i] = static_cast<std::uint8_t>(ch);
        p[2 * i + 1] = static_cast<std::uint8_t>(ch >> 8);
    }
}

} // namespace

void EncodeJet4Text(const std::u16string& text, bool allowCompression, std::vector<std::uint8_t>& out) {
    EncodeJet4Chars(
        text.size(), [&](std::size_t i) { return text[i]; }, allowCompression, out);
}

void EncodeJet4Text(std::string_view cp1251Text, bool allowCompression, std::vector<std::uint8_t>& out) {
    // Each character is turned into its Unicode form as it is put down.
    const char16_t* unicodeOf = UnicodeTable().data();
    const auto* from = reinterpret_cast<const unsigned char*>(cp1251Text.data());
    EncodeJet4Chars(
        cp1251Text.size(), [&](std::size_t i) { return unicodeOf[from[i]]; }, allowCompression, out);
}

namespace {
// Where the rows of a data page begin: the lowest offset of its rows, not
// only the last one's (a deleted row may have been given the page's end).
// kDamaged when a live row's offset cannot be right, so that nothing is
// written by a wrong one; a deleted row's offset may be stale.
std::size_t LowestRow(const Page& page, const Format& f, int rows) {
    const Bytes b = page.View();
    const std::size_t table =
        static_cast<std::size_t>(f.dataRowTableOffset) + 2 * static_cast<std::size_t>(rows);
    const std::size_t end = static_cast<std::size_t>(f.pageSize);
    std::size_t lowest = end;
    for (int r = 0; r < rows; ++r) {
        const std::uint16_t raw = b.U16(f.dataRowTableOffset + 2 * r);
        const std::size_t at = raw & 0x1FFF;
        if (at < table || at > end) {
            if (raw & 0x8000)
                continue;
            ThrowDamaged(cp1251::Rus("границы строк вне страницы ") + std::to_string(page.number));
        }
        lowest = std::min(lowest, at);
    }
    return lowest;
}
} // namespace

std::size_t RoomOnPage(const Page& page, const Format& f) {
    const int rows = RowCount(page, f);
    if (rows >= kMaxRowsOnPage)
        return 0;
    const std::size_t lowest = LowestRow(page, f, rows);
    const std::size_t table = static_cast<std::size_t>(f.dataRowTableOffset) + 2 * (rows + 1);
    return lowest > table ? lowest - table : 0;
}

bool AppendRow(Page& page, const Format& f, const std::uint8_t* data, std::size_t size, std::uint16_t flags,
               int& rowNumber) {
    if (RoomOnPage(page, f) < size)
        return false;
    const int rows = RowCount(page, f);
    const std::size_t lowest = LowestRow(page, f, rows);
    const std::size_t at = lowest - size;
    std::memcpy(page.bytes.data() + at, data, size);
    Put16(page.bytes.data() + f.dataRowTableOffset + 2 * rows, static_cast<std::uint16_t>(at | flags));
    Put16(page.bytes.data() + f.dataRowCountOffset, static_cast<std::uint16_t>(rows + 1));
    const std::size_t table = static_cast<std::size_t>(f.dataRowTableOffset) + 2 * (rows + 1);
    Put16(page.bytes.data() + 2, static_cast<std::uint16_t>(at - table));
    rowNumber = rows;
    return true;
}

LongValueWriter::LongValueWriter(PageFile& file, PageAllocator& allocator, const TableDef& def)
    : m_file(file), m_allocator(allocator), m_def(def), m_shared(file, allocator, def.page, true, 0, 0) {}

PagesWithRoom& LongValueWriter::PagesOf(const ColumnDef& column) {
    auto it = m_columns.find(column.number);
    if (it != m_columns.end())
        return *it->second;
    for (const auto& maps : m_def.longValueMaps) {
        if (maps.columnNumber != column.number)
            continue;
        auto& pages = m_columns[column.number];
        pages = std::make_unique<PagesWithRoom>(m_file, m_allocator, m_def.page, true, maps.ownedPages,
                                                maps.freePages);
        if (m_inTurn)
            pages->FillInTurn();
        return *pages;
    }
    return m_shared;
}

RowPointer LongValueWriter::AddRow(PagesWithRoom& pages, const std::uint8_t* head, std::size_t headSize,
                                   const std::uint8_t* data, std::size_t size) {
    thread_local std::vector<std::uint8_t> row;
    row.assign(head, head + headSize);
    row.insert(row.end(), data, data + size);
    auto page = pages.PageFor(row.size());
    const int number = PlaceRow(*page, m_file.format(), row.data(), row.size(), 0);
    if (number < 0)
        ThrowDamagedRus("длинное значение не помещается на пустую страницу");
    return {page->number, static_cast<std::uint8_t>(number)};
}

void LongValueWriter::Free(const ColumnDef& column, RowPointer row) {
    if (row.page >= m_file.pageCount() || m_file.Get(row.page)->bytes[0] != kPageData)
        return; // a damaged old value is left as it is
    auto page = m_file.Modify(row.page);
    DeleteRow(*page, m_file.format(), row.row);
    PagesOf(column).Freed(row.page);
}

void LongValueWriter::Reset() {
    m_columns.clear();
    m_shared.Reset();
}

void LongValueWriter::FillInTurn() {
    m_inTurn = true;
    m_shared.FillInTurn();
    for (auto& [number, pages] : m_columns)
        pages->FillInTurn();
}

void LongValueWriter::Write(const ColumnDef& column, const std::vector<std::uint8_t>& data,
                            std::uint8_t field[kLongValueField]) {
    PagesWithRoom& pages = PagesOf(column);
    std::memset(field, 0, kLongValueField);
    const std::size_t length = data.size();
    field[0] = static_cast<std::uint8_t>(length);
    field[1] = static_cast<std::uint8_t>(length >> 8);
    field[2] = static_cast<std::uint8_t>(length >> 16);
    const std::size_t rowBytes = m_file.format().longValueRowSize();
    if (length <= rowBytes) {
        field[3] = 0x40;
        const RowPointer at = AddRow(pages, nullptr, 0, data.data(), length);
        Put32(field + 4, static_cast<std::uint32_t>(at.Id()));
        return;
    }
    // A chain, written from its end so that each piece knows its successor.
    const std::size_t chunk = rowBytes - 4;
    const std::size_t pieces = (length + chunk - 1) / chunk;
    std::uint32_t next = 0;
    for (std::size_t i = pieces; i-- > 0;) {
        const std::size_t from = i * chunk;
        const std::size_t take = std::min(chunk, length - from);
        std::uint8_t head[4];
        Put32(head, next);
        next = static_cast<std::uint32_t>(AddRow(pages, head, 4, data.data() + from, take).Id());
    }
    field[3] = 0x00;
    Put32(field + 4, next);
}

RowEncoder::RowEncoder(PageFile& file, const TableDef& def) : m_file(file), m_def(def) {
    std::size_t maxNumber = 0;
    std::vector<const ColumnDef*> fixed, var; // var ordered by varIndex
    const auto placed = [&](const ColumnDef* c) {
        return Placed{static_cast<std::size_t>(c - def.columns.data()), c->number, c->varIndex,
                      c->IsLongValue()};
    };
    for (const auto& c : def.columns) {
        maxNumber = std::max<std::size_t>(maxNumber, c.number + 1u);
        if (c.IsFixed()) {
            fixed.push_back(&c);
            if (c.type != kColBoolean)
                m_fixedEnd =
                    std::max(m_fixedEnd, static_cast<std::size_t>(c.fixedOffset) + FixedColumnSize(c));
        } else {
            var.push_back(&c);
            m_varCount = std::max<std::size_t>(m_varCount, c.varIndex + 1u);
            m_varInDefinition.push_back(placed(&c));
        }
    }
    std::stable_sort(var.begin(), var.end(),
                     [](const ColumnDef* a, const ColumnDef* b) { return a->varIndex < b->varIndex; });
    if (!var.empty())
        m_varCount = std::max<std::size_t>(m_varCount, def.varColumns);
    for (const ColumnDef* c : fixed)
        m_fixedPlaced.push_back(placed(c));
    for (const ColumnDef* c : var)
        m_varPlaced.push_back(placed(c));
    m_columnCount = std::max<std::size_t>(maxNumber, def.maxColumns);
    m_data.resize(def.columns.size());
    m_present.resize(def.columns.size());
    m_inline.resize(def.columns.size());
    m_kept.resize(def.columns.size());
    // Worked out once: every value of every row is measured against it.
    m_fixedSize.resize(def.columns.size());
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
        const ColumnDef& c = def.columns[i];
        m_fixedSize[i] = c.IsFixed() && c.type != kColBoolean ? FixedColumnSize(c) : kNotFixed;
    }
    m_fixedArea.assign(m_fixedEnd, 0);
    m_fixedNumbers.resize(def.columns.size());
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
        const ColumnDef& c = def.columns[i];
        if (c.type == kColBoolean)
            m_fixedNumbers[i] = {VT_BOOL, 0};
        if (m_fixedSize[i] == kNotFixed)
            continue;
        // The value kind each type takes (its bytes are m_fixedSize).
        VARTYPE vt = VT_EMPTY;
        switch (c.type) {
        case kColByte:
            vt = VT_UI1;
            break;
        case kColInteger:
            vt = VT_I2;
            break;
        case kColLong:
            vt = VT_I4;
            break;
        case kColCurrency:
            vt = VT_CY;
            break;
        case kColSingle:
            vt = VT_R4;
            break;
        case kColDouble:
            vt = VT_R8;
            break;
        case kColDate:
            vt = VT_DATE;
            break;
        default:
            break;
        }
        if (vt != VT_EMPTY)
            m_fixedNumbers[i] = {vt, c.fixedOffset};
    }
}

const Row& RowEncoder::Prepare(const Row& given, const std::vector<std::uint8_t>* keep,
                               const std::vector<Bytes>* stored) {
    m_dataEnd = 0; // values that change want a Layout of their own
    if (given.size() != m_def.columns.size())
        throw CDaoException(daoerr::kInvalidOperation,
                            cp1251::Rus("Число значений записи не совпадает с числом полей таблицы."));
    if (keep && (keep->size() != given.size() || !stored || stored->size() != given.size()))
        keep = nullptr;
    const bool unicode = m_file.format().unicode();
    const int codePage = m_file.header().codePage;
    // Most rows are in their stored form already and are read where they
    // are; the first value that is not makes a copy of the row, which takes
    // the stored forms.
    const Row* row = &given;
    std::fill(m_fixedArea.begin(), m_fixedArea.end(), std::uint8_t{0});
    // The count once: the columns' definitions are large, and what the loop
    // writes keeps the compiler from taking it out of the loop itself.
    const std::size_t columns = m_def.columns.size();
    for (std::size_t i = 0; i < columns; ++i) {
        const ColumnDef& c = m_def.columns[i];
        const COleVariant* value = &(*row)[i];
        const auto formed = [&]() -> COleVariant& {
            if (row == &given) {
                m_formed = given;
                row = &m_formed;
            }
            value = &m_formed[i];
            return m_formed[i];
        };
        if (keep && (*keep)[i]) {
            m_inline[i] = false;
            Keep(i, (*stored)[i]);
            continue;
        }
        // A number or date of its column's own kind goes straight to its
        // place in the row's fixed part: most columns of most rows.
        if (const FixedNumber q = m_fixedNumbers[i]; q.vt != VT_EMPTY && value->vt == q.vt) {
            static_assert(std::endian::native == std::endian::little);
            std::uint8_t* at = m_fixedArea.data() + q.offset;
            m_present[i] = true;
            switch (q.vt) {
            case VT_BOOL: // its value is its bit in the null mask
                m_present[i] = value->boolVal != 0;
                break;
            case VT_UI1:
                *at = value->bVal;
                break;
            case VT_I2:
                std::memcpy(at, &value->iVal, 2);
                break;
            case VT_I4:
                std::memcpy(at, &value->lVal, 4);
                break;
            case VT_CY:
                std::memcpy(at, &value->cyVal, 8);
                break;
            case VT_R4:
                GuardNumber(c, value->fltVal);
                std::memcpy(at, &value->fltVal, 4);
                break;
            case VT_R8:
                GuardNumber(c, value->dblVal);
                std::memcpy(at, &value->dblVal, 8);
                break;
            default: // VT_DATE
                GuardNumber(c, value->date);
                std::memcpy(at, &value->date, 8);
                break;
            }
            m_inline[i] = false;
            m_kept[i] = false;
            continue;
        }
        // Whatever a value puts here replaces all of it; a Null's is never
        // asked for. Not cleared first: a text written over the last row's
        // needs no zeros in the room that one left.
        auto& out = m_data[i];
        // Numbers, dates and GUIDs are put down here, then into the row's
        // fixed part where their column lies there (as nearly always).
        // Each part is put down as eight little-endian bytes at once, of
        // which the part's own count is kept: room for the last part's
        // eight past the largest value's 17.
        std::uint8_t number[17 + 8];
        std::size_t numberSize = 0;
        static_assert(std::endian::native == std::endian::little);
        const auto put = [&](std::uint64_t bits, int bytes) {
            std::memcpy(number + numberSize, &bits, sizeof bits);
            numberSize += static_cast<std::size_t>(bytes);
        };
        m_inline[i] = false;
        m_kept[i] = false;
        if (c.type == kColGuid && c.IsAutoGuid() && value->IsNull())
            formed() = COleVariant::Text(RandomGuid());
        if (value->IsNull() || value->IsEmpty()) {
            if (c.type == kColBoolean)
                formed() = COleVariant::Bool(false);
            else if (value->IsEmpty())
                formed() = COleVariant::Null();
            m_present[i] = false;
            continue;
        }
        const COleVariant& v = *value;
        m_present[i] = true;
        switch (c.type) {
        case kColBoolean:
            if (v.vt != VT_BOOL)
                Conversion(c);
            m_present[i] = v.boolVal != 0;
            break;
        case kColByte:
            if (v.vt != VT_UI1)
                Conversion(c);
            put(v.bVal, 1);
            break;
        case kColInteger:
            if (v.vt != VT_I2)
                Conversion(c);
            put(static_cast<std::uint16_t>(v.iVal), 2);
            break;
        case kColLong:
            if (v.vt != VT_I4)
                Conversion(c);
            put(static_cast<std::uint32_t>(v.lVal), 4);
            break;
        case kColCurrency:
            if (v.vt != VT_CY)
                Conversion(c);
            put(static_cast<std::uint64_t>(v.cyVal), 8);
            break;
        case kColSingle: {
            if (v.vt != VT_R4)
                Conversion(c);
            GuardNumber(c, v.fltVal);
            std::uint32_t bits = 0;
            std::memcpy(&bits, &v.fltVal, 4);
            put(bits, 4);
            break;
        }
        case kColDouble:
        case kColDate: {
            double d = 0;
            if (c.type == kColDouble && v.vt == VT_R8)
                d = v.dblVal;
            else if (c.type == kColDate && v.vt == VT_DATE)
                d = v.date;
            else
                Conversion(c);
            GuardNumber(c, d);
            std::uint64_t bits = 0;
            std::memcpy(&bits, &d, 8);
            put(bits, 8);
            break;
        }
        case kColGuid: {
            std::uint8_t g[16];
            if (v.vt != VT_BSTR || !ParseGuidText(v.bstrVal, g))
                Conversion(c);
            std::memcpy(number, g, 16);
            numberSize = 16;
            break;
        }
        case kColNumeric: {
            if (v.vt != VT_DECIMAL)
                Conversion(c);
            DECIMAL d = v.decVal;
            if (!RescaleDecimal(d, c.scale) || (c.precision > 0 && !FitsDigits(d, c.precision)))
                Unholdable(c, FormatDecimal(v.decVal),
                           ("больше " + std::to_string(c.precision) + " цифр").c_str());
            if (!(d == v.decVal))
                formed() = COleVariant::Decimal(d);
            put(d.negative ? 0x80 : 0x00, 1);
            put(0, 4);
            put(d.hi32, 4);
            put(static_cast<std::uint32_t>(d.lo64 >> 32), 4);
            put(static_cast<std::uint32_t>(d.lo64), 4);
            break;
        }
        case kColText:
        case kColMemo: {
            if (v.vt != VT_BSTR)
                Conversion(c);
            // A fixed-length text is as long as its field, filled with
            // spaces, and reads back so.
            const bool fixedText = c.type == kColText && c.IsFixed();
            const std::size_t chars = unicode ? c.length / 2 : c.length;
            if (fixedText && v.bstrVal.size() < chars) {
                COleVariant& padded = formed();
                padded.bstrVal.append(chars - padded.bstrVal.size(), ' ');
            }
            const CString& textValue = value->bstrVal;
            if (unicode) {
                const bool compress = !fixedText && (c.extFlags & 0x01) != 0 &&
                                      (c.type == kColText || textValue.size() <= kMaxCompressedMemoChars);
                EncodeJet4Text(std::string_view(textValue), compress, out);
            } else {
                std::string& bytes = m_jet3Text;
                char16_t missing = 0;
                if (!EncodeJet3Text(std::string_view(textValue), codePage, bytes, &missing))
                    throw CDaoException(daoerr::kTypeConversion,
                                        cp1251::Rus("Текст поля ") + Quoted(c.name) +
                                            cp1251::Rus(" содержит символ «") +
                                            CString(1, cp1251::FromUnicode(missing)) +
                                            cp1251::Rus("», которого нет в кодовой странице ") +
                                            std::to_string(codePage) + cp1251::Rus(" базы данных."));
                out.assign(bytes.begin(), bytes.end());
            }
            // The field's length counts characters, two bytes each in Jet 4
            // (whether or not they are stored compressed).
            if (c.type == kColText && c.length != 0 &&
                (unicode ? 2 * textValue.size() : out.size()) > c.length)
                throw CDaoException(daoerr::kFieldTooSmall,
                                    cp1251::Rus("Поле ") + Quoted(c.name) +
                                        cp1251::Rus(" слишком мало для вводимых данных."));
            break;
        }
        case kColBinary:
        case kColOle:
            if (v.vt != VT_BYTEARRAY)
                Conversion(c);
            out = v.parray;
            if (c.type == kColBinary && c.length != 0 && out.size() > c.length)
                throw CDaoException(daoerr::kFieldTooSmall,
                                    cp1251::Rus("Поле ") + Quoted(c.name) +
                                        cp1251::Rus(" слишком мало для вводимых данных."));
            // A fixed-length binary value is filled with zero bytes.
            if (c.type == kColBinary && c.IsFixed() && out.size() < c.length) {
                out.resize(c.length, 0);
                formed().parray = out;
            }
            break;
        default:
            throw CDaoException(daoerr::kNotSupported, cp1251::Rus("Запись в поле ") + Quoted(c.name) +
                                                           cp1251::Rus(" этого типа не поддерживается."));
        }
        const std::uint8_t* bytes = numberSize != 0 ? number : out.data();
        const std::size_t size = numberSize != 0 ? numberSize : out.size();
        if (m_fixedSize[i] != kNotFixed) {
            if (size != m_fixedSize[i])
                throw CDaoException(daoerr::kNotSupported, cp1251::Rus("Запись в поле постоянной длины ") +
                                                               Quoted(c.name) +
                                                               cp1251::Rus(" не поддерживается."));
            // GUIDs, decimals and fixed texts and binaries: numbers and
            // dates of their own kind took the way above, and of another
            // kind are refused.
            if (size != 0)
                std::memcpy(m_fixedArea.data() + c.fixedOffset, bytes, size);
            continue;
        }
        if (numberSize != 0)
            out.assign(number, number + numberSize);
        if (c.IsLongValue() && out.size() > 0x00FFFFFFu)
            throw CDaoException(daoerr::kFieldTooSmall, cp1251::Rus("Значение поля ") + Quoted(c.name) +
                                                            cp1251::Rus(" слишком велико."));
    }
    return *row;
}

void RowEncoder::Keep(std::size_t column, Bytes stored) {
    m_dataEnd = 0; // values that change want a Layout of their own
    m_kept[column] = true;
    m_present[column] = true;
    PutData(column, stored);
}

void RowEncoder::PutData(std::size_t column, Bytes data) {
    const std::size_t fixedSize = m_fixedSize[column];
    if (fixedSize == kNotFixed) {
        m_data[column].assign(data.data(), data.data() + data.size());
        return;
    }
    if (fixedSize == 0)
        return;
    // Never past the column's own bytes, whatever a damaged row held.
    std::uint8_t* at = m_fixedArea.data() + m_def.columns[column].fixedOffset;
    std::memset(at, 0, fixedSize);
    if (data.size() != 0)
        std::memcpy(at, data.data(), std::min(fixedSize, data.size()));
}

void RowEncoder::PrepareCopy(const std::vector<Bytes>& data, const std::vector<bool>& present) {
    m_dataEnd = 0; // values that change want a Layout of their own
    std::fill(m_fixedArea.begin(), m_fixedArea.end(), std::uint8_t{0});
    for (std::size_t i = 0; i < m_def.columns.size(); ++i) {
        const ColumnDef& c = m_def.columns[i];
        m_inline[i] = false;
        m_present[i] = present[i];
        m_kept[i] = !c.IsLongValue();
        m_data[i].clear();
        if (present[i] && c.type != kColBoolean)
            PutData(i, data[i]);
    }
}

std::size_t RowEncoder::RowSize(std::size_t base) const {
    // Jet 3 adds a jump table entry for each further 256 bytes of the whole
    // row, which the entries themselves lengthen.
    if (m_file.format().rowColumnCountSize != 1 || m_varPlaced.empty() || base == 0)
        return base;
    std::size_t jumps = 0;
    while ((base + jumps - 1) / 256 > jumps)
        ++jumps;
    return base + jumps;
}

std::size_t RowEncoder::TrailerSize() const {
    const std::size_t width = static_cast<std::size_t>(m_file.format().rowColumnCountSize);
    const std::size_t mask = (m_columnCount + 7) / 8;
    // The end of the data, an offset for each variable column and their
    // count; jump table entries aside.
    return mask + (m_varPlaced.empty() ? 0 : width * (m_varCount + 2));
}

void RowEncoder::Layout() {
    m_dataEnd = 0;
    const Format& f = m_file.format();
    const std::size_t maxRow = static_cast<std::size_t>(f.maxRowSize);
    std::size_t varBytes = 0;
    std::vector<std::size_t>& longValues = m_outOfRow;
    longValues.clear();
    // Only variable columns have bytes of their own to count, and only
    // their long values are ever inline (Build asks nothing of the rest).
    for (const Placed& v : m_varInDefinition) {
        const std::size_t i = v.column;
        m_inline[i] = false;
        if (!m_present[i])
            continue;
        if (v.longValue && !m_kept[i])
            longValues.push_back(i);
        else
            varBytes += m_data[i].size();
    }
    std::size_t base = static_cast<std::size_t>(f.rowColumnCountSize) + m_fixedEnd + TrailerSize() +
                       varBytes + kLongValueField * longValues.size();
    if (RowSize(base) > maxRow)
        throw CDaoException(daoerr::kInvalidOperation,
                            cp1251::Rus("Запись слишком велика: ") + std::to_string(RowSize(base)) +
                                cp1251::Rus(" байт при наибольших ") + std::to_string(maxRow) + ".");
    // Small long values stay in the row while there is room.
    for (std::size_t i : longValues) {
        const std::size_t n = m_data[i].size();
        if (n <= kMaxInlineLongValue && RowSize(base + n) <= maxRow) {
            m_inline[i] = true;
            base += n;
        }
    }
    m_size = RowSize(base);
    m_dataEnd = base - TrailerSize();
}

void RowEncoder::Build(LongValueWriter& longValues, std::size_t minSize, std::vector<std::uint8_t>& out) {
    const Format& f = m_file.format();
    const std::size_t width = static_cast<std::size_t>(f.rowColumnCountSize);
    const std::size_t mask = (m_columnCount + 7) / 8;
    std::vector<std::uint8_t>& nulls = m_nulls;
    nulls.assign(mask, 0);
    for (const Placed& c : m_fixedPlaced) {
        if (!m_present[c.column])
            continue;
        nulls[c.number / 8] |= static_cast<std::uint8_t>(1u << (c.number % 8));
    }
    // Layout's sizes are for the values it saw: a row built without them
    // would be sized from stale ones.
    if (m_dataEnd == 0)
        throw CDaoException(daoerr::kInvalidOperation,
                            cp1251::Rus("Внутренняя ошибка: запись собирается без расчета ее размера."));
    const std::size_t dataEnd = m_dataEnd;
    m_dataEnd = 0;
    const std::size_t head = width + m_fixedEnd;
    if (m_varPlaced.empty()) {
        const std::size_t body = std::max(head, minSize > mask ? minSize - mask : 0);
        out.resize(body + mask);
        PutWidth(out.data(), m_columnCount, width);
        if (m_fixedEnd != 0)
            std::memcpy(out.data() + width, m_fixedArea.data(), m_fixedEnd);
        std::memset(out.data() + head, 0, body - head);
        std::memcpy(out.data() + body, nulls.data(), mask);
        return;
    }
    // The row is sized once (Layout) and written in place: every part's
    // length is known before a byte is put down, and a wide row has many
    // parts.
    // Padding fills an old slot, between the data and the trailer.
    const std::size_t size = std::max(RowSize(dataEnd + TrailerSize()), minSize);
    const std::size_t jumps = width == 1 ? (size - 1) / 256 : 0;
    const std::size_t padded =
        dataEnd + TrailerSize() + jumps < size ? size - TrailerSize() - jumps : dataEnd;
    out.resize(padded + TrailerSize() + jumps);
    std::uint8_t* const row = out.data();
    PutWidth(row, m_columnCount, width);
    if (m_fixedEnd != 0)
        std::memcpy(row + width, m_fixedArea.data(), m_fixedEnd);
    std::size_t at = head;
    const auto put = [&](const std::uint8_t* data, std::size_t n) {
        assert(n <= dataEnd - at);
        if (n != 0)
            std::memcpy(row + at, data, n);
        at += n;
    };
    // Offsets of each variable column's data, the end of the data last.
    std::vector<std::size_t>& offsets = m_offsets;
    offsets.assign(m_varCount + 1, 0);
    std::size_t slot = 0;
    for (const Placed& c : m_varPlaced) {
        const std::size_t i = c.column;
        // Positions of deleted columns point where the next one starts.
        while (slot <= c.varIndex)
            offsets[slot++] = at;
        if (!m_present[i])
            continue;
        nulls[c.number / 8] |= static_cast<std::uint8_t>(1u << (c.number % 8));
        if (!c.longValue || m_kept[i]) {
            put(m_data[i].data(), m_data[i].size());
            continue;
        }
        std::uint8_t field[kLongValueField];
        if (m_inline[i]) {
            std::memset(field, 0, sizeof field);
            const std::size_t n = m_data[i].size();
            field[0] = static_cast<std::uint8_t>(n);
            field[1] = static_cast<std::uint8_t>(n >> 8);
            field[2] = static_cast<std::uint8_t>(n >> 16);
            field[3] = 0x80;
            put(field, sizeof field);
            put(m_data[i].data(), m_data[i].size());
        } else {
            longValues.Write(m_def.columns[i], m_data[i], field);
            put(field, sizeof field);
        }
    }
    assert(at == dataEnd);
    while (slot <= m_varCount)
        offsets[slot++] = at;
    std::memset(row + at, 0, padded - at);
    at = padded;
    for (std::size_t k = m_varCount + 1; k-- > 0;) {
        PutWidth(row + at, offsets[k], width);
        at += width;
    }
    // Jump k names the first offset at or past 256 * (k + 1), the end
    // included; entries the data does not reach are filler.
    for (std::size_t k = jumps; k-- > 0;) {
        std::size_t first = 0xFF;
        for (std::size_t i = 0; i <= m_varCount; ++i)
            if (offsets[i] >= 256 * (k + 1)) {
                first = i;
                break;
            }
        row[at++] = static_cast<std::uint8_t>(first);
    }
    PutWidth(row + at, m_varCount, width);
    at += width;
    std::memcpy(row + at, nulls.data(), mask);
}

} // namespace store::jet
