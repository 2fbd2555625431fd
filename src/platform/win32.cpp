/*
 * win32.cpp - the Win32 calls the library uses, on Windows: the real API,
 * passed through the fault seam.
 *
 * DllMain makes the library's private heap on process attach and destroys it
 * on detach. In builds with test seams, moveable blocks are also entered in a
 * set, so that the tests can ask how many are locked (GlobalFlags gives each
 * block's lock count) and a freed block is counted as the kind it was.
 */
#include "platform.h"
#include "seams.h"

#include <mutex>
#include <new>
#include <unordered_set>

namespace {

HANDLE libraryHeap = nullptr;

}  // namespace

#ifdef QORN_TEST_SEAMS
namespace {

struct MoveableSet {
    std::mutex mutex;
    std::unordered_set<HGLOBAL> blocks;
};

MoveableSet& moveables() {
    static MoveableSet* set = new MoveableSet;  // never destroyed: outlives static destructors
    return *set;
}

/* False when the set could not grow: its nodes come from the C runtime
 * heap, which may run out while global memory still serves. */
bool enterMoveable(HGLOBAL block) {
    MoveableSet& set = moveables();
    std::lock_guard<std::mutex> guard(set.mutex);
    try {
        set.blocks.insert(block);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

/* True when block was a moveable block of the set. */
bool removeMoveable(HGLOBAL block) {
    MoveableSet& set = moveables();
    std::lock_guard<std::mutex> guard(set.mutex);
    return set.blocks.erase(block) != 0;
}

}  // namespace

long qplat::LockedMoveableBlocks() {
    MoveableSet& set = moveables();
    std::lock_guard<std::mutex> guard(set.mutex);
    long locked = 0;
    for (HGLOBAL block : set.blocks) locked += (::GlobalFlags(block) & GMEM_LOCKCOUNT) != 0;
    return locked;
}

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
    if (FaultHit(kind)) return nullptr;
    HGLOBAL block = ::GlobalAlloc(flags, bytes);
    if (!block) return nullptr;
    if (moveable && !enterMoveable(block)) {
        ::GlobalFree(block);
        return nullptr;
    }
    NoteBlock(kind, +1, [block] { return ::GlobalSize(block); });
    return block;
}

void* GlobalLock(HGLOBAL block) {
    if (!block) return nullptr;
    if (FaultHit(kBlockLock)) return nullptr;
    return ::GlobalLock(block);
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

unsigned GlobalLockCount(HGLOBAL block) { return ::GlobalFlags(block) & GMEM_LOCKCOUNT; }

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
    if (FaultHit(kHeapAlloc)) return nullptr;
    void* block = ::HeapAlloc(libraryHeap, 0, bytes ? bytes : 1);
    if (block) NoteBlock(kHeapAlloc, +1, [block] { return ::HeapSize(libraryHeap, 0, block); });
    return block;
}

void HeapFree(void* block) {
    if (!block) return;
    NoteBlock(kHeapAlloc, -1, [block] { return ::HeapSize(libraryHeap, 0, block); });
    ::HeapFree(libraryHeap, 0, block);
}

}  // namespace qplat
