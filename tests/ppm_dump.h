/*
 * ppm_dump.h - an image's colours as a binary PPM (top row first), read
 * through the pixel accessor, for the interop tests' tools to hand to the
 * scripts that compare them with other readers.
 */
#ifndef QORN_TESTS_PPM_DUMP_H
#define QORN_TESTS_PPM_DUMP_H

#include "Qorn.h"

#include <cstdio>
#include <vector>

/* Writes the file; false (with a message) when it cannot be made. */
inline bool WritePpm(WA& image, const char* ppm) {
    const int width = image.GetW(), height = image.GetH(), type = image.GetType();
    std::vector<PALETTEENTRY> palette(image.GetPaletteSize());
    image.GetPaletteEntries(0, static_cast<unsigned short>(palette.size()), palette.data());
    std::vector<unsigned char> rgb;
    rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    {
        WAPIX pix(&image, 0);
        for (int y = height - 1; y >= 0; --y)
            for (int x = 0; x < width; ++x) {
                char first = 0, second = 0, third = 0;
                pix.GetPixel(x, y, &first, &second, &third);
                if (type == WA_TYPE_RGB) {
                    rgb.insert(rgb.end(), {static_cast<unsigned char>(first), static_cast<unsigned char>(second),
                                           static_cast<unsigned char>(third)});
                } else {
                    const PALETTEENTRY& e = palette[static_cast<unsigned char>(first)];
                    rgb.insert(rgb.end(), {e.peRed, e.peGreen, e.peBlue});
                }
            }
    }
    std::FILE* out = std::fopen(ppm, "wb");
    if (!out) {
        std::fprintf(stderr, "cannot make %s\n", ppm);
        return false;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    const bool written = std::fwrite(rgb.data(), 1, rgb.size(), out) == rgb.size();
    return std::fclose(out) == 0 && written;
}

#endif
