/*
 * file_util.h - what the file companion's tests share: files as bytes,
 * temporary paths, a holder for an image a test reads, and images compared
 * pixel by pixel through the pixel accessor (not through the rows calls
 * that the companion itself uses), and reads and writes run with each of
 * their allocations and locks failing in turn.
 */
#ifndef QORN_TESTS_FILE_UTIL_H
#define QORN_TESTS_FILE_UTIL_H

#include <gtest/gtest.h>

#include "checked.h"

#include "Qorn.h"
#include "QornBmp.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

inline std::string TempPath(const std::string& name) { return ::testing::TempDir() + "qorn_files_" + name; }

/* The bytes of the file of that UTF-8 name (empty when there is none). */
inline Bytes FileBytes(const std::string& path) {
    std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

/* Temporary files of the writer left in a folder. */
inline int StrayTemporaries(const std::string& folder) {
    int stray = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder)))
        stray += entry.path().filename().u8string().rfind(".qorn-", 0) == 0;
    return stray;
}

inline bool FileExists(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file) std::fclose(file);
    return file != nullptr;
}

inline void PutFile(const std::string& path, const Bytes& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);
}

/* Releases an image read by a test on every way out. */
struct Held {
    WA* image = nullptr;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (image) image->Release();
    }
};

/* Counts pixels that differ between two images of one size, by type. */
inline long DifferentPixels(WA& a, WA& b, bool inverted = false) {
    long differ = 0;
    WAPIX pa(&a, 0), pb(&b, 0);
    for (int y = 0; y < a.GetH(); ++y)
        for (int x = 0; x < a.GetW(); ++x) {
            char a1 = 0, a2 = 0, a3 = 0, b1 = 0, b2 = 0, b3 = 0;
            pa.GetPixel(x, y, &a1, &a2, &a3);
            pb.GetPixel(x, y, &b1, &b2, &b3);
            if (inverted) b1 = static_cast<char>(!b1);
            if (a1 != b1 || a2 != b2 || a3 != b3) ++differ;
        }
    return differ;
}

inline std::vector<PALETTEENTRY> PaletteOf(const WA& image) {
    std::vector<PALETTEENTRY> entries(image.GetPaletteSize());
    image.GetPaletteEntries(0, static_cast<unsigned short>(entries.size()), entries.data());
    return entries;
}

inline bool SamePalette(const WA& a, const WA& b) {
    const std::vector<PALETTEENTRY> pa = PaletteOf(a), pb = PaletteOf(b);
    return pa.size() == pb.size() &&
           (pa.empty() || std::memcmp(pa.data(), pb.data(), pa.size() * sizeof(PALETTEENTRY)) == 0);
}

/* Reads with each of its allocations and locks failing in turn: each gives
 * the memory status, no image and no block left. `read(Held&)` returns the
 * status; a whole read must pass more than `moreThan` failure points. */
template <class Read>
void ExpectEveryReadFailureLeavesNothing(const Read& read, long moreThan) {
    long calls;
    {
        FaultScope count(QORN_FAULT_ALL, 0);
        Held image;
        ASSERT_EQ(read(image), QORNBMP_OK);
        calls = QornTest_FaultCalls();
    }
    ASSERT_GT(calls, moreThan);
    for (long n = 1; n <= calls; ++n) {
        Held image;
        int status;
        {
            FaultScope fail(QORN_FAULT_ALL, n);
            status = read(image);
        }
        EXPECT_EQ(status, QORNBMP_ERR_MEMORY) << "failure point " << n;
        EXPECT_EQ(image.image, nullptr);
        EXPECT_EQ(QornTest_LivePageBlocks(), 0);
        EXPECT_EQ(QornTest_LiveHeapBlocks(), 0);
    }
}

/* Writes over the file `older` at `path` with each allocation and lock
 * failing in turn until the write gets through: each failure gives the
 * memory status and leaves the older file as it was and no temporary in
 * `folder`; the write that gets through, past more than `moreThan` failure
 * points, leaves `expected` and no temporary. `write()` returns the status. */
template <class Write>
void ExpectEveryWriteFailureKeepsOlder(const Write& write, const std::string& path, const std::string& folder,
                                       const Bytes& older, const Bytes& expected, long moreThan) {
    ASSERT_NO_FATAL_FAILURE(PutFile(path, older));
    for (long n = 1;; ++n) {
        int status;
        {
            FaultScope fail(QORN_FAULT_ALL, n);
            status = write();
        }
        if (status == QORNBMP_OK) {
            EXPECT_GT(n, moreThan) << "every band's page is locked";
            EXPECT_EQ(FileBytes(path), expected);
            break;
        }
        EXPECT_EQ(status, QORNBMP_ERR_MEMORY) << "failure point " << n;
        EXPECT_EQ(FileBytes(path), older) << "failure point " << n;
        EXPECT_EQ(StrayTemporaries(folder), 0) << "failure point " << n;
    }
    EXPECT_EQ(StrayTemporaries(folder), 0);
}

#endif
