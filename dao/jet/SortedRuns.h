#pragma once
// Records of a 32-bit key and a few bytes each, handed back in the order of
// their keys, those with equal keys in the order they came, however many
// there are, in bounded memory: an external sort.
//
// Records gather in memory up to a limit; each time it is reached they are
// sorted and written out as one run to a temporary file. At the end the
// runs are merged through a small buffer each; with more runs than there
// are buffers, only as many neighbouring runs as bring the rest down to one
// last merge are merged first, those least in bytes (neighbours, so that
// equal keys keep their order).
// The last run stays in memory and joins the final merge. A sort that never
// outgrows its memory makes no file at all.
//
// A failure of the temporary file throws TemporaryFileFailure (from Add,
// Finish or Next); the sort is then of no further use.
#include "Bytes.h"
#include "MappedAllocator.h"
#include "TemporaryFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace store::jet {

// Bytes that a resize leaves as they are, for buffers filled right after:
// zeroing them first would cost as much again.
template <class T> struct UninitializedAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = UninitializedAllocator<U>; };
    UninitializedAllocator() = default;
    template <class U> UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A> void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using ByteBuffer = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

// Sorts `values` by their upper 32 bits, those equal in them in the order
// of their lower 32 bits; `scratch` is a buffer of the same size to reuse.
// Values whose lower bits count up as they came are thus sorted stably.
// (For std::vector<std::uint64_t> and MappedVector<std::uint64_t>.)
template <class Values> void SortByUpperHalf(Values& values, Values& scratch);

struct SortLimits {
    // What the records held in memory may take: their bytes, 6 more each,
    // and 16 each for sorting them.
    std::size_t memoryBytes = 4u << 20;
    // Runs merged at once (at least 2), each through a buffer of
    // `readBytes` (grown for a record longer than that).
    std::size_t ways = 64;
    std::size_t readBytes = 64u << 10;
};

class SortedRuns {
public:
    explicit SortedRuns(const SortLimits& limits);
    ~SortedRuns();

    // A record of `key` and the bytes `head` then `body` (at most 65535 in
    // all).
    void Add(std::uint32_t key, const std::uint8_t* head, std::size_t headSize,
             const std::uint8_t* body = nullptr, std::size_t bodySize = 0);
    // How many records will come in all, as far as is known: one run near
    // the end is then cut short so that the last one, which stays in
    // memory, is about full. (A wrong count costs only bytes through the
    // file.)
    void Expect(std::uint64_t records);
    // After the last Add, before the first Next.
    void Finish();
    // The next record; its bytes stay valid until the next call. False
    // after the last.
    bool Next(std::uint32_t& key, Bytes& record);

    // Runs written to the file so far, merged ones included.
    std::size_t RunsWritten() const { return m_runsWritten; }
    // And their bytes.
    std::uint64_t BytesWritten() const { return m_file ? m_file->size() : 0; }

private:
    struct Run {
        std::uint64_t begin, end; // in the file
    };
    class Source;
    class Merge;

    // Whether the held records go out now as a short run.
    bool CutShort() const;
    void SortHeld();
    void WriteHeld();
    // Merges the runs [from, to) of m_runs into one new run.
    Run MergeRuns(std::size_t from, std::size_t to);
    void Write(Run& run, ByteBuffer& out, bool flush);
    TemporaryFile& File();

    SortLimits m_limits;
    // The records in memory as they are written to the file (a four-byte
    // key, a two-byte length, the bytes), and for each one its
    // key << 32 | where it lies in m_held.
    ByteBuffer m_held;
    std::vector<std::uint64_t> m_keys, m_sorting;
    ByteBuffer m_out; // a run being written
    std::unique_ptr<TemporaryFile> m_file;
    std::vector<Run> m_runs;
    std::size_t m_runsWritten = 0;
    std::uint64_t m_expected = 0, m_added = 0, m_bytesAdded = 0;
    bool m_cut = false; // a run was cut short
    std::unique_ptr<Merge> m_merge;
};

} // namespace store::jet
