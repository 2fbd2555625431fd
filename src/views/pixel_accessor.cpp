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
 * - rowNo is kNoRow (negative) while row is null and a row of the image
 *   otherwise, so that y == rowNo with y not negative says that row y is
 *   cached;
 * - the accessor holds one counted reference on its image from construction to
 *   destruction.
 *
 * A pixel of the cached row costs the row test, the column's range test and
 * the type dispatch: no call, no lock, no division.
 */
#include "Qorn.h"
#include "platform/platform.h"
#include "store/page_p.h"

namespace {

constexpr int kNoRow = -1;

/* The range tests of the pixel operations: width and height are positive,
 * so one unsigned comparison per coordinate also refuses negative ones. */
inline bool Outside(const WA& image, int x, int y) {
    return static_cast<unsigned>(x) >= static_cast<unsigned>(image.GetW()) ||
           static_cast<unsigned>(y) >= static_cast<unsigned>(image.GetH());
}

/* The range test for y == rowNo: y is then a row of the image unless it is
 * kNoRow, which the sign folded into x refuses with the column test. */
inline bool OutsideCachedRow(const WA& image, int x, int y) {
    return __builtin_expect(static_cast<unsigned>(x | (y >> 31)) >= static_cast<unsigned>(image.GetW()), 0);
}

}  // namespace

void* WAPIX::operator new(std::size_t size) noexcept {
    // A fixed block's handle is its address.
    return qplat::GlobalAlloc(qplat::kFixedZeroed, size);
}

void WAPIX::operator delete(void* block) noexcept { qplat::GlobalFree(block); }

WAPIX::WAPIX(WA* image, int write_)
    : wa(image), write(write_), page(nullptr), row(nullptr), bandFirst(0), bandEnd(0), rowNo(kNoRow) {
    if (!image) throw wabadparams();
    wa->AddRef();
}

WAPIX::~WAPIX() {
    if (page) wa->UnlockPage(page);
    wa->Release();  // may destroy the image, so the page goes back first
}

// Out of line, so that the pixel operations' path through the cached row
// needs no stack frame.
__attribute__((noinline)) unsigned char* WAPIX::ReachRow(int y, int lockWrite) {
    if (!page || y < bandFirst || y >= bandEnd) return LockBandOf(y, lockWrite);
    if (y == rowNo && row) return row;
    // Both factors stay below 32768: a band holds at most 31688 pixel bytes.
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
    rowNo = kNoRow;
    const DWORD band = static_cast<DWORD>(y) / wa->bandSize;
    page = wa->LockPage(static_cast<unsigned short>(band), lockWrite);
    if (!page) return nullptr;
    bandFirst = static_cast<int>(band * wa->bandSize);
    bandEnd = bandFirst + static_cast<int>(wa->bandSize);
    return ReachRow(y, lockWrite);
}

int WAPIX::GetPixel(int x, int y, char* first, char* second, char* third) {
    // The cached row is always a row of the image in the held band (see the
    // invariants), so it needs neither the height nor the band bounds.
    if (__builtin_expect(y != rowNo, 0)) {
        // A tail call with the arguments as they came: the path through the
        // cached row then saves no registers.
        auto newRow = [](WAPIX * pix, int x, int y, char* first, char* second, char* third) __attribute__((noinline)) {
            if (Outside(*pix->wa, x, y)) return 1;
            return pix->ReachRow(y, pix->write) ? pix->GetPixel(x, y, first, second, third) : 1;
        };
        return newRow(this, x, y, first, second, third);
    }
    const WA& image = *wa;
    if (OutsideCachedRow(image, x, y)) return 1;
    const unsigned char* r = row;
    // Compares rather than a jump table: each sweep keeps to one type, so
    // they are predicted, and an indirect jump costs more per pixel. Byte
    // and bilevel pixels, the cheapest to read, come first, where a taken
    // branch more would cost them most.
    const int type = image.GetType();
    if (type == WA_TYPE_8 || type == WA_TYPE_GRAY) {
        *first = static_cast<char>(r[x]);
    } else if (type == WA_TYPE_1) {
        *first = static_cast<char>((r[x >> 3] >> (7 - (x & 7))) & 1);
    } else if (type == WA_TYPE_RGB) {
        const unsigned char* bgr = r + 3 * x;
        *first = static_cast<char>(bgr[2]);
        *second = static_cast<char>(bgr[1]);
        *third = static_cast<char>(bgr[0]);
    } else if (type == WA_TYPE_4) {
        const unsigned char pair = r[x >> 1];
        *first = static_cast<char>((x & 1) ? pair & 0x0F : pair >> 4);
    } else {
        return 0;
    }
    return 1;
}

int WAPIX::SetPixel(int x, int y, unsigned char first, unsigned char second, unsigned char third) {
    if (!write) return 0;
    if (__builtin_expect(y != rowNo, 0)) {
        auto newRow = [](WAPIX * pix, int x, int y, unsigned char first, unsigned char second, unsigned char third)
            __attribute__((noinline)) {
            if (Outside(*pix->wa, x, y)) return 1;
            return pix->ReachRow(y, 1) ? pix->SetPixel(x, y, first, second, third) : 1;
        };
        return newRow(this, x, y, first, second, third);
    }
    const WA& image = *wa;
    if (OutsideCachedRow(image, x, y)) return 1;
    unsigned char* r = row;
    // Compares, as in GetPixel; here the 24-bit pixel, the dearest to write,
    // is tested first.
    const int type = image.GetType();
    if (type == WA_TYPE_RGB) {
        unsigned char* bgr = r + 3 * x;
        bgr[0] = third;
        bgr[1] = second;
        bgr[2] = first;
    } else if (type == WA_TYPE_8 || type == WA_TYPE_GRAY) {
        r[x] = first;
    } else if (type == WA_TYPE_1) {
        const unsigned char mask = static_cast<unsigned char>(0x80 >> (x & 7));
        r[x >> 3] = static_cast<unsigned char>((r[x >> 3] & ~mask) | (first ? mask : 0));
    } else if (type == WA_TYPE_4) {
        unsigned char& pair = r[x >> 1];
        pair = (x & 1) ? static_cast<unsigned char>((pair & 0xF0) | (first & 0x0F))
                       : static_cast<unsigned char>((pair & 0x0F) | (first << 4));
    } else {
        return 0;
    }
    return 1;
}

unsigned char* WAPIX::GetAccessToRow(int y) {
    if (y < 0 || y >= wa->height) return nullptr;
    return ReachRow(y, write);
}
