#pragma once
// The property blobs of MSysObjects.LvProp ("MR2\0" in Jet 4, "KKD\0" in
// Jet 3): a list of property names, then one block of values for the
// table and one per column.
#include "PageFile.h"
#include "platform/OleVariant.h"

#include <map>
#include <string>
#include <vector>

namespace store::jet {

struct PropertySet {
    // Keyed by property name (Windows-1251, as stored).
    std::map<CString, COleVariant> values;
    const COleVariant* Find(const char* name) const;
    bool Flag(const char* name) const;
    CString Text(const char* name) const;
};

struct ObjectProperties {
    PropertySet table;
    // Keyed by the column name folded to lower case.
    std::map<std::u16string, PropertySet> columns;
};

// Unknown or damaged blobs give what could be read before the damage:
// properties are descriptive, and a table must still open without them.
ObjectProperties ParseProperties(const std::vector<std::uint8_t>& blob, const Header& header,
                                 const std::u16string& tableName);

std::u16string FoldCase(const std::u16string& s);

} // namespace store::jet
