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

DWORD LoadShares(const WA::WAPAGEHEADER* page) { return __atomic_load_n(&page->shareCount, __ATOMIC_ACQUIRE); }
void AddShare(WA::WAPAGEHEADER* page) { __atomic_add_fetch(&page->shareCount, 1, __ATOMIC_ACQ_REL); }
DWORD DropShare(WA::WAPAGEHEADER* page) { return __atomic_sub_fetch(&page->shareCount, 1, __ATOMIC_ACQ_REL); }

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

/* Unlocks the block once after dropping or reading its share count as
 * `shares` says, under the family's lock; true when the block is to be
 * freed. The free itself follows outside the lock: a block that no image
 * holds and that nobody has locked can be reached by no one else. */
template <class Shares>
bool UnlockLeavesOrphan(Family* family, HGLOBAL block, Shares shares) {
    FamilyGuard guard(family);
    const DWORD left = shares();
    return !qplat::GlobalUnlock(block) && left == 0;
}

// Gives up one image's share of a page that the caller has locked once. The
// block is freed when no image holds it and no lock is left on it; a reader
// that still holds the page (a view of an image that has since unshared the
// band) keeps valid memory, and its unlock frees the block instead.
void DropShareAndUnlock(Family* family, HGLOBAL block, WA::WAPAGEHEADER* page) {
    if (UnlockLeavesOrphan(family, block, [page] { return DropShare(page); })) qplat::GlobalFree(block);
}

}  // namespace

WA::WAPAGETABLE::WAPAGETABLE() : state(0), handle(nullptr) {}

HGLOBAL WA::AllocNewPage() {
    HGLOBAL block = qplat::GlobalAlloc(qplat::kMoveableZeroed, pageAllocSize);
    if (!block) return nullptr;
    auto* page = static_cast<WAPAGEHEADER*>(qplat::GlobalLock(block));
    if (!page) {
        qplat::GlobalFree(block);
        return nullptr;
    }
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
    qplat::GlobalUnlock(block);
    return block;
}

WA::WAPAGEHEADER* WA::LockPage(unsigned short pageNo, int write) {
    WACS_AUTO guard(*this);
    if (pageNo >= pageCount) throw wabadparams();
    WAPAGETABLE& entry = pageTable[pageNo];
    qstore::ImageHead& head = *qstore::HeadOf(pageTable);

    if (entry.state == 1) {
        auto* held = static_cast<WAPAGEHEADER*>(qplat::GlobalLock(entry.handle));
        if (!held) throw wabadparams();
        if (!write || LoadShares(held) <= 1) {
            ++head.locksHeld;
            return held;
        }

        // Copy on write: the table, the counts and the old page's lock count
        // change only once the new page is locked and filled.
        HGLOBAL fresh = AllocNewPage();
        if (!fresh) {
            qplat::GlobalUnlock(entry.handle);
            throw wabadparams();
        }
        auto* page = static_cast<WAPAGEHEADER*>(qplat::GlobalLock(fresh));
        if (!page) {
            qplat::GlobalFree(fresh);
            qplat::GlobalUnlock(entry.handle);
            throw wabadparams();
        }
        std::memcpy(qstore::PageRows(page), qstore::PageRows(held), pageDataSize);
        // A lock this image handed out earlier may be on the old page, which
        // then leaves the table under it.
        if (head.locksHeld) head.unsharedWhileHeld = 1;
        HGLOBAL old = entry.handle;
        DropShareAndUnlock(head.family, old, held);
        entry.handle = fresh;
        ++head.locksHeld;
        return page;
    }

    HGLOBAL fresh = AllocNewPage();
    if (!fresh) throw wabadparams();
    // The band gets its page only once the page is locked: a page that could
    // not be locked is freed, so no caller is told of a write it could not do.
    auto* page = static_cast<WAPAGEHEADER*>(qplat::GlobalLock(fresh));
    if (!page) {
        qplat::GlobalFree(fresh);
        throw wabadparams();
    }
    entry.state = 1;
    entry.handle = fresh;
    ++head.locksHeld;
    return page;
}

void WA::UnlockPage(WAPAGEHEADER* page) {
    WACS_AUTO guard(*this);
    if (!page) return;
    HGLOBAL block = qplat::GlobalHandle(page);
    if (!block) return;
    qstore::ImageHead& head = *qstore::HeadOf(pageTable);
    const bool mayBeUnshared = head.unsharedWhileHeld != 0;
    if (head.locksHeld && --head.locksHeld == 0) head.unsharedWhileHeld = 0;
    if (!mayBeUnshared) {
        qplat::GlobalUnlock(block);  // a page of the table: this image's share keeps it
        return;
    }
    // A page that no image holds any more is freed by its last unlock.
    if (UnlockLeavesOrphan(head.family, block, [page] { return LoadShares(page); })) qplat::GlobalFree(block);
}

void WA::ShareSourcePages(const WA& source) {
    // The copy joins the source's family, made now in the source's slot if
    // the source has none; the source's lock, held by the caller, keeps its
    // family still.
    qstore::ImageHead& sourceHead = *qstore::HeadOf(source.pageTable);
    const bool founded = !sourceHead.family;
    if (founded) {
        sourceHead.family = &sourceHead.slot;
        qplat::InitializeCriticalSection(&sourceHead.slot.lock);
        __atomic_store_n(&sourceHead.slot.members, 1, __ATOMIC_RELEASE);
    }
    // Every page is locked and its count raised, and all stay locked until
    // the last is raised, so that a failed lock can lower the counts raised so
    // far without locking anything again. Meanwhile this image's (still
    // private) table holds each locked page's address in place of its handle;
    // the source's table holds the handle.
    DWORD raised = 0;
    for (; raised < pageCount; ++raised) {
        const WAPAGETABLE& from = source.pageTable[raised];
        if (from.state != 1) continue;
        auto* page = static_cast<WAPAGEHEADER*>(qplat::GlobalLock(from.handle));
        if (!page) break;
        AddShare(page);
        pageTable[raised].handle = page;
    }
    const bool failed = raised < pageCount;
    for (DWORD i = 0; i < raised; ++i) {
        const WAPAGETABLE& from = source.pageTable[i];
        if (from.state != 1) continue;
        // The source keeps every page, so no count reaches 0 here.
        if (failed) DropShare(static_cast<WAPAGEHEADER*>(pageTable[i].handle));
        qplat::GlobalUnlock(from.handle);
        pageTable[i] = from;
    }
    if (failed) {
        if (founded) {
            __atomic_store_n(&sourceHead.slot.members, 0, __ATOMIC_RELEASE);
            qplat::DeleteCriticalSection(&sourceHead.slot.lock);
            sourceHead.family = nullptr;
        }
        FreeTables();
        throw wabadparams();
    }
    Family* family = sourceHead.family;
    qstore::HeadOf(pageTable)->family = family;
    __atomic_add_fetch(&family->members, 1, __ATOMIC_ACQ_REL);
}

void WA::ReleasePages() {
    qstore::ImageHead& head = *qstore::HeadOf(pageTable);
    Family* family = head.family;
    for (DWORD i = 0; i < pageCount; ++i) {
        if (pageTable[i].state != 1) continue;
        HGLOBAL block = pageTable[i].handle;
        auto* page = static_cast<WAPAGEHEADER*>(qplat::GlobalLock(block));
        if (!page) continue;  // skipped: neither counted down nor freed
        DropShareAndUnlock(family, block, page);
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
        const auto* page = static_cast<const WAPAGEHEADER*>(qplat::GlobalLock(pageTable[i].handle));
        if (!page) return 0;
        const bool shared = LoadShares(page) > 1;
        qplat::GlobalUnlock(pageTable[i].handle);
        ++counted.bandsWithPage;
        ++(shared ? counted.pagesShared : counted.pagesAlone);
    }
    counted.bytesAlone = counted.pagesAlone * pageAllocSize;
    counted.bytesToWrite = (pageCount - counted.bandsWithPage + counted.pagesShared) * pageAllocSize;
    *info = counted;
    return 1;
}
