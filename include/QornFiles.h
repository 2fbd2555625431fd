/*
 * QornFiles.h - the file companion of Qorn for BMP, TIFF and PNG: reads a
 * file into a new image with the format told by the file's first bytes, and
 * writes an image in the format and compression that the caller names. It
 * is served by the BMP companion's library (libQornBmp.so, QornBmp.dll); the
 * QornBmp_* calls of QornBmp.h stay as they are, and the status codes below
 * continue theirs.
 *
 * Memory: files are read and written one band of rows at a time, through a
 * buffer of one band (at most 31688 bytes), a row or two of the file's own
 * layout and the compression's state (a code table, a deflate window);
 * besides the image's own pages nothing grows with the file.
 *
 * The header is valid C89 (the calls on WA are for C++ only). The calls
 * are plain C functions that throw nothing. A failed read leaves
 * *image null and nothing allocated; a failed write leaves a file of that
 * name as it was (the new file is written beside it and takes its place only
 * when complete).
 *
 * TIFF read: little- and big-endian files, strips or tiles, one page of a
 * multipage file by its index (0 the first). Bilevel pages (1 bit) uncoded,
 * modified Huffman, Group 3 one- and two-dimensional, Group 4 or PackBits,
 * either fill order, WhiteIsZero or BlackIsZero, give WA_TYPE_1 (0 black).
 * 4- and 8-bit pages give WA_TYPE_4 and WA_TYPE_8 with the file's colour map
 * (grey pages WA_TYPE_4 with a grey palette and WA_TYPE_GRAY), 24-bit RGB
 * (8 bits a sample, chunky; a fourth extra sample is dropped) WA_TYPE_RGB;
 * these uncoded or with PackBits, LZW or Deflate, LZW and Deflate with or
 * without the horizontal predictor. The resolution becomes the image's dpi.
 * TIFF write: WA_TYPE_1 as WhiteIsZero with Group 4 by default (Group 3
 * one-dimensional, modified Huffman, PackBits, LZW or none on request), the
 * other types with LZW by default (Deflate, PackBits or none on request;
 * grey and RGB with the horizontal predictor when LZW or Deflate), one strip
 * per band of the image, its dpi in dots per inch; several images as the
 * pages of one file.
 * PNG read: grey and palette of 1, 2, 4 and 8 bits, RGB of 8 bits, grey and
 * RGB with alpha of 8 bits (the alpha dropped; tRNS is ignored), every
 * filter, every chunk's CRC checked, interlaced files too. Grey 1 bit gives
 * WA_TYPE_1; grey 2 and 4 bits WA_TYPE_4 with a grey palette; palette 1, 2
 * and 4 bits WA_TYPE_4; palette 8 bits WA_TYPE_8; grey 8 bits WA_TYPE_GRAY;
 * RGB WA_TYPE_RGB. pHYs in pixels a metre becomes the dpi.
 * PNG write: WA_TYPE_1 as 1-bit grey, WA_TYPE_4 and WA_TYPE_8 as 4- and
 * 8-bit palette, WA_TYPE_GRAY as 8-bit grey, WA_TYPE_RGB as 8-bit RGB, the
 * dpi in pHYs; palette and bilevel rows unfiltered, grey and RGB rows with
 * the filter of least absolute sum.
 */
#ifndef QORN_FILES_H
#define QORN_FILES_H

#include "QornBmp.h"

/* Status codes past those of QornBmp.h; the values are fixed. Coded data
 * that does not decode is 10 in every format. */
enum {
    QORNFILES_ERR_DATA = 10,        /* coded pixel data that is not a valid code, overruns a row, or
                                       ends early; a PNG chunk whose CRC does not match */
    QORNFILES_ERR_FORMAT = 11,      /* neither a BMP, a TIFF nor a PNG file by its first bytes */
    QORNFILES_ERR_COMPRESSION = 12, /* a compression not read (JPEG, ...) or not written for the image's type */
    QORNFILES_ERR_SAMPLES = 13,     /* bits a sample or samples a pixel not read (2, 16 or floating-point samples) */
    QORNFILES_ERR_COLOURS = 14,     /* a colour space not read (CMYK, YCbCr, CIE Lab, a mask, ...) */
    QORNFILES_ERR_PLANAR = 15,      /* the samples of a pixel kept in separate planes */
    QORNFILES_ERR_PAGE = 16         /* no page of that index; the last status code */
};

/* File formats and TIFF compression codes for writing. */
enum { QORNFILES_BMP = 1, QORNFILES_TIFF = 2, QORNFILES_PNG = 3 };
enum {
    QORNFILES_DEFAULT = 0, /* Group 4 for bilevel, LZW for the other types */
    QORNFILES_NONE = 1,
    QORNFILES_CCITT_MH = 2, /* modified Huffman */
    QORNFILES_CCITT_G3 = 3, /* Group 3, one-dimensional */
    QORNFILES_CCITT_G4 = 4,
    QORNFILES_LZW = 5,
    QORNFILES_DEFLATE = 8,
    QORNFILES_PACKBITS = 32773
};

#ifdef __cplusplus
extern "C" {
#endif

/* Names are UTF-8 (and, on Windows, UTF-16 in the calls ending in W), as for
 * the BMP calls. Pages are counted from 0; BMP and PNG files have page 0
 * only. */

/* Reads page page of the file of that name into a new image handle, freed
 * with QornC_FreeImage; on any other status than QORNBMP_OK *image is NULL. */
QORN_BMP_API int QORNBMP_CALL QornFiles_ReadImage(const char* name, int page, QORNC_IMAGE** image);
/* The same from bytes bytes of memory at data, unchanged during the call. */
QORN_BMP_API int QORNBMP_CALL QornFiles_ReadImageMemory(const void* data, size_t bytes, int page, QORNC_IMAGE** image);
/* The number of pages of the file into *pages (1 for BMP and PNG). */
QORN_BMP_API int QORNBMP_CALL QornFiles_PageCount(const char* name, int* pages);
/* Writes the image to the file of that name in format (QORNFILES_BMP, _TIFF
 * or _PNG), replacing what was there; compression is a QORNFILES_ code for
 * TIFF and must be QORNFILES_DEFAULT for the other formats.
 * QORNBMP_ERR_ARGUMENT also for a handle that is no live image handle. */
QORN_BMP_API int QORNBMP_CALL QornFiles_WriteImage(const char* name, QORNC_IMAGE* image, int format, int compression);
/* Writes count images (1 to 65535) as the pages of one TIFF file. */
QORN_BMP_API int QORNBMP_CALL QornFiles_WriteTiffImages(const char* name, QORNC_IMAGE* const* images, int count,
                                                        int compression);
#if defined(_WIN32)
QORN_BMP_API int QORNBMP_CALL QornFiles_ReadImageW(const wchar_t* name, int page, QORNC_IMAGE** image);
QORN_BMP_API int QORNBMP_CALL QornFiles_PageCountW(const wchar_t* name, int* pages);
QORN_BMP_API int QORNBMP_CALL QornFiles_WriteImageW(const wchar_t* name, QORNC_IMAGE* image, int format,
                                                    int compression);
QORN_BMP_API int QORNBMP_CALL QornFiles_WriteTiffImagesW(const wchar_t* name, QORNC_IMAGE* const* images, int count,
                                                         int compression);
#endif
/* A short English sentence for any status code of the companion; never null. */
QORN_BMP_API const char* QORNBMP_CALL QornFiles_Message(int status);

#if defined(QORN_BMP_WITH_WA)
/* The same on WA: on QORNBMP_OK *image holds the image read with a reference
 * count of 1 (Release frees it), otherwise *image is null. */
QORN_BMP_CXX_API int QORNBMP_CALL QornFiles_Read(const char* name, int page, WA** image);
QORN_BMP_CXX_API int QORNBMP_CALL QornFiles_ReadMemory(const void* data, size_t bytes, int page, WA** image);
QORN_BMP_CXX_API int QORNBMP_CALL QornFiles_Write(const char* name, WA* image, int format, int compression);
QORN_BMP_CXX_API int QORNBMP_CALL QornFiles_WriteTiffPages(const char* name, WA* const* images, int count,
                                                           int compression);
#if defined(_WIN32)
QORN_BMP_CXX_API int QORNBMP_CALL QornFiles_ReadW(const wchar_t* name, int page, WA** image);
QORN_BMP_CXX_API int QORNBMP_CALL QornFiles_WriteW(const wchar_t* name, WA* image, int format, int compression);
QORN_BMP_CXX_API int QORNBMP_CALL QornFiles_WriteTiffPagesW(const wchar_t* name, WA* const* images, int count,
                                                            int compression);
#endif
#endif

#ifdef __cplusplus
}
#endif

#endif
