// geometry - makes an A4 page at 300 dpi in each of the five pixel formats and
// prints how Qorn cuts it into bands and pages. No pixel memory is made.
#include <Qorn.h>

#include <cstdio>

int main() {
    struct Format {
        int type;
        const char* name;
    };
    const Format formats[] = {{WA_TYPE_1, "bilevel"},
                              {WA_TYPE_4, "16 colours"},
                              {WA_TYPE_8, "256 colours"},
                              {WA_TYPE_GRAY, "grey"},
                              {WA_TYPE_RGB, "24-bit"}};
    PALETTEENTRY palette[256] = {};
    for (int i = 0; i < 256; ++i) palette[i] = PALETTEENTRY{BYTE(i), BYTE(255 - i), BYTE(i / 2), 0};

    std::printf("A4 page, 2480 x 3508 pixels\n");
    std::printf("%-12s %4s %13s %10s %6s %14s %8s\n", "format", "bpp", "bytes/line", "band rows", "bands", "palette",
                "dpi");
    for (const Format& f : formats) {
        WA image(f.type, 2480, 3508, palette);
        const DWORD dpi = image.GetDPI();
        std::printf("%-12s %4d %13d %10d %6d %14d %4lu x %lu\n", f.name, image.GetBPP(), image.GetBPLine(),
                    image.GetBandSize(), WADIB::GetDIBNum(&image), image.GetPaletteSize(),
                    static_cast<unsigned long>(dpi >> 16), static_cast<unsigned long>(dpi & 0xFFFF));
    }
    return 0;
}
