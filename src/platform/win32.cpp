/*
 * win32.cpp - the Win32 calls the library uses, on Windows: the real API,
 * passed through the fault seam.
 *
 * DllMain makes the library's private heap on process attach and destroys it
 * on detach. Moveable blocks are also entered in a set, so that the tests can
 * ask how many are locked (GlobalFlags gives each block's lock count).
 */
#include "platform.h"
#include "seams.h"

#include <mutex>
#include <unordered_set>

namespace {

HANDLE libraryHeap = nullptr;

struct MoveableSet {
    std::mutex mutex;
    std::unordered_set<HGLOBAL> blocks;
};

MoveableSet& moveables() {
    static MoveableSet* set = new MoveableSet;  // never destroyed: outlives static destructors
    return *set;
}

}  // namespace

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
    if (moveable) {
        MoveableSet& set = moveables();
        std::lock_guard<std::mutex> guard(set.mutex);
        set.blocks.insert(block);
    }
    NoteBlock(kind, +1, static_cast<long>(::GlobalSize(block)));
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
    bool moveable = false;
    {
        MoveableSet& set = moveables();
        std::lock_guard<std::mutex> guard(set.mutex);
        moveable = set.blocks.erase(block) != 0;
    }
    const long bytes = static_cast<long>(::GlobalSize(block));
    HGLOBAL failed = ::GlobalFree(block);
    if (!failed) NoteBlock(moveable ? kPageAlloc : kFixedAlloc, -1, bytes);
    return failed;
}

unsigned GlobalLockCount(HGLOBAL block) { return ::GlobalFlags(block) & GMEM_LOCKCOUNT; }

long LockedMoveableBlocks() {
    MoveableSet& set = moveables();
    std::lock_guard<std::mutex> guard(set.mutex);
    long locked = 0;
    for (HGLOBAL block : set.blocks) locked += (::GlobalFlags(block) & GMEM_LOCKCOUNT) != 0;
    return locked;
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
    if (FaultHit(kHeapAlloc)) return nullptr;
    void* block = ::HeapAlloc(libraryHeap, 0, bytes ? bytes : 1);
    if (block) NoteBlock(kHeapAlloc, +1, static_cast<long>(::HeapSize(libraryHeap, 0, block)));
    return block;
}

void HeapFree(void* block) {
    if (!block) return;
    NoteBlock(kHeapAlloc, -1, static_cast<long>(::HeapSize(libraryHeap, 0, block)));
    ::HeapFree(libraryHeap, 0, block);
}

}  // namespace qplat

extern "C" int QornTest_SetMoveOnLock(int) { return 0; }
