/*
 * library_converters.h - the ten WA_Conv_* row converters of the library
 * behind one signature, in the order of ref::kConverters, so that a test runs
 * converter i and its definition side by side. Converters without a palette
 * ignore the palette argument.
 */
#ifndef QORN_TESTS_LIBRARY_CONVERTERS_H
#define QORN_TESTS_LIBRARY_CONVERTERS_H

#include "Qorn.h"
#include "reference.h"

using LibraryConverter = void (*)(const unsigned char* src, int start, int count, unsigned char* dst,
                                  const PALETTEENTRY* palette);

inline const LibraryConverter kLibraryConverters[ref::kConverterCount] = {
    [](const unsigned char* s, int a, int n, unsigned char* d, const PALETTEENTRY*) { WA_Conv_1_To_8(s, a, n, d); },
    [](const unsigned char* s, int a, int n, unsigned char* d, const PALETTEENTRY*) { WA_Conv_4_To_8(s, a, n, d); },
    [](const unsigned char* s, int a, int n, unsigned char* d, const PALETTEENTRY*) { WA_Conv_1_To_Gray(s, a, n, d); },
    WA_Conv_4_To_Gray,
    WA_Conv_8_To_Gray,
    [](const unsigned char* s, int a, int n, unsigned char* d, const PALETTEENTRY*) {
        WA_Conv_RGB_To_Gray(s, a, n, d);
    },
    [](const unsigned char* s, int a, int n, unsigned char* d, const PALETTEENTRY*) { WA_Conv_1_To_RGB(s, a, n, d); },
    WA_Conv_4_To_RGB,
    WA_Conv_8_To_RGB,
    [](const unsigned char* s, int a, int n, unsigned char* d, const PALETTEENTRY*) {
        WA_Conv_Gray_To_RGB(s, a, n, d);
    },
};

#endif
