// files_test.cpp - the file companion's TIFF and PNG: every type written and
// read back across bands in each format and compression, pages, the format
// told by content, hostile TIFF directories and PNG chunks, every
// truncation, and exhausted memory at every failure point of reading and
// writing. The files of other tools are the interop test's
// (files_interop.py).
#include "bmp_pattern.h"
#include "checked.h"
#include "file_util.h"

#include "QornFiles.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Files = Checked;

/* A path in the test's own folder, where no other test program's temporary
 * files come and go. */
std::string OwnPath(const std::string& name) {
    // The lambda runs once, at the first call, so all tests of the program share one folder.
    // create_directory accepts a folder that an earlier run left behind, and u8path reads the name
    // as UTF-8, which the Greek file name further down depends on.
    static const std::string folder = [] {
        const std::string path = ::testing::TempDir() + "qorn_files_test";
        std::filesystem::create_directory(std::filesystem::u8path(path));
        return path + "/";
    }();
    return folder + name;
}

/* A new empty folder in it. */
std::string Folder(const std::string& name) {
    const std::string path = OwnPath(name);
    // Emptied before it is made, so files that an earlier run or test left here cannot be mistaken
    // for what the coming write leaves. The path comes back without a trailing slash; callers add
    // their own.
    std::filesystem::remove_all(std::filesystem::u8path(path));
    std::filesystem::create_directory(std::filesystem::u8path(path));
    return path;
}

// Pages count from 0, so the default reads the first one.
int ReadBytes(const Bytes& bytes, Held& out, int page = 0) {
    return QornFiles_ReadMemory(bytes.data(), bytes.size(), page, &out.image);
}

/* The bytes of a file that the companion makes of a patterned image. */
Bytes Written(int type, int width, int height, int format, int compression, const std::string& name) {
    // Goes through a real file: written, read back as bytes and deleted again, so a caller can
    // reuse the name. The image is released before the status is looked at, so a failed write
    // leaks nothing here. The check is an EXPECT because gtest's ASSERT macros return without a
    // value and cannot stand in a function that returns Bytes.
    WA* image = MakePatterned(type, width, height);
    const std::string path = OwnPath(name);
    const int status = QornFiles_Write(path.c_str(), image, format, compression);
    image->Release();
    EXPECT_EQ(status, QORNBMP_OK) << QornFiles_Message(status);
    Bytes bytes = FileBytes(path);
    std::remove(path.c_str());
    return bytes;
}

// Filled by position, so the order type, format, compression matters to the braced lists below.
struct Case {
    int type, format, compression;
};

// Sizes cross band boundaries with a partial last band, and leave unused
// bits in each row's last byte.
TEST_F(Files, EveryTypeAndCompressionRoundTrips) {
    // Five types with five TIFF compressions, PNG and BMP make 35 cases, the three fax codes add
    // 3, and three sizes turn the 38 into 114 round trips.
    std::vector<Case> cases;
    // The casts give the braced list elements of one type, int, which the loop needs to deduce its
    // initializer_list.
    for (int type : {int(WA_TYPE_1), int(WA_TYPE_4), int(WA_TYPE_8), int(WA_TYPE_GRAY), int(WA_TYPE_RGB)}) {
        for (int compression : {int(QORNFILES_DEFAULT), int(QORNFILES_NONE), int(QORNFILES_PACKBITS),
                                int(QORNFILES_LZW), int(QORNFILES_DEFLATE)})
            cases.push_back({type, QORNFILES_TIFF, compression});
        cases.push_back({type, QORNFILES_PNG, QORNFILES_DEFAULT});
        cases.push_back({type, QORNFILES_BMP, QORNFILES_DEFAULT});
    }
    // The fax codes take bilevel images alone, so they are paired with WA_TYPE_1 and kept out of
    // the loop over types.
    for (int fax : {int(QORNFILES_CCITT_G4), int(QORNFILES_CCITT_G3), int(QORNFILES_CCITT_MH)})
        cases.push_back({WA_TYPE_1, QORNFILES_TIFF, fax});
    // At one bit a pixel, 203 pixels fill 26 bytes with 5 bits to spare and 1001 pixels fill 126
    // bytes with 7 to spare; 1 x 1 is the smallest image.
    const struct { int width, height; } sizes[] = {{1, 1}, {203, 157}, {1001, 70}};
    for (const Case& c : cases)
        for (const auto& size : sizes) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " format " << c.format << " compression "
                                            << c.compression << " " << size.width << "x" << size.height);
            WA* original = MakePatterned(c.type, size.width, size.height);
            // The two resolutions share one number, 72 in the low 16 bits and 600 above them, and
            // differ so that swapped halves show. PNG and BMP store whole pixels per metre: 600
            // dpi is 23622.05, and 23622 turns back into 599.999, so the equality below holds only
            // if the way back rounds instead of cutting off.
            original->SetDPI(72 | (600u << 16));
            const std::string path = OwnPath("roundtrip");
            const int status = QornFiles_Write(path.c_str(), original, c.format, c.compression);
            EXPECT_EQ(status, QORNBMP_OK) << QornFiles_Message(status);
            Held back;
            EXPECT_EQ(QornFiles_Read(path.c_str(), 0, &back.image), QORNBMP_OK);
            // A failed read must not be dereferenced, and the test goes on after it: with EXPECT
            // and this guard the original is still released and the file still removed.
            if (back.image) {
                EXPECT_EQ(back.image->GetType(), c.type);
                EXPECT_EQ(DifferentPixels(*original, *back.image), 0);
                EXPECT_TRUE(SamePalette(*original, *back.image));
                EXPECT_EQ(back.image->GetDPI(), original->GetDPI());
            }
            original->Release();
            std::remove(path.c_str());
        }
}

TEST_F(Files, PagesOfOneTiffFile) {
    // Type, width and height differ from page to page, so a page handed out in the wrong order
    // cannot pass. These are plain pointers that the test releases itself at the end.
    WA* images[3] = {MakePatterned(WA_TYPE_RGB, 40, 30), MakePatterned(WA_TYPE_4, 300, 200),
                     MakePatterned(WA_TYPE_GRAY, 7, 500)};
    const std::string path = OwnPath("pages.tif");
    ASSERT_EQ(QornFiles_WriteTiffPages(path.c_str(), images, 3, QORNFILES_DEFLATE), QORNBMP_OK);
    int pages = 0;
    EXPECT_EQ(QornFiles_PageCount(path.c_str(), &pages), QORNBMP_OK);
    EXPECT_EQ(pages, 3);
    for (int page = 0; page < 3; ++page) {
        Held back;
        ASSERT_EQ(QornFiles_Read(path.c_str(), page, &back.image), QORNBMP_OK) << page;
        EXPECT_EQ(back.image->GetType(), images[page]->GetType());
        EXPECT_EQ(DifferentPixels(*images[page], *back.image), 0) << page;
    }
    Held none;
    // Pages 0 to 2 exist, so 3 is the first number past the end; it and a negative number get the
    // page status and leave the pointer null.
    EXPECT_EQ(QornFiles_Read(path.c_str(), 3, &none.image), QORNFILES_ERR_PAGE);
    EXPECT_EQ(QornFiles_Read(path.c_str(), -1, &none.image), QORNFILES_ERR_PAGE);
    EXPECT_EQ(none.image, nullptr);
    for (WA* image : images) image->Release();
    std::remove(path.c_str());
}

TEST_F(Files, FormatIsToldByContent) {
    const Bytes bmp = Written(WA_TYPE_8, 30, 20, QORNFILES_BMP, QORNFILES_DEFAULT, "content.bmp");
    const Bytes png = Written(WA_TYPE_8, 30, 20, QORNFILES_PNG, QORNFILES_DEFAULT, "content.png");
    // BMP and PNG hold a single picture, so page 1 must be refused, not quietly answered with page
    // 0.
    for (const Bytes* file : {&bmp, &png}) {
        Held image, second;
        EXPECT_EQ(ReadBytes(*file, image), QORNBMP_OK);
        EXPECT_EQ(ReadBytes(*file, second, 1), QORNFILES_ERR_PAGE);
    }
    const std::string path = OwnPath("content.png");
    // Written deleted its file after taking the bytes, so they are put back on disk for the call
    // that takes a path.
    PutFile(path, png);
    int pages = 0;
    EXPECT_EQ(QornFiles_PageCount(path.c_str(), &pages), QORNBMP_OK);
    EXPECT_EQ(pages, 1);
    std::remove(path.c_str());
    // An empty vector may give a null data pointer, so null with size 0 has to count as an unknown
    // format, while null with a size of 10 is an argument error in a later test. The last item is
    // one byte short of the four-byte TIFF signature and so is not yet recognised as a TIFF that
    // was cut.
    for (const Bytes& junk : {Bytes{}, Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, Bytes{'I', 'I', 42}}) {
        Held image;
        EXPECT_EQ(ReadBytes(junk, image), QORNFILES_ERR_FORMAT);
    }
}

/* A little-endian TIFF: the header, data from byte 8, then one directory. */
struct Entry {
    // The four fields take 12 bytes in the file. A value of up to four bytes stands in the entry
    // itself; a longer one is replaced by its offset in the file. A 16-bit value written as 32
    // little-endian bits lands in the first two bytes, where TIFF expects it.
    std::uint16_t tag, type;
    std::uint32_t count, value;
};

// Low byte first; bits above the sixteenth are dropped, which lets Put32 build on it.
void Put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// Entries are written in the order given, so the caller keeps them sorted by tag, as TIFF demands.
// With loop set, the directory names itself as its successor.
Bytes Tiff(const std::vector<Entry>& entries, const Bytes& data, bool loop = false) {
    Bytes file = {'I', 'I', 42, 0};
    // An odd data length gets one padding byte so that the directory starts at an even offset: 32
    // bytes of data put it at 40, 3 bytes put it at 12.
    const std::uint32_t directory = static_cast<std::uint32_t>(8 + data.size() + (data.size() & 1));
    Put32(file, directory);
    file.insert(file.end(), data.begin(), data.end());
    if (data.size() & 1) file.push_back(0);
    Put16(file, static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        Put16(file, e.tag);
        Put16(file, e.type);
        Put32(file, e.count);
        Put32(file, e.value);
    }
    // The link to the next directory; 0 ends the chain.
    Put32(file, loop ? directory : 0);
    return file;
}

/* An 8 x 4 grey page, one uncoded strip of 32 bytes at offset 8, with
 * (tag, type, count, value) set, added or (type 0) removed. */
Bytes Grey(std::vector<Entry> changes = {}, Bytes data = Bytes(32, 0x55), bool loop = false) {
    // In ascending tag order: width 8, height 4, 8 bits a sample, no compression, black as 0, the
    // strip at offset 8, one sample a pixel, 4 rows a strip and 8 x 4 = 32 bytes. Field type 3 is
    // a 16-bit value and 4 a 32-bit one.
    std::vector<Entry> entries = {{256, 3, 1, 8}, {257, 3, 1, 4}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
                                  {273, 4, 1, 8}, {277, 3, 1, 1}, {278, 3, 1, 4}, {279, 4, 1, 32}};
    for (const Entry& change : changes) {
        // The search starts afresh for each change, since an insert or erase invalidates older
        // iterators.
        auto at = entries.begin();
        while (at != entries.end() && at->tag < change.tag) ++at;
        if (at != entries.end() && at->tag == change.tag) {
            // Type 0 serves as the sign for removal because no TIFF field type has that number;
            // removing a tag that is not there does nothing.
            if (change.type == 0)
                entries.erase(at);
            else
                *at = change;
        } else if (change.type != 0) {
            // The search stopped at the first larger tag or at the end, so inserting here keeps
            // the order.
            entries.insert(at, change);
        }
    }
    return Tiff(entries, data, loop);
}

TEST_F(Files, HostileAndRefusedTiffs) {
    // Three 16-bit values at offset 8, for the fields of several samples.
    Bytes threeEights(32, 0);
    // Bytes 0, 2 and 4 are the low bytes of three little-endian values of 8. Together they take
    // six bytes, too many for an entry, so the entry in the planes case has count 3 and the offset
    // 8, where this data begins.
    threeEights[0] = threeEights[2] = threeEights[4] = 8;
    // LZW: a clear code, then 300, which no table holds yet.
    const Bytes badCode = {0x80, 0x4B, 0x00, 0x00};
    // LZW that ends (code 257 after a clear) before the strip's rows.
    const Bytes earlyEnd = {0x80, 0x40, 0x40, 0x00};
    // Most rows change the good page in one respect, so the status can be laid to that change. The
    // LZW bytes are 9-bit codes, high bit first: 256 and 300 pack into 80 4B 00, and 256 and 257
    // into 80 40 40. With one row a strip, the page's 4 rows need four offsets but have one. A 64
    // x 64 tile needs 4096 bytes even though the picture is 8 x 4, so the default 32 bytes cut it
    // short.
    const struct {
        const char* what;
        Bytes file;
        int status;
    } cases[] = {
        {"a good page", Grey(), QORNBMP_OK},
        {"BigTIFF", Bytes{'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, QORNBMP_ERR_UNSUPPORTED},
        {"a header cut short", Bytes{'M', 'M', 0, 42, 0}, QORNBMP_ERR_TRUNCATED},
        {"the directory past the end", Tiff({}, {}).size() ? Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0} : Bytes{},
         QORNBMP_ERR_TRUNCATED},
        {"entries past the end",
         [] {
             // The directory takes 2 + 9 x 12 + 4 = 114 bytes at the end of the file. Losing 20
             // removes the link, the last entry and 4 bytes of the entry before it, while the
             // count still says 9.
             Bytes f = Grey();
             f.resize(f.size() - 20);
             return f;
         }(),
         QORNBMP_ERR_TRUNCATED},
        {"no width", Grey({{256, 0, 0, 0}}), QORNBMP_ERR_HEADER},
        {"width 0", Grey({{256, 3, 1, 0}}), QORNBMP_ERR_HEADER},
        {"a row wider than an image", Grey({{256, 4, 1, 40000}}), QORNBMP_ERR_TOO_LARGE},
        {"no strip offsets", Grey({{273, 0, 0, 0}}), QORNBMP_ERR_HEADER},
        {"too few strip offsets", Grey({{278, 3, 1, 1}}), QORNBMP_ERR_HEADER},
        {"a strip past the end", Grey({{273, 4, 1, 0x7FFFFFFF}}), QORNBMP_ERR_TRUNCATED},
        {"a strip byte count that is too small", Grey({{279, 4, 1, 31}}), QORNBMP_ERR_TRUNCATED},
        {"a field whose values lie past the end", Grey({{320, 3, 768, 0x7FFFFFF0}}), QORNBMP_ERR_TRUNCATED},
        {"a field of an unknown type", Grey({{278, 13, 1, 4}}), QORNBMP_ERR_HEADER},
        {"JPEG", Grey({{259, 3, 1, 7}}), QORNFILES_ERR_COMPRESSION},
        {"an unknown compression", Grey({{259, 3, 1, 60000}}), QORNFILES_ERR_COMPRESSION},
        {"16-bit samples", Grey({{258, 3, 1, 16}}), QORNFILES_ERR_SAMPLES},
        {"2-bit samples", Grey({{258, 3, 1, 2}}), QORNFILES_ERR_SAMPLES},
        {"floating-point samples", Grey({{339, 3, 1, 3}}), QORNFILES_ERR_SAMPLES},
        {"grey with alpha", Grey({{277, 3, 1, 2}}), QORNFILES_ERR_SAMPLES},
        {"CMYK", Grey({{262, 3, 1, 5}}), QORNFILES_ERR_COLOURS},
        {"YCbCr", Grey({{262, 3, 1, 6}}), QORNFILES_ERR_COLOURS},
        {"CIE Lab", Grey({{262, 3, 1, 8}}), QORNFILES_ERR_COLOURS},
        {"planes", Grey({{258, 3, 3, 8}, {262, 3, 1, 2}, {277, 3, 1, 3}, {284, 3, 1, 2}}, threeEights),
         QORNFILES_ERR_PLANAR},
        {"a palette page without its colour map", Grey({{262, 3, 1, 3}}), QORNBMP_ERR_HEADER},
        {"the floating-point predictor", Grey({{259, 3, 1, 5}, {317, 3, 1, 3}}), QORNFILES_ERR_SAMPLES},
        {"a fax code on 8-bit samples", Grey({{259, 3, 1, 4}}), QORNBMP_ERR_HEADER},
        // A bilevel 8 x 4 page in Group 4: horizontal mode (001), a white run of
        // 7 (1111) and a black run of 3 (10), 10 pixels on a row of 8.
        {"Group 4 runs that overrun a row",
         Grey({{258, 3, 1, 1}, {259, 3, 1, 4}, {262, 3, 1, 0}, {279, 4, 1, 2}}, Bytes{0x3F, 0x00}), QORNFILES_ERR_DATA},
        {"Group 4 that ends before its rows",
         Grey({{258, 3, 1, 1}, {259, 3, 1, 4}, {262, 3, 1, 0}, {279, 4, 1, 1}}, Bytes{0x80}), QORNBMP_ERR_TRUNCATED},
        {"an LZW code past the table", Grey({{259, 3, 1, 5}, {279, 4, 1, 4}}, badCode), QORNFILES_ERR_DATA},
        {"LZW that ends before its rows", Grey({{259, 3, 1, 5}, {279, 4, 1, 4}}, earlyEnd), QORNFILES_ERR_DATA},
        {"LZW whose byte count lies", Grey({{259, 3, 1, 5}, {279, 4, 1, 2}}, badCode), QORNBMP_ERR_TRUNCATED},
        {"Deflate that is not a zlib stream", Grey({{259, 3, 1, 8}}), QORNFILES_ERR_DATA},
        {"PackBits that ends early", Grey({{259, 3, 1, 32773}, {279, 4, 1, 3}}, Bytes{0xF9, 1, 0xFA}),
         QORNBMP_ERR_TRUNCATED},
        {"a tile larger than the picture",
         Grey({{273, 0, 0, 0}, {279, 0, 0, 0}, {322, 3, 1, 64}, {323, 3, 1, 64}, {324, 4, 1, 8}, {325, 4, 1, 4096}},
              Bytes(4096, 7)),
         QORNBMP_OK},
        {"a tile whose data is cut short",
         Grey({{273, 0, 0, 0}, {279, 0, 0, 0}, {322, 3, 1, 64}, {323, 3, 1, 64}, {324, 4, 1, 8}, {325, 4, 1, 4096}}),
         QORNBMP_ERR_TRUNCATED},
        {"a tile row past a megabyte",
         Grey({{273, 0, 0, 0}, {279, 0, 0, 0}, {322, 4, 1, 1u << 21}, {323, 3, 1, 1}, {324, 4, 1, 8}, {325, 4, 1, 32}}),
         QORNBMP_ERR_TOO_LARGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Held image;
        EXPECT_EQ(ReadBytes(c.file, image), c.status) << QornFiles_Message(ReadBytes(c.file, image));
        // An image is handed out exactly when the status is OK.
        EXPECT_EQ(image.image != nullptr, c.status == QORNBMP_OK);
    }

    // A chain of directories that comes back to itself: the count and a
    // page past the first are refused, the first page still reads.
    const std::string path = OwnPath("loop.tif");
    PutFile(path, Grey({}, Bytes(32, 1), true));
    int pages = -1;
    EXPECT_EQ(QornFiles_PageCount(path.c_str(), &pages), QORNBMP_ERR_HEADER);
    Held first, later;
    EXPECT_EQ(QornFiles_Read(path.c_str(), 0, &first.image), QORNBMP_OK);
    // The header status and not the page status, since a chain that loops has no last page to
    // compare with.
    EXPECT_EQ(QornFiles_Read(path.c_str(), 5, &later.image), QORNBMP_ERR_HEADER);
    std::remove(path.c_str());
}

/* The chunk of a PNG file of the given type, CRC mended. */
void MendCrc(Bytes& file, std::size_t chunk);

// Returns the offset of the chunk's length field, not of its type or data. The walk starts after
// the 8-byte signature and steps over length, type, data and CRC: IHDR at 8 with 13 bytes of data
// leads to 8 + 12 + 13 = 33. 0 means not found, which no chunk can have as its offset.
std::size_t ChunkAt(const Bytes& file, const char* type) {
    for (std::size_t at = 8; at + 8 <= file.size();) {
        const std::uint32_t length =
            static_cast<std::uint32_t>(file[at] << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3]);
        if (std::memcmp(&file[at + 4], type, 4) == 0) return at;
        at += 12 + length;
    }
    return 0;
}

// The CRC-32 that PNG uses, bit by bit with the reflected polynomial, starting from all ones and
// inverted at the end. Computed here so that a changed file can be given a matching CRC.
std::uint32_t Crc(const unsigned char* bytes, std::size_t count) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320 ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

// The CRC covers type and data but not the length, hence 4 + length bytes from chunk + 4, and it
// is stored high byte first right after the data. For IHDR at 8 that is bytes 12 to 28, with the
// CRC at 29 to 32. The length field must still be right, as it decides where the CRC goes.
void MendCrc(Bytes& file, std::size_t chunk) {
    const std::uint32_t length =
        static_cast<std::uint32_t>(file[chunk] << 24 | file[chunk + 1] << 16 | file[chunk + 2] << 8 | file[chunk + 3]);
    const std::uint32_t crc = Crc(&file[chunk + 4], 4 + length);
    for (int i = 0; i < 4; ++i) file[chunk + 8 + length + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
}

TEST_F(Files, HostileAndRefusedPngs) {
    const Bytes good = Written(WA_TYPE_GRAY, 40, 30, QORNFILES_PNG, QORNFILES_DEFAULT, "hostile.png");
    // Counted from ihdr, the width is at 8 to 11, the height at 12 to 15, the bit depth at 16, the
    // colour type at 17, the interlace at 20 and the CRC from 21; the cases below use these
    // offsets.
    const std::size_t ihdr = ChunkAt(good, "IHDR"), idat = ChunkAt(good, "IDAT"), iend = ChunkAt(good, "IEND");
    ASSERT_TRUE(ihdr && idat && iend);
    // Changes one byte of a copy. Without a mended CRC the reader would stop at the mismatch, and
    // the check that a case is meant for would not be reached; the two CRC cases pass false for
    // just that.
    auto changed = [&](std::size_t at, unsigned char value, bool mend = true) {
        Bytes file = good;
        file[at] = value;
        // Any offset before IDAT is taken to lie in IHDR, so the byte changed must belong to one
        // of these two chunks.
        if (mend) MendCrc(file, at < idat ? ihdr : idat);
        return file;
    };
    Bytes criticalChunk = good;  // an unknown critical chunk before the data
    // An empty chunk of 12 bytes; the capital first letter of its type marks it as critical. It
    // goes in where IDAT began, so the offset idat now names the new chunk and the mending below
    // reaches it.
    criticalChunk.insert(criticalChunk.begin() + static_cast<std::ptrdiff_t>(idat),
                         {0, 0, 0, 0, 'Q', 'O', 'R', 'N', 0, 0, 0, 0});
    MendCrc(criticalChunk, idat);
    // Ends just before the IEND chunk, so the picture data is complete and the closing chunk alone
    // is lacking.
    Bytes noEnd(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(iend));
    const struct {
        const char* what;
        Bytes file;
        int status;
    } cases[] = {
        {"a good file", good, QORNBMP_OK},
        {"a CRC of the header that does not match", changed(ihdr + 8 + 13, good[ihdr + 21] ^ 1, false),
         QORNFILES_ERR_DATA},
        {"a CRC of the data that does not match", changed(idat + 10, good[idat + 10] ^ 0x40, false),
         QORNFILES_ERR_DATA},
        {"16-bit grey", changed(ihdr + 16, 16), QORNFILES_ERR_SAMPLES},
        {"a bit depth that no colour type has", changed(ihdr + 16, 3), QORNBMP_ERR_HEADER},
        {"an unknown colour type", changed(ihdr + 17, 5), QORNBMP_ERR_HEADER},
        {"an unknown interlace", changed(ihdr + 20, 2), QORNBMP_ERR_HEADER},
        {"width 0",
         [&] {
             // The width of 40 is stored high byte first, so its low byte at 11 carries all of it.
             // The CRC is mended again after the second byte is set.
             Bytes f = changed(ihdr + 11, 0);
             f[ihdr + 10] = 0;
             MendCrc(f, ihdr);
             return f;
         }(),
         QORNBMP_ERR_HEADER},
        {"a palette file without a palette", changed(ihdr + 17, 3), QORNBMP_ERR_HEADER},
        {"an unknown critical chunk", criticalChunk, QORNBMP_ERR_UNSUPPORTED},
        {"no IEND", noEnd, QORNBMP_ERR_TRUNCATED},
        {"no IHDR first",
         [&] {
             Bytes f = good;
             // The CRC covers the type and so no longer matches, yet the header status is expected
             // and not the data one: the type of the first chunk has to be judged before its CRC.
             std::memcpy(&f[ihdr + 4], "IHDX", 4);
             return f;
         }(),
         QORNBMP_ERR_HEADER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Held image;
        EXPECT_EQ(ReadBytes(c.file, image), c.status);
        EXPECT_EQ(image.image != nullptr, c.status == QORNBMP_OK);
    }
}

// Every prefix of a file is refused, with nothing left allocated (the
// fixture checks); a TIFF whose directory comes last is cut in its data and
// in its directory alike.
TEST_F(Files, EveryTruncationIsRefused) {
    const Bytes files[] = {
        Written(WA_TYPE_RGB, 23, 9, QORNFILES_TIFF, QORNFILES_LZW, "cut-lzw.tif"),
        Written(WA_TYPE_4, 23, 9, QORNFILES_TIFF, QORNFILES_PACKBITS, "cut-packbits.tif"),
        Written(WA_TYPE_GRAY, 23, 9, QORNFILES_TIFF, QORNFILES_DEFLATE, "cut-deflate.tif"),
        Written(WA_TYPE_8, 23, 9, QORNFILES_PNG, QORNFILES_DEFAULT, "cut.png"),
        Written(WA_TYPE_1, 230, 9, QORNFILES_TIFF, QORNFILES_CCITT_G4, "cut-g4.tif"),
        Written(WA_TYPE_1, 230, 9, QORNFILES_TIFF, QORNFILES_CCITT_G3, "cut-g3.tif"),
    };
    for (const Bytes& file : files) {
        // Starts at an empty file and stops one byte short of the whole one.
        for (std::size_t size = 0; size < file.size(); ++size) {
            const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
            Held image;
            const int status = ReadBytes(cut, image);
            // No particular status is asked for, because it depends on the cut: a few bytes are
            // not yet a known format, while a later cut is a truncated file.
            EXPECT_NE(status, QORNBMP_OK) << size << " of " << file.size() << " bytes";
            EXPECT_EQ(image.image, nullptr);
        }
        // Shows that the cut was the reason for the refusals, as the complete file does read.
        Held whole;
        EXPECT_EQ(ReadBytes(file, whole), QORNBMP_OK);
    }
}

TEST_F(Files, ExhaustedMemoryAtEveryPointLeavesNothing) {
    // Each image of 3 or more bands.
    const struct {
        Case c;
        int width;
    } cases[] = {{{WA_TYPE_RGB, QORNFILES_TIFF, QORNFILES_LZW}, 200},
                 {{WA_TYPE_RGB, QORNFILES_PNG, QORNFILES_DEFAULT}, 200},
                 {{WA_TYPE_4, QORNFILES_TIFF, QORNFILES_DEFLATE}, 2000}};
    for (const auto& sized : cases) {
        const Case& c = sized.c;
        SCOPED_TRACE(testing::Message() << "type " << c.type << " format " << c.format);
        // Made before any failure is set up, so it is a complete file for the reads that follow.
        const Bytes file = Written(c.type, sized.width, 130, c.format, c.compression, "memory-file");
        // A fatal failure inside the helper leaves only the helper; this wrapper ends the test as
        // well.
        ASSERT_NO_FATAL_FAILURE(
            ExpectEveryReadFailureLeavesNothing([&](Held& image) { return ReadBytes(file, image); }, 2));

        Held image;
        ASSERT_EQ(ReadBytes(file, image), QORNBMP_OK);
        // A folder of its own, emptied first, so that anything a failed write leaves beside the
        // output can be told from the files of other tests.
        const std::string dir = Folder("memory");
        const std::string path = dir + "/out";
        const Bytes older = {1, 2, 3};  // what a failed write must leave
        ExpectEveryWriteFailureKeepsOlder(
            [&] { return QornFiles_Write(path.c_str(), image.image, c.format, c.compression); }, path, dir, older, file,
            2);
        std::remove(path.c_str());
    }
}

// Small files of every type in every compression, each read with each of
// its failure points failing: the status tells exhausted memory, and
// nothing is handed out or left (the fixture checks the blocks).
TEST_F(Files, EveryFailurePointOfEveryKindOfFile) {
    for (int type : {int(WA_TYPE_1), int(WA_TYPE_4), int(WA_TYPE_8), int(WA_TYPE_GRAY), int(WA_TYPE_RGB)})
        for (const Case& c :
             {Case{type, QORNFILES_TIFF, QORNFILES_NONE}, Case{type, QORNFILES_TIFF, QORNFILES_LZW},
              Case{type, QORNFILES_TIFF, QORNFILES_PACKBITS}, Case{type, QORNFILES_TIFF, QORNFILES_DEFLATE},
              Case{type, QORNFILES_PNG, 0}, Case{type, QORNFILES_TIFF, QORNFILES_DEFAULT}}) {
            SCOPED_TRACE(testing::Message()
                         << "type " << c.type << " format " << c.format << " compression " << c.compression);
            const Bytes file = Written(c.type, 23, 9, c.format, c.compression, "small");
            long calls;
            {
                // With 0 no call fails; the scope just counts the calls that could. The inner
                // block closes it before the first failing scope opens.
                FaultScope count(QORN_FAULT_ALL, 0);
                Held image;
                ASSERT_EQ(ReadBytes(file, image), QORNBMP_OK);
                calls = QornTest_FaultCalls();
            }
            // Counts from 1, since 0 makes nothing fail. The read must end with the memory status
            // for each n, so a failure that is swallowed along the way also fails the test.
            for (long n = 1; n <= calls; ++n) {
                // Declared before the fault scope and so destroyed after it: the failing is over
                // by the time the holder goes.
                Held image;
                FaultScope fail(QORN_FAULT_ALL, n);
                EXPECT_EQ(ReadBytes(file, image), QORNBMP_ERR_MEMORY) << "failure point " << n << " of " << calls;
                EXPECT_EQ(image.image, nullptr);
            }
        }
}

// A name in Greek given as UTF-8 is the file's name for every call; on
// Windows the wide variants reach the same file. The calls on C handles
// serve the same files.
TEST_F(Files, NamesAndHandles) {
    // Escapes keep the source in ASCII, so the compiler's idea of the source encoding does not
    // matter. The assignment needs C++17 or earlier, as a u8 literal has elements of type char8_t
    // from C++20 on.
    const char* utf8 = u8"\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1.tif";
    Held bilevel, colour;
    bilevel.image = MakePatterned(WA_TYPE_1, 300, 200);
    colour.image = MakePatterned(WA_TYPE_RGB, 30, 20);
    // Borrowed from the two holders, which have to outlive the array; the array is used again in
    // the Windows part.
    WA* images[2] = {bilevel.image, colour.image};
    const std::string path = OwnPath(utf8);
    ASSERT_EQ(QornFiles_WriteTiffPages(path.c_str(), images, 2, QORNFILES_DEFAULT), QORNBMP_OK);
    int pages = 0;
    EXPECT_EQ(QornFiles_PageCount(path.c_str(), &pages), QORNBMP_OK);
    EXPECT_EQ(pages, 2);
    const Bytes file = FileBytes(path);
    QORNC_IMAGE* handle = nullptr;
    ASSERT_EQ(QornFiles_ReadImageMemory(file.data(), file.size(), 1, &handle), QORNBMP_OK);
    EXPECT_EQ(DifferentPixels(*images[1], *WA_FromHandle(handle)), 0);
    // The format argument decides what is written, not the name, so a PNG now stands under a name
    // that ends in .tif and the next read has to tell it by content.
    EXPECT_EQ(QornFiles_WriteImage(path.c_str(), handle, QORNFILES_PNG, QORNFILES_DEFAULT), QORNBMP_OK);
    // Freed before the variable is used for the next read, which would otherwise lose the only
    // pointer to this image.
    EXPECT_EQ(QornC_FreeImage(handle), QORNC_OK);
    ASSERT_EQ(QornFiles_ReadImage(path.c_str(), 0, &handle), QORNBMP_OK);  // the PNG now
    EXPECT_EQ(DifferentPixels(*images[1], *WA_FromHandle(handle)), 0);
    // The same handle twice gives two pages but is still one image, so it is freed once at the
    // end.
    QORNC_IMAGE* both[2] = {handle, handle};
    EXPECT_EQ(QornFiles_WriteTiffImages(path.c_str(), both, 2, QORNFILES_LZW), QORNBMP_OK);
    EXPECT_EQ(QornFiles_PageCount(path.c_str(), &pages), QORNBMP_OK);
    EXPECT_EQ(pages, 2);
    QORNC_IMAGE* notAnImage[1] = {nullptr};
    EXPECT_EQ(QornFiles_WriteTiffImages(path.c_str(), notAnImage, 1, QORNFILES_LZW), QORNBMP_ERR_ARGUMENT);
    EXPECT_EQ(QornC_FreeImage(handle), QORNC_OK);
#if defined(_WIN32)
    // Converted from the same UTF-8 path, so the wide calls find the file only if both kinds of
    // name lead to one place.
    const std::wstring wide = std::filesystem::u8path(path).wstring();
    ASSERT_EQ(QornFiles_WriteTiffPagesW(wide.c_str(), images, 2, QORNFILES_PACKBITS), QORNBMP_OK);
    EXPECT_EQ(QornFiles_PageCountW(wide.c_str(), &pages), QORNBMP_OK);
    EXPECT_EQ(pages, 2);
    Held first;
    ASSERT_EQ(QornFiles_ReadW(wide.c_str(), 0, &first.image), QORNBMP_OK);
    EXPECT_EQ(DifferentPixels(*images[0], *first.image), 0);
    EXPECT_EQ(QornFiles_WriteW(wide.c_str(), first.image, QORNFILES_BMP, QORNFILES_DEFAULT), QORNBMP_OK);
    ASSERT_EQ(QornFiles_ReadImageW(wide.c_str(), 0, &handle), QORNBMP_OK);  // the BMP now
    EXPECT_EQ(DifferentPixels(*images[0], *WA_FromHandle(handle)), 0);
    EXPECT_EQ(QornFiles_WriteImageW(wide.c_str(), handle, QORNFILES_TIFF, QORNFILES_NONE), QORNBMP_OK);
    QORNC_IMAGE* one[1] = {handle};
    // This code takes bilevel images alone, so the write also shows that the handle kept its type
    // on the way through BMP.
    EXPECT_EQ(QornFiles_WriteTiffImagesW(wide.c_str(), one, 1, QORNFILES_CCITT_MH), QORNBMP_OK);
    EXPECT_EQ(QornC_FreeImage(handle), QORNC_OK);
    Held last;
    ASSERT_EQ(QornFiles_ReadW(wide.c_str(), 0, &last.image), QORNBMP_OK);
    // The pixels have by now gone through PackBits, BMP and the last fax code and must still equal
    // the first pattern.
    EXPECT_EQ(DifferentPixels(*images[0], *last.image), 0);
#endif
    // remove returns true only if the file was there, which shows that it really bears the Greek
    // name on disk and, outside Windows, that the refused write of a null handle left it in place.
    EXPECT_TRUE(std::filesystem::remove(std::filesystem::u8path(path)));
}

TEST_F(Files, ArgumentsThatCannotServe) {
    // Stays null through the refused reads below, which is checked after the last of them.
    WA* image = nullptr;
    EXPECT_EQ(QornFiles_Read(nullptr, 0, &image), QORNBMP_ERR_ARGUMENT);
    // The missing place for the result has to be noticed before the file is looked for, as the
    // argument status is expected and not the one for opening.
    EXPECT_EQ(QornFiles_Read("x.tif", 0, nullptr), QORNBMP_ERR_ARGUMENT);
    EXPECT_EQ(QornFiles_ReadMemory(nullptr, 10, 0, &image), QORNBMP_ERR_ARGUMENT);
    EXPECT_EQ(QornFiles_Read(OwnPath("no-such-file.tif").c_str(), 0, &image), QORNBMP_ERR_OPEN);
    EXPECT_EQ(QornFiles_PageCount(nullptr, nullptr), QORNBMP_ERR_ARGUMENT);
    EXPECT_EQ(image, nullptr);

    WA odd(3, 8, 8, nullptr);  // a type code outside the five
    // A valid image, so the rows that use it are refused for their format or compression and not
    // for the picture. Both images live on the stack and are not released.
    WA grey(WA_TYPE_GRAY, 8, 8, nullptr);
    const std::string dir = Folder("refused");
    const std::string path = dir + "/refused";
    // Among the codes refused for TIFF is 7, which the table of hostile files uses for JPEG: the
    // writer does not pass on any number that TIFF may know.
    const struct {
        WA* image;
        int format, compression, status;
    } writes[] = {
        {&odd, QORNFILES_TIFF, QORNFILES_DEFAULT, QORNBMP_ERR_ARGUMENT},
        {&odd, QORNFILES_PNG, QORNFILES_DEFAULT, QORNBMP_ERR_ARGUMENT},
        {&grey, 0, QORNFILES_DEFAULT, QORNBMP_ERR_ARGUMENT},
        {&grey, QORNFILES_PNG, QORNFILES_LZW, QORNFILES_ERR_COMPRESSION},
        {&grey, QORNFILES_TIFF, QORNFILES_CCITT_G4, QORNFILES_ERR_COMPRESSION},
        {&grey, QORNFILES_TIFF, 7, QORNFILES_ERR_COMPRESSION},
        {&grey, QORNFILES_TIFF, 32946, QORNFILES_ERR_COMPRESSION},
    };
    for (const auto& w : writes) {
        EXPECT_EQ(QornFiles_Write(path.c_str(), w.image, w.format, w.compression), w.status);
        // A refusal must leave neither the file itself nor a temporary one beside it.
        EXPECT_FALSE(FileExists(path));
        EXPECT_EQ(StrayTemporaries(dir), 0);
    }
    // The null comes second, so a good first page must not lead to a file with that page alone.
    WA* pages[2] = {&grey, nullptr};
    EXPECT_EQ(QornFiles_WriteTiffPages(path.c_str(), pages, 2, QORNFILES_DEFAULT), QORNBMP_ERR_ARGUMENT);
    EXPECT_EQ(QornFiles_WriteTiffPages(path.c_str(), pages, 0, QORNFILES_DEFAULT), QORNBMP_ERR_ARGUMENT);
    EXPECT_FALSE(FileExists(path));

    std::vector<std::string> messages;
    // Every number from QORNBMP_OK to QORNFILES_ERR_PAGE needs a message of its own, compared with
    // all earlier ones. The loop relies on these two being the lowest and highest status; a code
    // added above the last one is not covered until the bound moves.
    for (int status = QORNBMP_OK; status <= QORNFILES_ERR_PAGE; ++status) {
        const std::string message = QornFiles_Message(status);
        EXPECT_FALSE(message.empty());
        for (const std::string& earlier : messages) EXPECT_NE(message, earlier) << status;
        messages.push_back(message);
    }
}

}  // namespace
