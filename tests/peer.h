/*
 * peer.h - white-box access to the image store for the tests: the private page
 * operations and the fields that the queries do not report.
 */
#ifndef QORN_TESTS_PEER_H
#define QORN_TESTS_PEER_H

#include "Qorn.h"
#include "platform/seams.h"

#include <cstring>
#include <vector>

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

    /* Image row y as the page holds it, read or written under a page lock of
     * its own (a read lock makes a band's page; a write lock duplicates a
     * shared one). */
    static std::vector<unsigned char> ReadRow(WA& image, int y) {
        WA::WAPAGEHEADER* page = image.LockPage(static_cast<unsigned short>(y / image.GetBandSize()), 0);
        const unsigned char* row = RowIn(image, page, y);
        std::vector<unsigned char> bytes(row, row + image.GetBPLine());
        image.UnlockPage(page);
        return bytes;
    }
    static void WriteRow(WA& image, int y, const std::vector<unsigned char>& bytes) {
        WA::WAPAGEHEADER* page = image.LockPage(static_cast<unsigned short>(y / image.GetBandSize()), 1);
        std::memcpy(RowIn(image, page, y), bytes.data(), static_cast<std::size_t>(image.GetBPLine()));
        image.UnlockPage(page);
    }
    static unsigned char* RowIn(const WA& image, WA::WAPAGEHEADER* page, int y) {
        return reinterpret_cast<unsigned char*>(page) + 52 + (y % image.GetBandSize()) * image.GetBPLine();
    }

    static int Count(const WABAND& window) { return window.count; }
    static bool Buffered(const WABAND& window) { return window.data.buffer != nullptr; }
};

#endif
