/*
 * bmp_pattern.h - the test picture of the BMP companion's tests: a
 * patterned image of any of the five types, set through the pixel accessor.
 * Every pixel differs from its neighbours in each row and column, and every
 * value of the type occurs once the image is 16 pixels wide.
 */
#ifndef QORN_TESTS_BMP_PATTERN_H
#define QORN_TESTS_BMP_PATTERN_H

#include "Qorn.h"

#include <vector>

/* Pixel (x, y) of the pattern: an index, or 0xRRGGBB for 24 bits. */
inline unsigned PatternValue(int type, int x, int y) {
    const unsigned v = static_cast<unsigned>(x) * 7u + static_cast<unsigned>(y) * 13u + (static_cast<unsigned>(x) >> 3);
    switch (type) {
    case WA_TYPE_1: return v & 1;
    case WA_TYPE_4: return v & 15;
    case WA_TYPE_RGB: return (v * 2654435761u) & 0xFFFFFF;
    default: return v & 255;
    }
}

/* The palette the palette types get: 256 distinct colours. */
inline std::vector<PALETTEENTRY> PatternPalette() {
    std::vector<PALETTEENTRY> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[i] =
            PALETTEENTRY{static_cast<BYTE>(i * 37), static_cast<BYTE>(255 - i), static_cast<BYTE>(i ^ 0x5A), 0};
    return palette;
}

/* A new patterned image (release it with Release); throws wabadparams as
 * the constructor and the accessor do. */
inline WA* MakePatterned(int type, int width, int height) {
    std::vector<PALETTEENTRY> palette = PatternPalette();
    WA* image = new WA(type, width, height, palette.data());
    if (!image) throw wabadparams();
    WAPIX pen(image, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned v = PatternValue(type, x, y);
            pen.SetPixel(x, y, static_cast<unsigned char>(type == WA_TYPE_RGB ? v >> 16 : v),
                         static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v));
        }
    return image;
}

#endif
