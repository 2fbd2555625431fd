/*
 * client.c - a C program, compiled also as C++, built for the Visual C++ ABI
 * against QornC.h, QornBmp.h and the import library QornC.lib alone,
 * freestanding: its own entry point, no C runtime, output through WriteFile.
 * It prints the layout table of the C records (compared with a mingw build's
 * by the caller), makes a bilevel page, draws it through the pixel accessor
 * and a band window, copies it and combines a rectangle into the copy,
 * converts a row, writes the copy as a BMP file under a UTF-8 and a wide name
 * and reads both back, checking every pixel. Exits with 0 when everything
 * held.
 */
#include "QornBmp.h"
#include "QornC.h"
#include "layout_table.h"

/* The calls of kernel32 it needs, declared as the system does, and the
 * entry point, with C names also when compiled as C++. */
#ifdef __cplusplus
extern "C" {
#endif
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, unsigned long count,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) int __stdcall DeleteFileW(const wchar_t* name);
void Start(void);
#ifdef __cplusplus
}
#endif

#define W 1000
#define H 1500
#define BPL 128 /* (1000 + 31) / 32 x 4 */

static int failures = 0;
static char text[4096];
static unsigned char rows[H * BPL], back[H * BPL];
static unsigned char grey[W];

static void Print(const char* line) {
    unsigned long written;
    const char* end = line;
    while (*end) ++end;
    WriteFile(GetStdHandle((unsigned long)-11), line, (unsigned long)(end - line), &written, 0);
}

static int Check(int held, const char* what) {
    if (!held) {
        Print("FAILED: ");
        Print(what);
        Print("\n");
        ++failures;
    }
    return held;
}
#define CHECK(condition) Check((condition) != 0, #condition)
#define OK(call) Check((call) == QORNC_OK, #call)

/* Pixel (x, y) as drawn: white where the band window set bytes 0x0F, black
 * elsewhere, the diagonal white. */
static int Drawn(int x, int y) {
    if (x == y) return 1;
    return y < 10 ? (x % 8) >= 4 : 0;
}

/* The copy: the drawn page with rectangle (100, 200) 300 x 50 inverted. */
static int CopyPixel(int x, int y) {
    const int inside = x >= 100 && x < 400 && y >= 200 && y < 250;
    return inside ? !Drawn(x, y) : Drawn(x, y);
}

static int Bit(const unsigned char* flat, int x, int y) { return (flat[y * BPL + x / 8] >> (7 - x % 8)) & 1; }

static int Differences(const unsigned char* flat, int (*model)(int, int)) {
    int x, y, wrong = 0;
    for (y = 0; y < H; ++y)
        for (x = 0; x < W; ++x) wrong += Bit(flat, x, y) != model(x, y);
    return wrong;
}

static void Page(void) {
    QORNC_IMAGE *page, *copy, *read, *readWide;
    QORNC_PIXELS* pen;
    QORNC_BAND* band;
    QORNC_ROWS out;
    unsigned char* bits;
    int stride, count, i, y;
    static const wchar_t wide[] = {0x039A, 0x03B1, 0x03BB, 0x03B7, '.', 'b', 'm', 'p', 0};

    if (!OK(QornC_MakeImage(QORNC_TYPE_1, W, H, 0, &page))) return;
    if (OK(QornC_OpenBand(page, 0, 10, 1, &band))) {
        OK(QornC_GetBandRows(band, &bits, &stride, &count));
        CHECK(stride == BPL && count == 10);
        for (y = 0; y < count; ++y)
            for (i = 0; i < BPL; ++i) bits[y * stride + i] = 0x0F;
        OK(QornC_FreeBand(band));
    }
    if (OK(QornC_OpenPixels(page, 1, &pen))) {
        for (i = 0; i < W; ++i) OK(QornC_SetPixel(pen, i, i, 1, 0, 0));
        CHECK(QornC_GetInfo((QORNC_IMAGE*)pen, 0) == QORNC_BAD_HANDLE); /* an accessor is no image */
        OK(QornC_FreePixels(pen));
    }
    if (!OK(QornC_CopyImage(page, &copy))) return;
    OK(QornC_Copy(copy, 100, 200, copy, 100, 200, 300, 50, QORNC_ROP_NOTDST));
    CHECK(QornC_Copy(copy, 0, 0, page, 0, 0, 10, 10, 0x00CC0020) == QORNC_BAD_ARGUMENT);

    out.bits = rows;
    out.stride = BPL;
    out.bottomUp = 1;
    if (OK(QornC_GetRows(copy, 0, 0, W, H, &out))) CHECK(Differences(rows, CopyPixel) == 0);
    OK(QornC_Conv_1_To_Gray(rows + 5 * BPL, 0, W, grey));
    CHECK(grey[3] == 0 && grey[4] == 255 && grey[5] == 0 + 255 * Drawn(5, 5));
    CHECK(QornC_Conv_1_To_Gray(rows, -1, 4, grey) == QORNC_BAD_ARGUMENT);
    {
        /* Indexes through a palette of the caller's QORNC_COLOR records. */
        static const unsigned char indexes[2] = {1, 0};
        static QORNC_COLOR palette[2] = {{10, 20, 30, 0}, {200, 150, 100, 0}};
        unsigned char bgr[6];
        OK(QornC_Conv_8_To_RGB(indexes, 0, 2, bgr, palette));
        CHECK(bgr[0] == 100 && bgr[1] == 150 && bgr[2] == 200 && bgr[3] == 30 && bgr[4] == 20 && bgr[5] == 10);
    }

    CHECK(QornBmp_WriteImage("msvc-client.bmp", copy) == QORNBMP_OK);
    CHECK(QornBmp_WriteImageW(wide, copy) == QORNBMP_OK);
    out.bits = back;
    if (CHECK(QornBmp_ReadImage("msvc-client.bmp", &read) == QORNBMP_OK)) {
        if (OK(QornC_GetRows(read, 0, 0, W, H, &out))) CHECK(Differences(back, CopyPixel) == 0);
        OK(QornC_FreeImage(read));
    }
    /* The wide name's file, reached by its UTF-8 name. */
    if (CHECK(QornBmp_ReadImage("\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7.bmp", &readWide) == QORNBMP_OK)) {
        if (OK(QornC_GetRows(readWide, 0, 0, W, H, &out))) CHECK(Differences(back, CopyPixel) == 0);
        OK(QornC_FreeImage(readWide));
    }
    DeleteFileW(wide);
    OK(QornC_FreeImage(copy));
    OK(QornC_FreeImage(page));
}

void Start(void) {
    LayoutTable(text);
    Print(text);
    Page();
    Print(failures ? "msvc client: FAILED\n" : "msvc client: passed\n");
    ExitProcess(failures ? 1 : 0);
}
