#include "dbclient/UORecordArena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#ifdef NOMIK_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#define ARENA_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ARENA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
// Under the address sanitizer every piece is followed by poisoned bytes, so a write past a record or value is
// reported as it would be with separate allocations.
constexpr size_t kRedZone = 16;
#else
#define ARENA_POISON(p, n) ((void)(p), (void)(n))
#define ARENA_UNPOISON(p, n) ((void)(p), (void)(n))
constexpr size_t kRedZone = 0;
#endif

namespace {
constexpr size_t kFirstSlab = 16 * 1024;
constexpr size_t kHugePage = 2 * 1024 * 1024;
constexpr size_t kLargestSlab = 2 * kHugePage;
// From this many mapped bytes on, Release unmaps on a thread of its own.
constexpr size_t kUnmapBesideBytes = 64 * 1024 * 1024;

size_t roundUp(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

// `size` (a multiple of the huge page) bytes of zeroed memory aligned to a huge page, so the kernel can back it with
// huge pages: one fault per 2 MiB instead of one per 4 KiB.
void* mapAligned(size_t size) {
    const size_t span = size + kHugePage;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = roundUp(start, kHugePage);
    if (aligned > start)
        ::munmap(raw, aligned - start);
    const uintptr_t tail = aligned + size;
    const uintptr_t end = start + span;
    if (end > tail)
        ::munmap(reinterpret_cast<void*>(tail), end - tail);
    void* base = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    ::madvise(base, size, MADV_HUGEPAGE);
#endif
    return base;
}
} // namespace

TRecordArena::~TRecordArena() {
    Release();
}

void TRecordArena::newSlab(size_t atLeast) {
    m_nextSlabSize = m_nextSlabSize == 0 ? kFirstSlab : std::min(m_nextSlabSize * 2, kLargestSlab);
    const size_t size = std::max(atLeast, m_nextSlabSize);
    Slab slab{nullptr, size, size >= kHugePage};
    if (slab.Mapped) {
        slab.Size = roundUp(size, kHugePage);
        slab.Base = mapAligned(slab.Size);
    } else {
        slab.Base = std::calloc(1, size);
    }
    if (!slab.Base)
        throw std::bad_alloc();
    m_slabs.reserve(m_slabs.size() + 1);
    m_slabs.push_back(slab);
    m_reserved += slab.Size;
    ARENA_POISON(slab.Base, slab.Size);
}

void* TRecordArena::allocateSlow(size_t bytes) {
    const size_t need = roundUp(std::max<size_t>(bytes, 1), 8) + kRedZone;
    if (need > static_cast<size_t>(m_end - m_next)) {
        // A piece of more than a quarter of a slab gets a slab of its own; the current one keeps serving the rest.
        if (m_nextSlabSize != 0 && need > m_nextSlabSize / 4) {
            newSlab(need);
            void* piece = m_slabs.back().Base;
            ARENA_UNPOISON(piece, bytes);
            return piece;
        }
        newSlab(need);
        m_next = static_cast<uint8_t*>(m_slabs.back().Base);
        m_end = m_next + m_slabs.back().Size;
    }
    void* piece = m_next;
    m_next += need;
    ARENA_UNPOISON(piece, bytes);
    return piece;
}

uint8_t* TRecordArena::reuseRecord(size_t size) {
    uint8_t* record = m_freeRecords;
    std::memcpy(&m_freeRecords, static_cast<const void*>(record), sizeof(uint8_t*));
    ARENA_UNPOISON(record, size);
    std::memset(record, 0, size);
    return record;
}

void TRecordArena::ReturnRecord(uint8_t* record, size_t size) {
    if (!record)
        return;
    size = std::max<size_t>(size, sizeof(uint8_t*));
    if (size != m_freeRecordSize) {
        // The layout changed: records of the old size are not handed out again.
        m_freeRecords = nullptr;
        m_freeRecordSize = size;
    }
    std::memcpy(static_cast<void*>(record), &m_freeRecords, sizeof(uint8_t*));
    m_freeRecords = record;
    ARENA_POISON(record + sizeof(uint8_t*), size - sizeof(uint8_t*));
}

void TRecordArena::Release() {
    std::vector<Slab> mapped;
    size_t mappedBytes = 0;
    for (const Slab& slab : m_slabs) {
        ARENA_UNPOISON(slab.Base, slab.Size);
        if (slab.Mapped) {
            mapped.push_back(slab);
            mappedBytes += slab.Size;
        } else {
            std::free(slab.Base);
        }
    }
    // Unmapping hundreds of megabytes takes tens of milliseconds, which the owner's thread (the main thread, with a
    // large query answer) need not wait for: nothing refers to the slabs any more.
    auto unmap = [](const std::vector<Slab>& slabs) {
        for (const Slab& slab : slabs)
            ::munmap(slab.Base, slab.Size);
    };
    if (mappedBytes >= kUnmapBesideBytes) {
        try {
            std::thread([unmap, mapped] { unmap(mapped); }).detach(); // a copy: kept here should the thread fail
        } catch (const std::system_error&) {
            unmap(mapped); // no thread to be had: here and now
        }
    } else {
        unmap(mapped);
    }
    m_slabs.clear();
    m_next = m_end = nullptr;
    m_nextSlabSize = 0;
    m_reserved = 0;
    m_freeRecords = nullptr;
    m_freeRecordSize = 0;
}
