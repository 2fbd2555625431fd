/*
 * peer.h - white-box access to the image store for the tests: the private page
 * operations and the fields that the queries do not report.
 */
#ifndef QORN_TESTS_PEER_H
#define QORN_TESTS_PEER_H

#include "Qorn.h"
#include "platform/seams.h"

class QornTestPeer {
public:
    static WA::WAPAGEHEADER* LockPage(WA& image, unsigned short pageNo, int write) {
        return image.LockPage(pageNo, write);
    }
    static void UnlockPage(WA& image, WA::WAPAGEHEADER* page) { image.UnlockPage(page); }
    static void RowCopy(char* dstRow, int dstX, char* srcRow, int srcX, int count, int type, int rop) {
        WA::RowCopy(dstRow, dstX, srcRow, srcX, count, type, rop);
    }

    static unsigned PageCount(const WA& image) { return image.pageCount; }
    static unsigned PageDataSize(const WA& image) { return image.pageDataSize; }
    static unsigned PageAllocSize(const WA& image) { return image.pageAllocSize; }
    static int RefCount(const WA& image) { return image.refCount; }
    static int State(const WA& image, unsigned band) { return image.pageTable[band].state; }
    static HGLOBAL Handle(const WA& image, unsigned band) { return image.pageTable[band].handle; }

    /* Share count of a band's page, read under a read lock; 0 when the band has no page. */
    static unsigned Shares(WA& image, unsigned short band) {
        if (image.pageTable[band].state != 1) return 0;
        WA::WAPAGEHEADER* page = image.LockPage(band, 0);
        unsigned shares = page->shareCount;
        image.UnlockPage(page);
        return shares;
    }
};

#endif
