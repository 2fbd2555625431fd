/*
 * dll_exports_win32.cpp - a Windows program that is not linked with the
 * library: it loads Qorn.dll by name, finds each row converter with
 * GetProcAddress under its plain name, and converts one row with it.
 * Exits with 0 when all ten are found and convert correctly.
 */
#include <cstdio>
#include <cstring>

#include "Qorn.h"  // for the function types only; nothing is imported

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

}  // namespace

int main() {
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
    ::FreeLibrary(dll);
    std::printf("%d of 10 converters failed\n", failures);
    return failures ? 1 : 0;
}
