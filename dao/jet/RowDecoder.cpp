/*
 * Turns the stored bytes of a table row into values. The constructor works out once where each
 * column lies. For each row, Parse reads the column count, the null mask and the variable offsets
 * into a Layout, LocatePlaced uses it to find one column's bytes, and Put, PutNumber, PutText or
 * DecodeValueInto turns them into a value. A Layout holds only for the row it was parsed from, and
 * located bytes are views into that row, so the row must outlive them.
 */
#include "RowDecoder.h"

#include "LongValue.h"
#include "Text.h"
#include "platform/Cp1251.h"

#include <bit>
#include <cstring>

namespace store::jet {

namespace {

// A text's value written over `v`, keeping the room of its text.
void PutText(Bytes d, bool unicode, int codePage, COleVariant& v) {
    // The bytes and decimal of the value before are dropped, so nothing of the old type stays
    // beside the text; bstrVal is overwritten in place.
    v.parray.clear();
    v.decVal = DECIMAL{};
    v.vt = VT_BSTR;
    DecodeTextAsCp1251(d, unicode, codePage, v.bstrVal);
}

// A number's or date's value from its bytes, at least as many as its type
// has (FixedColumnSize).
template <class T> T Load(const std::uint8_t* p) {
    static_assert(std::endian::native == std::endian::little);
    T v;
    // p may be unaligned within the row, so the bytes are copied rather than read through a cast
    // pointer.
    std::memcpy(&v, p, sizeof v);
    return v;
}
// The length is not checked here: DecodeValueInto checks it first, and DecodeAll passes bytes cut
// to the column's fixed size. The default case takes any other type for a date, so the types those
// two let through must match this list.
void PutNumber(std::uint8_t type, const std::uint8_t* p, COleVariant& v) {
    switch (type) {
    case kColByte:
        v.ResetAs(VT_UI1);
        v.bVal = p[0];
        return;
    case kColInteger:
        v.ResetAs(VT_I2);
        v.iVal = Load<std::int16_t>(p);
        return;
    case kColLong:
        v.ResetAs(VT_I4);
        v.lVal = Load<std::int32_t>(p);
        return;
    case kColCurrency:
        v.ResetAs(VT_CY);
        v.cyVal = Load<std::int64_t>(p);
        return;
    case kColSingle:
        v.ResetAs(VT_R4);
        v.fltVal = Load<float>(p);
        return;
    case kColDouble:
        v.ResetAs(VT_R8);
        v.dblVal = Load<double>(p);
        return;
    default: // kColDate
        v.ResetAs(VT_DATE);
        v.date = Load<double>(p);
        return;
    }
}

// True only for numbers and dates in the fixed part of the row, whose size comes from the column.
// One stored as a variable column may be too short, so it goes through DecodeValueInto, which
// checks.
bool FixedNumber(const ColumnDef& c) {
    if (!c.IsFixed())
        return false;
    switch (c.type) {
    case kColByte:
    case kColInteger:
    case kColLong:
    case kColCurrency:
    case kColSingle:
    case kColDouble:
    case kColDate:
        return true;
    default:
        return false;
    }
}

} // namespace

// Needs 16 bytes. The bytes 01 to 10 (hex) come out as {04030201-0605-0807-090A-0B0C0D0E0F10}.
CString FormatGuid(Bytes g) {
    static const char kHex[] = "0123456789ABCDEF";
    CString s = "{";
    const auto put = [&](std::uint8_t b) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    };
    // The first three groups are little-endian integers, the rest bytes.
    for (int i : {3, 2, 1, 0})
        put(g.U8(i));
    s += '-';
    for (int i : {5, 4})
        put(g.U8(i));
    s += '-';
    for (int i : {7, 6})
        put(g.U8(i));
    s += '-';
    for (int i = 8; i < 10; ++i)
        put(g.U8(i));
    s += '-';
    for (int i = 10; i < 16; ++i)
        put(g.U8(i));
    s += '}';
    return s;
}

COleVariant DecodeValue(PageFile& file, const ColumnDef& c, Bytes d) {
    COleVariant v;
    DecodeValueInto(file, c, d, v);
    return v;
}

void DecodeValueInto(PageFile& file, const ColumnDef& c, Bytes d, COleVariant& v) {
    const Header& h = file.header();
    const auto need = [&](std::size_t n) {
        if (d.size() < n)
            ThrowDamaged(cp1251::Rus("значение поля ") + c.name + cp1251::Rus(" короче своего типа"));
    };
    // The value is written over whatever `v` held, keeping the room of its
    // text and bytes for the next row.
    switch (c.type) {
    case kColByte:
    case kColInteger:
    case kColLong:
    case kColCurrency:
    case kColSingle:
    case kColDouble:
    case kColDate:
        need(FixedColumnSize(c));
        PutNumber(c.type, d.data(), v);
        return;
    case kColGuid:
        need(16);
        v = COleVariant::Text(FormatGuid(d));
        return;
    case kColNumeric: {
        need(17);
        // A sign byte, then a 128-bit magnitude as four little-endian
        // 32-bit words, most significant word first.
        const std::uint32_t w0 = d.U32(1), w1 = d.U32(5), w2 = d.U32(9), w3 = d.U32(13);
        // DECIMAL holds 96 bits and a scale up to 28, so a set top word or a larger scale cannot
        // be represented. With scale 2 and the words 0, 0, 0, 1234 the value is 12.34.
        if (w0 != 0 || c.scale > 28)
            ThrowDamaged(cp1251::Rus("недопустимое десятичное значение поля ") + c.name);
        DECIMAL dec;
        dec.negative = d.U8(0) != 0;
        dec.scale = c.scale;
        dec.hi32 = w1;
        dec.lo64 = (static_cast<std::uint64_t>(w2) << 32) | w3;
        v = COleVariant::Decimal(dec);
        return;
    }
    case kColText:
        PutText(d, h.format.unicode(), h.codePage, v);
        return;
    case kColBinary:
        v = COleVariant::Bytes(std::vector<std::uint8_t>(d.data(), d.data() + d.size()));
        return;
    case kColMemo: {
        v.parray.clear();
        v.decVal = DECIMAL{};
        v.vt = VT_BSTR;
        // A short memo lies in the row itself and is read from there.
        if (Bytes inlined; InlineLongValue(d, inlined)) {
            DecodeTextAsCp1251(inlined, h.format.unicode(), h.codePage, v.bstrVal);
            return;
        }
        const auto bytes = ReadLongValue(file, d);
        DecodeTextAsCp1251(Bytes(bytes.data(), bytes.size()), h.format.unicode(), h.codePage, v.bstrVal);
        return;
    }
    case kColOle:
        v = COleVariant::Bytes(ReadLongValue(file, d));
        return;
    default:
        // Types Access 97-2003 never writes (attachments, 2007+ kinds):
        // handed out raw so a table with one still reads.
        v = COleVariant::Bytes(std::vector<std::uint8_t>(d.data(), d.data() + d.size()));
        return;
    }
}

// The place keeps a pointer to the column, so the definition given to the constructor must stay
// where it is while the decoder is used. Fixed offsets count from behind the column count: offset
// 4 after a 2-byte count is byte 6 of the row.
RowDecoder::ColumnPlace RowDecoder::PlaceOf(const ColumnDef& c, std::size_t countSize) {
    ColumnPlace place;
    place.column = &c;
    place.type = c.type;
    place.number = c.number;
    place.fixed = c.IsFixed();
    place.fixedAt = countSize + c.fixedOffset;
    place.fixedSize = FixedColumnSize(c);
    place.varIndex = c.varIndex;
    place.fixedNumber = FixedNumber(c);
    return place;
}

RowDecoder::RowDecoder(PageFile& file, const TableDef& def) : m_file(file), m_def(def) {
    const std::size_t countSize = static_cast<std::size_t>(file.format().rowColumnCountSize);
    m_places.reserve(def.columns.size());
    for (const auto& c : def.columns) {
        if (!c.IsFixed())
            m_hasVar = true;
        m_places.push_back(PlaceOf(c, countSize));
    }
}

RowDecoder::Layout RowDecoder::Parse(Bytes row) const {
    const Format& f = m_file.format();
    Layout l;
    const std::size_t width = static_cast<std::size_t>(f.rowColumnCountSize);
    l.columnCount = width == 2 ? row.U16(0) : row.U8(0);
    // One bit a column, rounded up to bytes: 10 columns take 2 bytes at the row's end.
    const std::size_t maskSize = (l.columnCount + 7) / 8;
    if (maskSize + width > row.size())
        ThrowDamagedRus("маска пустых значений строки длиннее строки");
    const std::size_t maskAt = row.size() - maskSize;
    l.nullMask = row.Sub(maskAt, maskSize);
    if (!m_hasVar)
        return l;
    if (width == 2) {
        // Positions are unsigned, so without this check maskAt - 4 could wrap.
        if (maskAt < 4)
            ThrowDamagedRus("строка слишком коротка для таблицы смещений");
        const std::size_t varCount = row.U16(maskAt - 2);
        // The count takes 2 bytes and the varCount + 1 offsets 2 each, the extra one being the end
        // of the data: 3 values need 10 bytes before the mask.
        if (2 * varCount + 4 > maskAt)
            ThrowDamagedRus("таблица смещений строки длиннее строки");
        l.offsetCount = varCount + 1;
        l.offsetTableEnd = maskAt - 4;
    } else {
        // One-byte offsets; the jump table says which offsets lie past
        // each further 256 bytes. The end of the data counts as one more
        // offset.
        if (maskAt < 1)
            ThrowDamagedRus("строка слишком коротка для таблицы смещений");
        const std::size_t varCount = row.U8(maskAt - 1);
        std::size_t jumps = (row.size() - 1) / 256;
        // Backwards from the mask lie the count, the jump entries and the varCount + 1 offsets. In
        // a row of 600 bytes with its mask at 598 and 3 values, the count is at 597, two jumps at
        // 596 and 595, the offsets at 594 down to 591.
        if (maskAt < 2 + jumps + varCount)
            ThrowDamagedRus("таблица смещений строки длиннее строки");
        // Fixed before jumps is lowered, because filler entries still take up their bytes.
        const std::size_t firstOffset = maskAt - 2 - jumps;
        // Last jump entries that the end of the data does not reach are
        // filler (a row padded to its old slot may have more than one).
        while (jumps > 0 && (firstOffset - varCount) / 256 < jumps)
            --jumps;
        l.varOffsets.resize(varCount + 1);
        l.offsetCount = varCount + 1;
        std::size_t used = 0;
        for (std::size_t i = 0; i <= varCount; ++i) {
            // A jump entry holds the index of the first offset past the next 256 bytes: an entry
            // of 2 makes a stored 10 at index 2 into 266. It is a loop because one long value may
            // cross several such bounds.
            while (used < jumps && i == row.U8(maskAt - 2 - used))
                ++used;
            l.varOffsets[i] = static_cast<std::uint16_t>(row.U8(firstOffset - i) + 256 * used);
        }
    }
    return l;
}

bool RowDecoder::Locate(Bytes row, const Layout& l, const ColumnDef& c, Bytes& data) const {
    return LocatePlaced(row, l, PlaceOf(c, static_cast<std::size_t>(m_file.format().rowColumnCountSize)),
                        data);
}

COleVariant RowDecoder::Value(Bytes row, const Layout& l, const ColumnDef& c) const {
    COleVariant v;
    ValueInto(row, l, c, v);
    return v;
}

void RowDecoder::ValueInto(Bytes row, const Layout& l, const ColumnDef& c, COleVariant& v) const {
    Bytes data;
    const bool present = Locate(row, l, c, data);
    Put(present, c, data, v);
}

void RowDecoder::Put(bool present, const ColumnDef& c, Bytes data, COleVariant& v) const {
    // A Boolean has no bytes: its bit in the null mask is the value, so it comes out as -1 or 0,
    // not as Null.
    if (c.type == kColBoolean) {
        v.ResetAs(VT_BOOL);
        v.boolVal = present ? -1 : 0;
    } else if (!present) {
        v.ResetAs(VT_NULL);
    } else {
        DecodeValueInto(m_file, c, data, v);
    }
}

bool RowDecoder::RawColumn(Bytes row, const ColumnDef& column, Bytes& data) const {
    return Locate(row, Parse(row), column, data);
}

// Parses the row once for all columns. For a Boolean, present holds the value itself and data
// stays empty.
void RowDecoder::RawAll(Bytes row, std::vector<Bytes>& data, std::vector<bool>& present) const {
    const Layout l = Parse(row);
    data.resize(m_def.columns.size());
    present.resize(m_def.columns.size());
    for (std::size_t i = 0; i < m_def.columns.size(); ++i)
        present[i] = Locate(row, l, m_def.columns[i], data[i]);
}

// When it returns false, text is left as it was. The column's type is not checked, so the caller
// must pass one that holds text.
bool RowDecoder::RawText(Bytes row, const ColumnDef& column, std::u16string& text) const {
    Bytes data;
    if (!RawColumn(row, column, data))
        return false;
    const Header& h = m_file.header();
    text = DecodeText(data, h.format.unicode(), h.codePage);
    return true;
}

// Empty for rows with a 2-byte column count, whose offsets Parse leaves in the row, and for tables
// without variable columns.
std::vector<std::uint16_t> RowDecoder::VariableOffsets(Bytes row) const {
    return Parse(row).varOffsets;
}

bool RowDecoder::LocatePlaced(Bytes row, const Layout& l, const ColumnPlace& p, Bytes& data) const {
    // Emptied first, so a null or Boolean column leaves no bytes of an earlier call. Column number
    // 10 has its bit in byte 1, bit 2; a number the row does not count reads as not present.
    data = Bytes();
    // The mask has a bit for every column the row counts.
    const bool present =
        p.number < l.columnCount && (l.nullMask.data()[p.number / 8] & (1u << (p.number % 8))) != 0;
    if (!present || p.type == kColBoolean)
        return present;
    if (p.fixed) {
        data = row.Sub(p.fixedAt, p.fixedSize);
        return true;
    }
    // A value needs its own offset and the next one: an offsetCount of 3 serves varIndex 0 and 1.
    if (p.varIndex + 1u >= l.offsetCount)
        return false; // added after this row was written
    const std::size_t start = l.Offset(row, p.varIndex);
    const std::size_t end = l.Offset(row, p.varIndex + 1u);
    if (end < start)
        ThrowDamaged(cp1251::Rus("смещения поля ") + p.column->name +
                     cp1251::Rus(" идут в обратном порядке"));
    // Two equal offsets give a value that is present but empty, not Null.
    data = row.Sub(start, end - start);
    return true;
}

template <bool kSpans> void RowDecoder::DecodeAll(Bytes row, Row& out, std::vector<ColumnSpan>* spans) const {
    const Layout l = Parse(row);
    // Written over the values of the row before: a walk reuses their room.
    const std::size_t columns = m_places.size();
    out.resize(columns);
    // spans is null when kSpans is false, so it may be touched only under this condition.
    if constexpr (kSpans)
        spans->resize(columns);
    const Header& h = m_file.header();
    const bool unicode = h.format.unicode();
    for (std::size_t i = 0; i < columns; ++i) {
        const ColumnPlace& p = m_places[i];
        COleVariant& v = out[i];
        Bytes data;
        const bool present = LocatePlaced(row, l, p, data);
        // Numbers, dates and texts, most columns of most tables, are
        // decoded here rather than through the general decoding: every row
        // a walk or a seek reads passes here.
        if (present && p.fixedNumber)
            PutNumber(p.type, data.data(), v);
        else if (present && p.type == kColText)
            PutText(data, unicode, h.codePage, v);
        else
            Put(present, *p.column, data, v);
        if constexpr (kSpans) {
            ColumnSpan& span = (*spans)[i];
            span.size = static_cast<std::uint32_t>(data.size());
            // Offsets count from the start of the row. A Boolean that is false gets kNull although
            // its value is 0, because its bit is clear.
            span.offset = !present                 ? ColumnSpan::kNull
                          : data.data() == nullptr ? ColumnSpan::kNoBytes
                                                   : static_cast<std::uint32_t>(data.data() - row.data());
        }
    }
}

void RowDecoder::Decode(Bytes row, Row& out) const {
    DecodeAll<false>(row, out, nullptr);
}

void RowDecoder::Decode(Bytes row, Row& out, std::vector<ColumnSpan>& spans) const {
    DecodeAll<true>(row, out, &spans);
}

COleVariant RowDecoder::DecodeColumn(Bytes row, const ColumnDef& column) const {
    return Value(row, Parse(row), column);
}

} // namespace store::jet
