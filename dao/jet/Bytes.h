#pragma once
// Checked little-endian access to page bytes. Every read of a file-given
// offset goes through here, so a damaged or hostile file turns into a
// kDamaged CDaoException instead of a read past a buffer.
#include "dao/DaoTypes.h"
#include "platform/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace store::jet {

// Throws kDamaged naming the problem; `what` is Windows-1251.
[[noreturn]] void ThrowDamaged(const CString& what);
// The same with a UTF-8 text written in the sources.
[[noreturn]] void ThrowDamagedRus(std::string_view utf8What);

// Little-endian stores into page bytes the writer has already sized.
inline void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t Get32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (static_cast<std::uint32_t>(p[2]) << 16) |
           (static_cast<std::uint32_t>(p[3]) << 24);
}

class Bytes {
public:
    Bytes() = default;
    Bytes(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    std::uint8_t U8(std::size_t at) const {
        Need(at, 1);
        return m_data[at];
    }
    std::uint16_t U16(std::size_t at) const {
        Need(at, 2);
        return static_cast<std::uint16_t>(m_data[at] | (m_data[at + 1] << 8));
    }
    std::uint32_t U24(std::size_t at) const {
        Need(at, 3);
        return m_data[at] | (m_data[at + 1] << 8) | (static_cast<std::uint32_t>(m_data[at + 2]) << 16);
    }
    std::uint32_t U32(std::size_t at) const {
        Need(at, 4);
        return m_data[at] | (m_data[at + 1] << 8) | (static_cast<std::uint32_t>(m_data[at + 2]) << 16) |
               (static_cast<std::uint32_t>(m_data[at + 3]) << 24);
    }
    std::uint64_t U64(std::size_t at) const {
        return U32(at) | (static_cast<std::uint64_t>(U32(at + 4)) << 32);
    }
    // Index entries keep their page numbers big-endian.
    std::uint32_t BE24(std::size_t at) const {
        Need(at, 3);
        return (static_cast<std::uint32_t>(m_data[at]) << 16) | (m_data[at + 1] << 8) | m_data[at + 2];
    }
    std::uint32_t BE32(std::size_t at) const {
        Need(at, 4);
        return (static_cast<std::uint32_t>(m_data[at]) << 24) |
               (static_cast<std::uint32_t>(m_data[at + 1]) << 16) | (m_data[at + 2] << 8) | m_data[at + 3];
    }
    Bytes Sub(std::size_t at, std::size_t length) const {
        Need(at, length);
        return Bytes(m_data + at, length);
    }
    std::string Str() const { return std::string(reinterpret_cast<const char*>(m_data), m_size); }

    void Need(std::size_t at, std::size_t length) const {
        if (at > m_size || length > m_size - at)
            ThrowDamagedRus("данные выходят за границу страницы");
    }

private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace store::jet
