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
#include "ppm_dump.h"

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
    const int type = image->GetType();
    const bool written = WritePpm(*image, ppm);
    image->Release();
    if (!written) return 1;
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
