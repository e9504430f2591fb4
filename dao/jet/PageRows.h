#pragma once
// Changing the rows of one data page in place, the way Access lays them out:
// row 0 ends at the end of the page, every later row ends where the one
// before it begins, and the offset table grows from the page's header
// towards them. A deleted row keeps its number but no bytes (its offset is
// where it ends, flagged 0xC000), so that every row pointer held elsewhere
// (index entries, moved rows, long-value fields) stays valid while the rows
// after it slide up into the room it had; nothing points at a deleted row,
// and a new row may take its number. A page whose offsets are not in
// that order (damage, or another writer) is only ever appended to, and its
// deleted rows keep their bytes.
#include "PageFile.h"

#include <cstddef>
#include <cstdint>

namespace store::jet {

// Whether every row of the page lies where that order puts it.
bool RowsInOrder(const Page& page, const Format& f);
// Flags the row deleted and, on a page in order, gives its bytes back to
// the page's free space; deleted rows at the end of the offset table leave
// it, but for the first. Returns the bytes regained.
std::size_t DeleteRow(Page& page, const Format& f, int row);
// Makes the row `size` bytes long, sliding the rows after it; its bytes are
// then the caller's to write. False (nothing changed) on a page not in
// order or without the room.
bool ResizeRow(Page& page, const Format& f, int row, std::size_t size);
// Whether ResizeRow would make the row `size` bytes long.
bool RowCanTake(const Page& page, const Format& f, int row, std::size_t size);
// Replaces the row's flags (0x4000, 0x8000 or both) with `flags`.
void SetRowFlags(Page& page, const Format& f, int row, std::uint16_t flags);
// The bytes of a row, as the page now has them.
std::uint8_t* RowBytes(Page& page, const Format& f, int row, std::size_t& size);
// Puts a row on the page: into the number of a deleted row when there is
// one, else after the last row. The row number, or -1 when it does not fit.
int PlaceRow(Page& page, const Format& f, const std::uint8_t* data, std::size_t size, std::uint16_t flags);
// The longest row PlaceRow can put on the page.
std::size_t UsableRoom(const Page& page, const Format& f);

} // namespace store::jet
