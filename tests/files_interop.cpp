// files_interop.cpp - the companion's side of the test against independent
// TIFF and PNG readers and writers (files_interop.py):
//   files_interop write DIR W H   writes the pattern of each type, W x H, as
//                                 DIR/qorn-TYPE-COMPRESSION.tif for each
//                                 compression the type takes, DIR/qorn-TYPE.png,
//                                 and the five as the pages of DIR/qorn-pages.tif
//   files_interop dump FILE PPM [PAGE]
//                                 reads FILE (page PAGE) with the companion,
//                                 writes its colours as a binary PPM (top row
//                                 first) and prints the type code and the dpi
//   files_interop pages FILE      prints the number of pages
// Exit code 0 on success, 1 with a message otherwise.
#include "bmp_pattern.h"
#include "ppm_dump.h"

#include "QornFiles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct TypeName {
    int type;
    const char* name;
};
const TypeName kTypes[] = {
    {WA_TYPE_1, "1"}, {WA_TYPE_4, "4"}, {WA_TYPE_8, "8"}, {WA_TYPE_GRAY, "gray"}, {WA_TYPE_RGB, "rgb"}};

struct CompressionName {
    int code;
    const char* name;
    bool bilevelOnly;
};
const CompressionName kCompressions[] = {{QORNFILES_DEFAULT, "default", false},   {QORNFILES_NONE, "none", false},
                                         {QORNFILES_PACKBITS, "packbits", false}, {QORNFILES_LZW, "lzw", false},
                                         {QORNFILES_DEFLATE, "zip", false},       {QORNFILES_CCITT_G4, "g4", true},
                                         {QORNFILES_CCITT_G3, "g3", true},        {QORNFILES_CCITT_MH, "mh", true}};

bool Report(int status, const std::string& what) {
    if (status == QORNBMP_OK) return true;
    std::fprintf(stderr, "%s: %s\n", what.c_str(), QornFiles_Message(status));
    return false;
}

int Write(const std::string& dir, int width, int height) {
    std::vector<WA*> images;
    bool ok = true;
    for (const TypeName& t : kTypes) {
        WA* image = MakePatterned(t.type, width, height);
        image->SetDPI(200 | (150u << 16));
        images.push_back(image);
        for (const CompressionName& c : kCompressions) {
            if (c.bilevelOnly && t.type != WA_TYPE_1) continue;
            const std::string path = dir + "/qorn-" + t.name + "-" + c.name + ".tif";
            ok = Report(QornFiles_Write(path.c_str(), image, QORNFILES_TIFF, c.code), path) && ok;
        }
        const std::string png = dir + "/qorn-" + t.name + ".png";
        ok = Report(QornFiles_Write(png.c_str(), image, QORNFILES_PNG, QORNFILES_DEFAULT), png) && ok;
    }
    const std::string pages = dir + "/qorn-pages.tif";
    ok = Report(
             QornFiles_WriteTiffPages(pages.c_str(), images.data(), static_cast<int>(images.size()), QORNFILES_DEFAULT),
             pages) &&
         ok;
    for (WA* image : images) image->Release();
    return ok ? 0 : 1;
}

int Dump(const char* path, const char* ppm, int page) {
    WA* image = nullptr;
    if (!Report(QornFiles_Read(path, page, &image), path)) return 1;
    const int type = image->GetType();
    const unsigned long dpi = image->GetDPI();
    const bool written = WritePpm(*image, ppm);
    image->Release();
    if (!written) return 1;
    std::printf("%d %lu %lu\n", type, dpi & 0xFFFF, dpi >> 16);
    return 0;
}

int Pages(const char* path) {
    int pages = 0;
    if (!Report(QornFiles_PageCount(path, &pages), path)) return 1;
    std::printf("%d\n", pages);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 5 && std::strcmp(argv[1], "write") == 0)
            return Write(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
        if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "dump") == 0)
            return Dump(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 0);
        if (argc == 3 && std::strcmp(argv[1], "pages") == 0) return Pages(argv[2]);
    } catch (const waerror&) {
        std::fprintf(stderr, "the library refused\n");
        return 1;
    }
    std::fprintf(stderr, "usage: %s write DIR W H | dump FILE PPM [PAGE] | pages FILE\n", argv[0]);
    return 1;
}
