/*
 * dib_view.cpp - WADIB, the bands of a bilevel image handed out in place as
 * packed DIBs, each with the point at which it is drawn.
 *
 * Invariants: pageHolder holds no page or the page of the band last handed
 * out, locked for writing, so that a band shared with a copy of the image
 * is duplicated before the caller sees it; a view of an image that is not
 * bilevel never holds a page. A band number is checked in full width before
 * its low 16 bits reach the store, so no number aliases another band.
 */
#include "Qorn.h"
#include "store/page_p.h"

WADIB::WADIB(WA* image) : wa(image), pageHolder(image) {
    if (!image) throw wabadparams();
}

WADIB::~WADIB() = default;

int WADIB::GetDIBNum(WA* image) { return image ? static_cast<int>(image->pageCount) : 0; }

int WADIB::GetDIBNum() { return GetDIBNum(wa); }

BITMAPINFOHEADER* WADIB::SetDIB(int band, int, POINT& point) {
    if (wa->type != WA_TYPE_1) return nullptr;
    if (band < 0 || static_cast<DWORD>(band) >= wa->pageCount) {
        pageHolder.UnlockPage();
        throw wabadparams();
    }
    // SetPage keeps the held page when it is this band's.
    pageHolder.SetPage(static_cast<unsigned short>(band), qstore::kForWriting);
    WA::WAPAGEHEADER* page = pageHolder.operator->();
    if (!page) return nullptr;
    // biHeight is read from the page: a caller may have changed it.
    const long long top =
        static_cast<long long>(wa->height) - static_cast<long long>(band) * wa->bandSize - page->bmih.biHeight;
    point.x = 0;
    point.y = static_cast<LONG>(top);
    return &page->bmih;
}
