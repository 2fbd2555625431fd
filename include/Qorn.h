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

    /* The lock that the images sharing pages with each other (an image, its
     * copies and theirs) take for the page steps that may free a page they
     * share; images that never shared a page take none (store/family_p.h). */
    struct WAFAMILY;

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
    WAPAGETABLE* pageTable;
    CRITICAL_SECTION lock;
    WAFAMILY* family;      /* null until the image is copied or made as a copy */
    DWORD locksHeld;       /* page locks handed out and not yet given back */
    int unsharedWhileHeld; /* a page was unshared while locks were held: one of
                              them may be on a page no longer in the table */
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
}

#endif
