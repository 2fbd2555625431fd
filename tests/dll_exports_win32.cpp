/*
 * dll_exports_win32.cpp - a Windows program that is not linked with the
 * library: it loads Qorn.dll by name, finds each row converter with
 * GetProcAddress under its plain name, and converts one row with it; then
 * finds each function of the C interface named on the command line (the
 * build passes every one that QornC.h declares) and draws and reads a pixel
 * through the addresses found, as a program in another language would.
 * Exits with 0 when all are found and give the right results.
 */
#include <cstdio>
#include <cstring>

#include "Qorn.h"   // for the function types only; nothing is imported
#include "QornC.h"  // the same

namespace {

using Plain = decltype(&WA_Conv_1_To_8);
using WithPalette = decltype(&WA_Conv_4_To_Gray);

const PALETTEENTRY kPalette[4] = {{0, 0, 0, 0}, {7, 14, 31, 0}, {14, 27, 60, 0}, {21, 40, 89, 0}};

struct Case {
    const char* name;
    bool palette;
    unsigned char src[6];
    int start, count;
    int outBytes;
    unsigned char expected[9];
};

const Case kCases[] = {
    {"WA_Conv_1_To_8", false, {0xA5, 0x3C}, 5, 6, 6, {1, 0, 1, 0, 0, 1}},
    {"WA_Conv_4_To_8", false, {0x12, 0x34, 0x5F}, 1, 4, 4, {2, 3, 4, 5}},
    {"WA_Conv_1_To_Gray", false, {0xA5, 0x3C}, 5, 6, 6, {255, 0, 255, 0, 0, 255}},
    {"WA_Conv_4_To_Gray", true, {0x12, 0x34}, 0, 3, 3, {17, 34, 50}},
    {"WA_Conv_8_To_Gray", true, {3, 1, 2}, 0, 3, 3, {50, 17, 34}},
    {"WA_Conv_RGB_To_Gray", false, {10, 20, 31, 0, 0, 2}, 0, 2, 2, {20, 1}},
    {"WA_Conv_1_To_RGB", false, {0xA5, 0x3C}, 6, 3, 9, {0, 0, 0, 255, 255, 255, 0, 0, 0}},
    {"WA_Conv_4_To_RGB", true, {0x12, 0x34}, 1, 2, 6, {60, 27, 14, 89, 40, 21}},
    {"WA_Conv_8_To_RGB", true, {3, 2}, 0, 2, 6, {89, 40, 21, 60, 27, 14}},
    {"WA_Conv_Gray_To_RGB", false, {7, 200}, 0, 2, 6, {7, 7, 7, 200, 200, 200}},
};

/* The C interface through GetProcAddress alone: one pixel of a new 24-bit
 * image written, read back and described; 0 when all of it works. */
int CallCInterface(HMODULE dll) {
    auto find = [dll](auto typed, const char* name) {
        return reinterpret_cast<decltype(typed)>(::GetProcAddress(dll, name));
    };
    auto make = find(&QornC_MakeImage, "QornC_MakeImage");
    auto open = find(&QornC_OpenPixels, "QornC_OpenPixels");
    auto set = find(&QornC_SetPixel, "QornC_SetPixel");
    auto get = find(&QornC_GetPixel, "QornC_GetPixel");
    auto closePixels = find(&QornC_FreePixels, "QornC_FreePixels");
    auto freeImage = find(&QornC_FreeImage, "QornC_FreeImage");
    auto text = find(&QornC_StatusText, "QornC_StatusText");
    if (!make || !open || !set || !get || !closePixels || !freeImage || !text) return 1;
    QORNC_IMAGE* image = nullptr;
    QORNC_PIXELS* pen = nullptr;
    unsigned char rgb[3] = {};
    int failures = 0;
    failures += make(QORNC_TYPE_RGB, 640, 480, nullptr, &image) != QORNC_OK;
    failures += open(image, 1, &pen) != QORNC_OK;
    failures += set(pen, 10, 20, 255, 128, 7) != QORNC_OK;
    failures += get(pen, 10, 20, &rgb[0], &rgb[1], &rgb[2]) != QORNC_OK;
    failures += rgb[0] != 255 || rgb[1] != 128 || rgb[2] != 7;
    failures += set(pen, 640, 0, 0, 0, 0) != QORNC_OUTSIDE;
    failures += closePixels(pen) != QORNC_OK;
    failures += freeImage(image) != QORNC_OK;
    failures += std::strcmp(text(QORNC_OUTSIDE), text(QORNC_OK)) == 0;
    if (failures) std::printf("the C interface through GetProcAddress: %d wrong results\n", failures);
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    HMODULE dll = ::LoadLibraryA("Qorn.dll");
    if (!dll) {
        std::printf("LoadLibrary(Qorn.dll) failed: %lu\n", ::GetLastError());
        return 1;
    }
    int failures = 0;
    for (const Case& c : kCases) {
        FARPROC found = ::GetProcAddress(dll, c.name);
        if (!found) {
            std::printf("%s: not found by GetProcAddress\n", c.name);
            ++failures;
            continue;
        }
        unsigned char out[10];
        std::memset(out, 0xEE, sizeof out);
        if (c.palette)
            reinterpret_cast<WithPalette>(found)(c.src, c.start, c.count, out, kPalette);
        else
            reinterpret_cast<Plain>(found)(c.src, c.start, c.count, out);
        if (std::memcmp(out, c.expected, c.outBytes) != 0 || out[c.outBytes] != 0xEE) {
            std::printf("%s: wrong output\n", c.name);
            ++failures;
        }
    }
    std::printf("%d of 10 converters failed\n", failures);

    int missing = 0;
    for (int i = 1; i < argc; ++i) {
        if (::GetProcAddress(dll, argv[i])) continue;
        std::printf("%s: not found by GetProcAddress\n", argv[i]);
        ++missing;
    }
    std::printf("%d of %d C interface functions not found\n", missing, argc - 1);
    if (argc < 11) {
        std::printf("too few C interface names given\n");
        ++missing;
    }
    const int wrong = CallCInterface(dll);
    ::FreeLibrary(dll);
    return failures || missing || wrong ? 1 : 0;
}
