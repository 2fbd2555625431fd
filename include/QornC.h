/*
 * QornC.h - the C interface of the Qorn raster-image memory library, for
 * programs in C and for other languages that call C functions (valid C89 and
 * C99, and C++). It is served by the same library as Qorn.h.
 *
 * Handles: QORNC_IMAGE is an image, QORNC_PIXELS a pixel accessor, QORNC_BAND
 * a band window and QORNC_DIB a DIB band view. Every handle is opaque and is
 * given back with its own free call. Each carries its kind, and every call
 * checks the handles it is given: NULL is QORNC_BAD_ARGUMENT; a handle of
 * another kind (a pixel accessor passed as an image), or one already freed,
 * is QORNC_BAD_HANDLE, and the call does nothing. A freed handle is told as
 * long as the library has not given its memory out again for a new handle
 * of the same kind, so the check finds most such mistakes, not all.
 *
 * Lifetime: an image handle is one counted reference on the image, and every
 * view handle holds a reference of its own. QornC_FreeImage gives back the
 * caller's reference; the image itself goes when its last view is freed too,
 * so freeing an image handle while views of it are open is safe. Addresses
 * that a view hands out (a row, a band's rows, a DIB band) are valid only
 * while that view is open and holds that band.
 *
 * Status: every call returns a QORNC_STATUS; QORNC_OK (0) is success, and
 * QornC_StatusText tells the others. A call that refuses its arguments writes
 * and changes nothing. On QORNC_NO_MEMORY what the call did before memory ran
 * out stays done (rows of earlier bands moved, written back or copied), and
 * no page stays locked. A handle that a call does not make is set to NULL.
 * No C++ exception ever leaves a call. The free calls accept NULL and then do
 * nothing.
 *
 * Threads: one image with its copies' pages may be used from several threads
 * as the C++ interface allows, but an image handle and the views of it are
 * used by one thread at a time: the reference counts are plain integers.
 *
 * Calls are cdecl and exported under their plain names, so that
 * GetProcAddress(module, "QornC_MakeImage") finds them in Qorn.dll.
 */
#ifndef QORNC_H
#define QORNC_H

#include <stddef.h>

#if defined(_WIN32)
#if defined(QORN_BUILDING)
#define QORNC_API __declspec(dllexport)
#else
#define QORNC_API __declspec(dllimport)
#endif
#define QORNC_CALL __cdecl
#else
#define QORNC_API __attribute__((visibility("default")))
#define QORNC_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QORNC_STATUS {
    QORNC_OK = 0,
    QORNC_BAD_ARGUMENT = 1,       /* a null handle or pointer, a size, type code or band the call refuses */
    QORNC_NO_MEMORY = 2,          /* memory exhausted: an image, a view, a table, a buffer, or a band's page
                                     (made on first touch, duplicated on a write to a shared band) */
    QORNC_OUTSIDE = 3,            /* pixel coordinates outside the image: nothing read or written */
    QORNC_WRONG_TYPE = 4,         /* the call does not serve this image type, or two images' types differ */
    QORNC_READ_ONLY = 5,          /* a write through a view made for reading */
    QORNC_FAILED = 6,             /* a failure inside the library that none of the above describes */
    QORNC_BAD_HANDLE = 7,         /* a handle of another kind than the call takes, or one already freed */
    QORNC_STATUS_INT = 0x7FFFFFFF /* no status: makes every int a value of the type, as callers pass ints */
} QORNC_STATUS;

/* A text for the status, in English, never NULL; unknown values get one too. */
QORNC_API const char* QORNC_CALL QornC_StatusText(QORNC_STATUS status);

/* The version of the loaded library: its three numbers and its text, e.g.
 * "0.1.0", as QORN_VERSION_* of Qorn.h were when it was built. Each output
 * may be NULL. */
QORNC_API QORNC_STATUS QORNC_CALL QornC_GetVersion(int* major, int* minor, int* patch, const char** text);

/* Image type codes, the same values as the WA_TYPE_* codes of Qorn.h. */
enum {
    QORNC_TYPE_1 = 1,    /* bilevel, 1 bit per pixel, leftmost pixel in the top bit; 0 black, 1 white */
    QORNC_TYPE_4 = 2,    /* 16-colour palette, 4 bits, leftmost pixel in the high nibble */
    QORNC_TYPE_8 = 4,    /* 256-colour palette, 8 bits */
    QORNC_TYPE_GRAY = 8, /* 8-bit grey */
    QORNC_TYPE_RGB = 16  /* 24-bit colour, bytes blue, green, red */
};

typedef struct QORNC_IMAGE QORNC_IMAGE;
typedef struct QORNC_PIXELS QORNC_PIXELS;
typedef struct QORNC_BAND QORNC_BAND;
typedef struct QORNC_DIB QORNC_DIB;

/* A palette entry, laid out as the system's PALETTEENTRY; flags read 0. */
typedef struct QORNC_COLOR {
    unsigned char red, green, blue, flags;
} QORNC_COLOR;

typedef struct QORNC_INFO {
    int type;         /* QORNC_TYPE_* */
    int width;        /* pixels */
    int height;       /* rows; row 0 is the bottom row of the picture */
    int bpp;          /* bits per pixel: 1, 4, 8 or 24 */
    int bytesPerLine; /* bytes of a row: its bits rounded up to a multiple of 32 */
    int bandSize;     /* rows of a band; band b holds rows b x bandSize onwards */
    int bands;        /* bands of the image, each with a page once touched */
    int paletteSize;  /* entries of the palette: 2, 16, 256, or 0 for 24-bit */
} QORNC_INFO;

/* What an image's pixel memory costs. A page that the image shares with
 * copies is paid for once by all of them. */
typedef struct QORNC_MEMINFO {
    unsigned int bands;         /* bands of the image */
    unsigned int pageBytes;     /* bytes of one page block */
    unsigned int bandsWithPage; /* bands that have a page */
    unsigned int pagesAlone;    /* pages that this image alone holds */
    unsigned int pagesShared;   /* pages that it shares with other images */
    unsigned int bytesAlone;    /* pagesAlone x pageBytes */
    unsigned int bytesToWrite;  /* what a full write pass would still allocate or duplicate */
} QORNC_MEMINFO;

/* The header of a packed DIB, laid out as the system's BITMAPINFOHEADER:
 * two colours (blue, green, red, 0 each) follow it, then the bits. */
typedef struct QORNC_DIBHEADER {
    unsigned int size;
    int width;
    int height; /* positive: the rows run bottom-up */
    unsigned short planes;
    unsigned short bitCount;
    unsigned int compression;
    unsigned int sizeImage;
    int xPelsPerMeter;
    int yPelsPerMeter;
    unsigned int clrUsed;
    unsigned int clrImportant;
} QORNC_DIBHEADER;

/* ---- Images ---- */

/* Makes an image of a type and size; no pixel memory is taken until a band
 * is first touched, and then its pixels start at 0. QORNC_TYPE_4 and
 * QORNC_TYPE_8 take 16 or 256 palette entries (copied); the other types have
 * a fixed palette or none, and palette may be NULL. BAD_ARGUMENT for a type
 * outside the five, a missing palette, or a size the library cannot hold (a
 * width or height below 1, a row over 31688 bytes, more than 65536 bands). */
QORNC_API QORNC_STATUS QORNC_CALL QornC_MakeImage(int type, int width, int height, const QORNC_COLOR* palette,
                                                  QORNC_IMAGE** image);
/* A copy that shares every page of the source (copy-on-write): no pixels are
 * copied until one of the two images writes a band. Write views of the
 * source that are open while the copy is made write into the shared pages:
 * free them before copying. */
QORNC_API QORNC_STATUS QORNC_CALL QornC_CopyImage(QORNC_IMAGE* source, QORNC_IMAGE** copy);
/* Gives back the caller's reference (see Lifetime above). */
QORNC_API QORNC_STATUS QORNC_CALL QornC_FreeImage(QORNC_IMAGE* image);

QORNC_API QORNC_STATUS QORNC_CALL QornC_GetInfo(QORNC_IMAGE* image, QORNC_INFO* info);
/* Makes no page; NO_MEMORY when a page cannot be locked to read its share count. */
QORNC_API QORNC_STATUS QORNC_CALL QornC_GetMemInfo(QORNC_IMAGE* image, QORNC_MEMINFO* info);

/* Raster operations of QornC_Copy on bilevel images, the WA_ROP_* codes of
 * Qorn.h: bits 0 to 3 are a truth table, the new pixel for source bit s and
 * destination bit d being bit 2s + d of the code. */
enum {
    QORNC_ROP_CLEAR = 0,
    QORNC_ROP_NOR = 1,
    QORNC_ROP_NOTSRC_AND_DST = 2,
    QORNC_ROP_NOTSRC = 3,
    QORNC_ROP_SRC_AND_NOTDST = 4,
    QORNC_ROP_NOTDST = 5,
    QORNC_ROP_XOR = 6,
    QORNC_ROP_NAND = 7,
    QORNC_ROP_AND = 8,
    QORNC_ROP_XNOR = 9,
    QORNC_ROP_DST = 10,
    QORNC_ROP_NOTSRC_OR_DST = 11,
    QORNC_ROP_SRC = 12,
    QORNC_ROP_SRC_OR_NOTDST = 13,
    QORNC_ROP_OR = 14,
    QORNC_ROP_SET = 15
};

/* Copies a cx x cy rectangle from (srcX, srcY) of src to (dstX, dstY) of
 * dst, clipped against both images (points may lie partly or wholly
 * outside; nothing left after clipping is QORNC_OK). Bilevel pixels are
 * combined by rop; other types copy pixels as they are. Only the destination
 * bands written get pages of their own. BAD_ARGUMENT for cx or cy below 1,
 * WRONG_TYPE for two type codes; on NO_MEMORY the rows before the failure
 * are copied. */
QORNC_API QORNC_STATUS QORNC_CALL QornC_Copy(QORNC_IMAGE* dst, int dstX, int dstY, QORNC_IMAGE* src, int srcX, int srcY,
                                             int cx, int cy, int rop);

/* ---- Pixels in and out through a caller's rows ---- */

/* A caller's flat rows, laid out as the WAROWS of Qorn.h: the buffer's first
 * row at bits, each next row stride bytes on, stride at least the packed
 * bytes of a row of the rectangle, (cx x bpp + 7) / 8. Pixels are packed as
 * in the image's rows (1-bit most significant bit first, 4-bit high nibble
 * first, 24-bit blue, green, red), without padding; bytes past a row's packed
 * bytes, and the unused low bits of its last byte, are neither read nor
 * written. With bottomUp nonzero the first buffer row is the rectangle's
 * bottom row (image row y), as in a DIB; with bottomUp 0 it is its top row
 * (image row y + cy - 1), as in most file formats and screen buffers. */
typedef struct QORNC_ROWS {
    unsigned char* bits;
    ptrdiff_t stride;
    int bottomUp;
} QORNC_ROWS;

/* An image of the type and size, filled from the caller's width x height
 * rows; palette as for QornC_MakeImage. */
QORNC_API QORNC_STATUS QORNC_CALL QornC_MakeImageFromRows(int type, int width, int height, const QORNC_ROWS* rows,
                                                          const QORNC_COLOR* palette, QORNC_IMAGE** image);
/* The caller's rows into the cx x cy rectangle at (x, y), or the rectangle's
 * pixels out into them. BAD_ARGUMENT unless the rectangle lies wholly inside
 * the image and the rows hold it; on NO_MEMORY the rows of the bands before
 * the failure have moved. */
QORNC_API QORNC_STATUS QORNC_CALL QornC_PutRows(QORNC_IMAGE* image, int x, int y, int cx, int cy,
                                                const QORNC_ROWS* rows);
QORNC_API QORNC_STATUS QORNC_CALL QornC_GetRows(QORNC_IMAGE* image, int x, int y, int cx, int cy,
                                                const QORNC_ROWS* rows);

/* An image made from a packed DIB of the given bytes (a BITMAPINFOHEADER at
 * an address that is a multiple of 4, its colours, then its rows): 1, 4, 8 or
 * 24 bits, uncompressed, bottom-up or top-down. A bilevel DIB must have the
 * colours black, white or white, black; an 8-bit DIB whose colours are the
 * grey ramp makes a QORNC_TYPE_GRAY image. Any other DIB is BAD_ARGUMENT. */
QORNC_API QORNC_STATUS QORNC_CALL QornC_MakeImageFromDIB(const void* dib, size_t bytes, QORNC_IMAGE** image);
/* The bytes of the image as a packed bottom-up DIB, and the DIB itself
 * written into dib (an address that is a multiple of 4, at least that many
 * bytes): header, colours, rows padded to 4 bytes with zero bits. */
QORNC_API QORNC_STATUS QORNC_CALL QornC_GetDIBSize(QORNC_IMAGE* image, size_t* bytes);
QORNC_API QORNC_STATUS QORNC_CALL QornC_GetDIB(QORNC_IMAGE* image, void* dib, size_t bytes);

/* ---- Pixel accessor: single pixels and row addresses ---- */

/* Opens an accessor for reading (write 0) or writing (nonzero). It keeps
 * the band it last touched locked between calls, for writing in a writing
 * accessor, so that a band shared with a copy is duplicated before it is
 * written. */
QORNC_API QORNC_STATUS QORNC_CALL QornC_OpenPixels(QORNC_IMAGE* image, int write, QORNC_PIXELS** pixels);
QORNC_API QORNC_STATUS QORNC_CALL QornC_FreePixels(QORNC_PIXELS* pixels);
/* Pixel (x, y): the bit, nibble, index or grey in *first, or for 24-bit
 * images red, green and blue in *first, *second and *third. second and third
 * may be NULL for the other types. */
QORNC_API QORNC_STATUS QORNC_CALL QornC_GetPixel(QORNC_PIXELS* pixels, int x, int y, unsigned char* first,
                                                 unsigned char* second, unsigned char* third);
/* Stores a pixel given as GetPixel reports it: a bilevel pixel is set by any
 * nonzero first, a 4-bit one takes the low 4 bits of first; second and third
 * count for 24-bit images only. READ_ONLY through a reading accessor. */
QORNC_API QORNC_STATUS QORNC_CALL QornC_SetPixel(QORNC_PIXELS* pixels, int x, int y, unsigned char first,
                                                 unsigned char second, unsigned char third);
/* The address of row y, bytesPerLine bytes, valid until the accessor moves
 * to another band or is freed. Write through it only from a writing
 * accessor: a band locked for reading may be shared with copies. */
QORNC_API QORNC_STATUS QORNC_CALL QornC_GetRow(QORNC_PIXELS* pixels, int y, unsigned char** row);

/* ---- Band window: a run of rows as one block ---- */

/* Opens a window over rows first to first + count - 1, cut at the image's
 * last row; BAD_ARGUMENT unless 0 <= first < height and count >= 1. When the
 * run starts on a band's first row and spans at most one band, the window
 * works in the band's page, locked for the window's life (for writing when
 * write is nonzero); otherwise it holds a private copy of the rows, which a
 * writing window writes back when it is freed. To lock band b, pass first
 * b x bandSize and count bandSize. */
QORNC_API QORNC_STATUS QORNC_CALL QornC_OpenBand(QORNC_IMAGE* image, int first, int count, int write,
                                                 QORNC_BAND** band);
/* The window's first row, the bytes from one row to the next (bytesPerLine)
 * and the rows it really holds. Valid until the window is freed. */
QORNC_API QORNC_STATUS QORNC_CALL QornC_GetBandRows(QORNC_BAND* band, unsigned char** rows, int* stride, int* count);
/* Frees the window; a writing window that works on a copy writes its rows
 * back first. NO_MEMORY when that write-back failed: the rows of the bands
 * before the failure are written, and the window is freed all the same. */
QORNC_API QORNC_STATUS QORNC_CALL QornC_FreeBand(QORNC_BAND* band);

/* ---- DIB band view: the bands of a bilevel image as packed DIBs ---- */

/* WRONG_TYPE for an image that is not bilevel. */
QORNC_API QORNC_STATUS QORNC_CALL QornC_OpenDIB(QORNC_IMAGE* image, QORNC_DIB** dib);
QORNC_API QORNC_STATUS QORNC_CALL QornC_FreeDIB(QORNC_DIB* dib);
/* Band b (0 to bands - 1) in place as a packed DIB, locked for writing
 * until another band is asked for or the view is freed, and the point
 * where its top-left corner is drawn: y grows downward from the top of the
 * picture, and the last band may reach above it (a negative y). */
QORNC_API QORNC_STATUS QORNC_CALL QornC_GetDIBBand(QORNC_DIB* dib, int b, QORNC_DIBHEADER** header, int* x, int* y);

#ifdef __cplusplus
}
#endif

#endif
