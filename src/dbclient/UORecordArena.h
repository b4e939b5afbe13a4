#pragma once

// The memory of a table's stored rows. A result of a million rows would otherwise cost a million record allocations
// and as many again for its text values, each with the allocator's lock and bookkeeping, and a page fault for every
// few rows the first time the memory is touched. The arena hands out zero-filled pieces from slabs it takes from the
// system: small slabs first, then large ones that the kernel may back with huge pages. Pieces are not freed one by
// one; everything goes at once with Release (when the table's store is emptied).
//
// Records of a table all have one size, so a record taken back (a deleted row) goes onto a free list and is handed
// out again, zero-filled, by the next AllocateRecord of that size.
//
// Thread: a plain value; used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define NOMIK_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NOMIK_ARENA_ASAN 1
#endif
#endif

class TRecordArena {
public:
    TRecordArena() = default;
    ~TRecordArena();
    TRecordArena(const TRecordArena&) = delete;
    TRecordArena& operator=(const TRecordArena&) = delete;

    // `bytes` zero-filled bytes, 8-aligned; valid until Release. Raises std::bad_alloc when memory is exhausted.
    void* Allocate(size_t bytes) {
#ifndef NOMIK_ARENA_ASAN
        const size_t need = (bytes + 7) & ~static_cast<size_t>(7);
        if (need != 0 && need <= static_cast<size_t>(m_end - m_next)) {
            void* piece = m_next;
            m_next += need;
            return piece;
        }
#endif
        return allocateSlow(bytes);
    }
    // A zero-filled record of `size` bytes: one taken back earlier when there is one of that size, else new.
    uint8_t* AllocateRecord(size_t size) {
        size = size < sizeof(uint8_t*) ? sizeof(uint8_t*) : size;
        if (m_freeRecords && size == m_freeRecordSize)
            return reuseRecord(size);
        return static_cast<uint8_t*>(Allocate(size));
    }
    // Takes back a record of `size` bytes for reuse by AllocateRecord.
    void ReturnRecord(uint8_t* record, size_t size);
    // Gives every slab back; every piece handed out becomes invalid. Many large slabs are unmapped on a short-lived
    // thread of their own, after Release has returned.
    void Release();
    // Bytes taken from the system.
    size_t Reserved() const {
        return m_reserved;
    }

private:
    struct Slab {
        void* Base;
        size_t Size;
        bool Mapped; // from mmap (large slabs), else from malloc
    };
    void* allocateSlow(size_t bytes);
    uint8_t* reuseRecord(size_t size);
    void newSlab(size_t atLeast);

    std::vector<Slab> m_slabs;
    uint8_t* m_next = nullptr;
    uint8_t* m_end = nullptr;
    size_t m_nextSlabSize = 0;
    size_t m_reserved = 0;
    uint8_t* m_freeRecords = nullptr; // singly linked through each record's first 8 bytes
    size_t m_freeRecordSize = 0;
};
