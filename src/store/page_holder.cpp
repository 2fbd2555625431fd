/*
 * page_holder.cpp - WA::WAPAGE_AUTO, the scoped holder of at most one locked
 * page of one image.
 *
 * Invariant: page is null or a page locked once through wa->LockPage, to be
 * given back exactly once; a failed lock leaves the holder empty.
 */
#include "Qorn.h"

WA::WAPAGE_AUTO::WAPAGE_AUTO(WA* image) : wa(image), page(nullptr), pageNo(0), write(0) {}

WA::WAPAGE_AUTO::WAPAGE_AUTO(WA* image, unsigned short pageNo_, int write_)
    : wa(image), page(nullptr), pageNo(pageNo_), write(write_) {
    page = wa->LockPage(pageNo, write);
}

WA::WAPAGE_AUTO::~WAPAGE_AUTO() { UnlockPage(); }

void WA::WAPAGE_AUTO::SetPage(unsigned short pageNo_, int write_) {
    if (page && pageNo == pageNo_ && write == write_) return;
    UnlockPage();
    pageNo = pageNo_;
    write = write_;
    page = wa->LockPage(pageNo, write);
}

void WA::WAPAGE_AUTO::UnlockPage() {
    if (!page) return;
    wa->UnlockPage(page);
    page = nullptr;
}
