/*
 * seams.h - test seams of the library, kept out of the public header Qorn.h
 * and exported only by builds with test seams (QORN_TEST_SEAMS), which are
 * not for installing.
 *
 * Every page-block allocation, block lock, allocation from the library heap and
 * fixed-block allocation (the pixel accessor's) passes one counter. Arming a
 * fault makes the n-th call of the armed kinds fail, once or from then on, so
 * that every failure point can be reached by counting.
 */
#ifndef QORN_SEAMS_H
#define QORN_SEAMS_H

#include <stddef.h>

#include "Qorn.h"

extern "C" {

enum {
    QORN_FAULT_PAGE_ALLOC = 1,    /* GlobalAlloc of a moveable page block */
    QORN_FAULT_BLOCK_LOCK = 2,    /* a lock of a page */
    QORN_FAULT_HEAP_ALLOC = 4,    /* allocation from the library heap */
    QORN_FAULT_FIXED_ALLOC = 8,   /* GlobalAlloc of a fixed block (WAPIX) */
    QORN_FAULT_WINDOW_MAP = 16,   /* a window of a section store mapped */
    QORN_FAULT_SECTION_GROW = 32, /* a section added to a section store */
    QORN_FAULT_SLOT_BACKING = 64, /* a slot's backing taken: a full disk or commit limit */
    QORN_FAULT_ALL = 127
};

/* Resets the call counter and counts the calls of the kinds in the mask from
 * now on. Call number nth (from 1) fails; with persistent nonzero every later
 * one fails too. nth 0 counts without failing. */
QORN_API void QornTest_ArmFault(int kinds, long nth, int persistent);
/* Clears the fault; nothing fails and nothing is counted. */
QORN_API void QornTest_DisarmFault(void);
/* Calls of the armed kinds since arming, including the failed ones. */
QORN_API long QornTest_FaultCalls(void);

QORN_API long QornTest_LivePageBlocks(void);
QORN_API long QornTest_LockedPageBlocks(void);
QORN_API long QornTest_LiveHeapBlocks(void);
QORN_API long QornTest_LiveFixedBlocks(void);
/* Bytes held by the live page blocks and library heap blocks (as the
 * platform reports a heap block's size, which may round the request up). */
QORN_API long QornTest_LivePageBytes(void);
QORN_API long QornTest_LiveHeapBytes(void);
/* The library's lock count of the page that starts at address, 0 when there
 * is none. */
QORN_API unsigned QornTest_LockCount(const void* address);
/* Frees a page (by its handle) that a test left behind on purpose. */
QORN_API void QornTest_FreeBlock(HGLOBAL block);
/* Bytes of the windows that a section store keeps mapped (0 for global
 * memory). In builds with test seams, QORN_PAGE_STORE=paging (or
 * folder:PATH, with QORN_PAGE_CACHE_MB) in the environment chooses the page
 * store when the library loads, so that whole test programs run on it. */
QORN_API size_t QornTest_MappedPageBytes(void);
/* Debug switch of the non-Windows layer: move a moveable block to a new
 * address each time its lock count goes from 0 to 1. Returns 1 when the
 * platform supports it. */
QORN_API int QornTest_SetMoveOnLock(int on);
/* Caps the kernel level as QORN_SIMD does: 0 portable, 1 SSE2, 2 AVX2; the
 * processor's best level is used where it is lower. Returns the cap before. */
QORN_API int QornTest_CapKernelLevel(int level);
/* Byte copies of the rectangle copy of at least this many bytes stream past
 * the caches; 0 restores the size chosen from the processor's caches.
 * Returns the previous setting (0 for the chosen size). */
QORN_API size_t QornTest_StreamFrom(size_t bytes);
}

#endif
