/*
 * Finds rows inside data pages and walks the pages and rows of a table. The functions on raw bytes
 * check a page's row count and a row's bounds; LocateRow adds the reference that keeps those bytes
 * alive, and ReadRow goes on from a moved row's first place to its data. NaturalRows sits on top:
 * it draws page numbers from its UsageMapIterator, checks that the page belongs to the table, then
 * steps through its slots. Both iterators keep their position between calls.
 */
#include "DataPage.h"

#include "platform/Cp1251.h"

namespace store::jet {

namespace {
constexpr std::uint16_t kDeletedRow = 0x8000;
constexpr std::uint16_t kOverflowRow = 0x4000;
// Thirteen bits reach 8191, enough for either page size. The flags share the entry, so they must
// be masked off before it serves as a position.
constexpr std::uint16_t kOffsetMask = 0x1FFF;

CString Where(PageNo page, int row) {
    return cp1251::Rus(" (страница ") + std::to_string(page) + cp1251::Rus(", строка ") +
           std::to_string(row) + ")";
}
} // namespace

int RowCount(const Page& page, const Format& f) {
    return RowCountIn(page.View(), page.number, f);
}

int RowCountIn(Bytes b, PageNo number, const Format& f) {
    const int count = b.U16(f.dataRowCountOffset);
    // Keeps later reads of the offset table inside the page. In Jet 4 the table starts at 14 of
    // 4096 bytes, so 2041 rows just fit and 2042 throw.
    if (f.dataRowTableOffset + 2 * count > f.pageSize)
        ThrowDamaged(cp1251::Rus("недопустимое число строк на странице ") + std::to_string(number));
    return count;
}

RowSlot LocateRow(PagePtr page, int row, const Format& f) {
    RowSlot slot = LocateRowIn(page->View(), page->number, row, f);
    // Moving the pointer leaves the page's bytes where they are, so the view taken above stays
    // valid for as long as the slot holds the page.
    slot.page = std::move(page);
    return slot;
}

RowSlot LocateRowIn(Bytes b, PageNo number, int row, const Format& f) {
    const int count = RowCountIn(b, number, f);
    if (row < 0 || row >= count)
        ThrowDamaged(cp1251::Rus("ссылка на несуществующую строку") + Where(number, row));
    const std::uint16_t raw = b.U16(f.dataRowTableOffset + 2 * row);
    const std::size_t start = raw & kOffsetMask;
    // Rows fill the page from its end downwards, so a row ends where the one before it starts.
    // With Jet 4 entries 0x0F00 and 0x4EFC, row 0 is bytes 3840 up to 4096, and row 1 is the 4
    // bytes from 3836 with its overflow flag set.
    const std::size_t end = row == 0 ? static_cast<std::size_t>(f.pageSize)
                                     : (b.U16(f.dataRowTableOffset + 2 * (row - 1)) & kOffsetMask);
    RowSlot slot;
    slot.deleted = (raw & kDeletedRow) != 0;
    slot.overflow = (raw & kOverflowRow) != 0;
    // A row may not reach into the offset table, and the 13-bit offset can name a place past the
    // page. Equal start and end pass, giving an empty row.
    if (start < static_cast<std::size_t>(f.dataRowTableOffset + 2 * count) || end < start ||
        end > static_cast<std::size_t>(f.pageSize)) {
        // A deleted row's bounds may be stale; they are only read when the
        // row is the moved data of an overflow row.
        if (slot.deleted)
            return slot;
        ThrowDamaged(cp1251::Rus("границы строки вне страницы") + Where(number, row));
    }
    slot.bytes = b.Sub(start, end - start);
    return slot;
}

std::optional<RowSlot> ReadRow(PageFile& file, RowPointer at, PageNo expectTdef) {
    const Format& f = file.format();
    // Jet moves a grown row at most once; a longer chain is a loop.
    for (int hop = 0; hop < 4; ++hop) {
        PagePtr page = file.GetTyped(at.page, kPageData, "страницей данных");
        // Ownership is tested at the row's first place only, not where its moved data lies.
        if (expectTdef != 0 && hop == 0 && page->View().U32(f.dataTdefOffset) != expectTdef)
            ThrowDamaged(cp1251::Rus("строка принадлежит другой таблице") + Where(at.page, at.row));
        RowSlot slot = LocateRow(std::move(page), at.row, f);
        // After a hop the deleted flag is ignored, because moved data may sit in a slot marked
        // deleted.
        if (slot.deleted && hop == 0)
            return std::nullopt;
        // Also catches a deleted slot whose bounds LocateRowIn found stale and returned without
        // bytes.
        if (hop > 0 && slot.bytes.empty())
            ThrowDamaged(cp1251::Rus("перенесенная строка пуста") + Where(at.page, at.row));
        if (!slot.overflow || hop > 0)
            return slot;
        if (slot.bytes.size() < 4)
            ThrowDamaged(cp1251::Rus("неполная ссылка на перенесенную строку") + Where(at.page, at.row));
        // The low byte is the row and the rest the page: 0x00012C05 is row 5 of page 300.
        at = RowPointer::FromLE(slot.bytes.U32(0));
    }
    ThrowDamagedRus("цикл в ссылках на перенесенные строки");
}

UsageMapIterator::UsageMapIterator(PageFile& file, std::uint32_t mapRow) : m_file(file) {
    const RowPointer at = RowPointer::FromLE(mapRow);
    PagePtr page = file.Get(at.page);
    RowSlot slot = LocateRow(page, at.row, file.format());
    if (slot.deleted || slot.bytes.size() < 1)
        ThrowDamaged(cp1251::Rus("недопустимая карта страниц") + Where(at.page, at.row));
    m_type = slot.bytes.U8(0);
    if (m_type == 0) {
        m_start = slot.bytes.U32(1);
        m_bitmap.assign(slot.bytes.data() + 5, slot.bytes.data() + slot.bytes.size());
        if (slot.bytes.size() < 5)
            ThrowDamaged(cp1251::Rus("недопустимая карта страниц") + Where(at.page, at.row));
    } else if (m_type == 1) {
        // Zero entries are kept, since an entry's position in the list decides which pages its
        // bitmap stands for.
        for (std::size_t i = 1; i + 4 <= slot.bytes.size(); i += 4)
            m_mapPages.push_back(slot.bytes.U32(i));
    } else {
        ThrowDamaged(cp1251::Rus("неизвестный вид карты страниц") + Where(at.page, at.row));
    }
}

bool UsageMapIterator::NextInBitmap(const std::uint8_t* bits, std::size_t bytes, PageNo base, PageNo& page) {
    for (; m_bit < bytes * 8; ++m_bit) {
        if (bits[m_bit / 8] & (1u << (m_bit % 8))) {
            // The sum is taken in 64 bits so that it cannot wrap, and the bit is stepped over
            // before returning so that the next call resumes after it. With base 100, bit 9 (byte
            // 1, mask 0x02) gives page 109.
            const std::uint64_t number = static_cast<std::uint64_t>(base) + m_bit++;
            if (number >= m_file.pageCount()) {
                m_pastEnd = true;
                return false; // pages past the end of the file are not there to read
            }
            page = static_cast<PageNo>(number);
            return true;
        }
    }
    return false;
}

bool UsageMapIterator::Next(PageNo& page) {
    if (m_type == 0)
        return NextInBitmap(m_bitmap.data(), m_bitmap.size(), m_start, page);
    const std::size_t span = static_cast<std::size_t>(m_file.format().pageSize - 4);
    while (m_mapIndex < m_mapPages.size()) {
        if (m_mapPages[m_mapIndex] == 0) {
            ++m_mapIndex;
            continue;
        }
        // The map page stays loaded between calls, so the bit position is reset only when a new
        // one is fetched.
        if (!m_mapPage) {
            m_mapPage = m_file.GetTyped(m_mapPages[m_mapIndex], kPageUsageMap, "картой страниц");
            m_bit = 0;
        }
        // A Jet 4 map page has 4092 bytes of bitmap and covers 32736 pages, so entry 1 starts at
        // page 32736.
        const std::uint64_t base = static_cast<std::uint64_t>(m_mapIndex) * span * 8;
        if (base < m_file.pageCount() &&
            NextInBitmap(m_mapPage->bytes.data() + 4, span, static_cast<PageNo>(base), page))
            return true;
        m_mapPage.reset();
        ++m_mapIndex;
    }
    return false;
}

bool NaturalRows::Next(RowPointer& at, std::optional<RowSlot>& data) {
    const Format& f = m_file.format();
    for (;;) {
        if (m_page && m_row < m_rows) {
            const int r = m_row++;
            // Skips moved data held in slots marked deleted, which would otherwise be given a
            // second time besides through its first place.
            if (LocateRow(m_page, r, f).deleted)
                continue;
            at = {m_page->number, static_cast<std::uint8_t>(r)};
            // No table is passed because the page's owner was checked when the page was taken up.
            data = ReadRow(m_file, at, 0);
            if (!data)
                continue;
            return true;
        }
        m_page.reset();
        PageNo next = 0;
        if (!m_pages.Next(next)) {
            if (m_pages.MarksPastTheEnd())
                ThrowDamagedRus("файл обрывается: страницы таблицы лежат за его концом");
            return false;
        }
        PagePtr page = m_file.Get(next);
        if (page->bytes[0] != kPageData || page->View().U32(f.dataTdefOffset) != m_def.page)
            ThrowDamaged(
                cp1251::Rus("страница ") + std::to_string(next) +
                cp1251::Rus(" отмечена в карте страниц таблицы, но не является ее страницей данных"));
        m_page = std::move(page);
        m_rows = RowCount(*m_page, f);
        m_row = 0;
    }
}

} // namespace store::jet
