#pragma once
// Memory for a large scratch array taken straight from the system and given
// back to it the moment it is freed, or piece by piece as it is used up.
//
// The C library keeps memory freed from its heap for later, and once a
// large block has come and gone it keeps even blocks of several megabytes
// so: a sort that frees one such array before it fills another would hold
// both. Like UninitializedAllocator, a resize leaves new elements as they
// are (the system gives zeroed pages anyway, and only touched ones count).
#include <cstddef>
#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace store::jet {

template <class T> struct MappedAllocator {
    using value_type = T;
    MappedAllocator() = default;
    template <class U> MappedAllocator(const MappedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        void* at = ::mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<T*>(at);
    }
    void deallocate(T* at, std::size_t n) noexcept { ::munmap(at, n * sizeof(T)); }

    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... A> void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    template <class U> bool operator==(const MappedAllocator<U>&) const noexcept { return true; }
};

template <class T> using MappedVector = std::vector<T, MappedAllocator<T>>;

// Frees a vector's memory. (`v = {}` would not: it assigns an empty list,
// which keeps the capacity.)
template <class Vector> void FreeAll(Vector& v) {
    Vector().swap(v);
}

// The whole pages within [from, to) of such an array, read for the last
// time, go back to the system (they would read as zeros after).
template <class T> void ReleaseUsed(const T* from, const T* to) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(from) + page - 1) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(to) / page * page;
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

} // namespace store::jet
