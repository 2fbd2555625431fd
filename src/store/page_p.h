/*
 * page_p.h - where a page's pixel rows begin, for the store, the views and the
 * rectangle copy: right after the 52-byte page head.
 */
#ifndef QORN_PAGE_P_H
#define QORN_PAGE_P_H

#include "Qorn.h"

namespace qstore {

constexpr unsigned kPageRowsOffset = 52;
static_assert(sizeof(WA::WAPAGEHEADER) == kPageRowsOffset, "the page head is 52 bytes");

/* The first pixel row of a locked page. */
inline unsigned char* PageRows(WA::WAPAGEHEADER* page) {
    return reinterpret_cast<unsigned char*>(page) + kPageRowsOffset;
}

}  // namespace qstore

#endif
