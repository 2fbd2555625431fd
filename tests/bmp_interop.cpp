// bmp_interop.cpp - the companion's side of the test against independent
// BMP readers and writers (bmp_interop.py):
//   bmp_interop write DIR [W H] writes the pattern of each type, 301 x 157
//                               or W x H, as DIR/qorn-{1,4,8,gray,rgb}.bmp
//                               (the fuzzer's seeds are such files)
//   bmp_interop dump FILE PPM   reads FILE with the companion, writes its
//                               colours as a binary PPM (top row first) and
//                               prints the image's type code
// Exit code 0 on success, 1 with a message otherwise.
#include "bmp_pattern.h"

#include "QornBmp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Write(const std::string& dir, int width, int height) {
    const struct {
        int type;
        const char* name;
    } files[] = {{WA_TYPE_1, "1"}, {WA_TYPE_4, "4"}, {WA_TYPE_8, "8"}, {WA_TYPE_GRAY, "gray"}, {WA_TYPE_RGB, "rgb"}};
    for (const auto& f : files) {
        WA* image = MakePatterned(f.type, width, height);
        const std::string path = dir + "/qorn-" + f.name + ".bmp";
        const int status = QornBmp_Write(path.c_str(), image);
        image->Release();
        if (status != QORNBMP_OK) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), QornBmp_Message(status));
            return 1;
        }
    }
    return 0;
}

int Dump(const char* path, const char* ppm) {
    WA* image = nullptr;
    const int status = QornBmp_Read(path, &image);
    if (status != QORNBMP_OK) {
        std::fprintf(stderr, "%s: %s\n", path, QornBmp_Message(status));
        return 1;
    }
    const int width = image->GetW(), height = image->GetH(), type = image->GetType();
    std::vector<PALETTEENTRY> palette(image->GetPaletteSize());
    image->GetPaletteEntries(0, static_cast<unsigned short>(palette.size()), palette.data());
    std::vector<unsigned char> rgb;
    rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    {
        WAPIX pix(image, 0);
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
    image->Release();
    std::FILE* out = std::fopen(ppm, "wb");
    if (!out) {
        std::fprintf(stderr, "cannot make %s\n", ppm);
        return 1;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    const bool written = std::fwrite(rgb.data(), 1, rgb.size(), out) == rgb.size();
    if (std::fclose(out) != 0 || !written) return 1;
    std::printf("%d\n", type);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::strcmp(argv[1], "write") == 0) return Write(argv[2], 301, 157);
        if (argc == 5 && std::strcmp(argv[1], "write") == 0)
            return Write(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
        if (argc == 4 && std::strcmp(argv[1], "dump") == 0) return Dump(argv[2], argv[3]);
    } catch (const waerror&) {
        std::fprintf(stderr, "the library refused\n");
        return 1;
    }
    std::fprintf(stderr, "usage: %s write DIR [WIDTH HEIGHT] | dump FILE PPM\n", argv[0]);
    return 1;
}
