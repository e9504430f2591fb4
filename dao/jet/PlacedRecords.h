#pragma once
// Records numbered 0 .. count - 1, each added once in any order, handed
// back in the order of their numbers, in bounded memory.
//
// The numbers being known and dense, no comparison sort is needed: each
// record goes at once to the bucket of its range of numbers, a buffer of
// its own written to a temporary file whenever it fills; at the end the
// buckets are read back one at a time, each whole into memory, and their
// records handed on by number. Each record is thus copied in once, written
// once and read once, with no merge.
//
// How many buckets there are comes from the bytes the caller expects. A
// bucket that comes out larger than the memory allowed (the guess was too
// low) is read back and spread over buckets of narrower ranges at the end
// of the adding, before any record is handed on: slower, in the same
// memory. Writing thus ends with Finish; Next only reads.
//
// A failure of the temporary file throws TemporaryFileFailure (from Add,
// Finish or Next), and so does a file that gives back what was not
// written; the records are then of no further use.
#include "Bytes.h"
#include "SortedRuns.h" // SortLimits, ByteBuffer
#include "TemporaryFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace store::jet {

class PlacedRecords {
public:
    // `limits`: a bucket read back holds at most `memoryBytes` (its bytes,
    // 6 more a record and 4 a number); at most `ways` buckets, each filled
    // through a buffer of `readBytes`. `expectedBytes`: about what the
    // records' own bytes come to.
    PlacedRecords(std::uint32_t count, std::uint64_t expectedBytes, const SortLimits& limits);
    ~PlacedRecords();

    // The record numbered `place`: the bytes `head` then `body` (at most
    // 65535 in all).
    void Add(std::uint32_t place, const std::uint8_t* head, std::size_t headSize,
             const std::uint8_t* body = nullptr, std::size_t bodySize = 0);
    // After the last Add, before the first Next.
    void Finish();
    // The next record; its bytes stay valid until the next call. False
    // after the last.
    bool Next(std::uint32_t& place, Bytes& record);

    // Buckets read back, after Finish (for tests).
    std::size_t Buckets() const { return m_ready.size(); }
    // Buckets too large for memory, spread over narrower ones (for tests).
    std::size_t BucketsSplit() const { return m_bucketsSplit; }

private:
    struct Piece {
        std::uint64_t at;
        std::size_t size;
    };
    struct Bucket {
        std::uint32_t from = 0, end = 0; // its places
        ByteBuffer buffer;               // what is not in the file yet
        std::vector<Piece> pieces;
        std::uint64_t bytes = 0; // in all, records' headers included
    };

    // The buckets over the places [from, end), `expectedBytes` spread
    // over them.
    std::vector<Bucket> Spread(std::uint32_t from, std::uint32_t end, std::uint64_t expectedBytes,
                               std::size_t least) const;
    void Put(std::vector<Bucket>& buckets, std::uint32_t place, const std::uint8_t* head,
             std::size_t headSize, const std::uint8_t* body, std::size_t bodySize);
    // A bucket's buffer into m_out, and m_out into the file.
    void Flush(Bucket& bucket);
    void WriteOut();
    bool Fits(const Bucket& bucket) const;
    // Appends `bucket` to m_ready, or the narrower buckets it is spread
    // over while it does not fit.
    void Settle(Bucket bucket);
    // Each of `buckets`, their buffers written out first.
    void SettleAll(std::vector<Bucket>& buckets);
    // Reads the next bucket back; false after the last.
    bool Load();
    // The records of `bytes` (of a bucket read back), checked to be of the
    // places [from, end); `each` takes a place and where its record lies.
    template <class Each>
    static void Parse(const std::uint8_t* bytes, std::size_t size, std::uint32_t from, std::uint32_t end,
                      Each&& each);
    TemporaryFile& File();

    SortLimits m_limits;
    std::uint32_t m_count;
    std::vector<Bucket> m_buckets; // being filled
    std::vector<Bucket> m_ready;   // each fits in memory, in place order
    ByteBuffer m_out;              // pieces on their way to the file
    std::unique_ptr<TemporaryFile> m_file;
    std::size_t m_bucketsSplit = 0;

    // The bucket read back: its places [m_from, m_end), where each record
    // lies in m_held, the next one due.
    std::size_t m_loaded = 0;
    std::uint32_t m_from = 0, m_end = 0, m_next = 0;
    ByteBuffer m_held;
    std::vector<std::uint32_t> m_offsets;
};

} // namespace store::jet
