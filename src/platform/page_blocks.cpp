/*
 * page_blocks.cpp - the store's pages, on both targets, in the page store the
 * application chose (SelectPageStore): global memory, or slots of sections of
 * the paging file or of swap files in a folder, reached through a bounded
 * cache of mapped windows.
 *
 * Global memory: a page is a moveable block that is locked once when it is
 * made and stays locked until it is freed, so its address never changes; the
 * library counts each page's locks itself, in a record at the start of the
 * block, just before the page. The system is asked only to make and free a
 * block, to give its address once, and (for a page known by its address
 * alone) to find a block from its start.
 *
 * Sections: a page is a slot of kSlotBytes in a section of kSectionBytes;
 * each section carries the records of its slots, so a page's record lives in
 * memory of the library's that is always mapped, with the page's lock count
 * and share count (the share count in the page's head is refreshed from it at
 * each lock). A lock maps the window of kWindowBytes that holds the slot, or
 * finds it mapped, and pins it; the last unlock unpins it. Unpinned windows
 * stay mapped, those unpinned longest ago first out, while the windows mapped stay
 * within the cache's size; a lock that finds every window pinned, a window
 * that cannot be mapped, a section that cannot be made or a slot whose
 * backing cannot be had (a full disk, the commit limit) fails as a lock
 * fails, and nothing else changes.
 *
 * A lock whose window is mapped takes no lock of the whole store: a page's
 * record is guarded by one of kStripes locks (by slot), and a window is
 * pinned while any page in it has a lock. A first lock takes the page's
 * count to 1 and then looks for the window's evicting mark; a miss, under
 * the store's lock, sets the mark and then looks for a locked page in the
 * window: of the two, one sees the other, so a pinned window is never
 * unmapped. Instead of a list, a window keeps the store's miss count at its
 * last unpin (written only when it changes), and a miss maps the new window
 * in the place of the unpinned window with the oldest (natively in one call);
 * a window's state changes only at a miss.
 *
 * A miss costs the kernel's work far more than the map call: each first
 * touch of a slot in a new window is a fault that maps the slot's memory,
 * and the window replaced has its touched memory unmapped. So a lock
 * writes a page's share count into its head only when it changed: a page
 * that is only read takes one read fault and stays clean. The window stays
 * 1 MiB whatever the cache: a smaller one cuts neither cost (both follow
 * the slots touched, not the window) and misses more often on a walk in
 * band order.
 *
 * A page's handle is the address of its record: a lock of a page in global
 * memory is an atomic step, with no system call and no lock shared between
 * threads, or a plain step when the caller's lock is the only way to the
 * page (Lockers). Every lock of a page passes the fault seam as a lock of a
 * block did, so that failed locks stay reachable by counting; the window
 * cache has failure points of its own (a map, a section, a slot's backing).
 */
#include "platform.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr DWORD kGlobalMagic = 0x51504731;  // a live page in global memory
constexpr DWORD kSlotMagic = 0x51505331;    // a live page in a slot

struct alignas(8) PageRecord {
    HGLOBAL block;  // the global-memory block that holds record and page; null for a slot
    DWORD locks;    // the library's lock count; atomic steps, or plain ones under the one lock that reaches it
    DWORD magic;    // kGlobalMagic or kSlotMagic while the page lives
};
static_assert(sizeof(PageRecord) == 16, "the page follows its record 8-byte aligned, 16 bytes on, on both targets");

/* Geometry of the slot store. A slot holds the largest page; a window is a
 * run of slots that is mapped at once, a multiple of the system's 64 KiB map
 * granularity; a section is a run of windows. */
constexpr std::size_t kSlotBytes = 32 * 1024;
constexpr std::size_t kWindowBytes = 1024 * 1024;
constexpr std::size_t kSectionBytes = 64 * 1024 * 1024;
constexpr DWORD kSlotsPerWindow = kWindowBytes / kSlotBytes;
constexpr DWORD kSlotsPerSection = kSectionBytes / kSlotBytes;
constexpr DWORD kWindowsPerSection = kSectionBytes / kWindowBytes;
constexpr DWORD kMostSections = 16384;  // 1 TiB of pages
constexpr std::size_t kDefaultCacheBytes = 256u * 1024 * 1024;

struct Window;

struct SlotRecord {
    PageRecord head;        // first: a slot page's handle is its record
    DWORD shares;           // the page's share count
    DWORD slot;             // the slot's number over all sections
    DWORD bytes;            // the page's bytes, while it lives
    bool reused;            // written before: zeroed when made again, unless its backing was given back zeroed
    unsigned char* mapped;  // the page's address while locked
    Window* window;         // the window pinned for it while locked
    SlotRecord* nextFree;
};

struct Section {
    void* system;
    SlotRecord records[kSlotsPerSection];
};

constexpr DWORD kStripes = 64;

struct Window {
    DWORD key;  // window number over all sections + 1; 0 when unmapped; atomic steps
    unsigned char* base;
    DWORD evicting;  // 1 while the store's lock unmaps or remaps it; atomic steps
    DWORD used;      // the store's miss count when it was last unpinned; atomic steps
    DWORD passed;    // the miss whose claim found it pinned; under the store's lock
};

/* A lock on its own cache line, so that threads on different stripes do not
 * share one. */
struct Stripe {
    CRITICAL_SECTION lock;
    char apart[64];
};

/* Holds a critical section for a scope: the library's own lock, which spins
 * a while before it waits, as the store's steps are short. */
class Held {
public:
    explicit Held(CRITICAL_SECTION& lock) : lock(lock) { qplat::EnterCriticalSection(&lock); }
    ~Held() { qplat::LeaveCriticalSection(&lock); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    CRITICAL_SECTION& lock;
};

class SlotStore {
public:
    SlotStore() {
        qplat::InitializeCriticalSection(&lock);
        for (Stripe& stripe : stripes) qplat::InitializeCriticalSection(&stripe.lock);
    }
    ~SlotStore() {
        for (Stripe& stripe : stripes) qplat::DeleteCriticalSection(&stripe.lock);
        qplat::DeleteCriticalSection(&lock);
    }
    SlotStore(const SlotStore&) = delete;
    SlotStore& operator=(const SlotStore&) = delete;

    bool Open(int store, const char* folder, std::size_t cacheBytes) {
        inFolder = store == qplat::kFolderPages;
        if (inFolder) {
            std::size_t n = std::strlen(folder);
            if (n >= sizeof folderName) return false;
            std::memcpy(folderName, folder, n + 1);
        }
        windowCount = static_cast<DWORD>((cacheBytes ? cacheBytes : kDefaultCacheBytes) / kWindowBytes);
        if (windowCount < 2) windowCount = 2;
        windows = static_cast<Window*>(std::malloc(sizeof(Window) * windowCount));
        if (!windows) return false;
        std::memset(windows, 0, sizeof(Window) * windowCount);
        // Proves the store can serve before any image relies on it.
        return Grow();
    }

    HGLOBAL Alloc(std::size_t bytes) {
        Held held(lock);
        if (!freeSlots && !Grow()) return nullptr;
        SlotRecord* record = freeSlots;
        Section* section = sections[record->slot / kSlotsPerSection];
        const std::size_t offset = static_cast<std::size_t>(record->slot % kSlotsPerSection) * kSlotBytes;
        if (qplat::FaultHit(qplat::kSlotBacking) || !qplat::SectionCommit(section->system, offset, kSlotBytes))
            return nullptr;
        // Held for its making: a slot whose window cannot be mapped now is
        // not made. One written before is zeroed as a new block is zero.
        unsigned char* page = PinMissed(record);
        if (!page) {
            qplat::SectionDecommit(section->system, offset, kSlotBytes);
            return nullptr;
        }
        if (record->reused) std::memset(page, 0, bytes);
        freeSlots = record->nextFree;
        __atomic_store_n(&record->head.locks, 1, __ATOMIC_RELAXED);
        __atomic_store_n(&record->head.magic, kSlotMagic, __ATOMIC_RELAXED);
        record->shares = 1;
        record->bytes = static_cast<DWORD>(bytes);
        ++livePages;
        return &record->head;
    }

    /* The page's address, its window pinned; first tells whether the page
     * had no lock before. */
    void* Lock(SlotRecord* record, bool* first) {
        Held held(StripeOf(record));
        const DWORD locks = record->head.locks;
        *first = locks == 0;
        if (*first) {
            unsigned char* page = Pin(record);  // the lock count is 1 from here
            if (!page) return nullptr;
            // Written only when it changed while unlocked: a lock that only
            // reads takes the kernel's cheaper read fault on a slot newly
            // mapped, and leaves a swap file's page clean.
            auto* head = reinterpret_cast<DWORD*>(page);
            if (__atomic_load_n(head, __ATOMIC_RELAXED) != record->shares)
                __atomic_store_n(head, record->shares, __ATOMIC_RELAXED);
        } else {
            __atomic_store_n(&record->head.locks, locks + 1, __ATOMIC_RELAXED);
        }
        return record->mapped;
    }

    DWORD Unlock(SlotRecord* record) {
        Held held(StripeOf(record));
        const DWORD locks = record->head.locks - 1;
        __atomic_store_n(&record->head.locks, locks, __ATOMIC_RELEASE);  // the page's use before a claim
        if (locks == 0) Unpin(record);
        return locks;
    }

    DWORD Locks(SlotRecord* record) {
        Held held(StripeOf(record));
        return record->head.locks;
    }

    /* A share count change: in the record, and in the page's head while it
     * is mapped for a lock. */
    DWORD AddShares(SlotRecord* record, int delta) {
        Held held(StripeOf(record));
        record->shares += static_cast<DWORD>(delta);
        if (record->head.locks)
            __atomic_store_n(reinterpret_cast<DWORD*>(record->mapped), record->shares, __ATOMIC_RELAXED);
        return record->shares;
    }

    void Free(SlotRecord* record) {
        {
            Held held(StripeOf(record));
            if (record->head.locks) Unpin(record);
            __atomic_store_n(&record->head.locks, 0, __ATOMIC_RELEASE);
            __atomic_store_n(&record->head.magic, 0, __ATOMIC_RELAXED);
        }
        Held held(lock);
        Section* section = sections[record->slot / kSlotsPerSection];
        const std::size_t offset = static_cast<std::size_t>(record->slot % kSlotsPerSection) * kSlotBytes;
        record->reused = !qplat::SectionDecommit(section->system, offset, kSlotBytes);
        record->nextFree = freeSlots;
        freeSlots = record;
        --livePages;
    }

    /* The slot page whose locked address this is; null when none is. */
    HGLOBAL Find(const void* address) {
        Held held(lock);
        const auto* at = static_cast<const unsigned char*>(address);
        for (DWORD w = 0; w < windowCount; ++w) {
            // Keys and bases change only under the store's lock, held here.
            const Window& window = windows[w];
            const DWORD key = __atomic_load_n(&window.key, __ATOMIC_RELAXED);
            if (!key || at < window.base || at >= window.base + kWindowBytes) continue;
            const std::size_t into = static_cast<std::size_t>(at - window.base);
            if (into % kSlotBytes) return nullptr;
            const DWORD slot = (key - 1) * kSlotsPerWindow + static_cast<DWORD>(into / kSlotBytes);
            SlotRecord& record = sections[slot / kSlotsPerSection]->records[slot % kSlotsPerSection];
            return __atomic_load_n(&record.head.magic, __ATOMIC_RELAXED) == kSlotMagic &&
                           __atomic_load_n(&record.head.locks, __ATOMIC_RELAXED)
                       ? &record.head
                       : nullptr;
        }
        return nullptr;
    }

    bool Empty() {
        Held held(lock);
        return livePages == 0;
    }

    /* Unmaps every window and closes every section; the store must be empty. */
    void Close() {
        for (DWORD w = 0; w < windowCount; ++w)
            if (windows[w].key) qplat::SectionUnmap(windows[w].base, kWindowBytes);
        for (DWORD s = 0; s < sectionCount; ++s) {
            qplat::SectionClose(sections[s]->system);
            std::free(sections[s]);
        }
        std::free(windows);
    }

    std::size_t MappedBytes() {
        Held held(lock);
        return mappedWindows * kWindowBytes;
    }

private:
    /* Adds a section and its free slots. */
    bool Grow() {
        if (sectionCount == kMostSections || qplat::FaultHit(qplat::kSectionGrow)) return false;
        auto* section = static_cast<Section*>(std::malloc(sizeof(Section)));
        if (!section) return false;
        section->system = qplat::SectionCreate(inFolder ? folderName : nullptr, kSectionBytes);
        if (!section->system) {
            std::free(section);
            return false;
        }
        const DWORD first = sectionCount * kSlotsPerSection;
        for (DWORD i = kSlotsPerSection; i-- > 0;) {
            SlotRecord& record = section->records[i];
            record = SlotRecord{};
            record.slot = first + i;
            record.nextFree = freeSlots;
            freeSlots = &record;
        }
        sections[sectionCount++] = section;
        return true;
    }

    CRITICAL_SECTION& StripeOf(const SlotRecord* record) { return stripes[record->slot % kStripes].lock; }

    /* Pins the record's window for it, under the record's stripe, by taking
     * its lock count from 0 to 1: a window is pinned while a page in it has
     * a lock. The store's lock is taken only when the window is not the one
     * the record had last. Null (and no lock) when no window can be had. */
    unsigned char* Pin(SlotRecord* record) {
        const DWORD key = record->slot / kSlotsPerWindow + 1;
        if (Window* window = record->window) {
            // Against Claim: one of the two sees the other's store.
            __atomic_store_n(&record->head.locks, 1, __ATOMIC_SEQ_CST);
            if (!__atomic_load_n(&window->evicting, __ATOMIC_SEQ_CST) &&
                __atomic_load_n(&window->key, __ATOMIC_ACQUIRE) == key)
                return Address(record, window);
            __atomic_store_n(&record->head.locks, 0, __ATOMIC_SEQ_CST);
        }
        Held held(lock);
        return PinMissed(record);
    }

    /* Pin's way under the store's lock, where no window is being remapped:
     * finds the window mapped, or maps it. */
    unsigned char* PinMissed(SlotRecord* record) {
        const DWORD key = record->slot / kSlotsPerWindow + 1;
        Window* window = nullptr;
        for (DWORD w = 0; w < windowCount && !window; ++w)
            if (windows[w].key == key) window = &windows[w];
        if (!window) window = Map(key);
        if (!window) return nullptr;
        __atomic_store_n(&record->head.locks, 1, __ATOMIC_SEQ_CST);
        return Address(record, window);
    }

    unsigned char* Address(SlotRecord* record, Window* window) {
        record->window = window;
        record->mapped = window->base + static_cast<std::size_t>(record->slot % kSlotsPerWindow) * kSlotBytes;
        return record->mapped;
    }

    /* After a page's last unlock: its window's age, written only when it
     * changes, so that threads on one window seldom write its line. */
    void Unpin(SlotRecord* record) {
        record->mapped = nullptr;
        Window* window = record->window;
        const DWORD now = __atomic_load_n(&misses, __ATOMIC_RELAXED);
        if (__atomic_load_n(&window->used, __ATOMIC_RELAXED) != now)
            __atomic_store_n(&window->used, now, __ATOMIC_RELAXED);
    }

    /* Maps window `key`, under the store's lock, in the place of the
     * unpinned window unpinned longest ago, and returns it pinned once. */
    Window* Map(DWORD key) {
        Window* window = Claim();
        if (!window) return nullptr;
        __atomic_store_n(&misses, misses + 1, __ATOMIC_RELAXED);
        unsigned char* replacing = nullptr;
        if (window->key) {
            replacing = window->base;
            __atomic_store_n(&window->key, 0, __ATOMIC_RELAXED);
            --mappedWindows;
        }
        const DWORD number = key - 1;
        Section* section = sections[number / kWindowsPerSection];
        auto* base = static_cast<unsigned char*>(
            qplat::SectionMap(section->system, static_cast<std::size_t>(number % kWindowsPerSection) * kWindowBytes,
                              kWindowBytes, replacing));
        if (!base) {
            __atomic_store_n(&window->evicting, 0, __ATOMIC_SEQ_CST);
            return nullptr;
        }
        window->base = base;
        __atomic_store_n(&window->key, key, __ATOMIC_RELEASE);
        ++mappedWindows;
        __atomic_store_n(&window->evicting, 0, __ATOMIC_SEQ_CST);
        return window;
    }

    /* Marks evicting the window unpinned longest ago that no page in it
     * has locked (an unmapped one first); null when every window is pinned.
     * A lock that took its count to 1 before the mark is seen here; one
     * after it sees the mark and goes the store's way, waiting for it. */
    Window* Claim() {
        const DWORD claim = ++claims;
        for (;;) {
            Window* oldest = nullptr;
            DWORD oldestUse = 0;
            for (DWORD w = 0; w < windowCount; ++w) {
                Window& window = windows[w];
                if (window.passed == claim) continue;
                const DWORD use = window.key ? __atomic_load_n(&window.used, __ATOMIC_RELAXED) : 0;
                if (!oldest || use < oldestUse) {
                    oldest = &window;
                    oldestUse = use;
                }
            }
            if (!oldest) return nullptr;
            __atomic_store_n(&oldest->evicting, 1, __ATOMIC_SEQ_CST);
            if (!oldest->key || !AnyLocked(oldest->key)) return oldest;
            __atomic_store_n(&oldest->evicting, 0, __ATOMIC_SEQ_CST);
            oldest->passed = claim;
        }
    }

    bool AnyLocked(DWORD key) {
        const DWORD first = (key - 1) * kSlotsPerWindow;
        SlotRecord* records = &sections[first / kSlotsPerSection]->records[first % kSlotsPerSection];
        for (DWORD i = 0; i < kSlotsPerWindow; ++i)
            if (__atomic_load_n(&records[i].head.locks, __ATOMIC_SEQ_CST)) return true;
        return false;
    }

    CRITICAL_SECTION lock;
    bool inFolder = false;
    char folderName[1024] = {};
    Window* windows = nullptr;
    DWORD windowCount = 0, mappedWindows = 0;
    DWORD misses = 1;  // windows mapped so far, + 1; written under the store's lock, read by unpins
    DWORD claims = 0;  // under the store's lock
    Stripe stripes[kStripes];
    Section* sections[kMostSections] = {};
    DWORD sectionCount = 0;
    SlotRecord* freeSlots = nullptr;
    long livePages = 0;
};

SlotStore* slotStore = nullptr;  // the store chosen; null for global memory
std::mutex choosing;
long liveGlobalPages = 0;  // atomic steps

PageRecord* RecordOf(HGLOBAL page) { return static_cast<PageRecord*>(page); }
bool InSlot(HGLOBAL page) { return RecordOf(page)->block == nullptr; }
SlotRecord* SlotOf(HGLOBAL page) { return reinterpret_cast<SlotRecord*>(page); }
void* GlobalAddress(HGLOBAL page) { return RecordOf(page) + 1; }
DWORD* GlobalShares(HGLOBAL page) { return static_cast<DWORD*>(GlobalAddress(page)); }

#ifdef QORN_TEST_SEAMS
long lockedPages = 0;  // pages whose lock count is above 0; atomic steps
void NoteLocked(long delta) { __atomic_add_fetch(&lockedPages, delta, __ATOMIC_RELAXED); }
#else
void NoteLocked(long) {}
#endif

/* A global-memory page's lock count moved by delta: an atomic step, or a
 * plain one where the caller's lock keeps out every other locker. */
DWORD StepGlobalLocks(HGLOBAL page, DWORD delta, qplat::Lockers lockers) {
    DWORD* locks = &RecordOf(page)->locks;
    if (lockers == qplat::Lockers::kAnyThread) return __atomic_add_fetch(locks, delta, __ATOMIC_ACQ_REL);
    const DWORD now = __atomic_load_n(locks, __ATOMIC_RELAXED) + delta;
    __atomic_store_n(locks, now, __ATOMIC_RELAXED);
    return now;
}

HGLOBAL GlobalPageAlloc(std::size_t bytes) {
    HGLOBAL block = qplat::GlobalAlloc(qplat::kMoveableZeroed, sizeof(PageRecord) + bytes);
    if (!block) return nullptr;
    auto* record = static_cast<PageRecord*>(qplat::GlobalLock(block));  // kept until the block is freed
    if (!record) {
        qplat::GlobalFree(block);
        return nullptr;
    }
    record->block = block;
    record->locks = 1;  // held for its making
    record->magic = kGlobalMagic;
    __atomic_add_fetch(&liveGlobalPages, 1, __ATOMIC_RELAXED);
    return record;
}

}  // namespace

namespace qplat {

bool SelectPageStore(int store, const char* folder, std::size_t cacheBytes) {
    if (store != kGlobalPages && store != kPagingFilePages && store != kFolderPages) return false;
    if (store == kFolderPages && (!folder || !*folder)) return false;
    std::lock_guard<std::mutex> guard(choosing);
    if (__atomic_load_n(&liveGlobalPages, __ATOMIC_RELAXED) || (slotStore && !slotStore->Empty())) return false;
    SlotStore* chosen = nullptr;
    if (store != kGlobalPages) {
        void* memory = std::malloc(sizeof(SlotStore));
        if (!memory) return false;
        chosen = new (memory) SlotStore;
        if (!chosen->Open(store, folder, cacheBytes)) {
            chosen->Close();
            chosen->~SlotStore();
            std::free(memory);
            return false;
        }
    }
    if (slotStore) {
        slotStore->Close();
        slotStore->~SlotStore();
        std::free(slotStore);
    }
    __atomic_store_n(&slotStore, chosen, __ATOMIC_RELEASE);
    return true;
}

HGLOBAL PageAlloc(std::size_t bytes) {
    SlotStore* slots = __atomic_load_n(&slotStore, __ATOMIC_ACQUIRE);
    HGLOBAL page = nullptr;
    if (!slots) {
        page = GlobalPageAlloc(bytes);
    } else if (!FaultHit(kPageAlloc) && !FaultHit(kBlockLock)) {  // made, then held: as a block is
        page = slots->Alloc(bytes);
        if (page) NoteBlock(kPageAlloc, +1, [bytes] { return bytes; });
    }
    if (page)
        NoteLocked(+1);
    else
        PageRefused();
    return page;
}

void* PageMaking(HGLOBAL page) { return InSlot(page) ? SlotOf(page)->mapped : GlobalAddress(page); }

void* PageLock(HGLOBAL page, Lockers lockers) {
    if (!page) return nullptr;
    if (FaultHit(kBlockLock)) {
        PageRefused();
        return nullptr;
    }
    if (InSlot(page)) {
        bool first = false;
        void* address = slotStore->Lock(SlotOf(page), &first);
        if (!address)
            PageRefused();
        else if (first)
            NoteLocked(+1);
        return address;
    }
    if (StepGlobalLocks(page, 1, lockers) == 1) NoteLocked(+1);
    return GlobalAddress(page);
}

DWORD PageUnlock(HGLOBAL page, Lockers lockers) {
    const DWORD left = InSlot(page) ? slotStore->Unlock(SlotOf(page)) : StepGlobalLocks(page, ~DWORD{0}, lockers);
    if (left == 0) NoteLocked(-1);
    return left;
}

DWORD PageLocks(HGLOBAL page) {
    return InSlot(page) ? slotStore->Locks(SlotOf(page)) : __atomic_load_n(&RecordOf(page)->locks, __ATOMIC_ACQUIRE);
}

DWORD PageShares(HGLOBAL page) {
    return InSlot(page) ? slotStore->AddShares(SlotOf(page), 0) : __atomic_load_n(GlobalShares(page), __ATOMIC_ACQUIRE);
}

DWORD PageAddShares(HGLOBAL page, int delta) {
    if (InSlot(page)) return slotStore->AddShares(SlotOf(page), delta);
    return __atomic_add_fetch(GlobalShares(page), static_cast<DWORD>(delta), __ATOMIC_ACQ_REL);
}

HGLOBAL PageHandle(const void* address) {
    if (!address) return nullptr;
    if (SlotStore* slots = __atomic_load_n(&slotStore, __ATOMIC_ACQUIRE))
        if (HGLOBAL page = slots->Find(address)) return page;
    // Only the start of a block is looked at: an address that starts none
    // reads nothing here.
    auto* record =
        reinterpret_cast<PageRecord*>(static_cast<unsigned char*>(const_cast<void*>(address)) - sizeof(PageRecord));
    HGLOBAL block = GlobalHandle(record);
    if (!block || record->magic != kGlobalMagic || record->block != block) return nullptr;
    return record;
}

void PageFree(HGLOBAL page) {
    if (PageLocks(page)) NoteLocked(-1);
    if (InSlot(page)) {
        const DWORD bytes = SlotOf(page)->bytes;
        slotStore->Free(SlotOf(page));
        NoteBlock(kPageAlloc, -1, [bytes] { return bytes; });
        return;
    }
    PageRecord* record = RecordOf(page);
    HGLOBAL block = record->block;
    record->magic = 0;
    __atomic_sub_fetch(&liveGlobalPages, 1, __ATOMIC_RELAXED);
    GlobalUnlock(block);
    GlobalFree(block);
}

#ifdef QORN_TEST_SEAMS
long LockedPages() { return __atomic_load_n(&lockedPages, __ATOMIC_RELAXED); }
std::size_t MappedPageBytes() {
    SlotStore* slots = __atomic_load_n(&slotStore, __ATOMIC_ACQUIRE);
    return slots ? slots->MappedBytes() : 0;
}
#endif

}  // namespace qplat
