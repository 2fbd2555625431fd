/*
 * family_p.h - the family of an image, for the store: the lock that the images
 * sharing pages with each other (an image, its copies and theirs) take for the
 * page steps that may free a page they share; images that never shared a page
 * take none.
 *
 * Every image's page table lives in one block that begins with the image's
 * head (ImageHead): a family slot, then the image's own page-lock state; the
 * table follows the head. The first copy of an image that has no family makes
 * the family in the source's slot. The block then lives until the family's
 * last member leaves it, which frees it if its image has gone before; the rest
 * of a gone image's head is dead then, and nothing reads it.
 */
#ifndef QORN_FAMILY_P_H
#define QORN_FAMILY_P_H

#include "Qorn.h"

#include <cstddef>

namespace qstore {

struct Family {
    CRITICAL_SECTION lock;  // made when the family is made: while members > 0
    long members;           // images whose family this is; changed with atomic steps
};

/* The head of an image's page-table block, just before pageTable[0]. Every
 * field but the slot belongs to the image and is read and written under its
 * lock, and only while the image lives. */
struct ImageHead {
    Family slot;            // first: a family made here has the block's address
    Family* family;         // null until the image is copied or made as a copy
    DWORD locksHeld;        // page locks handed out and not yet given back
    int unsharedWhileHeld;  // a page was unshared while locks were held: one of
                            // them may be on a page no longer in the table
};

/* The heap's least alignment: the head starts the block, the table follows. */
#if defined(_WIN32)
constexpr std::size_t kHeapAlignment = 8;
#else
constexpr std::size_t kHeapAlignment = alignof(std::max_align_t);
#endif
static_assert(offsetof(ImageHead, slot) == 0, "a family in a slot is the start of its block");
static_assert(alignof(ImageHead) <= kHeapAlignment, "the heap aligns the head");
static_assert(sizeof(ImageHead) % alignof(WA::WAPAGETABLE) == 0, "the table follows the head aligned");

/* The bytes of a page-table block of pageCount entries. */
constexpr std::size_t TableBlockBytes(DWORD pageCount) {
    return sizeof(ImageHead) + sizeof(WA::WAPAGETABLE) * pageCount;
}

/* The head of a table made with its head; the table must exist. */
inline ImageHead* HeadOf(WA::WAPAGETABLE* table) { return reinterpret_cast<ImageHead*>(table) - 1; }

}  // namespace qstore

#endif
