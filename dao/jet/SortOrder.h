#pragma once
// The General sort orders' character codes (generated table, see
// tools/gen_jet_sort_order.py for the record layout).
#include <cstddef>
#include <cstdint>

namespace store::jet::sortorder {

struct SortRun {
    std::uint16_t first;
    std::uint16_t count;
    std::uint8_t step; // 1: each further character's simple code is one higher
    std::uint64_t record;
};
struct CharMapping {
    std::uint16_t from;
    std::uint8_t to;
};

extern const SortRun kGeneralRuns[];
extern const std::size_t kGeneralRunsSize;
extern const SortRun kGeneral97Runs[];
extern const std::size_t kGeneral97RunsSize;
extern const CharMapping kGeneral97Mappings[];
extern const std::size_t kGeneral97MappingsSize;

enum Kind : std::uint8_t {
    kIgnored = 0,
    kSimple = 1,
    kInternational = 2,
    kUnprintable = 3,
    kUnprintableModifier = 4,
    kInternationalExt = 5,
    kSignificant = 6,
    kSurrogate = 7, // computed, never in the table
};

struct CharCode {
    Kind kind = kIgnored;
    std::uint8_t inlineLength = 0;
    std::uint8_t inlineBytes[4] = {};
    std::uint8_t extraLength = 0;
    std::uint8_t extraBytes[2] = {};
    std::uint8_t crazy = 0;
};

// Jet 4 General (the order Access 2000-2007 calls General).
CharCode GeneralCode(char16_t c);
// Access 97 General.
CharCode General97Code(char16_t c);

} // namespace store::jet::sortorder
