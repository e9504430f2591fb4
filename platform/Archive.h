#pragma once
// Buffered serialisation over a CFile in the byte layout of MFC's CArchive
// (8-bit build), so exchange files move between this program and the
// Windows one unchanged. Every failure is a CArchiveException.
#include "File.h"
#include "OleVariant.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

class CArchive {
public:
    enum Mode { store = 0, load = 1 };

    CArchive(CFile* file, Mode mode, size_t bufferSize = 4096);
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;
    // A storing archive that was not closed writes out what it holds; an
    // error at that point can no longer be reported and is dropped.
    ~CArchive();

    void Close();
    void Flush();
    bool IsLoading() const { return m_mode == load; }
    bool IsStoring() const { return m_mode == store; }
    CFile* GetFile() const { return m_file; }

    void Write(const void* data, size_t count);
    // Reads exactly count bytes or throws endOfFile.
    void Read(void* data, size_t count);
    // Text without a length prefix, as reports write their lines.
    void WriteString(const CString& text) { Write(text.data(), text.size()); }
    // One line without its CR LF or LF; FALSE at the end of the file when no
    // character was left. A last line without a line end is still a line.
    BOOL ReadString(CString& line);

    CArchive& operator<<(std::uint8_t v) { return WriteRaw(v); }
    CArchive& operator<<(std::int16_t v) { return WriteRaw(v); }
    CArchive& operator<<(std::uint16_t v) { return WriteRaw(v); }
    CArchive& operator<<(std::int32_t v) { return WriteRaw(v); }
    CArchive& operator<<(std::uint32_t v) { return WriteRaw(v); }
    CArchive& operator<<(float v) { return WriteRaw(v); }
    CArchive& operator<<(double v) { return WriteRaw(v); }
    CArchive& operator<<(const CString& s);
    CArchive& operator<<(const COleVariant& v);

    CArchive& operator>>(std::uint8_t& v) { return ReadRaw(v); }
    CArchive& operator>>(std::int16_t& v) { return ReadRaw(v); }
    CArchive& operator>>(std::uint16_t& v) { return ReadRaw(v); }
    CArchive& operator>>(std::int32_t& v) { return ReadRaw(v); }
    CArchive& operator>>(std::uint32_t& v) { return ReadRaw(v); }
    CArchive& operator>>(float& v) { return ReadRaw(v); }
    CArchive& operator>>(double& v) { return ReadRaw(v); }
    CArchive& operator>>(CString& s);
    // Inline for the kinds of value most of a record is made of: an import
    // reads every value of every record through here.
    CArchive& operator>>(COleVariant& v) {
        // Not as a difference: a storing archive has m_fill 0, and must
        // reach Read, which refuses it.
        if (m_pos + kFixedReadAhead <= m_fill) {
            std::uint16_t type;
            std::memcpy(&type, m_buffer.data() + m_pos, sizeof type);
            if (type < std::size(kFixedData) && kFixedData[type] >= 0) {
                ReadFixedAt(v, type);
                return *this;
            }
            // Its type word is read: the rest goes on from there.
            m_pos += sizeof type;
            return ReadVariantOf(v, type);
        }
        return ReadVariant(v);
    }

    // Bytes a loading archive can still deliver: its buffer and the rest of
    // the file. Lengths read from the file are checked against it.
    std::uint64_t BytesLeft() const;

private:
    // Bytes after the type word of the kinds of value whose data has a
    // fixed size (empty and Null: none); -1 for the others. By type word.
    static constexpr std::int8_t kFixedData[] = {
        0,  // VT_EMPTY
        0,  // VT_NULL
        2,  // VT_I2
        4,  // VT_I4
        4,  // VT_R4
        8,  // VT_R8
        8,  // VT_CY: low dword, then high
        8,  // VT_DATE
        -1, // VT_BSTR
        -1, //
        4,  // VT_ERROR
        2,  // VT_BOOL
        -1, -1,
        -1, // VT_DECIMAL: the Windows program wrote it without its data
        -1, -1,
        1, // VT_UI1
    };
    static constexpr std::uint64_t kLowBytes[] = {0, 0xFF, 0xFFFF, 0, 0xFFFFFFFF, 0, 0, 0, ~std::uint64_t{0}};
    // The type word and eight bytes after it: a value of fixed size is then
    // taken from the buffer in one move, whatever its size.
    static constexpr size_t kFixedReadAhead = sizeof(std::uint16_t) + sizeof(std::uint64_t);
    // The value of fixed-size kind `type` whose type word is at the
    // buffer's position, kFixedReadAhead bytes being there: the data,
    // little-endian like every member of the value, lands at the start of
    // the value's union, and what lies past it is masked off. One branch
    // instead of a jump by type, which the values of a record take in turn.
    // A value that has the kind already (the same field of the record
    // before) keeps it; only text or bytes left from another kind are
    // cleared.
    void ReadFixedAt(COleVariant& v, std::uint16_t type) {
        static_assert(std::endian::native == std::endian::little);
        const auto size = static_cast<size_t>(kFixedData[type]);
        std::uint64_t data;
        std::memcpy(&data, m_buffer.data() + m_pos + sizeof type, sizeof data);
        data &= kLowBytes[size];
        m_pos += sizeof type + size;
        if (v.vt != type) {
            v.ResetAs(type);
        } else {
            if (!v.bstrVal.empty())
                v.bstrVal.clear();
            if (!v.parray.empty())
                v.parray.clear();
        }
        std::memcpy(&v.cyVal, &data, sizeof data);
    }
    // A value near the end of the buffer, its type word too.
    CArchive& ReadVariant(COleVariant& v);
    // The rest of a value of the other kinds (text, bytes...), or of any
    // kind near the end of the buffer, after its type word.
    CArchive& ReadVariantOf(COleVariant& v, std::uint16_t type);
    template <typename T> CArchive& WriteRaw(T v) {
        static_assert(std::endian::native == std::endian::little);
        if (m_pos + sizeof(T) <= m_buffer.size()) {
            std::memcpy(m_buffer.data() + m_pos, &v, sizeof(T));
            m_pos += sizeof(T);
        } else {
            Write(&v, sizeof(T));
        }
        return *this;
    }
    template <typename T> CArchive& ReadRaw(T& v) {
        if (m_pos + sizeof(T) <= m_fill) {
            std::memcpy(&v, m_buffer.data() + m_pos, sizeof(T));
            m_pos += sizeof(T);
        } else {
            Read(&v, sizeof(T));
        }
        return *this;
    }
    void FillBuffer();
    void CheckLength(std::uint64_t bytes) const;
    [[noreturn]] void Throw(CArchiveException::Cause cause, const CString& detail = {}) const;

    CFile* m_file;
    Mode m_mode;
    std::vector<char> m_buffer;
    size_t m_pos = 0;  // next byte in the buffer
    size_t m_fill = 0; // loading: bytes in the buffer
    // Loading: the file's length and the position after the buffer, known
    // once so that checking a length costs no system call.
    std::uint64_t m_length = 0;
    std::uint64_t m_filePos = 0;
    bool m_closed = false;
};
