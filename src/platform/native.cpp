/*
 * native.cpp - our own implementation of the Win32 calls the library uses, for
 * platforms without Win32.
 *
 * Global memory: a moveable block's handle is its record; its data moves only
 * while its lock count is 0 (with the move-on-lock switch of builds with test
 * seams, every time the count goes from 0 to 1, so that an address kept past
 * its unlock is caught by AddressSanitizer); its lock count stops at 255, as
 * the system's does. A fixed block's handle is its
 * address. GlobalHandle finds a block from its start address through a table,
 * never by reading memory around the address; each thread first looks among
 * the blocks it locked last, which spares the table and its mutex on the usual
 * unlock of a page just locked. One mutex guards the tables; lock counts are
 * atomic; the calls are thread-safe.
 *
 * Critical sections are our own re-entrant lock in their opaque storage. The
 * library heap is the C heap, counted in builds with test seams.
 */
#include "platform.h"
#include "seams.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <mutex>
#include <new>
#include <unordered_map>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

struct Block {
    std::atomic<unsigned char*> data;  // changes only while unlocked, under the registry mutex
    std::size_t size;
    std::atomic<unsigned> locks;
    bool moveable;
};

struct Registry {
    std::mutex mutex;
    std::unordered_set<Block*> moveables;
    // A freed moveable block's record is kept for the next one and never
    // deleted, so that a record a thread remembers stays readable.
    std::vector<Block*> spareRecords;
    std::unordered_map<const void*, Block*> byAddress;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: blocks may outlive static destructors
    return *r;
}

/* The moveable blocks this thread locked last, with the addresses the locks
 * gave. An entry is only a hint: it counts while the block's data is still at
 * that address, which a free or a move changes. */
struct RecentLocks {
    static constexpr unsigned kEntries = 4;
    struct Entry {
        const void* address;
        Block* block;
    } entries[kEntries];
    unsigned next;

    void Remember(const void* address, Block* block) {
        entries[next] = {address, block};
        next = (next + 1) % kEntries;
    }
    Block* Find(const void* address) const {
        for (const Entry& e : entries)
            if (e.address == address && e.block->data.load(std::memory_order_acquire) == address) return e.block;
        return nullptr;
    }
};
// Initial-exec: no lookup call on each use; the record is a few bytes of the
// static TLS space that a library loaded later may still take.
thread_local RecentLocks recentLocks __attribute__((tls_model("initial-exec"))){};

/* A critical section: the thread that holds it (by the address of that
 * thread's token) and how often it has entered. Entering a free one is one
 * compare-and-swap and leaving it one store, where a mutex takes two atomic
 * steps; a thread that finds it held tries a while, then yields between
 * tries. The store holds an image's lock for one page operation, or for the
 * page sharing of a copy. */
struct Section {
    std::atomic<const void*> owner{nullptr};
    unsigned depth = 0;  // read and written by the holder only
};
thread_local char threadToken __attribute__((tls_model("initial-exec")));
constexpr unsigned kSpinsBeforeYield = 100;

/* A block's lock count stops at 255, as the system's does: locks past it
 * are not counted, and as many unlocks as were counted undo them all. */
constexpr unsigned kMostLocks = 255;
void CountLock(Block& block) {
    unsigned locks = block.locks.load(std::memory_order_relaxed);
    while (locks < kMostLocks && !block.locks.compare_exchange_weak(locks, locks + 1, std::memory_order_acq_rel)) {}
}

Block* findMoveable(Registry& r, HGLOBAL handle) {
    auto* block = static_cast<Block*>(handle);
    return r.moveables.count(block) ? block : nullptr;
}

}  // namespace

#ifdef QORN_TEST_SEAMS
namespace {
/* The move-on-lock switch: QORN_MOVE_ON_LOCK=1 in the environment, or
 * QornTest_SetMoveOnLock. Set under the registry mutex. */
std::atomic<bool>& moveOnLock() {
    static std::atomic<bool> on{[] {
        const char* move = std::getenv("QORN_MOVE_ON_LOCK");
        return move && *move && *move != '0';
    }()};
    return on;
}
bool movesOnLock() { return moveOnLock().load(std::memory_order_relaxed); }
}  // namespace

extern "C" int QornTest_SetMoveOnLock(int on) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    moveOnLock() = on != 0;
    return 1;
}
#else
namespace {
constexpr bool movesOnLock() { return false; }  // blocks move only while unlocked, as on Windows
}  // namespace
#endif

namespace qplat {

static_assert(sizeof(Section) <= sizeof(CRITICAL_SECTION::opaque), "CRITICAL_SECTION storage holds the lock");
static_assert(alignof(Section) <= alignof(CRITICAL_SECTION), "lock storage is aligned");

HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes) {
    const bool moveable = (flags & 0x0002) != 0;
    const FaultKind kind = moveable ? kPageAlloc : kFixedAlloc;
    if (FaultHit(kind)) return nullptr;
    void* data = std::calloc(bytes ? bytes : 1, 1);  // every block is zero-filled
    if (!data) return nullptr;
    Registry& r = registry();
    Block* block = nullptr;
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        const bool recycled = moveable && !r.spareRecords.empty();
        if (recycled) {
            block = r.spareRecords.back();
            r.spareRecords.pop_back();
            block->size = bytes;
            block->locks.store(0);
            block->data.store(static_cast<unsigned char*>(data), std::memory_order_release);
        } else {
            block = new (std::nothrow) Block{static_cast<unsigned char*>(data), bytes, 0, moveable};
            if (!block) {
                std::free(data);
                return nullptr;
            }
        }
        try {
            r.byAddress[data] = block;
            if (moveable) r.moveables.insert(block);
        } catch (const std::bad_alloc&) {
            // The tables could not grow: the block is not made. A recycled
            // record goes back where it was, which needs no allocation.
            r.byAddress.erase(data);
            block->data.store(nullptr, std::memory_order_release);
            if (recycled)
                r.spareRecords.push_back(block);
            else
                delete block;
            std::free(data);
            return nullptr;
        }
    }
    NoteBlock(kind, +1, [bytes] { return bytes; });
    return moveable ? static_cast<HGLOBAL>(block) : static_cast<HGLOBAL>(data);
}

// Locking and unlocking take the handle of a moveable block, as the store
// passes them: then the handle is the record, and unless blocks move on lock,
// a lock is one atomic step with no table and no mutex.
void* GlobalLock(HGLOBAL handle) {
    if (!handle) return nullptr;
    if (FaultHit(kBlockLock)) return nullptr;
    if (!movesOnLock()) {
        auto* block = static_cast<Block*>(handle);
        CountLock(*block);
        unsigned char* data = block->data.load(std::memory_order_acquire);
        recentLocks.Remember(data, block);
        return data;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    Block* block = findMoveable(r, handle);
    if (!block) return nullptr;
    if (block->locks.load() == 0) {
        void* moved = std::malloc(block->size ? block->size : 1);
        if (moved) {
            unsigned char* old = block->data.load();
            std::memcpy(moved, old, block->size);
            r.byAddress.erase(old);
            std::free(old);
            block->data.store(static_cast<unsigned char*>(moved));
            r.byAddress[moved] = block;
        }
    }
    CountLock(*block);
    recentLocks.Remember(block->data.load(), block);
    return block->data.load();
}

BOOL GlobalUnlock(HGLOBAL handle) {
    if (!handle) return 0;
    std::unique_lock<std::mutex> guard;
    if (movesOnLock()) guard = std::unique_lock<std::mutex>(registry().mutex);  // a move decides on the count
    auto* block = static_cast<Block*>(handle);
    unsigned locks = block->locks.load(std::memory_order_relaxed);
    do {
        if (locks == 0) return 0;
    } while (!block->locks.compare_exchange_weak(locks, locks - 1, std::memory_order_acq_rel));
    return locks > 1;
}

HGLOBAL GlobalHandle(const void* address) {
    if (!address) return nullptr;
    if (Block* recent = recentLocks.Find(address)) return recent;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.byAddress.find(address);
    if (it == r.byAddress.end()) return nullptr;
    return it->second->moveable ? static_cast<HGLOBAL>(it->second) : const_cast<void*>(address);
}

HGLOBAL GlobalFree(HGLOBAL handle) {
    if (!handle) return nullptr;
    Registry& r = registry();
    Block* block = nullptr;
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        block = findMoveable(r, handle);
        if (block) {
            r.moveables.erase(block);
        } else {
            auto it = r.byAddress.find(handle);
            if (it == r.byAddress.end() || it->second->moveable) return handle;  // not a block
            block = it->second;
        }
        unsigned char* data = block->data.load();
        r.byAddress.erase(data);
        NoteBlock(block->moveable ? kPageAlloc : kFixedAlloc, -1, [block] { return block->size; });
        if (block->moveable) {
            block->data.store(nullptr, std::memory_order_release);  // no thread's entry matches it now
            try {
                r.spareRecords.push_back(block);
            } catch (const std::bad_alloc&) {
                // Kept unlisted rather than deleted: a thread may still read it.
            }
        } else {
            delete block;
        }
        std::free(data);
    }
    return nullptr;
}

// Sections are files: an anonymous memory file for the paging file's store,
// an unnamed file in the folder (O_TMPFILE: gone when closed, also by a
// crash) for a swap folder's; a slot's backing is reserved with fallocate, so
// that a full disk or memory shows as a failed make, never as a fault on a
// write through a window, and given back by punching a hole, which reads as
// zeros.
namespace {
struct FileSection {
    int fd;
};
int fileOf(void* section) { return static_cast<FileSection*>(section)->fd; }
}  // namespace

void* SectionCreate(const char* folder, std::size_t bytes) {
    const int fd =
        folder ? ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : ::memfd_create("qorn-pages", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    auto* section = static_cast<FileSection*>(std::malloc(sizeof(FileSection)));
    if (!section || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        std::free(section);
        ::close(fd);
        return nullptr;
    }
    section->fd = fd;
    return section;
}

// A view that replaces another takes its place in one call (MAP_FIXED over
// an address that is ours), which saves the unmap's own call and keeps the
// view's alignment. A first view is placed on a boundary of its own size, so
// that a slot never straddles the blocks the kernel maps around a fault:
// each first touch of a slot is then one fault, not two.
void* SectionMap(void* section, std::size_t offset, std::size_t bytes, void* replacing) {
    if (FaultHit(kWindowMap)) {  // fails as a real map does: the view it replaces is gone too
        if (replacing) ::munmap(replacing, bytes);
        return nullptr;
    }
    const int fd = fileOf(section);
    const auto at = static_cast<off_t>(offset);
    if (replacing) {
        void* address = ::mmap(replacing, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, at);
        if (address != MAP_FAILED) return address;
        ::munmap(replacing, bytes);  // a failed MAP_FIXED may leave the old view or none
        return nullptr;
    }
    void* room = ::mmap(nullptr, 2 * bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return nullptr;
    const std::size_t lead = (bytes - reinterpret_cast<std::uintptr_t>(room) % bytes) % bytes;
    unsigned char* aligned = static_cast<unsigned char*>(room) + lead;
    void* address = ::mmap(aligned, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, at);
    if (address == MAP_FAILED) {
        ::munmap(room, 2 * bytes);
        return nullptr;
    }
    if (lead) ::munmap(room, lead);
    ::munmap(aligned + bytes, bytes - lead);
    return address;
}

void SectionUnmap(void* address, std::size_t bytes) { ::munmap(address, bytes); }

void PageRefused() {}  // the C heap here outlasts the address space

bool SectionCommit(void* section, std::size_t offset, std::size_t bytes) {
    int result = 0;
    do {
        result = ::fallocate(fileOf(section), 0, static_cast<off_t>(offset), static_cast<off_t>(bytes));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool SectionDecommit(void* section, std::size_t offset, std::size_t bytes) {
    return ::fallocate(fileOf(section), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                       static_cast<off_t>(bytes)) == 0;
}

void SectionClose(void* section) {
    ::close(fileOf(section));
    std::free(section);
}

static Section* asSection(CRITICAL_SECTION* cs) { return std::launder(reinterpret_cast<Section*>(cs->opaque)); }

void InitializeCriticalSection(CRITICAL_SECTION* cs) { new (cs->opaque) Section{}; }

void EnterCriticalSection(CRITICAL_SECTION* cs) {
    Section* section = asSection(cs);
    const void* me = &threadToken;
    if (section->owner.load(std::memory_order_relaxed) == me) {
        ++section->depth;
        return;
    }
    for (unsigned tries = 0;; ++tries) {
        const void* expected = nullptr;
        if (!section->owner.load(std::memory_order_relaxed) &&
            section->owner.compare_exchange_weak(expected, me, std::memory_order_acquire, std::memory_order_relaxed))
            break;
        if (tries >= kSpinsBeforeYield) std::this_thread::yield();
    }
    section->depth = 1;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    Section* section = asSection(cs);
    if (--section->depth == 0) section->owner.store(nullptr, std::memory_order_release);
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) { asSection(cs)->~Section(); }

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) {
    if (!rect) return 0;
    *rect = RECT{left, top, right, bottom};
    return 1;
}

BOOL IsRectEmpty(const RECT* rect) { return !rect || rect->right <= rect->left || rect->bottom <= rect->top; }

BOOL IntersectRect(RECT* dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b) return 0;
    RECT result{a->left > b->left ? a->left : b->left, a->top > b->top ? a->top : b->top,
                a->right < b->right ? a->right : b->right, a->bottom < b->bottom ? a->bottom : b->bottom};
    if (IsRectEmpty(&result)) {
        *dst = RECT{0, 0, 0, 0};
        return 0;
    }
    *dst = result;
    return 1;
}

BOOL OffsetRect(RECT* rect, int dx, int dy) {
    if (!rect) return 0;
    // Wraps as the Windows call does; callers keep the sums in range.
    rect->left = static_cast<LONG>(static_cast<unsigned>(rect->left) + static_cast<unsigned>(dx));
    rect->right = static_cast<LONG>(static_cast<unsigned>(rect->right) + static_cast<unsigned>(dx));
    rect->top = static_cast<LONG>(static_cast<unsigned>(rect->top) + static_cast<unsigned>(dy));
    rect->bottom = static_cast<LONG>(static_cast<unsigned>(rect->bottom) + static_cast<unsigned>(dy));
    return 1;
}

BOOL CopyRect(RECT* dst, const RECT* src) {
    if (!dst || !src) return 0;
    *dst = *src;
    return 1;
}

void* HeapAlloc(std::size_t bytes) {
    if (FaultHit(kHeapAlloc)) return nullptr;
    void* block = std::malloc(bytes ? bytes : 1);
    if (block) NoteBlock(kHeapAlloc, +1, [block] { return malloc_usable_size(block); });
    return block;
}

void HeapFree(void* block) {
    if (!block) return;
    NoteBlock(kHeapAlloc, -1, [block] { return malloc_usable_size(block); });
    std::free(block);
}

}  // namespace qplat
