#pragma once
// MSysObjects, the catalog: every table (local, linked, ODBC-linked) under
// the "Tables" container, in the catalog's row order.
#include "RowDecoder.h"

namespace store::jet {

enum ObjectType : int { kObjectTable = 1, kObjectOdbcLink = 4, kObjectLink = 6 };

struct CatalogEntry {
    CString name;
    std::u16string unicodeName;
    std::int32_t id = 0;
    int type = 0;
    std::uint32_t flags = 0;
    RowPointer row; // the catalog row, for its LvProp when the table opens

    PageNo TableDefPage() const { return static_cast<PageNo>(id) & 0x00FFFFFFu; }
    long DaoAttributes() const;
};

class Catalog {
public:
    static constexpr PageNo kCatalogPage = 2;
    explicit Catalog(PageFile& file);
    const std::vector<CatalogEntry>& Tables() const { return m_tables; }
    // Every table with a definition in the file, the system ones included,
    // whatever folder holds it.
    const std::vector<CatalogEntry>& Definitions() const { return m_definitions; }
    const CatalogEntry* Find(const CString& name) const;
    // The raw LvProp blob of a catalog row, empty when it has none.
    std::vector<std::uint8_t> PropertyBlob(const CatalogEntry& entry);

private:
    PageFile& m_file;
    TableDef m_def;
    std::vector<CatalogEntry> m_tables, m_definitions;
};

} // namespace store::jet
