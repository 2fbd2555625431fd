/*
 * faults.cpp - the fault seam and live-block counters shared by both platform
 * implementations, and the exported test functions over them. Built only with
 * test seams (QORN_TEST_SEAMS).
 *
 * Counters are atomics so that the seam may be hit from several threads; an
 * armed fault is meant for single-threaded scenarios, where the n-th call is
 * well defined.
 */
#include "platform.h"
#include "seams.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<int> armedKinds{0};
std::atomic<long> failAt{0};
std::atomic<int> failPersistent{0};
std::atomic<long> calls{0};
std::atomic<long> liveBlocks[4];
std::atomic<long> liveBytes[4];

/* QORN_PAGE_STORE chooses a section store for a whole test program. */
const bool storeFromEnvironment = [] {
    const char* store = std::getenv("QORN_PAGE_STORE");
    if (!store || !*store) return false;
    const char* mb = std::getenv("QORN_PAGE_CACHE_MB");
    const std::size_t cache = mb ? static_cast<std::size_t>(std::strtoul(mb, nullptr, 10)) << 20 : 0;
    const bool folder = std::strncmp(store, "folder:", 7) == 0;
    if (!folder && std::strcmp(store, "paging") != 0) return false;
    if (qplat::SelectPageStore(folder ? qplat::kFolderPages : qplat::kPagingFilePages, folder ? store + 7 : nullptr,
                               cache))
        return true;
    std::fprintf(stderr, "QORN_PAGE_STORE=%s: the store cannot be opened\n", store);
    std::abort();
}();

int slot(qplat::FaultKind kind) {
    switch (kind) {
    case qplat::kPageAlloc: return 0;
    case qplat::kBlockLock: return 1;
    case qplat::kHeapAlloc: return 2;
    default: return 3;
    }
}
}  // namespace

namespace qplat {

bool FaultHit(FaultKind kind) {
    if ((armedKinds.load(std::memory_order_relaxed) & kind) == 0) return false;
    long n = calls.fetch_add(1) + 1;
    long at = failAt.load();
    if (at == 0) return false;
    return failPersistent.load() ? n >= at : n == at;
}

void CountBlock(FaultKind kind, int delta, long bytes) {
    liveBlocks[slot(kind)].fetch_add(delta);
    liveBytes[slot(kind)].fetch_add(delta * bytes);
}

}  // namespace qplat

extern "C" {

void QornTest_ArmFault(int kinds, long nth, int persistent) {
    armedKinds.store(0);
    calls.store(0);
    failAt.store(nth);
    failPersistent.store(persistent);
    armedKinds.store(kinds);
}

void QornTest_DisarmFault(void) { QornTest_ArmFault(0, 0, 0); }

long QornTest_FaultCalls(void) { return calls.load(); }

long QornTest_LivePageBlocks(void) { return liveBlocks[slot(qplat::kPageAlloc)].load(); }
long QornTest_LiveHeapBlocks(void) { return liveBlocks[slot(qplat::kHeapAlloc)].load(); }
long QornTest_LiveFixedBlocks(void) { return liveBlocks[slot(qplat::kFixedAlloc)].load(); }
long QornTest_LivePageBytes(void) { return liveBytes[slot(qplat::kPageAlloc)].load(); }
long QornTest_LiveHeapBytes(void) { return liveBytes[slot(qplat::kHeapAlloc)].load(); }
long QornTest_LockedPageBlocks(void) { return qplat::LockedPages(); }
size_t QornTest_MappedPageBytes(void) { return qplat::MappedPageBytes(); }

void QornTest_FreeBlock(HGLOBAL page) { qplat::PageFree(page); }

unsigned QornTest_LockCount(const void* address) {
    HGLOBAL page = qplat::PageHandle(address);
    return page ? qplat::PageLocks(page) : 0;
}
}
