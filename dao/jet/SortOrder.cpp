#include "SortOrder.h"

#include <algorithm>
#include <array>

namespace store::jet::sortorder {

namespace {

constexpr unsigned kCommonLimit = 0x500;

CharCode Unpack(std::uint64_t r) {
    CharCode c;
    c.kind = static_cast<Kind>(r & 7);
    c.inlineLength = static_cast<std::uint8_t>((r >> 3) & 7);
    for (int i = 0; i < 4; ++i)
        c.inlineBytes[i] = static_cast<std::uint8_t>(r >> (6 + 8 * i));
    c.extraLength = static_cast<std::uint8_t>((r >> 38) & 3);
    for (int i = 0; i < 2; ++i)
        c.extraBytes[i] = static_cast<std::uint8_t>(r >> (40 + 8 * i));
    c.crazy = static_cast<std::uint8_t>((r >> 56) & 3);
    return c;
}

CharCode Find(const SortRun* runs, std::size_t size, char16_t ch) {
    const SortRun* end = runs + size;
    const SortRun* it =
        std::upper_bound(runs, end, ch, [](char16_t v, const SortRun& run) { return v < run.first; });
    if (it == runs)
        return {};
    --it;
    const unsigned offset = static_cast<unsigned>(ch) - it->first;
    if (offset >= it->count)
        return {};
    CharCode c = Unpack(it->record);
    if (it->step && offset) {
        // Rising simple codes: add the offset to the big-endian inline code.
        std::uint32_t value = 0;
        for (int i = 0; i < c.inlineLength; ++i)
            value = (value << 8) | c.inlineBytes[i];
        value += offset;
        for (int i = c.inlineLength - 1; i >= 0; --i, value >>= 8)
            c.inlineBytes[i] = static_cast<std::uint8_t>(value);
    }
    return c;
}

CharCode Surrogate(std::uint32_t code) {
    CharCode c;
    c.kind = kSurrogate;
    c.inlineLength = 2;
    c.inlineBytes[0] = static_cast<std::uint8_t>(code >> 8);
    c.inlineBytes[1] = static_cast<std::uint8_t>(code);
    c.extraLength = 1;
    c.extraBytes[0] = 0x3F;
    return c;
}

} // namespace

CharCode GeneralCode(char16_t ch) {
    if (ch >= 0xD800 && ch < 0xDC00)
        return Surrogate(static_cast<std::uint32_t>(ch) - 10238);
    if (ch >= 0xDC00 && ch < 0xE000) {
        // Low surrogates count from a base that shifts within each
        // 1024-character block.
        const unsigned within = (static_cast<unsigned>(ch) - 0xDC00) % 1024;
        const unsigned base = within < 8     ? 9992
                              : within < 262 ? 9990
                              : within < 516 ? 9988
                              : within < 770 ? 9986
                                             : 9984;
        return Surrogate(static_cast<std::uint32_t>(ch) - base);
    }
    // Latin and Cyrillic text, nearly every key, comes from a flat table
    // made once; the search through the runs serves the rest.
    static const auto common = [] {
        std::array<CharCode, kCommonLimit> table{};
        for (unsigned c = 0; c < kCommonLimit; ++c)
            table[c] = Find(kGeneralRuns, kGeneralRunsSize, static_cast<char16_t>(c));
        return table;
    }();
    if (ch < kCommonLimit)
        return common[ch];
    return Find(kGeneralRuns, kGeneralRunsSize, ch);
}

CharCode General97Code(char16_t ch) {
    if (ch > 0xFF) {
        // A few characters beyond Latin-1 have a Windows-1252 byte; the
        // rest are not indexed at all.
        const CharMapping* end = kGeneral97Mappings + kGeneral97MappingsSize;
        const CharMapping* it = std::lower_bound(kGeneral97Mappings, end, ch,
                                                 [](const CharMapping& m, char16_t v) { return m.from < v; });
        if (it == end || it->from != ch)
            return {};
        ch = it->to;
    }
    return Find(kGeneral97Runs, kGeneral97RunsSize, ch);
}

} // namespace store::jet::sortorder
