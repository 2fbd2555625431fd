/*
 * QornBmp.h - the BMP companion of Qorn: reads and writes BMP files of the
 * five image types band by band, in a library of its own (libQornBmp.so,
 * QornBmp.dll), so that Qorn itself stays free of file I/O.
 *
 * Memory: a file is read and written one band of rows at a time, through a
 * buffer of one band (at most 31688 bytes) and, when reading, 4 KB of file
 * bytes; besides the image's own pages nothing grows with the file.
 *
 * The header is valid C89 and C99, and C++. C callers, and other languages
 * that call C functions, take the QornBmp_*Image calls, which work on the
 * image handles of QornC.h; C++ callers built for the C++ interface's ABI
 * may also take the calls on WA (not declared for Visual C++). The calls are plain extern "C" functions, cdecl
 * (QORNBMP_CALL), that throw nothing: every outcome is a status code
 * (QORNBMP_OK or one of the errors below), and QornBmp_Message tells it in
 * words. A failed read leaves *image null and nothing allocated.
 *
 * Names: every char* name is UTF-8, on every system: on Windows it is
 * converted to UTF-16 and the file reached with the system's wide calls, so
 * names outside the ANSI code page work; the *W calls (Windows only) take
 * names in wchar_t as Windows programs hold them.
 *
 * Writing keeps what the user owns. A failed write leaves a file of that
 * name as it was: the new file is written beside it under a short temporary
 * name (".qorn-XXXXXXXX.tmp", so it fits beside any legal name) and takes
 * its place only when complete. A name that is a symbolic link is written
 * through: the link stays, and the file it leads to is replaced. The new
 * file keeps the mode of the one it replaces and, where the process may,
 * its owner and group (on Windows, its attributes and security).
 *
 * Files read: "BM" files with a 12-, 40-, 52-, 56-, 108- or 124-byte info
 * header, bottom-up or top-down (negative height): uncompressed (BI_RGB) of
 * 1, 4, 8, 16 (5 bits a colour), 24 or 32 bits per pixel (blue, green, red,
 * and a byte that is not read); BI_BITFIELDS of 16 or 32 bits, with any
 * masks whose bits lie together; and run-length RLE8 and RLE4 (bottom-up
 * only, as the format defines them), where pixels that the codes pass over
 * are index 0 and pixels run into a row's padding (its bytes rounded up to
 * 4) are dropped. Pixel rows keep their order: the bottom row of the picture is
 * image row 0 either way. The bfSize field is not read: the pixel data's
 * extent tells where a file ends. Types made:
 *   1 bit   -> WA_TYPE_1. Of the two palette entries the darker becomes bit
 *              value 0 (black) and the lighter 1 (white): the bits are
 *              inverted when the first entry is the lighter. Colours are not
 *              kept.
 *   4 bits  -> WA_TYPE_4 with the file's palette.
 *   8 bits  -> WA_TYPE_GRAY when the palette is the full grey ramp (256
 *              entries, entry i = (i, i, i)), otherwise WA_TYPE_8 with the
 *              file's palette.
 *   24 bits -> WA_TYPE_RGB.
 *   16 and 32 bits -> WA_TYPE_RGB, each colour of n bits scaled as
 *              v x 255 / (2^n - 1), rounded down; alpha is dropped.
 *   RLE8, RLE4 -> as 8 and 4 bits.
 * Palette entries that a file leaves out (biClrUsed below 2^bits) are black.
 * The resolution is kept as the image's dpi: horizontal in the low 16 bits,
 * vertical in the high 16 bits; a direction the file leaves at 0 stays 300.
 *
 * Files written: bottom-up, a 40-byte info header, BI_RGB, with the image's
 * whole palette: WA_TYPE_1 as 1 bit (black, white), WA_TYPE_4 as 4 bits,
 * WA_TYPE_8 and WA_TYPE_GRAY as 8 bits (the grey ramp for WA_TYPE_GRAY, so
 * that it reads back as grey), WA_TYPE_RGB as 24 bits. Other type codes are
 * refused.
 */
#ifndef QORN_BMP_H
#define QORN_BMP_H

#include <stddef.h>

#include "QornC.h"

/* The calls on WA serve C++ built for the ABI of the C++ interface (g++, or
 * clang for mingw); a Visual C++ program, which cannot link that interface,
 * sees the calls on C handles alone, as a C program does. */
#if defined(__cplusplus) && !defined(_MSC_VER)
#define QORN_BMP_WITH_WA
#include "Qorn.h"
#endif

#if defined(_WIN32)
#if defined(QORN_BMP_BUILDING)
#define QORN_BMP_API __declspec(dllexport)
#else
#define QORN_BMP_API __declspec(dllimport)
#endif
#define QORNBMP_CALL __cdecl
#else
#define QORN_BMP_API __attribute__((visibility("default")))
#define QORNBMP_CALL
#endif
/* The calls on WA, which the C DLL (QornC.dll) does not export. */
#if defined(QORN_C_DLL)
#define QORN_BMP_CXX_API
#else
#define QORN_BMP_CXX_API QORN_BMP_API
#endif

/* Status codes; the values are fixed. */
enum {
    QORNBMP_OK = 0,
    QORNBMP_ERR_ARGUMENT = 1,    /* a null pointer, or an image of a type code outside the five */
    QORNBMP_ERR_OPEN = 2,        /* the file cannot be opened or made */
    QORNBMP_ERR_IO = 3,          /* reading or writing the file failed */
    QORNBMP_ERR_NOT_BMP = 4,     /* no "BM" signature */
    QORNBMP_ERR_HEADER = 5,      /* a header field out of range or contradicting another */
    QORNBMP_ERR_UNSUPPORTED = 6, /* a kind of BMP this reader does not read (JPEG, PNG, CMYK, header size) */
    QORNBMP_ERR_TOO_LARGE = 7,   /* a size that an image cannot hold (rows over 31688 bytes, over 65536 bands) */
    QORNBMP_ERR_TRUNCATED = 8,   /* the file ends before its headers, palette or pixel rows do */
    QORNBMP_ERR_MEMORY = 9,      /* memory exhausted */
    QORNBMP_ERR_DATA = 10        /* run-length data whose runs or moves leave their padded row or the picture */
};

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the BMP file of that name into a new image handle, freed with
 * QornC_FreeImage; on any other status than QORNBMP_OK *image is NULL. */
QORN_BMP_API int QORNBMP_CALL QornBmp_ReadImage(const char* name, QORNC_IMAGE** image);
/* The same from bytes bytes of memory at data, which must stay unchanged
 * during the call. */
QORN_BMP_API int QORNBMP_CALL QornBmp_ReadImageMemory(const void* data, size_t bytes, QORNC_IMAGE** image);
/* Writes the image to the file of that name, replacing what was there.
 * QORNBMP_ERR_ARGUMENT also for a handle that is no live image handle. */
QORN_BMP_API int QORNBMP_CALL QornBmp_WriteImage(const char* name, QORNC_IMAGE* image);
#if defined(_WIN32)
QORN_BMP_API int QORNBMP_CALL QornBmp_ReadImageW(const wchar_t* name, QORNC_IMAGE** image);
QORN_BMP_API int QORNBMP_CALL QornBmp_WriteImageW(const wchar_t* name, QORNC_IMAGE* image);
#endif
/* A short English sentence for a status code; never null. */
QORN_BMP_API const char* QORNBMP_CALL QornBmp_Message(int status);

#if defined(QORN_BMP_WITH_WA)
/* The same on WA: on QORNBMP_OK *image holds the image read with a reference
 * count of 1 (Release frees it), otherwise *image is null. */
QORN_BMP_CXX_API int QORNBMP_CALL QornBmp_Read(const char* name, WA** image);
QORN_BMP_CXX_API int QORNBMP_CALL QornBmp_ReadMemory(const void* data, size_t bytes, WA** image);
QORN_BMP_CXX_API int QORNBMP_CALL QornBmp_Write(const char* name, WA* image);
#if defined(_WIN32)
QORN_BMP_CXX_API int QORNBMP_CALL QornBmp_ReadW(const wchar_t* name, WA** image);
QORN_BMP_CXX_API int QORNBMP_CALL QornBmp_WriteW(const wchar_t* name, WA* image);
#endif
#endif
#ifdef __cplusplus
}
#endif

#endif
