/*
 * page_holder.cpp - WA::WAPAGE_AUTO, the scoped holder of at most one locked
 * page of one image.
 *
 * Invariant: page is null or a page locked once through its image, whose
 * handle the holder keeps, to be given back exactly once; a failed lock leaves
 * the holder empty. A step to another page gives the held one back and locks
 * the next in one hold of the image's lock.
 */
#include "Qorn.h"

WA::WAPAGE_AUTO::WAPAGE_AUTO(WA* image) : wa(image), page(nullptr), pageNo(0), write(0), handle(nullptr) {}

WA::WAPAGE_AUTO::WAPAGE_AUTO(WA* image, unsigned short pageNo_, int write_)
    : wa(image), page(nullptr), pageNo(pageNo_), write(write_), handle(nullptr) {
    page = wa->StepPage(&handle, pageNo, write);
}

WA::WAPAGE_AUTO::~WAPAGE_AUTO() { UnlockPage(); }

void WA::WAPAGE_AUTO::SetPage(unsigned short pageNo_, int write_) {
    if (page && pageNo == pageNo_ && write == write_) return;
    page = nullptr;  // the step gives the held page back, also when the next lock throws
    pageNo = pageNo_;
    write = write_;
    page = wa->StepPage(&handle, pageNo, write);
}

void WA::WAPAGE_AUTO::UnlockPage() {
    if (!page) return;
    page = nullptr;
    wa->UnlockHandle(handle);
    handle = nullptr;
}
