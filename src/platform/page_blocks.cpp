/*
 * page_blocks.cpp - the store's page blocks on top of global memory, on both
 * targets: a page is a moveable block that is locked once when it is made and
 * stays locked until it is freed, so its address never changes; the library
 * counts each page's locks itself, in a record at the start of the block, just
 * before the page. The system is asked only to make and free a block, to give
 * its address once, and (for a page known by its address alone) to find a
 * block from its start.
 *
 * A page's handle is the address of its record: the step from a handle to its
 * page and the lock count are plain memory, with no system call and no lock
 * shared between threads. Every lock of a page passes the fault seam as a lock
 * of a block did, so that failed locks stay reachable by counting.
 *
 * Lock counts have no ceiling below 2^32 - 1 (the system's stop at 255).
 */
#include "platform.h"

namespace {

constexpr DWORD kPageMagic = 0x51504731;  // marks a live record

struct alignas(8) PageRecord {
    HGLOBAL block;  // the global-memory block that holds record and page
    DWORD locks;    // the library's lock count; changed with atomic steps
    DWORD magic;    // kPageMagic while the page lives
};
static_assert(sizeof(PageRecord) == 16, "the page follows its record 8-byte aligned, 16 bytes on, on both targets");

PageRecord* RecordOf(HGLOBAL page) { return static_cast<PageRecord*>(page); }

#ifdef QORN_TEST_SEAMS
long lockedPages = 0;  // pages whose lock count is above 0; atomic steps
void NoteLocked(long delta) { __atomic_add_fetch(&lockedPages, delta, __ATOMIC_RELAXED); }
#else
void NoteLocked(long) {}
#endif

}  // namespace

namespace qplat {

HGLOBAL PageAlloc(std::size_t bytes) {
    HGLOBAL block = GlobalAlloc(kMoveableZeroed, sizeof(PageRecord) + bytes);
    if (!block) return nullptr;
    auto* record = static_cast<PageRecord*>(GlobalLock(block));  // kept until the block is freed
    if (!record) {
        GlobalFree(block);
        return nullptr;
    }
    record->block = block;
    record->locks = 0;
    record->magic = kPageMagic;
    return record;
}

void* PageAddress(HGLOBAL page) { return RecordOf(page) + 1; }

void* PageLock(HGLOBAL page) {
    if (!page || FaultHit(kBlockLock)) return nullptr;
    if (__atomic_fetch_add(&RecordOf(page)->locks, 1, __ATOMIC_ACQ_REL) == 0) NoteLocked(+1);
    return PageAddress(page);
}

DWORD PageUnlock(HGLOBAL page) {
    const DWORD left = __atomic_sub_fetch(&RecordOf(page)->locks, 1, __ATOMIC_ACQ_REL);
    if (left == 0) NoteLocked(-1);
    return left;
}

DWORD PageLocks(HGLOBAL page) { return __atomic_load_n(&RecordOf(page)->locks, __ATOMIC_ACQUIRE); }

HGLOBAL PageHandle(const void* address) {
    // Only the start of a block is looked at: an address that starts none
    // reads nothing here.
    if (!address) return nullptr;
    auto* record =
        reinterpret_cast<PageRecord*>(static_cast<unsigned char*>(const_cast<void*>(address)) - sizeof(PageRecord));
    HGLOBAL block = GlobalHandle(record);
    if (!block || record->magic != kPageMagic || record->block != block) return nullptr;
    return record;
}

void PageFree(HGLOBAL page) {
    PageRecord* record = RecordOf(page);
    HGLOBAL block = record->block;
    if (record->locks) NoteLocked(-1);
    record->magic = 0;
    GlobalUnlock(block);
    GlobalFree(block);
}

#ifdef QORN_TEST_SEAMS
long LockedPages() { return __atomic_load_n(&lockedPages, __ATOMIC_RELAXED); }
#endif

}  // namespace qplat
