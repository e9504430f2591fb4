/*
 * Gathers the pages reachable from the catalog into one flag per page, starting with the fixed
 * first pages and the global map's own. Each table definition then leads to its page chain, index
 * roots and usage maps, which MarkMap follows.
 */
#include "PagesInUse.h"

#include "Catalog.h"
#include "DataPage.h"
#include "PageAllocator.h"

namespace store::jet {

namespace {

// Page numbers come from the file's own contents, so one past its end is ignored.
void Mark(std::vector<bool>& used, PageNo page) {
    if (page < used.size())
        used[page] = true;
}

void MarkMap(PageFile& file, std::vector<bool>& used, std::uint32_t mapRow) {
    if (mapRow == 0)
        return; // no map (Access leaves some long-value columns without one of pages with room)
    const RowPointer at = RowPointer::FromLE(mapRow);
    Mark(used, at.page);
    RowSlot slot = LocateRow(file.Get(at.page), at.row, file.format());
    // Type 1 lists map pages as four-byte numbers after the type byte: a 9-byte row has them at 1
    // and 5.
    if (!slot.bytes.empty() && slot.bytes.U8(0) == 1)
        for (std::size_t i = 1; i + 4 <= slot.bytes.size(); i += 4)
            Mark(used, slot.bytes.U32(i));
    UsageMapIterator pages(file, mapRow);
    PageNo p = 0;
    while (pages.Next(p))
        Mark(used, p);
}

} // namespace

std::vector<bool> PagesInUse(PageFile& file) {
    std::vector<bool> used(file.pageCount(), false);
    for (PageNo p = 0; p <= Catalog::kCatalogPage; ++p)
        Mark(used, p);
    for (PageNo p : GlobalMapPages(file))
        Mark(used, p);
    Catalog catalog(file);
    for (const CatalogEntry& table : catalog.Definitions()) {
        const TableDef def = ReadTableDef(file, table.TableDefPage());
        // The definition read its chain of pages already.
        for (PageNo p = def.page; p != 0 && p < used.size() && !used[p];) {
            // Marked before the link is followed, so a chain that loops back ends.
            used[p] = true;
            p = file.Get(p)->View().U32(4);
        }
        MarkMap(file, used, def.ownedPages);
        MarkMap(file, used, def.freePages);
        for (const RealIndex& index : def.realIndexes) {
            Mark(used, index.root);
            MarkMap(file, used, index.usageMap);
        }
        for (const LongValueMaps& maps : def.longValueMaps) {
            MarkMap(file, used, maps.ownedPages);
            MarkMap(file, used, maps.freePages);
        }
    }
    return used;
}

} // namespace store::jet
