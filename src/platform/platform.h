/*
 * platform.h - the Win32 calls the library uses, behind one door.
 *
 * The store calls qplat::GlobalAlloc and friends. On Windows (win32.cpp) they
 * forward to the real API; elsewhere (native.cpp) they are our own small
 * implementation of what the store relies on: zero-filled moveable blocks
 * whose address stays valid while locked, the way back from a block's start
 * address to its handle, fixed zero-filled blocks, a
 * re-entrant lock, the rectangle functions and the library's private heap.
 *
 * Both implementations pass every block, lock and heap allocation through the
 * fault seam (faults.cpp), so that tests can make the n-th one fail and count
 * what is live, on both targets alike. The seam exists in builds with test
 * seams (QORN_TEST_SEAMS) only.
 */
#ifndef QORN_PLATFORM_H
#define QORN_PLATFORM_H

#include "Qorn.h"

#include <cstddef>

namespace qplat {

constexpr UINT kMoveableZeroed = 0x0042; /* GMEM_MOVEABLE | GMEM_ZEROINIT */
constexpr UINT kFixedZeroed = 0x0040;    /* GMEM_FIXED | GMEM_ZEROINIT */

HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
void* GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalHandle(const void* address);
HGLOBAL GlobalFree(HGLOBAL block);

/* The store's pages (page_blocks.cpp): zero-filled pages with lock counts
 * and share counts that the library keeps, in the page store chosen with
 * SelectPageStore. A page's handle is what the store keeps in its table; its
 * address is that of its first byte, valid while it is locked. */
enum PageStore { kGlobalPages = 0, kPagingFilePages = 1, kFolderPages = 2 };
/* Chooses where pages made from now on live; false (and nothing changes)
 * while any page lives, or when the store cannot be opened. folder: for
 * kFolderPages. cacheBytes: the windows that sections may keep mapped; 0 for
 * the default. */
bool SelectPageStore(int store, const char* folder, std::size_t cacheBytes);
/* Makes a page of the bytes with share count 1, held locked once for its
 * making (PageMaking gives its address; PageUnlock ends the hold); null when
 * it cannot be made. */
HGLOBAL PageAlloc(std::size_t bytes);
void* PageMaking(HGLOBAL page);
/* Who may change a page's lock count while the caller does: any thread, or
 * only callers under the one lock the caller holds (the lock of the only
 * image that can reach the page); in global memory the count then changes
 * with a plain read and write instead of an atomic step. A page in a section
 * store is counted under its stripe's lock whatever is said. */
enum class Lockers { kAnyThread, kUnderOneLock };
/* Counts one lock and returns the address; null when the lock fails (a window
 * that cannot be had, the fault seam). */
void* PageLock(HGLOBAL page, Lockers lockers = Lockers::kAnyThread);
/* Gives back one lock; returns the locks left. */
DWORD PageUnlock(HGLOBAL page, Lockers lockers = Lockers::kAnyThread);
DWORD PageLocks(HGLOBAL page);
/* The share count, read or changed by delta (an atomic step); no lock needed. */
DWORD PageShares(HGLOBAL page);
DWORD PageAddShares(HGLOBAL page, int delta);
/* The page that starts at address (a locked one, in a section store); null
 * when none does. */
HGLOBAL PageHandle(const void* address);
void PageFree(HGLOBAL page);

/* Sections for the page stores (win32.cpp, native.cpp): a section of the
 * paging file (folder null) or of a swap file in the folder that the system
 * deletes when it is closed or the process ends; null when it cannot be
 * made. */
void* SectionCreate(const char* folder, std::size_t bytes);
/* Called where a page is about to be refused, whatever refused it: the
 * failure is thrown next, and on Windows throwing may need the C runtime's
 * heap, which the process may have used up (win32.cpp keeps a reserve of it
 * for this). Nothing elsewhere. */
void PageRefused();
/* A view of bytes at offset; in place of the view of bytes at replacing
 * (which is unmapped, also when this fails) when that is not null. Null on
 * failure, also where the fault seam's map point says so. */
void* SectionMap(void* section, std::size_t offset, std::size_t bytes, void* replacing);
void SectionUnmap(void* address, std::size_t bytes);
/* Backing for bytes at offset (disk or commit); false when there is none. */
bool SectionCommit(void* section, std::size_t offset, std::size_t bytes);
/* Gives the backing back; true when the bytes read as zero afterwards. */
bool SectionDecommit(void* section, std::size_t offset, std::size_t bytes);
void SectionClose(void* section);

void InitializeCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom);
BOOL IntersectRect(RECT* dst, const RECT* a, const RECT* b);
BOOL OffsetRect(RECT* rect, int dx, int dy);
BOOL CopyRect(RECT* dst, const RECT* src);
BOOL IsRectEmpty(const RECT* rect);

/* The library's private heap: null when exhausted. */
void* HeapAlloc(std::size_t bytes);
void HeapFree(void* block);

/* Fault seam and live-block counts (faults.cpp), in builds with test seams
 * only; elsewhere they are no-ops that the compiler drops, and a block's size
 * is never asked for. */
enum FaultKind {
    kPageAlloc = 1,
    kBlockLock = 2,
    kHeapAlloc = 4,
    kFixedAlloc = 8,
    kWindowMap = 16,    // a window of a section mapped
    kSectionGrow = 32,  // a section added to a page store
    kSlotBacking = 64   // a slot's backing taken: a full disk or commit limit
};
#ifdef QORN_TEST_SEAMS
/* Counts one call of the given kind; true when the armed fault says it fails. */
bool FaultHit(FaultKind kind);
void CountBlock(FaultKind kind, int delta, long bytes);
/* Live block bookkeeping for the tests: +1 when made, -1 when freed, with
 * the bytes the block holds as bytes() reports them. */
template <class Bytes>
void NoteBlock(FaultKind kind, int delta, Bytes bytes) {
    CountBlock(kind, delta, static_cast<long>(bytes()));
}
/* Pages whose lock count is above 0, and the bytes of the windows that a
 * section store keeps mapped (page_blocks.cpp). */
long LockedPages();
std::size_t MappedPageBytes();
#else
inline bool FaultHit(FaultKind) { return false; }
template <class Bytes>
void NoteBlock(FaultKind, int, Bytes) {}
#endif

}  // namespace qplat

#endif
