/*
 * win32.cpp - the Win32 calls the library uses, on Windows: the real API,
 * passed through the fault seam.
 *
 * DllMain makes the library's private heap on process attach and destroys it
 * on detach. In builds with test seams, moveable blocks are also entered in a
 * set, so that a freed block is counted as the kind it was.
 *
 * Throwing needs the C runtime heap: the exception object comes from malloc,
 * and when malloc fails the C++ runtime's emergency pool first initialises its
 * lock, which itself calls malloc and, failing, throws again without end. So
 * the library keeps a reserve of that heap and gives it back the moment global
 * memory runs out or a page is refused (also by an injected fault), before
 * any failure is thrown; it takes the reserve again with the next block made
 * or view mapped.
 */
#include "platform.h"
#include "seams.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

HANDLE libraryHeap = nullptr;

constexpr std::size_t kCrtReserveBytes = 64 * 1024;
void* volatile crtReserve = std::malloc(kCrtReserveBytes);

/* Called where a real allocation or lock has just failed. */
void GiveBackCrtReserve() { std::free(::InterlockedExchangePointer(&crtReserve, nullptr)); }

/* Called after a block was made: after an exhaustion, re-arms the reserve.
 * Its own failure leaves things as they were. */
void KeepCrtReserve() {
    if (crtReserve) return;
    void* reserve = std::malloc(kCrtReserveBytes);
    if (::InterlockedCompareExchangePointer(&crtReserve, reserve, nullptr) != nullptr) std::free(reserve);
}

}  // namespace

#ifdef QORN_TEST_SEAMS
namespace {

/* The moveable blocks, in an open-addressed table on the process heap behind
 * a slim reader/writer lock: nothing here throws or asks the C runtime heap
 * for memory, which may have run dry while global memory still serves. A
 * table that cannot grow refuses the block. Static storage, never destroyed:
 * blocks may still be freed by static destructors. */
class MoveableSet {
public:
    bool Enter(HGLOBAL block) {
        Guard guard(lock);
        if (2 * (used + 1) > capacity && !Grow()) return false;
        Place(block);
        return true;
    }
    bool Remove(HGLOBAL block) {
        Guard guard(lock);
        if (!capacity) return false;
        for (std::size_t i = Home(block);; i = (i + 1) & (capacity - 1)) {
            if (slots[i] == block) {
                slots[i] = kRemoved;
                --live;
                return true;
            }
            if (!slots[i]) return false;
        }
    }

private:
    class Guard {
    public:
        explicit Guard(SRWLOCK& lock) : lock(lock) { ::AcquireSRWLockExclusive(&lock); }
        ~Guard() { ::ReleaseSRWLockExclusive(&lock); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        SRWLOCK& lock;
    };

    static inline const HGLOBAL kRemoved = reinterpret_cast<HGLOBAL>(1);  // no handle is 1
    static bool IsBlock(HGLOBAL slot) { return slot && slot != kRemoved; }
    std::size_t Home(HGLOBAL block) const {
        return (reinterpret_cast<std::size_t>(block) * 2654435761u >> 4) & (capacity - 1);
    }
    void Place(HGLOBAL block) {
        std::size_t i = Home(block);
        while (IsBlock(slots[i])) i = (i + 1) & (capacity - 1);
        used += !slots[i];
        ++live;
        slots[i] = block;
    }
    /* Rehashes into a table of twice the live blocks (at least 1024 slots);
     * removed slots are dropped on the way. */
    bool Grow() {
        std::size_t next = 1024;
        while (next < 4 * (live + 1)) next *= 2;
        auto* fresh = static_cast<HGLOBAL*>(::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, next * sizeof(HGLOBAL)));
        if (!fresh) return false;
        HGLOBAL* old = slots;
        const std::size_t oldCapacity = capacity;
        slots = fresh;
        capacity = next;
        used = live = 0;
        for (std::size_t i = 0; i < oldCapacity; ++i)
            if (IsBlock(old[i])) Place(old[i]);
        if (old) ::HeapFree(::GetProcessHeap(), 0, old);
        return true;
    }

    SRWLOCK lock = SRWLOCK_INIT;
    HGLOBAL* slots = nullptr;
    std::size_t capacity = 0;  // a power of two, or 0
    std::size_t used = 0;      // slots not empty, removed ones included
    std::size_t live = 0;
};

alignas(MoveableSet) unsigned char moveableSetStorage[sizeof(MoveableSet)];
MoveableSet& moveables = *new (moveableSetStorage) MoveableSet;

bool enterMoveable(HGLOBAL block) { return moveables.Enter(block); }

/* True when block was a moveable block of the set. */
bool removeMoveable(HGLOBAL block) { return moveables.Remove(block); }

}  // namespace

extern "C" int QornTest_SetMoveOnLock(int) { return 0; }
#else
namespace {
// Without test seams nothing asks which blocks are moveable.
bool enterMoveable(HGLOBAL) { return true; }
bool removeMoveable(HGLOBAL) { return false; }
}  // namespace
#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        libraryHeap = ::HeapCreate(0, 0, 0);
        return libraryHeap != nullptr;
    }
    if (reason == DLL_PROCESS_DETACH && libraryHeap) {
        ::HeapDestroy(libraryHeap);
        libraryHeap = nullptr;
    }
    return TRUE;
}

namespace qplat {

HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes) {
    const bool moveable = (flags & GMEM_MOVEABLE) != 0;
    const FaultKind kind = moveable ? kPageAlloc : kFixedAlloc;
    HGLOBAL block = FaultHit(kind) ? nullptr : ::GlobalAlloc(flags, bytes);
    if (block && moveable && !enterMoveable(block)) {
        ::GlobalFree(block);
        block = nullptr;
    }
    if (!block) {
        GiveBackCrtReserve();
        return nullptr;
    }
    KeepCrtReserve();
    NoteBlock(kind, +1, [block] { return ::GlobalSize(block); });
    return block;
}

void* GlobalLock(HGLOBAL block) {
    if (!block) return nullptr;
    void* address = FaultHit(kBlockLock) ? nullptr : ::GlobalLock(block);
    if (!address) GiveBackCrtReserve();
    return address;
}

BOOL GlobalUnlock(HGLOBAL block) { return ::GlobalUnlock(block); }

HGLOBAL GlobalHandle(const void* address) { return address ? ::GlobalHandle(address) : nullptr; }

HGLOBAL GlobalFree(HGLOBAL block) {
    if (!block) return nullptr;
    const FaultKind kind = removeMoveable(block) ? kPageAlloc : kFixedAlloc;
    // Counted out while it can still be sized, and back in if it was not freed.
    const auto bytes = [block] { return ::GlobalSize(block); };
    NoteBlock(kind, -1, bytes);
    HGLOBAL failed = ::GlobalFree(block);
    if (failed) NoteBlock(kind, +1, bytes);
    return failed;
}

// A section of the paging file is committed whole when it is made; one of
// a swap file is a file of its own in the folder, deleted by the system when
// its last handle closes, also when the process ends by a crash. Backing is
// had when the section is made, so a slot asks for none, and a slot given
// back keeps its bytes (the store zeroes it when it is used again).
namespace {
struct SystemSection {
    HANDLE file;  // INVALID_HANDLE_VALUE for the paging file
    HANDLE mapping;
};
LONG sectionFiles = 0;
}  // namespace

void* SectionCreate(const char* folder, std::size_t bytes) {
    HANDLE file = INVALID_HANDLE_VALUE;
    if (folder) {
        char path[MAX_PATH + 64];
        const int n = std::snprintf(path, sizeof path, "%s\\qorn-%lu-%ld.swp", folder, ::GetCurrentProcessId(),
                                    ::InterlockedIncrement(&sectionFiles));
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path) return nullptr;
        file = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) return nullptr;
    }
    const auto size = static_cast<unsigned long long>(bytes);
    HANDLE mapping = ::CreateFileMappingA(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                          static_cast<DWORD>(size), nullptr);
    auto* section =
        mapping ? static_cast<SystemSection*>(::HeapAlloc(::GetProcessHeap(), 0, sizeof(SystemSection))) : nullptr;
    if (!section) {
        if (mapping) ::CloseHandle(mapping);
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
        return nullptr;
    }
    *section = SystemSection{file, mapping};
    return section;
}

void* SectionMap(void* section, std::size_t offset, std::size_t bytes, void* replacing) {
    if (replacing) ::UnmapViewOfFile(replacing);
    if (FaultHit(kWindowMap)) return nullptr;
    const auto at = static_cast<unsigned long long>(offset);
    void* view = ::MapViewOfFile(static_cast<SystemSection*>(section)->mapping, FILE_MAP_WRITE,
                                 static_cast<DWORD>(at >> 32), static_cast<DWORD>(at), bytes);
    if (view) KeepCrtReserve();  // after an exhaustion: address space is back
    return view;
}

void SectionUnmap(void* address, std::size_t) { ::UnmapViewOfFile(address); }

void PageRefused() { GiveBackCrtReserve(); }

bool SectionCommit(void*, std::size_t, std::size_t) { return true; }

bool SectionDecommit(void*, std::size_t, std::size_t) { return false; }

void SectionClose(void* section) {
    auto* s = static_cast<SystemSection*>(section);
    ::CloseHandle(s->mapping);
    if (s->file != INVALID_HANDLE_VALUE) ::CloseHandle(s->file);
    ::HeapFree(::GetProcessHeap(), 0, s);
}

void InitializeCriticalSection(CRITICAL_SECTION* cs) { ::InitializeCriticalSection(cs); }
void EnterCriticalSection(CRITICAL_SECTION* cs) { ::EnterCriticalSection(cs); }
void LeaveCriticalSection(CRITICAL_SECTION* cs) { ::LeaveCriticalSection(cs); }
void DeleteCriticalSection(CRITICAL_SECTION* cs) { ::DeleteCriticalSection(cs); }

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) { return ::SetRect(rect, left, top, right, bottom); }
BOOL IntersectRect(RECT* dst, const RECT* a, const RECT* b) { return ::IntersectRect(dst, a, b); }
BOOL OffsetRect(RECT* rect, int dx, int dy) { return ::OffsetRect(rect, dx, dy); }
BOOL CopyRect(RECT* dst, const RECT* src) { return ::CopyRect(dst, src); }
BOOL IsRectEmpty(const RECT* rect) { return ::IsRectEmpty(rect); }

void* HeapAlloc(std::size_t bytes) {
    void* block = FaultHit(kHeapAlloc) ? nullptr : ::HeapAlloc(libraryHeap, 0, bytes ? bytes : 1);
    if (!block) GiveBackCrtReserve();
    if (block) NoteBlock(kHeapAlloc, +1, [block] { return ::HeapSize(libraryHeap, 0, block); });
    return block;
}

void HeapFree(void* block) {
    if (!block) return;
    NoteBlock(kHeapAlloc, -1, [block] { return ::HeapSize(libraryHeap, 0, block); });
    ::HeapFree(libraryHeap, 0, block);
}

}  // namespace qplat
