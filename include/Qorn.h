/*
 * Qorn.h - the public interface of the Qorn raster-image memory library.
 *
 * An image (WA) is cut into bands of rows; each band lives in a page of its
 * own (at most 31744 bytes), made on the band's first lock and shared
 * copy-on-write between copies of the image. On top sit the pixel accessor
 * (WAPIX), the band window (WABAND), the DIB band view (WADIB), the rectangle
 * copy (WA::Copy) and the row converters (WA_Conv_*).
 *
 * Ownership: an image owns its palette and page table; a page is owned jointly
 * by the images whose page tables hold it, and its share count equals the
 * number of those entries. WAPIX holds a counted reference on its image;
 * WABAND, WADIB and WA::WAPAGE_AUTO hold plain pointers and must be destroyed
 * before the image. Addresses handed out by a view are valid only while the
 * view holds that band.
 *
 * Failures: bad construction arguments and every failed page lock throw
 * wabadparams by value; queries and pixel operations report by return value.
 */
#ifndef QORN_H
#define QORN_H

/* The version of this header. The build reads the three numbers from here, so
 * the library, its packages and the DLL's version resource carry the same;
 * WA_GetVersion gives the string the loaded library was built with. */
#define QORN_VERSION_MAJOR 0
#define QORN_VERSION_MINOR 1
#define QORN_VERSION_PATCH 0
#define QORN_VERSION_TEXT_(n) #n
#define QORN_VERSION_TEXT(n) QORN_VERSION_TEXT_(n)
#define QORN_VERSION_STRING               \
    QORN_VERSION_TEXT(QORN_VERSION_MAJOR) \
    "." QORN_VERSION_TEXT(QORN_VERSION_MINOR) "." QORN_VERSION_TEXT(QORN_VERSION_PATCH)

#include <cstddef>

#ifdef _WIN32
#include <windows.h>
#else
#include "QornPlatformTypes.h"
#endif

#if defined(_WIN32)
#if defined(QORN_BUILDING)
#define QORN_API __declspec(dllexport)
#else
#define QORN_API __declspec(dllimport)
#endif
#else
#define QORN_API __attribute__((visibility("default")))
#endif

/* Inline members that the library also exports, for callers built when they
 * were out of line: a shared object exports them once their visibility is
 * explicit, a DLL through a directive of the library's own. */
#if defined(_WIN32)
#define QORN_INLINE_API
#else
#define QORN_INLINE_API __attribute__((visibility("default")))
#endif

/* The library's own tests reach private members through a peer class, in
 * builds made with test seams only (QORN_TEST_SEAMS); elsewhere this is
 * empty. */
#if defined(QORN_TEST_SEAMS)
#define QORN_TEST_PEER friend class QornTestPeer;
#else
#define QORN_TEST_PEER
#endif

/* Image type codes. Any other code also makes a 24-bit image, which the
 * pixel operations do not serve. */
enum {
    WA_TYPE_1 = 1,    /* bilevel, 1 bit per pixel */
    WA_TYPE_4 = 2,    /* 16-colour palette, 4 bits */
    WA_TYPE_8 = 4,    /* 256-colour palette, 8 bits */
    WA_TYPE_GRAY = 8, /* 8-bit grey */
    WA_TYPE_RGB = 16  /* 24-bit colour, bytes blue, green, red */
};

/* Raster operation codes of WA::Copy on bilevel images: bits 0 to 3 are a
 * truth table, the new destination bit for source bit s and old destination
 * bit d being bit 2s + d of the code; bits above bit 3 are not looked at. The
 * other formats copy pixels as they are, whatever the code. */
enum {
    WA_ROP_CLEAR = 0,          /* 0 */
    WA_ROP_NOR = 1,            /* ~(s | d) */
    WA_ROP_NOTSRC_AND_DST = 2, /* ~s & d */
    WA_ROP_NOTSRC = 3,         /* ~s: the inverted source */
    WA_ROP_SRC_AND_NOTDST = 4, /* s & ~d */
    WA_ROP_NOTDST = 5,         /* ~d: the destination inverted */
    WA_ROP_XOR = 6,            /* s ^ d */
    WA_ROP_NAND = 7,           /* ~(s & d) */
    WA_ROP_AND = 8,            /* s & d */
    WA_ROP_XNOR = 9,           /* ~(s ^ d) */
    WA_ROP_DST = 10,           /* d: the destination stays */
    WA_ROP_NOTSRC_OR_DST = 11, /* ~s | d */
    WA_ROP_SRC = 12,           /* s: the source copied */
    WA_ROP_SRC_OR_NOTDST = 13, /* s | ~d */
    WA_ROP_OR = 14,            /* s | d */
    WA_ROP_SET = 15            /* 1 */
};

/* The flag bit of a writing band window (WABAND); the window ignores every
 * other bit. */
enum { WA_BAND_WRITE = 2 };

/* A caller's flat rows, for WA::FromRows, WA::PutRows and WA::GetRows: the
 * buffer's first row at bits, each next row stride bytes on (stride >= the
 * packed bytes of the rows used: (cx x bits per pixel + 7) / 8). Pixel 0 of
 * a buffer row is the first pixel of the rectangle's row; pixels are packed as
 * in the image's rows: 1-bit most significant bit first, 4-bit high nibble
 * first, 24-bit blue, green, red. No byte past a row's packed bytes is read
 * or written; the unused low bits of a row's last byte are ignored on the way
 * in and kept on the way out.
 *
 * Row order: image row 0 is the bottom row of the picture. With bottomUp
 * nonzero the buffer runs bottom-up, as a DIB does: its first row holds the
 * rectangle's bottom row (the last row of the picture as seen), image row y,
 * and buffer row k holds image row y + k. With bottomUp 0 it runs top-down:
 * its first row holds the rectangle's top row, image row y + cy - 1, and
 * buffer row k holds image row y + cy - 1 - k. */
struct WAROWS {
    unsigned char* bits;
    std::ptrdiff_t stride;
    int bottomUp;
};

/* Base of the library's objects: new and delete go through the library's own
 * heap, whichever module calls them. new yields null when the heap is
 * exhausted, without running the constructor. */
class QORN_API Qorn_nd {
public:
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* block) noexcept;
};

class QORN_API waerror {};
class QORN_API wabadparams : public waerror {};

/* Six 32-bit fields filled by WA::GetInfo. */
struct WAINFO {
    DWORD type;
    DWORD width;
    DWORD height;
    DWORD planes;
    DWORD bpp;
    DWORD bytesPerLine;
};

/* What an image's pixel memory costs, filled by WA::GetMemInfo. A page that
 * the image shares with copies is paid for once by all of them. */
struct WAMEMINFO {
    DWORD bands;         /* bands of the image */
    DWORD pageBytes;     /* bytes of one page block */
    DWORD bandsWithPage; /* bands that have a page */
    DWORD pagesAlone;    /* pages that this image alone holds */
    DWORD pagesShared;   /* pages that it shares with other images */
    DWORD bytesAlone;    /* pagesAlone x pageBytes */
    DWORD bytesToWrite;  /* what a full write pass would still allocate or
                            duplicate: (bands without a page + pagesShared) x pageBytes */
};

class WAPIX;
class WABAND;
class WADIB;

class QORN_API WA : public Qorn_nd {
public:
    /* The 52-byte head of every page; the band's rows follow at byte 52, and 4
     * spare zero bytes follow the rows. For bilevel images bmih and colors
     * make the page from byte 4 on a packed DIB. */
    struct WAPAGEHEADER {
        DWORD shareCount;
        BITMAPINFOHEADER bmih;
        RGBQUAD colors[2];
    };

    /* One entry per band: state 1 means the band has a page in handle. */
    struct QORN_API WAPAGETABLE {
        int state;
        HGLOBAL handle;
        WAPAGETABLE();
    };

    /* Holds the image's lock for a scope. */
    class QORN_API WACS_AUTO : public Qorn_nd {
    public:
        explicit WACS_AUTO(WA& image);
        ~WACS_AUTO();
        WACS_AUTO(const WACS_AUTO&) = delete;
        WACS_AUTO& operator=(const WACS_AUTO&) = delete;

    private:
        WA* wa;
    };

    /* Holds at most one locked page of one image; gives it back when told to
     * hold another page or when destroyed. */
    class QORN_API WAPAGE_AUTO : public Qorn_nd {
    public:
        explicit WAPAGE_AUTO(WA* image);
        WAPAGE_AUTO(WA* image, unsigned short pageNo, int write);
        ~WAPAGE_AUTO();
        WAPAGE_AUTO(const WAPAGE_AUTO&) = delete;
        WAPAGE_AUTO& operator=(const WAPAGE_AUTO&) = delete;

        void SetPage(unsigned short pageNo, int write);
        WAPAGEHEADER* operator->() const { return page; }

    private:
        friend class WABAND;
        friend class WADIB;
        friend class WA;
        void UnlockPage();

        WA* wa;
        WAPAGEHEADER* page;
        unsigned short pageNo;
        int write;
    };

    WA(int type, int width, int height, char* palettePlanes);
    WA(int type, int width, int height, PALETTEENTRY* entries);
    /* For the types without a caller palette: WA(WA_TYPE_1, w, h, nullptr). */
    WA(int type, int width, int height, std::nullptr_t);
    WA(const WA& source);
    ~WA();
    WA& operator=(const WA&) = delete;

    void AddRef();
    void Release();

    int GetType() const { return type; }
    int GetW() const { return width; }
    int GetH() const { return height; }
    int GetBPP() const { return bpp; }
    int GetBPLine() const { return bytesPerLine; }
    int GetPaletteSize() const { return paletteSize; }
    int GetBandSize() const { return static_cast<int>(bandSize); }
    DWORD GetDPI() const { return dpi; }
    DWORD SetDPI(DWORD newDpi);
    int GetInfo(WAINFO* info) const;
    /* Fills info and returns 1; makes no page. Returns 0 and leaves info
     * untouched when info is null or a page cannot be locked to read its
     * share count. */
    int GetMemInfo(WAMEMINFO* info) const;

    int GetPaletteEntries(unsigned short first, unsigned short count, PALETTEENTRY* entries) const;
    int SetPaletteEntries(unsigned short first, unsigned short count, const PALETTEENTRY* entries);

    static int EnableSwapping(int enable);

    static int Copy(WA& dst, POINT* dstPoint, WA& src, POINT* srcPoint, int cx, int cy, int rop);

    /* Pixels in and out through a caller's rows (WAROWS), for the five type
     * codes only: any other code is refused with wabadparams. Each call walks
     * the bands of the rectangle in ascending order, one page lock per band
     * crossed, and holds no more than one page at a time; nothing holds the
     * whole image in one block.
     *
     * FromRows: a new image (reference count 1, freed by Release) of the type,
     * width x height, filled from the caller's rows; the palette as for the
     * constructor: 16 or 256 entries for WA_TYPE_4 and WA_TYPE_8, not read
     * (may be null) for WA_TYPE_1, WA_TYPE_GRAY and WA_TYPE_RGB. Throws
     * wabadparams on bad arguments or exhausted memory; nothing is left
     * behind. */
    static WA* FromRows(int type, int width, int height, const WAROWS& rows, const PALETTEENTRY* palette);
    /* The caller's rows of cx x cy pixels into the rectangle at (x, y) /
     * the rectangle's pixels out into the caller's rows. Bad arguments (cx or
     * cy of 0 or less, a rectangle not wholly inside the image, null bits, a
     * stride too small, a type code outside the five) throw wabadparams and
     * change nothing, before any page is touched. A page lock that fails
     * throws wabadparams: the rows of earlier bands have moved by then, and no
     * page stays locked. GetRows makes the pages of bands never touched, as
     * every read lock does. */
    void PutRows(int x, int y, int cx, int cy, const WAROWS& rows);
    void GetRows(int x, int y, int cx, int cy, const WAROWS& rows);

    /* Packed DIBs in memory, as the clipboard and the GDI DIB calls hand them
     * over: a BITMAPINFOHEADER, its colours, then the rows padded to 4 bytes.
     *
     * FromDIB takes biSize 40, 108 or 124 (the colours follow biSize bytes),
     * biWidth > 0, biHeight nonzero (negative: rows top-down), biPlanes 1,
     * biBitCount 1, 4, 8 or 24, BI_RGB, biClrUsed up to 2^biBitCount (0: all;
     * for 1 bit 0 or 2; for 24 bits colours that are skipped), a nonzero
     * biSizeImage at least the rows' size; header, colours and rows (and
     * biSizeImage) within `bytes`. 1 bit: colours black, white (copied) or
     * white, black (the bits inverted, so that the picture stays); other
     * colours are refused. 4 bits: WA_TYPE_4 with the colours (missing entries
     * black). 8 bits: WA_TYPE_GRAY when the 256 colours are the grey ramp
     * (i, i, i), else WA_TYPE_8 with the colours (missing entries black). 24
     * bits: WA_TYPE_RGB. biXPelsPerMeter, biYPelsPerMeter and biClrImportant
     * are not read; the image gets the default resolution. Anything else
     * throws wabadparams, and nothing is left behind.
     *
     * GetDIB writes a bottom-up DIB of GetDIBSize() bytes: biSize 40,
     * positive biHeight, BI_RGB, biSizeImage the rows' size, biClrUsed the
     * colours (2 for type 1, 16 for 4, 256 for 8 and GRAY, none for RGB),
     * biClrImportant and the resolution fields 0, the padding bits of each
     * row 0. GetDIBSize() is 0 for a type code outside the five, for which
     * GetDIB throws; GetDIB throws wabadparams when dib is null or bytes <
     * GetDIBSize(), before writing anything. */
    static WA* FromDIB(const BITMAPINFOHEADER* dib, std::size_t bytes);
    std::size_t GetDIBSize() const;
    void GetDIB(BITMAPINFOHEADER* dib, std::size_t bytes);

private:
    friend class WAPIX;
    friend class WABAND;
    friend class WADIB;
    QORN_TEST_PEER

    void InitWA(const PALETTEENTRY* entries);
    void ShareSourcePages(const WA& source);
    void ReleasePages();
    void FreeTables();
    WAPAGEHEADER* LockPage(unsigned short pageNo, int write);
    void UnlockPage(WAPAGEHEADER* page);
    HGLOBAL AllocNewPage();
    static void RowCopy(char* dstRow, int dstX, char* srcRow, int srcX, int count, int type, int rop);

    int refCount;
    int type;
    int width;
    int height;
    int bpp;
    int bytesPerLine;
    DWORD dpi;
    int paletteSize;
    DWORD bandSize;
    DWORD pageCount;
    DWORD pageAllocSize;
    DWORD pageDataSize;
    PALETTEENTRY* palette;
    WAPAGETABLE* pageTable; /* follows the image's head in one block (store/family_p.h) */
    CRITICAL_SECTION lock;
};

/* Reads and writes single pixels and hands out row addresses; keeps the page
 * of the band it last touched locked between calls. Holds a counted reference
 * on its image. Allocated in fixed, zero-filled global memory. */
class QORN_API WAPIX {
public:
    WAPIX(WA* image, int write);
    ~WAPIX();
    WAPIX(const WAPIX&) = delete;
    WAPIX& operator=(const WAPIX&) = delete;

    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    /* A pixel of the cached row is read or written here, without a call into
     * the library; any other pixel goes through the library. */
    QORN_INLINE_API int GetPixel(int x, int y, char* first, char* second, char* third) {
        if (CachedRowHolds(x, y)) return ReadPixel(row, x, wa->GetType(), first, second, third);
        return GetPixelOffRow(x, y, first, second, third);
    }
    QORN_INLINE_API int SetPixel(int x, int y, unsigned char first, unsigned char second, unsigned char third) {
        if (write && CachedRowHolds(x, y)) return WritePixel(row, x, wa->GetType(), first, second, third);
        return SetPixelOffRow(x, y, first, second, third);
    }
    unsigned char* GetAccessToRow(int y);

private:
    QORN_TEST_PEER

    /* Pixel (x, y) lies in the cached row: a row is cached only after its
     * range test, so y needs no other; the unsigned test also refuses x < 0. */
    bool CachedRowHolds(int x, int y) const {
        return y == rowNo && row && static_cast<unsigned>(x) < static_cast<unsigned>(wa->GetW());
    }
    /* Pixel x of a row of the given type: 1 when moved, 0 for a type code
     * that the pixel operations do not know. */
    static int ReadPixel(const unsigned char* row, int x, int type, char* first, char* second, char* third) {
        if (type == WA_TYPE_8 || type == WA_TYPE_GRAY) {
            *first = static_cast<char>(row[x]);
        } else if (type == WA_TYPE_1) {
            *first = static_cast<char>((row[x >> 3] >> (7 - (x & 7))) & 1);
        } else if (type == WA_TYPE_RGB) {
            const unsigned char* bgr = row + 3 * x;
            *first = static_cast<char>(bgr[2]);
            *second = static_cast<char>(bgr[1]);
            *third = static_cast<char>(bgr[0]);
        } else if (type == WA_TYPE_4) {
            const unsigned char pair = row[x >> 1];
            *first = static_cast<char>((x & 1) ? pair & 0x0F : pair >> 4);
        } else {
            return 0;
        }
        return 1;
    }
    static int WritePixel(unsigned char* row, int x, int type, unsigned char first, unsigned char second,
                          unsigned char third) {
        if (type == WA_TYPE_8 || type == WA_TYPE_GRAY) {
            row[x] = first;
        } else if (type == WA_TYPE_1) {
            const unsigned char mask = static_cast<unsigned char>(0x80 >> (x & 7));
            row[x >> 3] = static_cast<unsigned char>((row[x >> 3] & ~mask) | (first ? mask : 0));
        } else if (type == WA_TYPE_RGB) {
            unsigned char* bgr = row + 3 * x;
            bgr[0] = third;
            bgr[1] = second;
            bgr[2] = first;
        } else if (type == WA_TYPE_4) {
            unsigned char& pair = row[x >> 1];
            pair = (x & 1) ? static_cast<unsigned char>((pair & 0xF0) | (first & 0x0F))
                           : static_cast<unsigned char>((pair & 0x0F) | (first << 4));
        } else {
            return 0;
        }
        return 1;
    }
    /* The operations for any pixel: range tests, reaching the row, then the
     * pixel itself. */
    int GetPixelOffRow(int x, int y, char* first, char* second, char* third);
    int SetPixelOffRow(int x, int y, unsigned char first, unsigned char second, unsigned char third);

    /* The address of row y: the cached row, a row of the held band, or a row
     * of a newly locked band; null when the lock returns no page. */
    unsigned char* ReachRow(int y, int lockWrite);
    unsigned char* LockBandOf(int y, int lockWrite);

    WA* wa;
    int write;
    WA::WAPAGEHEADER* page;
    unsigned char* row;
    int bandFirst;
    int bandEnd;
    int rowNo;
};

/* A run of rows as one contiguous block: in place when the run is one aligned
 * band, otherwise a private buffer written back on destruction when bit value
 * 2 of the flags asks for writing. */
class QORN_API WABAND : public Qorn_nd {
public:
    struct QORN_API WABANDDATA : public Qorn_nd {
        WABANDDATA();
        ~WABANDDATA();
        WABANDDATA(const WABANDDATA&) = delete;
        WABANDDATA& operator=(const WABANDDATA&) = delete;
        void Alloc(unsigned int size);

        unsigned char* buffer;
    };

    WABAND(WA* image, int first, int count, unsigned short flags);
    /* A failed write-back of a writing buffered window throws wabadparams,
     * except while another exception is already passing. */
    ~WABAND() noexcept(false);  // NOLINT(bugprone-exception-escape): throwing is the report
    WABAND(const WABAND&) = delete;
    WABAND& operator=(const WABAND&) = delete;

    unsigned char* GetAddress() const;
    /* The rows the window really holds: count as passed, cut so that the
     * window ends at the image's last row at the latest (0 for a window that
     * starts at the height). */
    int GetRows() const { return count; }

private:
    QORN_TEST_PEER

    WA* wa;
    int first;
    int count;
    unsigned short flags;
    WABANDDATA data;
    WA::WAPAGE_AUTO pageHolder;
};

/* Hands out the bands of a bilevel image in place as packed DIBs with their
 * display points; keeps the band last handed out locked for writing. */
class QORN_API WADIB : public Qorn_nd {
public:
    explicit WADIB(WA* image);
    ~WADIB();
    WADIB(const WADIB&) = delete;
    WADIB& operator=(const WADIB&) = delete;

    static int GetDIBNum(WA* image);
    int GetDIBNum();
    BITMAPINFOHEADER* SetDIB(int band, int ignored, POINT& point);

private:
    QORN_TEST_PEER

    WA* wa;
    WA::WAPAGE_AUTO pageHolder;
};

/* The bridge between the image handles of the C interface (QornC.h) and the
 * class, for C++ code that serves C callers, such as the BMP companion.
 * WA_FromHandle: the image behind a live image handle, or null for null, a
 * handle of another kind or one freed; the handle keeps its reference.
 * WA_ToHandle: a new image handle that takes over one reference of the
 * caller's on image; null for a null image, or when memory is exhausted, and
 * that reference is then given back. */
struct QORNC_IMAGE;
QORN_API WA* WA_FromHandle(QORNC_IMAGE* handle);
QORN_API QORNC_IMAGE* WA_ToHandle(WA* image);

/* Row converters. src is the source row (1- and 4-bit sources, addressed from
 * pixel start) or the first source pixel (8-bit, grey and 24-bit sources,
 * start unused); output pixel k is byte k, or bytes 3k..3k+2 in the order
 * blue, green, red. A count of 0 or less converts nothing. */
extern "C" {
QORN_API void WA_Conv_1_To_8(const unsigned char* src, int start, int count, unsigned char* dst);
QORN_API void WA_Conv_4_To_8(const unsigned char* src, int start, int count, unsigned char* dst);
QORN_API void WA_Conv_1_To_Gray(const unsigned char* src, int start, int count, unsigned char* dst);
QORN_API void WA_Conv_4_To_Gray(const unsigned char* src, int start, int count, unsigned char* dst,
                                const PALETTEENTRY* palette);
QORN_API void WA_Conv_8_To_Gray(const unsigned char* src, int start, int count, unsigned char* dst,
                                const PALETTEENTRY* palette);
QORN_API void WA_Conv_RGB_To_Gray(const unsigned char* src, int start, int count, unsigned char* dst);
QORN_API void WA_Conv_1_To_RGB(const unsigned char* src, int start, int count, unsigned char* dst);
QORN_API void WA_Conv_4_To_RGB(const unsigned char* src, int start, int count, unsigned char* dst,
                               const PALETTEENTRY* palette);
QORN_API void WA_Conv_8_To_RGB(const unsigned char* src, int start, int count, unsigned char* dst,
                               const PALETTEENTRY* palette);
QORN_API void WA_Conv_Gray_To_RGB(const unsigned char* src, int start, int count, unsigned char* dst);

/* The kernel level the fast paths run at: "portable", "sse2" or "avx2". It is
 * the best the processor has, at most what QORN_SIMD=portable|sse2|avx2 in the
 * environment asks for when the library first needs it; results are the same
 * at every level, only speed differs. */
QORN_API const char* WA_GetKernelLevel(void);

/* The version of the loaded library, QORN_VERSION_STRING as it was built:
 * a program compares it with the QORN_VERSION_STRING it was compiled with. */
QORN_API const char* WA_GetVersion(void);
}

#endif
