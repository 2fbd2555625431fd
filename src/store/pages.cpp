/*
 * pages.cpp - band pages: making a page on first lock, locking and unlocking,
 * copy-on-write, sharing in the copy constructor, release in the destructor,
 * and the memory report over them.
 *
 * Invariants:
 * - a page's shareCount equals the number of page-table entries, over all
 *   images, that hold its handle; a band that has a page never loses it;
 * - a page is written only by an image that holds it alone: a write lock of a
 *   shared page first gives the locking image a copy of its own;
 * - every successful LockPage is balanced by one UnlockPage; outside its own
 *   operations the store holds no block locked.
 *
 * shareCount is changed only with atomic steps, so that images sharing pages
 * may lock and destroy on different threads: the copy-on-write decrement and
 * the destructor's decrement each act on their own result, and whoever brings
 * the count to 0 frees the block, unless a reader still has it locked; then
 * the reader's last unlock frees it. Every operation here holds the lock of the
 * image that acts, never that of another image at the same time.
 *
 * Locks and share counts are kept by the library, per page, behind the
 * platform layer's page calls (platform/page_blocks.cpp), never by the system.
 * Sharing a page and giving it up in the destructor lock nothing: the share
 * count changes without a lock of the page, and an image that never shared
 * frees its pages without reading a count.
 *
 * A page's share count and its lock count are two counts, so the decision to
 * free it (the share count read or dropped, and the unlock) must not interleave
 * with another such decision on the same page. Only images that share or have
 * shared pages can reach one page, so each such family of images has one lock
 * for it, a leaf taken after the image lock: images that share nothing never
 * wait for each other. Most unlocks need no decision at all: a page still in
 * the unlocking image's table keeps a share count of at least 1, held by that
 * image, so the unlock cannot be its last. Only an unlock that may be of a
 * page the image has since unshared (locksHeld was not 0 when it unshared one)
 * takes the family lock and may free.
 */
#include "Qorn.h"
#include "platform/platform.h"
#include "store/family_p.h"
#include "store/page_p.h"

#include <cstring>

namespace {

using qstore::Family;

/* Holds a family's lock for a scope; holds nothing for an image without a
 * family, whose pages no other image can reach. */
class FamilyGuard {
public:
    explicit FamilyGuard(Family* family) : family(family) {
        if (family) qplat::EnterCriticalSection(&family->lock);
    }
    ~FamilyGuard() {
        if (family) qplat::LeaveCriticalSection(&family->lock);
    }
    FamilyGuard(const FamilyGuard&) = delete;
    FamilyGuard& operator=(const FamilyGuard&) = delete;

private:
    Family* family;
};

/* Gives back one lock of the page, or none with unlock false, after dropping
 * or reading its share count as `shares` says, under the family's lock; true
 * when the page is to be freed. The free itself follows outside the lock: a
 * page that no image holds and that nobody has locked can be reached by no one
 * else. */
template <class Shares>
bool LeavesOrphan(Family* family, HGLOBAL block, Shares shares, bool unlock) {
    FamilyGuard guard(family);
    const DWORD left = shares();
    const DWORD locks = unlock ? qplat::PageUnlock(block) : qplat::PageLocks(block);
    return locks == 0 && left == 0;
}

// Gives up one image's share of a page, and one lock of it with unlock. The
// page is freed when no image holds it and no lock is left on it; a reader
// that still holds the page (a view of an image that has since unshared the
// band) keeps valid memory, and its unlock frees the page instead.
void DropShareOfPage(Family* family, HGLOBAL block, bool unlock) {
    if (LeavesOrphan(
            family, block, [block] { return qplat::PageAddShares(block, -1); }, unlock))
        qplat::PageFree(block);
}

/* Who may lock the pages of an image's table while the image's lock is held:
 * only callers under that lock while the image has never shared a page (no
 * other image can reach its pages then, and a copy that begins to share them
 * is made under the same lock), any thread once it has a family. */
qplat::Lockers LockersOf(const qstore::ImageHead& head) {
    return head.family ? qplat::Lockers::kAnyThread : qplat::Lockers::kUnderOneLock;
}

}  // namespace

WA::WAPAGETABLE::WAPAGETABLE() : state(0), handle(nullptr) {}

HGLOBAL WA::AllocNewPage() {
    HGLOBAL block = qplat::PageAlloc(pageAllocSize);
    if (!block) return nullptr;
    auto* page = static_cast<WAPAGEHEADER*>(qplat::PageMaking(block));  // held for its making; no one else knows it
    page->shareCount = 1;
    if (type == WA_TYPE_1) {
        BITMAPINFOHEADER& h = page->bmih;
        h.biSize = sizeof(BITMAPINFOHEADER);
        h.biWidth = width;
        h.biHeight = static_cast<LONG>(bandSize);
        h.biPlanes = 1;
        h.biBitCount = static_cast<WORD>(bpp);
        h.biCompression = BI_RGB;
        h.biSizeImage = static_cast<DWORD>(bytesPerLine) * static_cast<DWORD>(height);
        h.biXPelsPerMeter = 0;
        h.biYPelsPerMeter = 0;
        h.biClrUsed = static_cast<DWORD>(paletteSize);
        h.biClrImportant = static_cast<DWORD>(paletteSize);
        for (int i = 0; i < 2; ++i)
            page->colors[i] = RGBQUAD{palette[i].peBlue, palette[i].peGreen, palette[i].peRed, 0};
    }
    qplat::PageUnlock(block, qplat::Lockers::kUnderOneLock);  // still known to no one
    return block;
}

WA::WAPAGEHEADER* WA::LockPage(unsigned short pageNo, int write) {
    WACS_AUTO guard(*this);
    HGLOBAL handle = nullptr;
    return LockHeld(pageNo, write, &handle, true);
}

WA::WAPAGEHEADER* WA::StepPage(HGLOBAL* handle, unsigned short pageNo, int write, bool make) {
    WACS_AUTO guard(*this);
    if (*handle) UnlockHeld(*handle);
    *handle = nullptr;
    return LockHeld(pageNo, write, handle, make);
}

WA::WAPAGEHEADER* WA::LockHeld(unsigned short pageNo, int write, HGLOBAL* handle, bool make) {
    if (pageNo >= pageCount) throw wabadparams();
    WAPAGETABLE& entry = pageTable[pageNo];
    qstore::ImageHead& head = *qstore::HeadOf(pageTable);
    const qplat::Lockers lockers = LockersOf(head);

    if (entry.state == 1) {
        auto* held = static_cast<WAPAGEHEADER*>(qplat::PageLock(entry.handle, lockers));
        if (!held) throw wabadparams();
        if (!write || qplat::PageShares(entry.handle) <= 1) {
            ++head.locksHeld;
            *handle = entry.handle;
            return held;
        }

        // Copy on write: the table, the counts and the old page's lock count
        // change only once the new page is locked and filled.
        HGLOBAL fresh = AllocNewPage();
        if (!fresh) {
            qplat::PageUnlock(entry.handle);
            throw wabadparams();
        }
        auto* page = static_cast<WAPAGEHEADER*>(qplat::PageLock(fresh));
        if (!page) {
            qplat::PageFree(fresh);
            qplat::PageUnlock(entry.handle);
            throw wabadparams();
        }
        std::memcpy(qstore::PageRows(page), qstore::PageRows(held), pageDataSize);
        // A lock this image handed out earlier may be on the old page, which
        // then leaves the table under it.
        if (head.locksHeld) head.unsharedWhileHeld = 1;
        DropShareOfPage(head.family, entry.handle, true);
        entry.handle = fresh;
        ++head.locksHeld;
        *handle = fresh;
        return page;
    }
    if (!make) return nullptr;

    HGLOBAL fresh = AllocNewPage();
    if (!fresh) throw wabadparams();
    // The band gets its page only once the page is locked: a page that could
    // not be locked is freed, so no caller is told of a write it could not do.
    auto* page = static_cast<WAPAGEHEADER*>(qplat::PageLock(fresh, lockers));
    if (!page) {
        qplat::PageFree(fresh);
        throw wabadparams();
    }
    entry.state = 1;
    entry.handle = fresh;
    ++head.locksHeld;
    *handle = fresh;
    return page;
}

void WA::UnlockPage(WAPAGEHEADER* page) {
    if (!page) return;
    HGLOBAL block = qplat::PageHandle(page);
    if (block) UnlockHandle(block);
}

void WA::UnlockHandle(HGLOBAL handle) {
    WACS_AUTO guard(*this);
    UnlockHeld(handle);
}

void WA::UnlockHeld(HGLOBAL handle) {
    qstore::ImageHead& head = *qstore::HeadOf(pageTable);
    const bool mayBeUnshared = head.unsharedWhileHeld != 0;
    if (head.locksHeld && --head.locksHeld == 0) head.unsharedWhileHeld = 0;
    if (!mayBeUnshared) {
        qplat::PageUnlock(handle, LockersOf(head));  // a page of the table: this image's share keeps it
        return;
    }
    // A page that no image holds any more is freed by its last unlock.
    if (LeavesOrphan(
            head.family, handle, [handle] { return qplat::PageShares(handle); }, true))
        qplat::PageFree(handle);
}

void WA::ShareSourcePages(const WA& source) {
    // The copy joins the source's family, made now in the source's slot if
    // the source has none; the source's lock, held by the caller, keeps its
    // family and its table still. Every page of the source's table keeps a
    // share held by the source, so raising a count needs no lock of the page
    // and decides nothing: one atomic step a page.
    qstore::ImageHead& sourceHead = *qstore::HeadOf(source.pageTable);
    if (!sourceHead.family) {
        sourceHead.family = &sourceHead.slot;
        qplat::InitializeCriticalSection(&sourceHead.slot.lock);
        __atomic_store_n(&sourceHead.slot.members, 1, __ATOMIC_RELEASE);
    }
    for (DWORD i = 0; i < pageCount; ++i) {
        const WAPAGETABLE& from = source.pageTable[i];
        if (from.state != 1) continue;
        qplat::PageAddShares(from.handle, +1);
        pageTable[i] = from;
    }
    Family* family = sourceHead.family;
    qstore::HeadOf(pageTable)->family = family;
    __atomic_add_fetch(&family->members, 1, __ATOMIC_ACQ_REL);
}

void WA::ReleasePages() {
    qstore::ImageHead& head = *qstore::HeadOf(pageTable);
    Family* family = head.family;
    // An image that never shared holds each of its pages alone, and no view
    // outlives it: they go without a count read or a lock.
    for (DWORD i = 0; i < pageCount; ++i) {
        if (pageTable[i].state != 1) continue;
        if (family)
            DropShareOfPage(family, pageTable[i].handle, false);
        else
            qplat::PageFree(pageTable[i].handle);
    }
    if (!family) return;
    // The image leaves its family: its head is dead from here on. The head
    // is done with before the count drops, since another member may then
    // free the block. The last member ends the family and frees the block it
    // lives in, if that block's image has gone; a family in this image's own
    // block that has members left keeps the block, which a later member frees.
    const bool own = family == &head.slot;
    head.family = nullptr;
    if (__atomic_sub_fetch(&family->members, 1, __ATOMIC_ACQ_REL) == 0) {
        qplat::DeleteCriticalSection(&family->lock);
        if (!own) qplat::HeapFree(family);
    } else if (own) {
        pageTable = nullptr;
    }
}

int WA::GetMemInfo(WAMEMINFO* info) const {
    if (!info) return 0;
    WA& self = const_cast<WA&>(*this);  // the lock guards the table; nothing else changes
    WACS_AUTO guard(self);
    WAMEMINFO counted{};
    counted.bands = pageCount;
    counted.pageBytes = pageAllocSize;
    for (DWORD i = 0; i < pageCount; ++i) {
        if (pageTable[i].state != 1) continue;
        const bool shared = qplat::PageShares(pageTable[i].handle) > 1;
        ++counted.bandsWithPage;
        ++(shared ? counted.pagesShared : counted.pagesAlone);
    }
    counted.bytesAlone = counted.pagesAlone * pageAllocSize;
    counted.bytesToWrite = (pageCount - counted.bandsWithPage + counted.pagesShared) * pageAllocSize;
    *info = counted;
    return 1;
}
