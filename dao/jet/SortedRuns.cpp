#include "SortedRuns.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace store::jet {

namespace {
constexpr std::size_t kHeader = 6;        // a record in the file: its key, its length, its bytes
constexpr std::size_t kPerRecord = 16;    // beside its bytes: its key, and the key's copy while sorting
constexpr double kRestMargin = 1.0 / 32;  // of a run, for a guess of the records to come a little short
constexpr std::size_t kAhead = 16;        // records prefetched ahead in memory
constexpr std::size_t kPrefetchLines = 3; // of each, from its header on
constexpr std::size_t kWriteBytes = std::size_t{1} << 20;   // written by one call
constexpr std::size_t kDiscardBytes = std::size_t{1} << 20; // dropped from the file at once

// The records held lie scattered over a run's memory in key order, and a
// row's bytes span several cache lines: all of them are asked for ahead,
// not just the header's.
void PrefetchRecord(const std::uint8_t* at) {
    for (std::size_t line = 0; line < kPrefetchLines; ++line)
        __builtin_prefetch(at + 64 * line);
}

std::uint32_t KeyOf(std::uint64_t k) {
    return static_cast<std::uint32_t>(k >> 32);
}
std::uint32_t PlaceOf(std::uint64_t k) {
    return static_cast<std::uint32_t>(k);
}
} // namespace

// One run as the merge reads it: a part of the file through a buffer of
// its own, or the records held in memory, in their sorted order.
class SortedRuns::Source {
public:
    Source(TemporaryFile& file, Run run, std::size_t readBytes)
        : m_file(&file), m_at(run.begin), m_end(run.end), m_discarded(run.begin),
          m_buffer(std::max<std::size_t>(readBytes, kHeader)) {}
    Source(const ByteBuffer& held, const std::vector<std::uint64_t>& keys) : m_held(&held), m_keys(&keys) {}

    // To the next record; false past the last.
    bool Advance() {
        if (!m_file) {
            const std::vector<std::uint64_t>& keys = *m_keys;
            if (m_next >= keys.size())
                return false;
            if (m_next + kAhead < keys.size())
                PrefetchRecord(m_held->data() + PlaceOf(keys[m_next + kAhead]));
            const std::uint64_t k = keys[m_next++];
            const std::uint8_t* at = m_held->data() + PlaceOf(k);
            key = KeyOf(k);
            record = Bytes(at + kHeader, static_cast<std::size_t>(at[4] | at[5] << 8));
            return true;
        }
        if (!Ensure(kHeader))
            return false;
        const std::size_t length = static_cast<std::size_t>(m_buffer[m_pos + 4] | m_buffer[m_pos + 5] << 8);
        if (!Ensure(kHeader + length))
            throw TemporaryFileFailure("a temporary file's run is cut short");
        const std::uint8_t* at = m_buffer.data() + m_pos;
        key = Get32(at);
        record = Bytes(at + kHeader, length);
        m_pos += kHeader + length;
        return true;
    }

    std::uint32_t key = 0;
    Bytes record;

private:
    // At least `n` bytes from m_pos on in the buffer: false at the run's
    // end.
    bool Ensure(std::size_t n) {
        const std::size_t left = m_filled - m_pos;
        if (left >= n)
            return true;
        if (left == 0 && m_at == m_end)
            return false;
        std::memmove(m_buffer.data(), m_buffer.data() + m_pos, left);
        m_pos = 0;
        m_filled = left;
        if (m_buffer.size() < n)
            m_buffer.resize(n);
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_buffer.size() - left, m_end - m_at));
        m_file->Read(m_at, m_buffer.data() + left, want);
        m_at += want;
        m_filled += want;
        // What the buffer holds is not needed in the file any more: the
        // system drops it in pieces as the run is read.
        if (m_at - m_discarded >= kDiscardBytes || m_at == m_end) {
            m_file->Discard(m_discarded, m_at - m_discarded);
            m_discarded = m_at;
        }
        if (m_filled < n)
            throw TemporaryFileFailure("a temporary file's run is cut short");
        return true;
    }

    TemporaryFile* m_file = nullptr;
    std::uint64_t m_at = 0, m_end = 0, m_discarded = 0;
    ByteBuffer m_buffer;
    std::size_t m_pos = 0, m_filled = 0;
    const ByteBuffer* m_held = nullptr;
    const std::vector<std::uint64_t>* m_keys = nullptr;
    std::size_t m_next = 0;
};

// The records of several runs in key order; of equal keys, the one of the
// earlier run first.
class SortedRuns::Merge {
public:
    explicit Merge(std::vector<std::unique_ptr<Source>> sources) : m_sources(std::move(sources)) {}

    bool Next(std::uint32_t& key, Bytes& record) {
        if (!m_started) {
            m_started = true;
            for (std::size_t i = 0; i < m_sources.size(); ++i)
                if (m_sources[i]->Advance())
                    m_heap.push_back(static_cast<std::uint64_t>(m_sources[i]->key) << 32 | i);
            // Sorted, it is a heap.
            std::sort(m_heap.begin(), m_heap.end());
        } else if (!m_heap.empty()) {
            // The record handed out last, on top, is used up only now: its
            // run's next takes its place, or the last one does.
            const std::size_t last = PlaceOf(m_heap.front());
            if (m_sources[last]->Advance()) {
                m_heap.front() = static_cast<std::uint64_t>(m_sources[last]->key) << 32 | last;
            } else {
                m_heap.front() = m_heap.back();
                m_heap.pop_back();
            }
            SiftDown();
        }
        if (m_heap.empty())
            return false;
        const Source& top = *m_sources[PlaceOf(m_heap.front())];
        key = top.key;
        record = top.record;
        return true;
    }

private:
    std::vector<std::unique_ptr<Source>> m_sources;
    void SiftDown() {
        const std::size_t n = m_heap.size();
        if (n == 0)
            return;
        const std::uint64_t moving = m_heap.front();
        std::size_t at = 0;
        for (;;) {
            std::size_t child = 2 * at + 1;
            if (child >= n)
                break;
            if (child + 1 < n && m_heap[child + 1] < m_heap[child])
                ++child;
            if (m_heap[child] >= moving)
                break;
            m_heap[at] = m_heap[child];
            at = child;
        }
        m_heap[at] = moving;
    }

    std::vector<std::uint64_t> m_heap; // key << 32 | source, the least on top
    bool m_started = false;
};

SortedRuns::SortedRuns(const SortLimits& limits) : m_limits(limits) {
    m_limits.ways = std::max<std::size_t>(m_limits.ways, 2);
    m_limits.readBytes = std::max<std::size_t>(m_limits.readBytes, kHeader);
}

SortedRuns::~SortedRuns() = default;

TemporaryFile& SortedRuns::File() {
    if (!m_file)
        m_file = std::make_unique<TemporaryFile>();
    return *m_file;
}

void SortedRuns::Expect(std::uint64_t records) {
    m_expected = records;
}

bool SortedRuns::CutShort() const {
    // The last run stays in memory: all of it is spared the file when it
    // is about full. So once the records still to come (guessed from those
    // so far) would about fill a run on their own but not together with
    // those held, the held ones go out now as a short run.
    if (m_added >= m_expected || m_keys.empty())
        return false;
    const double each =
        static_cast<double>(m_bytesAdded + kPerRecord * m_added) / static_cast<double>(m_added);
    const double rest = each * static_cast<double>(m_expected - m_added);
    const double memory = static_cast<double>(m_limits.memoryBytes);
    const double held = static_cast<double>(m_held.size() + kPerRecord * m_keys.size());
    return rest <= memory * (1 - kRestMargin) && held + rest > memory;
}

void SortedRuns::Add(std::uint32_t key, const std::uint8_t* head, std::size_t headSize,
                     const std::uint8_t* body, std::size_t bodySize) {
    const std::size_t size = headSize + bodySize;
    if (size > 0xFFFF)
        throw std::length_error("a sorted record longer than 65535 bytes");
    if (!m_keys.empty() &&
        m_held.size() + kHeader + size + kPerRecord * (m_keys.size() + 1) > m_limits.memoryBytes) {
        WriteHeld();
    } else if (!m_cut && m_expected > 0 && CutShort()) {
        WriteHeld();
        m_cut = true;
    }
    ++m_added;
    m_bytesAdded += kHeader + size;
    // Room for all of it at once: growing step by step would hold the old
    // and the new copy together (and a vector that doubles, up to twice
    // what it holds). Only what is filled is ever touched.
    if (m_held.capacity() < m_limits.memoryBytes)
        m_held.reserve(m_limits.memoryBytes);
    // (The keys and their copy trade places as they are sorted.)
    if (const std::size_t most = m_limits.memoryBytes / (kHeader + kPerRecord) + 1; m_keys.capacity() < most)
        m_keys.reserve(most);
    const std::size_t at = m_held.size();
    m_keys.push_back(static_cast<std::uint64_t>(key) << 32 | at);
    m_held.resize(at + kHeader + size);
    std::uint8_t* into = m_held.data() + at;
    Put32(into, key);
    Put16(into + 4, static_cast<std::uint16_t>(size));
    if (headSize)
        std::memcpy(into + kHeader, head, headSize);
    if (bodySize)
        std::memcpy(into + kHeader + headSize, body, bodySize);
}

template <class Values> void SortByUpperHalf(Values& values, Values& scratch) {
    // Few values are sorted as they are; many by a stable radix sort of
    // the upper half's two quarters, a quarter that all share skipped.
    if (values.size() < (std::size_t{1} << 14)) {
        std::sort(values.begin(), values.end());
        return;
    }
    constexpr std::size_t kBuckets = std::size_t{1} << 16;
    std::vector<std::uint32_t> counts(kBuckets);
    scratch.resize(values.size());
    for (const int shift : {32, 48}) {
        std::fill(counts.begin(), counts.end(), 0u);
        for (const std::uint64_t v : values)
            ++counts[(v >> shift) & (kBuckets - 1)];
        if (counts[(values.front() >> shift) & (kBuckets - 1)] == values.size())
            continue;
        std::uint32_t sum = 0;
        for (std::uint32_t& c : counts)
            sum += std::exchange(c, sum);
        for (const std::uint64_t v : values)
            scratch[counts[(v >> shift) & (kBuckets - 1)]++] = v;
        values.swap(scratch);
    }
}

template void SortByUpperHalf(std::vector<std::uint64_t>&, std::vector<std::uint64_t>&);
template void SortByUpperHalf(MappedVector<std::uint64_t>&, MappedVector<std::uint64_t>&);

void SortedRuns::SortHeld() {
    // By key, and by place (the order they came) within a key.
    SortByUpperHalf(m_keys, m_sorting);
}

void SortedRuns::Write(Run& run, ByteBuffer& out, bool flush) {
    if (out.empty() || (!flush && out.size() < kWriteBytes))
        return;
    File().Append(out.data(), out.size());
    run.end += out.size();
    out.clear();
}

void SortedRuns::WriteHeld() {
    SortHeld();
    // Gathered into large writes: a file system takes many small pieces
    // far more slowly than a few large ones.
    Run run{File().size(), File().size()};
    m_out.reserve(kWriteBytes);
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        if (i + kAhead < m_keys.size())
            PrefetchRecord(m_held.data() + PlaceOf(m_keys[i + kAhead]));
        const std::uint8_t* at = m_held.data() + PlaceOf(m_keys[i]);
        const std::size_t size = kHeader + static_cast<std::size_t>(at[4] | at[5] << 8);
        if (m_out.size() + size > kWriteBytes)
            Write(run, m_out, true);
        const std::size_t end = m_out.size();
        m_out.resize(end + size);
        std::memcpy(m_out.data() + end, at, size);
    }
    Write(run, m_out, true);
    m_runs.push_back(run);
    ++m_runsWritten;
    m_held.clear();
    m_keys.clear();
}

SortedRuns::Run SortedRuns::MergeRuns(std::size_t from, std::size_t to) {
    std::vector<std::unique_ptr<Source>> sources;
    for (std::size_t i = from; i < to; ++i)
        sources.push_back(std::make_unique<Source>(File(), m_runs[i], m_limits.readBytes));
    Merge merge(std::move(sources));
    Run run{File().size(), File().size()};
    std::uint32_t key;
    Bytes record;
    std::uint8_t header[kHeader];
    while (merge.Next(key, record)) {
        Put32(header, key);
        Put16(header + 4, static_cast<std::uint16_t>(record.size()));
        m_out.insert(m_out.end(), header, header + kHeader);
        m_out.insert(m_out.end(), record.data(), record.data() + record.size());
        Write(run, m_out, false);
    }
    Write(run, m_out, true);
    ++m_runsWritten;
    return run;
}

void SortedRuns::Finish() {
    SortHeld();
    FreeAll(m_sorting);
    const std::size_t inMemory = m_keys.empty() ? 0 : 1;
    // Only as many runs are merged first as bring the rest down to one
    // last merge, and of those the neighbours that are least in all
    // (neighbours, so that the runs keep the order they came in; the least,
    // so that a run merged once is not copied again while fresh ones are
    // at hand).
    while (m_runs.size() + inMemory > m_limits.ways) {
        const std::size_t over = m_runs.size() + inMemory - m_limits.ways;
        const std::size_t together = std::min(m_limits.ways, over + 1);
        std::size_t from = 0;
        std::uint64_t least = 0, bytes = 0;
        for (std::size_t i = 0; i < m_runs.size(); ++i) {
            bytes += m_runs[i].end - m_runs[i].begin;
            if (i >= together)
                bytes -= m_runs[i - together].end - m_runs[i - together].begin;
            if (i + 1 >= together && (i + 1 == together || bytes < least)) {
                least = bytes;
                from = i + 1 - together;
            }
        }
        const Run merged = MergeRuns(from, from + together);
        m_runs.erase(m_runs.begin() + static_cast<std::ptrdiff_t>(from),
                     m_runs.begin() + static_cast<std::ptrdiff_t>(from + together));
        m_runs.insert(m_runs.begin() + static_cast<std::ptrdiff_t>(from), merged);
    }
    std::vector<std::unique_ptr<Source>> sources;
    for (const Run& run : m_runs)
        sources.push_back(std::make_unique<Source>(File(), run, m_limits.readBytes));
    if (inMemory)
        sources.push_back(std::make_unique<Source>(m_held, m_keys));
    FreeAll(m_out);
    m_merge = std::make_unique<Merge>(std::move(sources));
}

bool SortedRuns::Next(std::uint32_t& key, Bytes& record) {
    return m_merge->Next(key, record);
}

} // namespace store::jet
