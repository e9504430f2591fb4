#include "PlacedRecords.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace store::jet {

namespace {
constexpr std::size_t kHeader = 6;   // a record in a bucket: its place, its length, its bytes
constexpr std::size_t kPerPlace = 4; // where a record lies, in a bucket read back
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::size_t kAhead = 16;                        // records prefetched ahead
constexpr std::size_t kWriteBytes = std::size_t{1} << 20; // written by one call
} // namespace

PlacedRecords::PlacedRecords(std::uint32_t count, std::uint64_t expectedBytes, const SortLimits& limits)
    : m_limits(limits), m_count(count) {
    m_limits.ways = std::max<std::size_t>(m_limits.ways, 2);
    m_limits.readBytes = std::max(m_limits.readBytes, kHeader);
    m_limits.memoryBytes = std::max(m_limits.memoryBytes, kHeader + kPerPlace);
    m_buckets = Spread(0, count, expectedBytes, 1);
}

PlacedRecords::~PlacedRecords() = default;

TemporaryFile& PlacedRecords::File() {
    if (!m_file)
        m_file = std::make_unique<TemporaryFile>();
    return *m_file;
}

std::vector<PlacedRecords::Bucket> PlacedRecords::Spread(std::uint32_t from, std::uint32_t end,
                                                         std::uint64_t expectedBytes,
                                                         std::size_t least) const {
    // Buckets filled to three quarters of what memory holds, at the guess:
    // a guess somewhat low still leaves each to be read back whole.
    const std::uint64_t places = end - from;
    const std::uint64_t total = expectedBytes + (kHeader + kPerPlace) * places;
    const std::uint64_t room = std::max<std::uint64_t>(m_limits.memoryBytes / 4 * 3, 1);
    const std::uint64_t wanted = std::clamp<std::uint64_t>((total + room - 1) / room, least, m_limits.ways);
    const std::uint64_t span = std::max<std::uint64_t>((places + wanted - 1) / wanted, 1);
    std::vector<Bucket> buckets;
    for (std::uint64_t at = from; at < end; at += span) {
        Bucket b;
        b.from = static_cast<std::uint32_t>(at);
        b.end = static_cast<std::uint32_t>(std::min<std::uint64_t>(at + span, end));
        buckets.push_back(std::move(b));
    }
    return buckets;
}

void PlacedRecords::Add(std::uint32_t place, const std::uint8_t* head, std::size_t headSize,
                        const std::uint8_t* body, std::size_t bodySize) {
    if (headSize + bodySize > 0xFFFF)
        throw std::length_error("a placed record longer than 65535 bytes");
    if (place >= m_count)
        throw std::out_of_range("a placed record's number past the count");
    Put(m_buckets, place, head, headSize, body, bodySize);
}

void PlacedRecords::Put(std::vector<Bucket>& buckets, std::uint32_t place, const std::uint8_t* head,
                        std::size_t headSize, const std::uint8_t* body, std::size_t bodySize) {
    // All buckets but the last span as many places.
    const std::uint32_t span = buckets.front().end - buckets.front().from;
    Bucket& bucket = buckets[(place - buckets.front().from) / span];
    const std::size_t size = headSize + bodySize;
    if (!bucket.buffer.empty() && bucket.buffer.size() + kHeader + size > m_limits.readBytes)
        Flush(bucket);
    // Room for a whole buffer at once: grown step by step it would hold the
    // old copy and the new together.
    if (bucket.buffer.capacity() < m_limits.readBytes)
        bucket.buffer.reserve(m_limits.readBytes);
    AppendRecord(bucket.buffer, place, head, headSize, body, bodySize);
    bucket.bytes += kHeader + size;
}

void PlacedRecords::Flush(Bucket& bucket) {
    if (bucket.buffer.empty())
        return;
    // Gathered into large writes: a file system takes many small pieces
    // far more slowly than a few large ones.
    if (m_out.size() + bucket.buffer.size() > kWriteBytes)
        WriteOut();
    if (m_out.capacity() < kWriteBytes)
        m_out.reserve(kWriteBytes);
    bucket.pieces.push_back({File().size() + m_out.size(), bucket.buffer.size()});
    const std::size_t end = m_out.size();
    m_out.resize(end + bucket.buffer.size());
    std::memcpy(m_out.data() + end, bucket.buffer.data(), bucket.buffer.size());
    bucket.buffer.clear();
}

void PlacedRecords::WriteOut() {
    if (!m_out.empty())
        File().Append(m_out.data(), m_out.size());
    m_out.clear();
}

bool PlacedRecords::Fits(const Bucket& bucket) const {
    // A bucket of one place is read back whole whatever its size: no
    // narrower one could hold its record.
    return bucket.end - bucket.from <= 1 ||
           bucket.bytes + kPerPlace * (bucket.end - bucket.from) <= m_limits.memoryBytes;
}

void PlacedRecords::Finish() {
    std::vector<Bucket> buckets = std::move(m_buckets);
    m_buckets = {};
    SettleAll(buckets);
    m_out = {};
}

void PlacedRecords::SettleAll(std::vector<Bucket>& buckets) {
    // The buffers' memory goes before any bucket is read back or spread.
    for (Bucket& bucket : buckets) {
        Flush(bucket);
        bucket.buffer = {};
    }
    WriteOut();
    for (Bucket& bucket : buckets)
        Settle(std::move(bucket));
}

void PlacedRecords::Settle(Bucket bucket) {
    if (Fits(bucket)) {
        m_ready.push_back(std::move(bucket));
        return;
    }
    // Spread over as many narrower buckets as its bytes need, at least two.
    ++m_bucketsSplit;
    std::vector<Bucket> narrower = Spread(bucket.from, bucket.end, bucket.bytes, 2);
    ByteBuffer piece;
    for (const Piece& p : bucket.pieces) {
        piece.resize(p.size);
        File().Read(p.at, piece.data(), p.size);
        Parse(piece.data(), piece.size(), bucket.from, bucket.end, [&](std::uint32_t place, std::size_t pos) {
            const std::uint8_t* at = piece.data() + pos;
            Put(narrower, place, at + kHeader, static_cast<std::size_t>(at[4] | at[5] << 8), nullptr, 0);
        });
    }
    SettleAll(narrower);
}

template <class Each>
void PlacedRecords::Parse(const std::uint8_t* bytes, std::size_t size, std::uint32_t from, std::uint32_t end,
                          Each&& each) {
    std::size_t pos = 0;
    while (pos < size) {
        if (size - pos < kHeader)
            throw TemporaryFileFailure("a temporary file's bucket is cut short");
        const std::uint32_t place = Get32(bytes + pos);
        const std::size_t length = static_cast<std::size_t>(bytes[pos + 4] | bytes[pos + 5] << 8);
        if (size - pos - kHeader < length)
            throw TemporaryFileFailure("a temporary file's bucket is cut short");
        if (place < from || place >= end)
            throw TemporaryFileFailure("a temporary file gives back what was not written");
        each(place, pos);
        pos += kHeader + length;
    }
}

bool PlacedRecords::Load() {
    // The memory of one bucket stays for the next: memory handed back and
    // asked for again comes fresh from the system, zeroed page by page.
    m_held.clear();
    m_offsets.clear();
    m_from = m_end = m_next = 0;
    if (m_loaded >= m_ready.size())
        return false;
    Bucket bucket = std::move(m_ready[m_loaded]);
    m_ready[m_loaded++] = Bucket{};
    m_from = m_next = bucket.from;
    m_end = bucket.end;
    if (m_held.capacity() < m_limits.memoryBytes)
        m_held.reserve(m_limits.memoryBytes);
    m_held.resize(static_cast<std::size_t>(bucket.bytes));
    std::size_t filled = 0;
    for (const Piece& piece : bucket.pieces) {
        if (piece.size > m_held.size() - filled)
            throw TemporaryFileFailure("a temporary file's bucket is longer than was written");
        File().Read(piece.at, m_held.data() + filled, piece.size);
        filled += piece.size;
    }
    if (filled != m_held.size())
        throw TemporaryFileFailure("a temporary file's bucket is cut short");
    m_offsets.assign(m_end - m_from, kNone);
    Parse(m_held.data(), m_held.size(), m_from, m_end, [&](std::uint32_t place, std::size_t pos) {
        if (m_offsets[place - m_from] != kNone)
            throw TemporaryFileFailure("a temporary file gives back what was not written");
        m_offsets[place - m_from] = static_cast<std::uint32_t>(pos);
    });
    return true;
}

bool PlacedRecords::Next(std::uint32_t& place, Bytes& record) {
    for (;;) {
        if (m_next < m_end) {
            if (m_next + kAhead < m_end) {
                if (const std::uint32_t ahead = m_offsets[m_next + kAhead - m_from]; ahead != kNone)
                    __builtin_prefetch(m_held.data() + ahead);
            }
            const std::uint32_t offset = m_offsets[m_next - m_from];
            if (offset == kNone)
                throw TemporaryFileFailure("records missing from a temporary file");
            const std::uint8_t* at = m_held.data() + offset;
            place = m_next++;
            record = Bytes(at + kHeader, static_cast<std::size_t>(at[4] | at[5] << 8));
            return true;
        }
        if (!Load())
            return false;
    }
}

} // namespace store::jet
