/*
 * peer.h - white-box access to the image store for the tests: the private page
 * operations, the fields that the queries do not report, and the tests' one
 * walk over an image's rows, through the store's band cursor.
 */
#ifndef QORN_TESTS_PEER_H
#define QORN_TESTS_PEER_H

#include "Qorn.h"
#include "platform/seams.h"
#include "store/band_cursor.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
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

    /* The page an accessor holds, null when none: tells a pixel call that was
     * served from one that found no page. */
    static const WA::WAPAGEHEADER* HeldPage(const WAPIX& pix) { return pix.page; }

    /* Consistency walk over every live image: each page's shareCount equals the
     * number of page-table entries holding its handle, plus `surplus` for pages
     * that a destructor skipped on purpose. Reads each page once under a read
     * lock. Returns "" when consistent, else the first mismatch. */
    static std::string CheckShares(const std::vector<WA*>& images, const std::map<HGLOBAL, unsigned>& surplus = {}) {
        std::map<HGLOBAL, unsigned> entries;
        std::map<HGLOBAL, std::pair<WA*, unsigned>> where;
        for (WA* image : images) {
            for (unsigned band = 0; band < image->pageCount; ++band) {
                const WA::WAPAGETABLE& e = image->pageTable[band];
                if (e.state != 1) continue;
                if (!e.handle) return "band " + std::to_string(band) + " has state 1 and no handle";
                ++entries[e.handle];
                where.emplace(e.handle, std::make_pair(image, band));
            }
        }
        for (const auto& [handle, count] : entries) {
            WA* image = where[handle].first;
            const unsigned band = where[handle].second;
            WA::WAPAGEHEADER* page = image->LockPage(static_cast<unsigned short>(band), 0);
            if (!page) return "band " + std::to_string(band) + " could not be read";
            const unsigned shares = page->shareCount;
            image->UnlockPage(page);
            auto extra = surplus.find(handle);
            const unsigned expected = count + (extra == surplus.end() ? 0 : extra->second);
            if (shares != expected)
                return "page of band " + std::to_string(band) + ": shareCount " + std::to_string(shares) +
                       ", expected " + std::to_string(expected);
        }
        return "";
    }
    /* Image row y as the page holds it, read or written under a page lock of
     * its own (a read lock makes a band's page; a write lock duplicates a
     * shared one). */
    static std::vector<unsigned char> ReadRow(WA& image, int y) {
        qstore::BandCursor cursor(image, qstore::kForReading);
        const unsigned char* row = cursor.Row(static_cast<DWORD>(y));
        return std::vector<unsigned char>(row, row + image.GetBPLine());
    }
    static void WriteRow(WA& image, int y, const std::vector<unsigned char>& bytes) {
        qstore::BandCursor cursor(image, qstore::kForWriting);
        std::memcpy(cursor.Row(static_cast<DWORD>(y)), bytes.data(), static_cast<std::size_t>(image.GetBPLine()));
    }

    /* Walks image rows y0..y1-1 through one band cursor that locks for
     * `write`: f(y, rows, n) for each run of n rows from row y that one band
     * holds, rows addressing row y in the band's page; f returns false to end
     * the walk. With madeOnly, bands without a page are passed over and stay
     * without one. A lock that fails throws wabadparams out of the walk. */
    template <typename F>
    static void WalkRows(WA& image, int y0, int y1, int write, bool madeOnly, F f) {
        qstore::BandCursor cursor(image, write);
        const int band = image.GetBandSize();
        for (int y = y0; y < y1;) {
            const int end = std::min(y1, (y / band + 1) * band);
            if (!madeOnly || State(image, static_cast<unsigned>(y / band)) == 1)
                if (!f(y, cursor.Row(static_cast<DWORD>(y)), end - y)) return;
            y = end;
        }
    }

    /* The address of a band's page, locked for reading and given back at once:
     * for comparing with the addresses the views hand out. */
    static WA::WAPAGEHEADER* PageAddress(WA& image, unsigned short band) {
        WA::WAPAGEHEADER* page = image.LockPage(band, qstore::kForReading);
        image.UnlockPage(page);
        return page;
    }
    /* The rows of the packed bilevel DIB a DIB view hands out: after its
     * header and the two colours. */
    static unsigned char* DibRows(BITMAPINFOHEADER* header) {
        return reinterpret_cast<unsigned char*>(header + 1) + 2 * sizeof(RGBQUAD);
    }

    static int Count(const WABAND& window) { return window.count; }
    static bool Buffered(const WABAND& window) { return window.data.buffer != nullptr; }
};

#endif
