/*
 * pixel_accessor.cpp - WAPIX, single pixels and row addresses of an image of
 * any of the five pixel formats.
 *
 * Invariants:
 * - page is null or the page of band bandFirst / bandSize, locked once through
 *   the image and given back exactly once (on a move to another band, or in
 *   the destructor);
 * - row is null or the address of row rowNo inside the held page: it is
 *   cleared whenever the page is given up, so an address from an earlier lock
 *   is never reused after the block may have moved or been duplicated;
 * - the accessor holds one counted reference on its image from construction to
 *   destruction.
 *
 * The accessor keeps its band between calls in its own fields rather than in a
 * band cursor, whose holder would not outlive the call; it finds a row's band
 * as the cursor does (qstore::BandOf).
 *
 * A pixel of the cached row is served by the inline operations in the header
 * (the row test, the column's range test and the type dispatch: no call, no
 * lock, no division); this file serves every other pixel.
 */
#include "Qorn.h"
#include "format/pixel_format.h"
#include "platform/platform.h"
#include "store/band_cursor.h"

namespace {

/* The range tests of the pixel operations: width and height are positive,
 * so one unsigned comparison per coordinate also refuses negative ones. */
inline bool Outside(const WA& image, int x, int y) {
    return static_cast<unsigned>(x) >= static_cast<unsigned>(image.GetW()) ||
           static_cast<unsigned>(y) >= static_cast<unsigned>(image.GetH());
}

}  // namespace

void* WAPIX::operator new(std::size_t size) noexcept {
    // A fixed block's handle is its address.
    return qplat::GlobalAlloc(qplat::kFixedZeroed, size);
}

void WAPIX::operator delete(void* block) noexcept { qplat::GlobalFree(block); }

WAPIX::WAPIX(WA* image, int write_)
    : wa(image), write(write_), page(nullptr), row(nullptr), bandFirst(0), bandEnd(0), rowNo(0) {
    if (!image) throw wabadparams();
    wa->AddRef();
}

WAPIX::~WAPIX() {
    if (page) wa->UnlockPage(page);
    wa->Release();  // may destroy the image, so the page goes back first
}

unsigned char* WAPIX::ReachRow(int y, int lockWrite) {
    if (!page || y < bandFirst || y >= bandEnd) return LockBandOf(y, lockWrite);
    if (y == rowNo && row) return row;
    // Both factors stay below 32768: a band holds at most kMaxRowBytes pixel bytes.
    static_assert(qfmt::kMaxRowBytes < 32768);
    const unsigned offset = static_cast<unsigned>(static_cast<unsigned short>(y - bandFirst)) *
                            static_cast<unsigned short>(wa->bytesPerLine);
    rowNo = y;
    row = qstore::PageRows(page) + offset;
    return row;
}

unsigned char* WAPIX::LockBandOf(int y, int lockWrite) {
    if (page) {
        wa->UnlockPage(page);
        page = nullptr;
    }
    row = nullptr;
    const unsigned short band = qstore::BandOf(*wa, static_cast<DWORD>(y));
    page = wa->LockPage(band, lockWrite);
    if (!page) return nullptr;
    bandFirst = static_cast<int>(band * wa->bandSize);
    bandEnd = bandFirst + static_cast<int>(wa->bandSize);
    return ReachRow(y, lockWrite);
}

int WAPIX::GetPixelOffRow(int x, int y, char* first, char* second, char* third) {
    if (Outside(*wa, x, y)) return 1;
    const unsigned char* r = ReachRow(y, write);
    return r ? ReadPixel(r, x, wa->GetType(), first, second, third) : 1;
}

int WAPIX::SetPixelOffRow(int x, int y, unsigned char first, unsigned char second, unsigned char third) {
    if (!write) return 0;
    if (Outside(*wa, x, y)) return 1;
    unsigned char* r = ReachRow(y, 1);
    return r ? WritePixel(r, x, wa->GetType(), first, second, third) : 1;
}

// The inline operations are emitted here too, and exported (see
// QORN_INLINE_API), for callers built when they were out of line.
__attribute__((used)) static int (WAPIX::*const kExportedGetPixel)(int, int, char*, char*, char*) = &WAPIX::GetPixel;
__attribute__((used)) static int (WAPIX::*const kExportedSetPixel)(int, int, unsigned char, unsigned char,
                                                                   unsigned char) = &WAPIX::SetPixel;
#ifdef _WIN32
// GCC gives inline members no export directive of their own.
__asm__(
    ".section .drectve\n\t.ascii \" -export:\\\"_ZN5WAPIX8GetPixelEiiPcS0_S0_\\\"\"\n\t"
    ".ascii \" -export:\\\"_ZN5WAPIX8SetPixelEiihhh\\\"\"\n\t.text");
#endif

unsigned char* WAPIX::GetAccessToRow(int y) {
    if (y < 0 || y >= wa->height) return nullptr;
    return ReachRow(y, write);
}
