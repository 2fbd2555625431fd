/*
 * QornPlatformTypes.h - the Windows records that the Qorn interface uses, for
 * builds without <windows.h>.
 *
 * Layouts match the Windows ones field for field (the fixed-width types keep
 * them 32-bit on 64-bit hosts too), so that a page's bilevel header can be
 * handed to any code that expects a packed DIB. Included by Qorn.h only when
 * the platform has no <windows.h>.
 */
#ifndef QORN_PLATFORM_TYPES_H
#define QORN_PLATFORM_TYPES_H

#include <cstdint>

typedef std::uint8_t BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
typedef int BOOL;
typedef unsigned int UINT;
typedef void* HGLOBAL;

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct PALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
};

struct POINT {
    LONG x;
    LONG y;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

/* A lock that its holder may take again. The storage holds the platform
 * layer's own lock object; callers treat it as opaque. */
struct CRITICAL_SECTION {
    alignas(16) unsigned char opaque[64];
};

#define BI_RGB 0L

static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
static_assert(sizeof(RGBQUAD) == 4 && sizeof(PALETTEENTRY) == 4, "colour records are 4 bytes");
static_assert(sizeof(POINT) == 8 && sizeof(RECT) == 16, "POINT and RECT have 32-bit fields");

#endif
