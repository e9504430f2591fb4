/*
 * Changes a data page's rows inside its byte buffer, moving row bytes and patching the offset
 * table together so that a row's extent can still be read from two neighbouring entries.
 * RowsInOrder chooses the path: the arithmetic on extents and free room is unsigned and holds only
 * when it returns true, so the functions that slide rows ask it first. PlaceRow ties the others
 * together: it measures with UsableRoom, reclaims with DeleteRow, then fills an empty deleted row
 * through ResizeRow or falls back on AppendRow.
 */
#include "PageRows.h"

#include "DataPage.h"
#include "RowEncoder.h"

#include <cstring>

namespace store::jet {

namespace {

// The offset must be able to equal the page size: on a 4096-byte page a deleted row 0 is stored as
// 4096 | 0xC000 = 0xD000.
constexpr std::uint16_t kOffsetMask = 0x1FFF;
constexpr std::uint16_t kFlags = 0xC000;
constexpr std::uint16_t kDeletedRow = 0xC000;
constexpr int kMaxRowsOnPage = 255;

std::uint16_t Offset(const Page& page, const Format& f, int row) {
    const std::uint8_t* p = page.bytes.data() + f.dataRowTableOffset + 2 * row;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
void SetOffset(Page& page, const Format& f, int row, std::uint16_t value) {
    std::uint8_t* p = page.bytes.data() + f.dataRowTableOffset + 2 * row;
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}
std::size_t Start(const Page& page, const Format& f, int row) {
    return Offset(page, f, row) & kOffsetMask;
}
std::size_t End(const Page& page, const Format& f, int row) {
    return row == 0 ? static_cast<std::size_t>(f.pageSize) : Start(page, f, row - 1);
}
std::size_t TableEnd(const Format& f, int rows) {
    return static_cast<std::size_t>(f.dataRowTableOffset) + 2 * static_cast<std::size_t>(rows);
}
// Where the rows begin, on a page in order.
std::size_t Lowest(const Page& page, const Format& f, int rows) {
    return rows == 0 ? static_cast<std::size_t>(f.pageSize) : Start(page, f, rows - 1);
}
bool Deleted(const Page& page, const Format& f, int row) {
    return (Offset(page, f, row) & kFlags) == kDeletedRow;
}
// The page's free-space field follows its rows.
void Recount(Page& page, const Format& f, int rows) {
    // The gap between table and rows only; bytes still held by deleted rows are not counted. On a
    // page not in order the subtraction could wrap.
    const std::size_t room = Lowest(page, f, rows) - TableEnd(f, rows);
    page.bytes[2] = static_cast<std::uint8_t>(room);
    page.bytes[3] = static_cast<std::uint8_t>(room >> 8);
}
// The deleted rows' bytes, which squeezing them out regains.
std::size_t HeldByDeleted(const Page& page, const Format& f, int rows) {
    std::size_t held = 0;
    for (int r = 0; r < rows; ++r)
        if (Deleted(page, f, r))
            held += End(page, f, r) - Start(page, f, r);
    return held;
}
// A deleted row that still holds bytes is passed over: its number can be taken only once DeleteRow
// has emptied it.
int EmptyDeletedRow(const Page& page, const Format& f, int rows) {
    for (int r = 0; r < rows; ++r)
        if (Deleted(page, f, r) && End(page, f, r) == Start(page, f, r))
            return r;
    return -1;
}
bool AnyDeleted(const Page& page, const Format& f, int rows) {
    for (int r = 0; r < rows; ++r)
        if (Deleted(page, f, r))
            return true;
    return false;
}

} // namespace

bool RowsInOrder(const Page& page, const Format& f) {
    const int rows = RowCount(page, f);
    const std::size_t table = TableEnd(f, rows);
    std::size_t previous = static_cast<std::size_t>(f.pageSize);
    for (int r = 0; r < rows; ++r) {
        const std::size_t at = Start(page, f, r);
        // Equal offsets pass, since an empty row begins where it ends. A row reaching into the
        // offset table fails.
        if (at > previous || at < table)
            return false;
        previous = at;
    }
    return true;
}

std::size_t DeleteRow(Page& page, const Format& f, int row) {
    const int rows = RowCount(page, f);
    if (row < 0 || row >= rows)
        return 0;
    // Without the order a row's end can't be told from its neighbour, so only the flag is set and
    // no bytes are regained.
    if (!RowsInOrder(page, f)) {
        SetOffset(page, f, row, static_cast<std::uint16_t>(Offset(page, f, row) | kDeletedRow));
        return 0;
    }
    const std::size_t start = Start(page, f, row);
    const std::size_t end = End(page, f, row);
    const std::size_t size = end - start;
    const std::size_t lowest = Lowest(page, f, rows);
    std::uint8_t* bytes = page.bytes.data();
    // With rows at 4000, 3900 and 3850, deleting row 1 (3900 to 4000) moves the 50 bytes of row 2
    // from 3850 to 3950. The extents are read before this, because the offsets change below.
    std::memmove(bytes + lowest + size, bytes + lowest, start - lowest);
    std::memset(bytes + lowest, 0, size);
    // The sum is at most `end`, so adding to the whole entry leaves its flag bits as they were.
    for (int r = row + 1; r < rows; ++r)
        SetOffset(page, f, r, static_cast<std::uint16_t>(Offset(page, f, r) + size));
    SetOffset(page, f, row, static_cast<std::uint16_t>(end | kDeletedRow));
    // Deleted rows at the end of the table leave it: no number past the
    // last live row is held anywhere, and a page that empties can take a
    // row as long as a page again. One entry stays: mdbtools takes a data
    // page without rows for a page with an empty record.
    int kept = rows;
    while (kept > 1 && Deleted(page, f, kept - 1)) {
        --kept;
        SetOffset(page, f, kept, 0);
    }
    // The count is rewritten only when entries were dropped; their two bytes each are part of the
    // returned total.
    if (kept != rows) {
        page.bytes[static_cast<std::size_t>(f.dataRowCountOffset)] = static_cast<std::uint8_t>(kept);
        page.bytes[static_cast<std::size_t>(f.dataRowCountOffset) + 1] = static_cast<std::uint8_t>(kept >> 8);
    }
    Recount(page, f, kept);
    return size + 2 * static_cast<std::size_t>(rows - kept);
}

bool RowCanTake(const Page& page, const Format& f, int row, std::size_t size) {
    const int rows = RowCount(page, f);
    if (row < 0 || row >= rows || !RowsInOrder(page, f))
        return false;
    const std::size_t old = End(page, f, row) - Start(page, f, row);
    // Only the gap counts for growth, not what deleted rows hold: with 30 bytes free, a row of 100
    // can become 130 but not 131.
    return size <= old || size - old <= Lowest(page, f, rows) - TableEnd(f, rows);
}

void SetRowFlags(Page& page, const Format& f, int row, std::uint16_t flags) {
    if (row >= 0 && row < RowCount(page, f))
        SetOffset(page, f, row, static_cast<std::uint16_t>((Offset(page, f, row) & kOffsetMask) | flags));
}

// The row keeps its end and its flags while its start moves. Its own bytes are not shifted along,
// so a caller that needs the old content must copy it out beforehand.
bool ResizeRow(Page& page, const Format& f, int row, std::size_t size) {
    if (!RowCanTake(page, f, row, size))
        return false;
    const int rows = RowCount(page, f);
    const std::size_t start = Start(page, f, row);
    const std::size_t end = End(page, f, row);
    const std::size_t lowest = Lowest(page, f, rows);
    const std::size_t old = end - start;
    std::uint8_t* bytes = page.bytes.data();
    // The rows after this one move by the difference, up when it shrinks
    // and down when it grows.
    if (size < old) {
        const std::size_t by = old - size;
        std::memmove(bytes + lowest + by, bytes + lowest, start - lowest);
        std::memset(bytes + lowest, 0, by);
        for (int r = row + 1; r < rows; ++r)
            SetOffset(page, f, r, static_cast<std::uint16_t>(Offset(page, f, r) + by));
    } else if (size > old) {
        const std::size_t by = size - old;
        // Growing row 1 (3900 to 4000) to 120 bytes moves row 2 from 3850 to 3830, and row 1 then
        // starts at 3880. RowCanTake has made sure this stays clear of the offset table.
        std::memmove(bytes + lowest - by, bytes + lowest, start - lowest);
        for (int r = row + 1; r < rows; ++r)
            SetOffset(page, f, r, static_cast<std::uint16_t>(Offset(page, f, r) - by));
    }
    SetOffset(page, f, row, static_cast<std::uint16_t>((end - size) | (Offset(page, f, row) & kFlags)));
    Recount(page, f, rows);
    return true;
}

// The pointer leads into the page's own buffer, so it is stale once a row is resized or deleted
// there.
std::uint8_t* RowBytes(Page& page, const Format& f, int row, std::size_t& size) {
    std::size_t start = 0, end = 0;
    RowBounds(page, row, f, start, end);
    size = end - start;
    return page.bytes.data() + start;
}

int PlaceRow(Page& page, const Format& f, const std::uint8_t* data, std::size_t size, std::uint16_t flags) {
    if (!RowsInOrder(page, f)) {
        int number = -1;
        return AppendRow(page, f, data, size, flags, number) ? number : -1;
    }
    int rows = RowCount(page, f);
    if (UsableRoom(page, f) < size)
        return -1;
    // Deleted rows that still hold bytes (Access leaves some so) give them
    // up first when the row needs them.
    if (Lowest(page, f, rows) - TableEnd(f, rows) < size + (EmptyDeletedRow(page, f, rows) < 0 ? 2 : 0))
        for (int r = 0; r < rows; ++r)
            if (Deleted(page, f, r))
                DeleteRow(page, f, r);
    // `rows` may exceed the count by now, which does no harm: entries DeleteRow dropped were set
    // to zero and don't read as deleted.
    const int slot = EmptyDeletedRow(page, f, rows);
    if (slot >= 0) {
        if (!ResizeRow(page, f, slot, size))
            return -1;
        // ResizeRow kept the deleted flag; writing the start with the new flags alone brings the
        // row back to life.
        SetOffset(page, f, slot, static_cast<std::uint16_t>(Start(page, f, slot) | flags));
        if (size > 0)
            std::memcpy(page.bytes.data() + Start(page, f, slot), data, size);
        return slot;
    }
    int number = -1;
    if (!AppendRow(page, f, data, size, flags, number))
        return -1;
    // The free-space field is worked out anew from the offsets, so it agrees with them after the
    // append.
    rows = RowCount(page, f);
    Recount(page, f, rows);
    return number;
}

std::size_t UsableRoom(const Page& page, const Format& f) {
    if (!RowsInOrder(page, f))
        return RoomOnPage(page, f);
    const int rows = RowCount(page, f);
    const std::size_t room = Lowest(page, f, rows) - TableEnd(f, rows) + HeldByDeleted(page, f, rows);
    // No entry is charged here: the new row takes over a deleted one's, or the two bytes freed
    // when a trailing entry is dropped. With a gap of 100 and 40 bytes held, 140 fit; with no
    // deleted row and the same gap, 98.
    if (AnyDeleted(page, f, rows))
        return room;
    if (rows >= kMaxRowsOnPage || room < 2)
        return 0;
    return room - 2;
}

} // namespace store::jet
