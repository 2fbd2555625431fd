/*
 * page_p.h - the layout of a page block, for the store, the views, the
 * rectangle copy and the tests: the 52-byte page head, the band's rows from
 * byte 52, then 4 spare zero bytes, which are part of every page block's
 * size (at most 31744 bytes) and which no kernel reads.
 */
#ifndef QORN_PAGE_P_H
#define QORN_PAGE_P_H

#include "Qorn.h"

namespace qstore {

constexpr unsigned kPageRowsOffset = 52;
constexpr unsigned kPageSpareBytes = 4;
static_assert(sizeof(WA::WAPAGEHEADER) == kPageRowsOffset, "the page head is 52 bytes");

/* The block size of a page whose rows take rowBytes bytes. */
constexpr DWORD PageBlockBytes(DWORD rowBytes) { return kPageRowsOffset + rowBytes + kPageSpareBytes; }

/* The first pixel row of a locked page. */
inline unsigned char* PageRows(WA::WAPAGEHEADER* page) {
    return reinterpret_cast<unsigned char*>(page) + kPageRowsOffset;
}

/* The write argument of a page lock: the store treats any nonzero value as
 * writing. */
constexpr int kForReading = 0;
constexpr int kForWriting = 1;

}  // namespace qstore

#endif
