/*
 * Reads or writes a CFile through one buffer, in the direction fixed at construction, and carries
 * strings and variants in a binary layout of prefixes and type tags. m_pos is the next byte of the
 * buffer in both directions; when loading, m_fill ends the valid bytes and m_filePos is the file
 * offset just past them, which lets a length prefix be checked against what is left before memory
 * is set aside for it. Writers and readers must agree byte for byte. Failed reads and writes of
 * the file come out as archive exceptions carrying the file's error text.
 */
#include "Archive.h"

#include "Cp1251.h"

#include <iterator>

// Loading starts at the file's current position, not at its beginning, and takes the length once,
// here.
CArchive::CArchive(CFile* file, Mode mode, size_t bufferSize)
    : m_file(file), m_mode(mode), m_buffer(bufferSize < 16 ? 16 : bufferSize) {
    if (m_mode == load) {
        m_length = m_file->GetLength();
        m_filePos = m_file->GetPosition();
    }
}

// A destructor must not throw, so a failed last write goes unheard here; a caller that has to know
// calls Close first. The file itself is left open.
CArchive::~CArchive() {
    if (!m_closed && m_mode == store) {
        try {
            Flush();
        } catch (const CException&) {
        }
    }
}

void CArchive::Close() {
    if (m_closed)
        return;
    // Set before the flush, so that after a failed one neither a second Close nor the destructor
    // tries again.
    m_closed = true;
    if (m_mode == store) {
        Flush();
    }
}

void CArchive::Throw(CArchiveException::Cause cause, const CString& detail) const {
    throw CArchiveException(cause, m_file ? m_file->GetFilePath() : CString(), detail);
}

void CArchive::Flush() {
    if (m_mode != store || m_pos == 0)
        return;
    size_t count = m_pos;
    // Emptied before the write: if it throws, the same bytes are not sent a second time by a later
    // flush.
    m_pos = 0;
    try {
        m_file->Write(m_buffer.data(), count);
        m_file->Flush();
    } catch (const CFileException& e) {
        Throw(CArchiveException::genericException, e.GetErrorMessage());
    }
}

void CArchive::Write(const void* data, size_t count) {
    if (m_mode != store)
        Throw(CArchiveException::readOnly);
    // Most writes are a value of a few bytes that fits the buffer.
    if (count <= m_buffer.size() - m_pos) {
        // An empty value may come with a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (count)
            std::memcpy(m_buffer.data() + m_pos, data, count);
        m_pos += count;
        return;
    }
    const char* p = static_cast<const char*>(data);
    while (count) {
        // A full buffer is written only when more bytes are waiting. With 16 bytes of buffer, 10
        // of them used, a write of 20 copies 6, writes out 16, then keeps 14.
        if (m_pos == m_buffer.size()) {
            size_t full = m_pos;
            m_pos = 0;
            try {
                m_file->Write(m_buffer.data(), full);
            } catch (const CFileException& e) {
                Throw(CArchiveException::genericException, e.GetErrorMessage());
            }
        }
        size_t n = std::min(count, m_buffer.size() - m_pos);
        std::memcpy(m_buffer.data() + m_pos, p, n);
        m_pos += n;
        p += n;
        count -= n;
    }
}

// Overwrites the buffer, so it is called only once m_pos has reached m_fill. Both are zeroed
// first, so a failed read leaves an empty buffer rather than old bytes; m_fill still 0 afterwards
// means the end of the file.
void CArchive::FillBuffer() {
    m_pos = 0;
    m_fill = 0;
    try {
        m_fill = m_file->Read(m_buffer.data(), m_buffer.size());
        m_filePos += m_fill;
    } catch (const CFileException& e) {
        Throw(CArchiveException::genericException, e.GetErrorMessage());
    }
}

// Gives exactly `count` bytes or throws; when the file ends early, `data` already holds the part
// that was there.
void CArchive::Read(void* data, size_t count) {
    if (m_mode != load)
        Throw(CArchiveException::writeOnly);
    char* p = static_cast<char*>(data);
    while (count) {
        if (m_pos == m_fill) {
            FillBuffer();
            if (m_fill == 0)
                Throw(CArchiveException::endOfFile);
        }
        size_t n = std::min(count, m_fill - m_pos);
        std::memcpy(p, m_buffer.data() + m_pos, n);
        m_pos += n;
        p += n;
        count -= n;
    }
}

// FALSE means that not one byte was left. A blank line gives TRUE with empty text, and a last line
// without '\n' is still returned. One '\r' before the end is dropped.
BOOL CArchive::ReadString(CString& line) {
    if (m_mode != load)
        Throw(CArchiveException::writeOnly);
    line.clear();
    bool any = false;
    for (;;) {
        if (m_pos == m_fill) {
            FillBuffer();
            if (m_fill == 0)
                break;
        }
        any = true;
        char c = m_buffer[m_pos++];
        if (c == '\n')
            break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any ? TRUE : FALSE;
}

std::uint64_t CArchive::BytesLeft() const {
    // The comparison keeps the unsigned subtraction from wrapping when more has been read than the
    // length taken at the start.
    return (m_fill - m_pos) + (m_length > m_filePos ? m_length - m_filePos : 0);
}

// Called before a string is sized, so that a damaged prefix ends in an exception instead of a huge
// allocation. The first test settles the usual case from the buffer alone.
void CArchive::CheckLength(std::uint64_t bytes) const {
    if (bytes > m_fill - m_pos && bytes > BytesLeft())
        Throw(CArchiveException::endOfFile,
              cp1251::Rus("длина ") + std::to_string(bytes) + cp1251::Rus(" больше остатка файла"));
}

// A length of 254 takes one byte; 255 takes 0xFF and a word. From 65534 (0xFFFE) on the dword form
// is needed, because that word is the reader's mark for UTF-16 text.
CArchive& CArchive::operator<<(const CString& s) {
    const size_t n = s.size();
    if (n < 0xFF) {
        *this << static_cast<std::uint8_t>(n);
    } else if (n < 0xFFFE) {
        *this << static_cast<std::uint8_t>(0xFF) << static_cast<std::uint16_t>(n);
    } else {
        *this << static_cast<std::uint8_t>(0xFF) << static_cast<std::uint16_t>(0xFFFF)
              << static_cast<std::uint32_t>(n);
    }
    Write(s.data(), n);
    return *this;
}

CArchive& CArchive::operator>>(CString& s) {
    // The prefix grows in steps: byte, then word, then dword. A word of
    // 0xFFFE marks UTF-16 text, after which the length starts over.
    bool wide = false;
    std::uint64_t length = 0;
    std::uint8_t b;
    *this >> b;
    if (b < 0xFF) {
        length = b;
    } else {
        std::uint16_t w;
        *this >> w;
        if (w == 0xFFFE) {
            wide = true;
            *this >> b;
            if (b < 0xFF) {
                length = b;
                // w still holds the 0xFFFE mark here; falling through would take it as the length.
                goto have_length;
            }
            *this >> w;
        }
        if (w < 0xFFFF) {
            length = w;
        } else {
            std::uint32_t d;
            *this >> d;
            if (d == 0xFFFFFFFF)
                Throw(CArchiveException::badSchema, cp1251::Rus("длина строки больше 4 ГБ"));
            length = d;
        }
    }
have_length:
    if (!wide) {
        CheckLength(length);
        s.resize(length);
        Read(s.data(), length);
    } else {
        // The prefix of wide text counts 16-bit units, hence two bytes each; the 64-bit length
        // cannot overflow when doubled.
        CheckLength(length * 2);
        std::u16string text(length, u'\0');
        for (auto& ch : text) {
            std::uint16_t unit;
            *this >> unit;
            ch = unit;
        }
        s = cp1251::FromUtf16(text);
    }
    return *this;
}

CArchive& CArchive::operator<<(const COleVariant& v) {
    // A decimal has no payload in this layout; it travels as its exact text
    // so that the value survives and older readers still parse the file.
    if (v.vt == VT_DECIMAL)
        return *this << COleVariant::Text(FormatDecimal(v.decVal));
    *this << static_cast<std::uint16_t>(v.vt);
    // The tag already written tells the reader how many bytes follow, so each case must match its
    // counterpart in ReadVariantOf.
    switch (v.vt) {
    case VT_BOOL:
        *this << static_cast<std::int16_t>(v.boolVal);
        break;
    case VT_UI1:
        *this << v.bVal;
        break;
    case VT_I2:
        *this << v.iVal;
        break;
    case VT_I4:
        *this << v.lVal;
        break;
    // Low half first, then the signed high half: 4294967301 goes out as 5 and 1.
    case VT_CY:
        *this << static_cast<std::uint32_t>(static_cast<std::uint64_t>(v.cyVal))
              << static_cast<std::int32_t>(static_cast<std::uint64_t>(v.cyVal) >> 32);
        break;
    case VT_R4:
        *this << v.fltVal;
        break;
    case VT_R8:
        *this << v.dblVal;
        break;
    case VT_DATE:
        *this << v.date;
        break;
    // The length is a plain dword here, not the growing prefix of the CString operator, so neither
    // reader can take the other's text.
    case VT_BSTR:
        *this << static_cast<std::uint32_t>(v.bstrVal.size());
        Write(v.bstrVal.data(), v.bstrVal.size());
        break;
    case VT_ERROR:
        *this << v.scode;
        break;
    default:
        break; // empty, Null, and byte arrays, whose bytes the layout cannot carry
    }
    return *this;
}

CArchive& CArchive::ReadVariant(COleVariant& v) {
    std::uint16_t type;
    *this >> type;
    return ReadVariantOf(v, type);
}

CArchive& CArchive::ReadVariantOf(COleVariant& v, std::uint16_t type) {
    // The values of fixed size never come here from the buffer's middle
    // (the inline operator takes them); every text of every record an
    // import reads does. One whose length and bytes the buffer holds is
    // copied straight from there, into the room the value's text had.
    if (type == VT_BSTR && m_pos + sizeof(std::uint32_t) <= m_fill) {
        std::uint32_t n;
        // Only peeks: m_pos stays put until the whole text is known to be in the buffer, since
        // otherwise the general path below reads the length again from the same place.
        std::memcpy(&n, m_buffer.data() + m_pos, sizeof n);
        // Cannot wrap, as the outer test found room for the length. With 100 bytes left, texts of
        // up to 96 are taken here.
        if (n <= m_fill - m_pos - sizeof n) {
            m_pos += sizeof n;
            // Cleared, then appended to: the copy into room the text has
            // needs no check for overlap, which an assignment makes.
            v.ResetAs(VT_BSTR);
            v.bstrVal.append(m_buffer.data() + m_pos, n);
            m_pos += n;
            return *this;
        }
    }
    v.Clear();
    switch (type) {
    case VT_EMPTY:
    case VT_NULL:
        break;
    case VT_BOOL:
        *this >> v.boolVal;
        break;
    case VT_UI1:
        *this >> v.bVal;
        break;
    case VT_I2:
        *this >> v.iVal;
        break;
    case VT_I4:
        *this >> v.lVal;
        break;
    case VT_CY: {
        std::uint32_t lo;
        std::int32_t hi;
        *this >> lo >> hi;
        // Joined as unsigned, so that a negative high half is not shifted as a signed number:
        // halves of 0xFFFFFFFF and -1 give -1 again.
        v.cyVal = static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(hi)) << 32) | lo);
        break;
    }
    case VT_R4:
        *this >> v.fltVal;
        break;
    case VT_R8:
        *this >> v.dblVal;
        break;
    case VT_DATE:
        *this >> v.date;
        break;
    case VT_BSTR: {
        std::uint32_t n;
        *this >> n;
        CheckLength(n);
        v.bstrVal.resize(n);
        Read(v.bstrVal.data(), n);
        break;
    }
    case VT_ERROR:
        *this >> v.scode;
        break;
    // Nothing follows the tag, so only the type comes back; reading on for a payload would eat
    // into the next value.
    case VT_BYTEARRAY: // written without its bytes
    case VT_DECIMAL:   // the Windows program wrote decimals so too
        break;
    default:
        Throw(CArchiveException::badSchema, cp1251::Rus("неизвестный тип значения ") + std::to_string(type));
    }
    // Set last, so that on this path a payload cut short or an unknown type throws before the
    // value takes the new type.
    v.vt = type;
    return *this;
}
