/*
 * capi_page_test.c - a program written in C (C89) against QornC.h alone. It
 * draws two A4 pages at 300 dpi (2479 x 3508), one bilevel and one 24-bit,
 * through band windows and the pixel accessor, copies each, combines a
 * rectangle of the page into the copy with QornC_Copy, and exports the pages
 * through DIB bands, rows, packed DIBs and a BMP file (QornBmp.h, which is C
 * too), checking every pixel against what it drew. Exits with 0 when every
 * call succeeded and every pixel agrees.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "QornBmp.h"
#include "QornFiles.h"
#include "QornC.h"

#define W 2479
#define H 3508

/* The BMP and TIFF files it writes, names of their own per program built from this file. */
#ifndef PAGE_FILE
#define PAGE_FILE "capi-page.bmp"
#define TIFF_FILE "capi-page.tif"
#endif

static int failures = 0;

/* Counts a failed call or check, with its line; returns whether it held. */
static int Held(int held, const char* what, int line) {
    if (!held) {
        printf("line %d: %s\n", line, what);
        ++failures;
    }
    return held;
}
#define EXPECT(condition) Held((condition) != 0, #condition, __LINE__)
#define OK(call) Held((call) == QORNC_OK, #call, __LINE__)

/* ---- The bilevel page ---- */

/* Byte j of row y as the band windows draw it. */
static unsigned char BaseByte(int y, int j) { return (unsigned char)((y * 3) ^ (j * 5)); }

/* Pixel (x, y) of the drawn page: a black frame, a white diagonal, and the
 * band windows' bytes elsewhere. */
static int PagePixel(int x, int y) {
    if (x == 0 || y == 0 || x == W - 1 || y == H - 1) return 0;
    if (x == y) return 1;
    return (BaseByte(y, x / 8) >> (7 - x % 8)) & 1;
}

/* The copy: the page's rectangle 800 x 600 from (200, 300) XORed in at
 * (1000, 1500). */
static int CopyPixel(int x, int y) {
    int p = PagePixel(x, y);
    if (x >= 1000 && x < 1800 && y >= 1500 && y < 2100) p ^= PagePixel(x - 800, y - 1200);
    return p;
}

static void DrawBilevel(QORNC_IMAGE* page, const QORNC_INFO* info) {
    QORNC_BAND* band;
    QORNC_PIXELS* pen;
    unsigned char* rows;
    int b, i, j, x, stride, count;
    /* One window per band, each locked in place. */
    for (b = 0; b < info->bands; ++b) {
        if (!OK(QornC_OpenBand(page, b * info->bandSize, info->bandSize, 1, &band))) return;
        OK(QornC_GetBandRows(band, &rows, &stride, &count));
        EXPECT(stride == info->bytesPerLine);
        for (i = 0; i < count; ++i)
            for (j = 0; j < stride; ++j) rows[i * stride + j] = BaseByte(b * info->bandSize + i, j);
        OK(QornC_FreeBand(band));
    }
    if (!OK(QornC_OpenPixels(page, 1, &pen))) return;
    for (x = 0; x < W; ++x) OK(QornC_SetPixel(pen, x, x, 1, 0, 0));
    for (x = 0; x < W; ++x) {
        OK(QornC_SetPixel(pen, x, 0, 0, 0, 0));
        OK(QornC_SetPixel(pen, x, H - 1, 0, 0, 0));
    }
    for (i = 0; i < H; ++i) {
        OK(QornC_SetPixel(pen, 0, i, 0, 0, 0));
        OK(QornC_SetPixel(pen, W - 1, i, 0, 0, 0));
    }
    EXPECT(QornC_SetPixel(pen, W, 0, 1, 0, 0) == QORNC_OUTSIDE);
    OK(QornC_FreePixels(pen));
}

/* Row y of a bilevel picture at bits against the model; counts mismatches. */
static int BilevelRowDiffers(const unsigned char* bits, int y, int (*model)(int, int)) {
    int x;
    for (x = 0; x < W; ++x)
        if (((bits[x / 8] >> (7 - x % 8)) & 1) != model(x, y)) return 1;
    return 0;
}

static void ExportBilevel(QORNC_IMAGE* page, QORNC_IMAGE* copy, const QORNC_INFO* info) {
    QORNC_DIB* view;
    QORNC_DIBHEADER* header;
    QORNC_IMAGE* again;
    QORNC_ROWS rows;
    unsigned char* flat;
    unsigned int* dib;
    size_t bytes;
    int b, r, x, y, wrong = 0;

    /* The copy band by band as DIBs in place, each drawn at its point. The
     * view keeps the copy alive after its handle is freed. */
    if (!OK(QornC_OpenDIB(copy, &view))) return;
    OK(QornC_FreeImage(copy));
    for (b = 0; b < info->bands; ++b) {
        const unsigned char* bits;
        if (!OK(QornC_GetDIBBand(view, b, &header, &x, &y))) break;
        EXPECT(header->width == W && header->height == info->bandSize && header->bitCount == 1);
        EXPECT(x == 0 && y == H - b * info->bandSize - header->height);
        bits = (const unsigned char*)header + header->size + 2 * 4;
        /* Bitmap row r is drawn at y + height - 1 - r, which must be where
         * image row b x bandSize + r belongs: H - 1 - that row. */
        for (r = 0; r < header->height; ++r) {
            const int row = b * info->bandSize + r;
            if (row >= H) break;
            EXPECT(y + header->height - 1 - r == H - 1 - row);
            wrong += BilevelRowDiffers(bits + r * info->bytesPerLine, row, CopyPixel);
        }
    }
    OK(QornC_FreeDIB(view));
    EXPECT(wrong == 0);

    /* The page as one packed DIB, and an image made again of it. */
    OK(QornC_GetDIBSize(page, &bytes));
    EXPECT(bytes == 40 + 2 * 4 + (size_t)H * info->bytesPerLine);
    dib = (unsigned int*)malloc(bytes);
    flat = (unsigned char*)malloc((size_t)H * 310);
    if (!dib || !flat) {
        EXPECT(!"memory for the export");
        return;
    }
    if (OK(QornC_GetDIB(page, dib, bytes))) {
        const unsigned char* bits = (const unsigned char*)dib + 48;
        header = (QORNC_DIBHEADER*)dib;
        EXPECT(header->width == W && header->height == H && header->bitCount == 1);
        for (wrong = 0, y = 0; y < H; ++y)
            wrong += BilevelRowDiffers(bits + (size_t)y * info->bytesPerLine, y, PagePixel);
        EXPECT(wrong == 0);
    }
    if (OK(QornC_MakeImageFromDIB(dib, bytes, &again))) {
        /* Top-down packed rows, 310 bytes each, as a file would hold them. */
        rows.bits = flat;
        rows.stride = 310;
        rows.bottomUp = 0;
        OK(QornC_GetRows(again, 0, 0, W, H, &rows));
        for (wrong = 0, y = 0; y < H; ++y) wrong += BilevelRowDiffers(flat + (size_t)(H - 1 - y) * 310, y, PagePixel);
        EXPECT(wrong == 0);
        OK(QornC_FreeImage(again));
    }
    free(flat);
    free(dib);
}

static void BilevelPage(void) {
    QORNC_IMAGE *page, *copy;
    QORNC_INFO info;
    QORNC_MEMINFO mem;
    if (!OK(QornC_MakeImage(QORNC_TYPE_1, W, H, NULL, &page))) return;
    OK(QornC_GetInfo(page, &info));
    EXPECT(info.bytesPerLine == 312 && info.bandSize == 101 && info.bands == 35);
    DrawBilevel(page, &info);
    if (OK(QornC_CopyImage(page, &copy))) {
        OK(QornC_Copy(copy, 1000, 1500, page, 200, 300, 800, 600, QORNC_ROP_XOR));
        /* Rows 1500 to 2099 lie in bands 14 to 20: only they are the copy's own. */
        OK(QornC_GetMemInfo(copy, &mem));
        EXPECT(mem.bandsWithPage == 35 && mem.pagesAlone == 7 && mem.pagesShared == 28);
        ExportBilevel(page, copy, &info);
    }
    OK(QornC_FreeImage(page));
}

/* ---- The 24-bit page ---- */

/* Pixel (x, y) as drawn, bytes blue, green, red: a gradient, and a red row
 * 1000 drawn by the accessor. */
static void RgbPixel(int x, int y, unsigned char* bgr) {
    if (y == 1000) {
        bgr[0] = 0;
        bgr[1] = 0;
        bgr[2] = 255;
        return;
    }
    bgr[0] = (unsigned char)x;
    bgr[1] = (unsigned char)y;
    bgr[2] = (unsigned char)((x + y) >> 4);
}

/* The copy: the page's rectangle 400 x 400 from (2000, 3000) at (100, 100). */
static void RgbCopyPixel(int x, int y, unsigned char* bgr) {
    if (x >= 100 && x < 500 && y >= 100 && y < 500)
        RgbPixel(x + 1900, y + 2900, bgr);
    else
        RgbPixel(x, y, bgr);
}

static int RgbRowDiffers(const unsigned char* bits, int y, void (*model)(int, int, unsigned char*)) {
    unsigned char bgr[3];
    int x;
    for (x = 0; x < W; ++x) {
        model(x, y, bgr);
        if (memcmp(bits + 3 * x, bgr, 3) != 0) return 1;
    }
    return 0;
}

static void DrawRgb(QORNC_IMAGE* page) {
    QORNC_BAND* band;
    QORNC_PIXELS* pen;
    unsigned char* rows;
    unsigned char bgr[3];
    int first, i, x, stride, count;
    /* Windows of 10 rows over bands of 4: each a private copy written back. */
    for (first = 0; first < H; first += 10) {
        if (!OK(QornC_OpenBand(page, first, 10, 1, &band))) return;
        OK(QornC_GetBandRows(band, &rows, &stride, &count));
        EXPECT(count == (H - first < 10 ? H - first : 10));
        for (i = 0; i < count; ++i)
            for (x = 0; x < W; ++x) {
                bgr[0] = (unsigned char)x;
                bgr[1] = (unsigned char)(first + i);
                bgr[2] = (unsigned char)((x + first + i) >> 4);
                memcpy(rows + i * stride + 3 * x, bgr, 3);
            }
        OK(QornC_FreeBand(band));
    }
    if (!OK(QornC_OpenPixels(page, 1, &pen))) return;
    for (x = 0; x < W; ++x) OK(QornC_SetPixel(pen, x, 1000, 255, 0, 0)); /* red, green, blue */
    OK(QornC_FreePixels(pen));
}

static void RgbPage(void) {
    QORNC_IMAGE *page, *copy, *again;
    QORNC_INFO info;
    QORNC_MEMINFO mem;
    QORNC_PIXELS* reader;
    QORNC_ROWS rows;
    unsigned char *flat, *flatAgain, red, green, blue;
    unsigned int* dib;
    size_t bytes;
    int y, wrong;

    if (!OK(QornC_MakeImage(QORNC_TYPE_RGB, W, H, NULL, &page))) return;
    OK(QornC_GetInfo(page, &info));
    EXPECT(info.bytesPerLine == 7440 && info.bandSize == 4 && info.bands == 877);
    DrawRgb(page);
    if (!OK(QornC_CopyImage(page, &copy))) return;
    OK(QornC_Copy(copy, 100, 100, page, 2000, 3000, 400, 400, QORNC_ROP_SRC));
    OK(QornC_GetMemInfo(copy, &mem));
    EXPECT(mem.pagesAlone == 100 && mem.pagesShared == 777); /* rows 100 to 499: bands 25 to 124 */
    EXPECT(QornC_Copy(copy, 0, 0, page, 0, 0, 0, 10, QORNC_ROP_SRC) == QORNC_BAD_ARGUMENT);

    if (OK(QornC_OpenPixels(copy, 0, &reader))) {
        OK(QornC_GetPixel(reader, 150, 1000, &red, &green, &blue));
        EXPECT(red == 255 && green == 0 && blue == 0);
        OK(QornC_GetPixel(reader, 150, 150, &red, &green, &blue));
        EXPECT(blue == (unsigned char)2050 && green == (unsigned char)3050 && red == (unsigned char)(5100 >> 4));
        EXPECT(QornC_SetPixel(reader, 1, 1, 0, 0, 0) == QORNC_READ_ONLY);
        OK(QornC_FreePixels(reader));
    }

    /* Both pages out as packed bottom-up rows, every pixel checked. */
    flat = (unsigned char*)malloc((size_t)H * W * 3);
    flatAgain = (unsigned char*)malloc((size_t)H * W * 3);
    OK(QornC_GetDIBSize(page, &bytes));
    dib = (unsigned int*)malloc(bytes);
    if (!flat || !flatAgain || !dib) {
        EXPECT(!"memory for the export");
        return;
    }
    rows.bits = flat;
    rows.stride = W * 3;
    rows.bottomUp = 1;
    if (OK(QornC_GetRows(copy, 0, 0, W, H, &rows))) {
        for (wrong = 0, y = 0; y < H; ++y) wrong += RgbRowDiffers(flat + (size_t)y * W * 3, y, RgbCopyPixel);
        EXPECT(wrong == 0);
    }
    if (OK(QornC_GetRows(page, 0, 0, W, H, &rows))) {
        for (wrong = 0, y = 0; y < H; ++y) wrong += RgbRowDiffers(flat + (size_t)y * W * 3, y, RgbPixel);
        EXPECT(wrong == 0);
    }
    /* The page as a DIB and back: the same rows. */
    if (OK(QornC_GetDIB(page, dib, bytes)) && OK(QornC_MakeImageFromDIB(dib, bytes, &again))) {
        rows.bits = flatAgain;
        OK(QornC_GetRows(again, 0, 0, W, H, &rows));
        EXPECT(memcmp(flat, flatAgain, (size_t)H * W * 3) == 0);
        OK(QornC_GetInfo(again, &info));
        EXPECT(info.type == QORNC_TYPE_RGB && info.width == W && info.height == H);
        OK(QornC_FreeImage(again));
    }
    /* The page through a BMP file and back: the same rows. */
    memset(flatAgain, 0, (size_t)H * W * 3);
    if (EXPECT(QornBmp_WriteImage(PAGE_FILE, page) == QORNBMP_OK) &&
        EXPECT(QornBmp_ReadImage(PAGE_FILE, &again) == QORNBMP_OK)) {
        rows.bits = flatAgain;
        OK(QornC_GetRows(again, 0, 0, W, H, &rows));
        EXPECT(memcmp(flat, flatAgain, (size_t)H * W * 3) == 0);
        OK(QornC_FreeImage(again));
    }
    remove(PAGE_FILE);
    /* The page and its copy as the two pages of a TIFF file: page 1 reads back as the page. */
    memset(flatAgain, 0, (size_t)H * W * 3);
    {
        QORNC_IMAGE* pages[2];
        int count = 0;
        pages[0] = copy;
        pages[1] = page;
        if (EXPECT(QornFiles_WriteTiffImages(TIFF_FILE, pages, 2, QORNFILES_DEFLATE) == QORNBMP_OK) &&
            EXPECT(QornFiles_PageCount(TIFF_FILE, &count) == QORNBMP_OK && count == 2) &&
            EXPECT(QornFiles_ReadImage(TIFF_FILE, 1, &again) == QORNBMP_OK)) {
            rows.bits = flatAgain;
            OK(QornC_GetRows(again, 0, 0, W, H, &rows));
            EXPECT(memcmp(flat, flatAgain, (size_t)H * W * 3) == 0);
            OK(QornC_FreeImage(again));
        }
        EXPECT(QornFiles_ReadImage(TIFF_FILE, 2, &again) == QORNFILES_ERR_PAGE && again == NULL);
    }
    remove(TIFF_FILE);
    free(dib);
    free(flatAgain);
    free(flat);
    OK(QornC_FreeImage(copy));
    OK(QornC_FreeImage(page));
}

static void Refusals(void) {
    QORNC_IMAGE *image = NULL, *other = NULL;
    const char* version = NULL;
    EXPECT(QornC_MakeImage(QORNC_TYPE_1, W, 0, NULL, &image) == QORNC_BAD_ARGUMENT && image == NULL);
    EXPECT(QornC_MakeImage(QORNC_TYPE_8, W, H, NULL, &image) == QORNC_BAD_ARGUMENT && image == NULL);
    if (OK(QornC_MakeImage(QORNC_TYPE_1, 10, 10, NULL, &image)) &&
        OK(QornC_MakeImage(QORNC_TYPE_RGB, 10, 10, NULL, &other))) {
        EXPECT(QornC_Copy(image, 0, 0, other, 0, 0, 5, 5, QORNC_ROP_SRC) == QORNC_WRONG_TYPE);
    }
    OK(QornC_FreeImage(other));
    OK(QornC_FreeImage(image));
    EXPECT(strlen(QornC_StatusText(QORNC_WRONG_TYPE)) > 0 && strlen(QornC_StatusText((QORNC_STATUS)99)) > 0);
    OK(QornC_GetVersion(NULL, NULL, NULL, &version));
    EXPECT(version != NULL && strchr(version, '.') != NULL);
}

int main(void) {
    BilevelPage();
    RgbPage();
    Refusals();
    printf("%s: %d failures\n", failures ? "FAILED" : "passed", failures);
    return failures ? 1 : 0;
}
