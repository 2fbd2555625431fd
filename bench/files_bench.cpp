// files_bench - the file companion against the libraries that define the
// formats, in the same process: an A4 page at 300 dpi (2480 x 3508) written
// and read as a TIFF file with LZW (grey, with the horizontal predictor) and
// as a PNG file (grey, zlib's level 6 on both sides), and bilevel (a page of
// text) as a TIFF file with Group 4, in strips of the image's band rows. The peer runs write and read the same
// rows through libtiff and libpng into and out of a flat buffer; the
// companion's runs go through the image's pages, as its callers do.
#include <Qorn.h>
#include <QornFiles.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#if defined(QORN_BENCH_HAVE_LIBTIFF)
#include <tiffio.h>
#endif
#if defined(QORN_BENCH_HAVE_LIBPNG)
#include <png.h>
#endif

#include "ratios.h"

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

/* A benchmark whose file work fails measures nothing: it stops the run. */
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "files_bench: %s\n", what);
    std::abort();
}

/* A benchmark's file, in the system's temporary folder and removed when the
 * benchmark ends, so that a run leaves no file behind. */
class ScratchFile {
public:
    explicit ScratchFile(const char* name)
        : path((std::filesystem::temp_directory_path() / (std::string("qorn_files_bench_") + name)).string()) {}
    ~ScratchFile() { std::remove(path.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string path;
};

/* A page of each kind with every band made: grey as a scan of a photograph
 * (smooth shading with a little noise), bilevel as a page of text (short
 * black runs on rows of white, in lines). */
struct Page {
    explicit Page(int type) : image(type, kWidth, kHeight, static_cast<PALETTEENTRY*>(nullptr)) {
        const int bits = type == WA_TYPE_1 ? 1 : 8;
        // Whole bytes per row: (2480 * 8 + 7) / 8 = 2480 for grey and (2480 + 7) / 8 = 310 for
        // bilevel, where 310 * 8 is exactly the width, so no row has spare bits.
        stride = (static_cast<std::size_t>(kWidth) * bits + 7) / 8;
        rows.assign(stride * kHeight, 0);
        unsigned seed = 12345;
        for (int y = 0; y < kHeight; ++y) {
            unsigned char* row = &rows[stride * y];
            for (int x = 0; x < kWidth; ++x) {
                // The fixed seed and wrapping unsigned arithmetic give the same page in each run.
                // The noise is taken from the top bits, as the low bits of such a generator repeat
                // after short periods.
                seed = seed * 1103515245u + 12345u;
                if (bits == 8) {
                    // At most 199 + 7 = 206, so the sum fits a byte. The shading starts again at 0
                    // where the two quotients add up to 200, for instance at x = 1200, y = 1700.
                    row[x] = static_cast<unsigned char>((x / 12 + y / 17) % 200 + (seed >> 29));
                } else {
                    const bool line = y % 60 < 36 && y > 200 && y < kHeight - 200 && x > 150 && x < kWidth - 150;
                    // Two in five of the 7-pixel steps may hold ink, and there seed >> 27, which
                    // runs from 0 to 31, passes in 9 of 32 cases, so about a ninth of a text line
                    // is black.
                    const bool ink = line && (seed >> 27) < 9 && ((x / 7 + y / 5) % 5) < 2;
                    // The rows start as 0, which is black, so only the white pixels are set.
                    if (!ink) row[x / 8] = static_cast<unsigned char>(row[x / 8] | (0x80 >> (x % 8)));  // white
                }
            }
        }
        image.PutRows(0, 0, kWidth, kHeight, WAROWS{rows.data(), static_cast<std::ptrdiff_t>(stride), 0});
    }
    // The same pixels are held twice: Qorn's benchmarks use the image, those of libtiff and libpng
    // the flat rows, so both sides get equal input.
    WA image;
    std::size_t stride;
    std::vector<unsigned char> rows; /* top row first, 1 white for bilevel */
};

// Makes a page on the first request and keeps it to the end of the program. The benchmarks ask for
// it before their timed loop, so that making it is not measured. Any type but WA_TYPE_1 shares the
// grey slot.
Page& PageOf(int type) {
    static std::unique_ptr<Page> grey, bilevel;
    std::unique_ptr<Page>& page = type == WA_TYPE_1 ? bilevel : grey;
    if (!page) page = std::make_unique<Page>(type);
    return *page;
}

void QornWrite(benchmark::State& state, int type, int format, int compression, const char* name) {
    Page& page = PageOf(type);
    const ScratchFile file(name);
    const std::string& path = file.path;
    for (auto _ : state)
        if (QornFiles_Write(path.c_str(), &page.image, format, compression) != QORNBMP_OK) Fail("the write failed");
}

void QornRead(benchmark::State& state, int type, int format, int compression, const char* name) {
    const ScratchFile file(name);
    const std::string& path = file.path;
    if (QornFiles_Write(path.c_str(), &PageOf(type).image, format, compression) != QORNBMP_OK) Fail("the write failed");
    for (auto _ : state) {
        WA* image = nullptr;
        if (QornFiles_Read(path.c_str(), 0, &image) != QORNBMP_OK) Fail("the read failed");
        // The release is part of the timed pass; without it each pass would leave one more image
        // in memory.
        if (image) image->Release();
    }
}

#if defined(QORN_BENCH_HAVE_LIBTIFF)
/* libtiff with the companion's layout: strips of the image's band rows,
 * grey BlackIsZero with the predictor, bilevel WhiteIsZero. */
bool TiffWrite(Page& page, const std::string& path, int compression) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    const bool bilevel = page.image.GetType() == WA_TYPE_1;
    const int rowsPerStrip = page.image.GetBandSize();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The predictor is a field of the LZW codec, so libtiff knows it only once the compression has
    // been set above. Group 4 has none.
    if (!bilevel) TIFFSetField(tif, TIFFTAG_PREDICTOR, 2);
    std::vector<unsigned char> strip(page.stride * rowsPerStrip);
    bool ok = true;
    // The last strip takes the rows that remain: with bands of 128 rows, for instance, 27 full
    // strips cover 3456 rows and the last holds 52.
    for (int s = 0, top = 0; top < kHeight; ++s, top += rowsPerStrip) {
        const int count = std::min(rowsPerStrip, kHeight - top);
        const std::size_t bytes = page.stride * count;
        std::memcpy(strip.data(), &page.rows[page.stride * top], bytes);
        // The page has 1 for white and the file 0, so 0xF0 goes in as 0x0F. The inversion works on
        // the copy in strip because the page is shared with the other benchmarks.
        if (bilevel)
            for (std::size_t i = 0; i < bytes; ++i) strip[i] = static_cast<unsigned char>(~strip[i]);
        // After the first failed strip no more are written, but the loop runs out and the handle
        // is closed before false is returned.
        ok = ok && TIFFWriteEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(bytes)) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

void LibtiffWrite(benchmark::State& state, int type, int compression, const char* name) {
    Page& page = PageOf(type);
    const ScratchFile file(name);
    const std::string& path = file.path;
    for (auto _ : state)
        if (!TiffWrite(page, path, compression)) Fail("libtiff's write failed");
}

void LibtiffRead(benchmark::State& state, int type, int compression, const char* name) {
    const ScratchFile file(name);
    const std::string& path = file.path;
    if (!TiffWrite(PageOf(type), path, compression)) Fail("libtiff's write failed");
    std::vector<unsigned char> rows(PageOf(type).rows.size());
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        if (!tif) Fail("libtiff cannot open its file");
        const tmsize_t stripBytes = TIFFStripSize(tif);
        unsigned char* at = rows.data();
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            // stripBytes is the size of a full strip, and the last one may return less. Moving on
            // by what was read puts the strips end to end in rows, which has room for exactly one
            // page.
            const tmsize_t got = TIFFReadEncodedStrip(tif, s, at, stripBytes);
            if (got < 0) Fail("libtiff's read failed");
            at += got;
        }
        TIFFClose(tif);
        // Nothing reads rows afterwards, so this keeps the compiler from treating the stores as
        // dead.
        benchmark::ClobberMemory();
    }
}

#endif

#if defined(QORN_BENCH_HAVE_LIBPNG)
bool PngWrite(Page& page, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, where setjmp then returns non-zero, so this
    // has to come before the writing calls below. file, png and info are not changed in between
    // and still hold their values for the clean-up.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kHeight; ++y) png_write_row(png, &page.rows[page.stride * y]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes what stdio still buffers, so a full disk may show only now; its result
    // therefore counts as part of the write.
    return std::fclose(file) == 0;
}

void LibpngWrite(benchmark::State& state) {
    Page& page = PageOf(WA_TYPE_GRAY);
    const ScratchFile file("libpng.png");
    const std::string& path = file.path;
    for (auto _ : state)
        if (!PngWrite(page, path)) Fail("libpng's write failed");
}

void LibpngRead(benchmark::State& state) {
    const ScratchFile file("libpng-read.png");
    // The loop declares another variable named file, which hides this one, so the path is taken
    // here.
    const std::string& path = file.path;
    Page& page = PageOf(WA_TYPE_GRAY);
    if (!PngWrite(page, path)) Fail("libpng's write failed");
    std::vector<unsigned char> rows(page.rows.size());
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // Set anew in each pass, since the jump buffer belongs to the png struct just made. Fail
        // ends the program, so this branch frees nothing.
        if (setjmp(png_jmpbuf(png))) {
            Fail("libpng's read failed");
        } else {
            png_init_io(png, file);
            png_read_info(png, info);
            for (int y = 0; y < kHeight; ++y) png_read_row(png, &rows[page.stride * y], nullptr);
            png_read_end(png, nullptr);
        }
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        benchmark::ClobberMemory();
    }
}
#endif

// For the two bodies that share this signature, QornWrite and QornRead. The file name is kept as a
// pointer until the benchmark runs, so it has to be a string literal or live as long.
void Register(const char* name, void (*body)(benchmark::State&, int, int, int, const char*), int type, int format,
              int compression, const char* file) {
    benchmark::RegisterBenchmark(name, body, type, format, compression, file)->Unit(benchmark::kMillisecond);
}

const bool registered = [] {
    // Each benchmark has a file name of its own, so one that ends and removes its file does not
    // take away another's.
    Register("files/qorn/tiff-lzw/write", QornWrite, WA_TYPE_GRAY, QORNFILES_TIFF, QORNFILES_LZW, "write.tif");
    Register("files/qorn/tiff-lzw/read", QornRead, WA_TYPE_GRAY, QORNFILES_TIFF, QORNFILES_LZW, "read.tif");
    Register("files/qorn/tiff-g4/write", QornWrite, WA_TYPE_1, QORNFILES_TIFF, QORNFILES_CCITT_G4, "write-g4.tif");
    Register("files/qorn/tiff-g4/read", QornRead, WA_TYPE_1, QORNFILES_TIFF, QORNFILES_CCITT_G4, "read-g4.tif");
    Register("files/qorn/png/write", QornWrite, WA_TYPE_GRAY, QORNFILES_PNG, QORNFILES_DEFAULT, "write.png");
    Register("files/qorn/png/read", QornRead, WA_TYPE_GRAY, QORNFILES_PNG, QORNFILES_DEFAULT, "read.png");
#if defined(QORN_BENCH_HAVE_LIBTIFF)
    benchmark::RegisterBenchmark("files/libtiff/tiff-lzw/write", LibtiffWrite, WA_TYPE_GRAY, COMPRESSION_LZW,
                                 "libtiff.tif")
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("files/libtiff/tiff-lzw/read", LibtiffRead, WA_TYPE_GRAY, COMPRESSION_LZW,
                                 "libtiff-read.tif")
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("files/libtiff/tiff-g4/write", LibtiffWrite, WA_TYPE_1, COMPRESSION_CCITTFAX4,
                                 "libtiff-g4.tif")
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("files/libtiff/tiff-g4/read", LibtiffRead, WA_TYPE_1, COMPRESSION_CCITTFAX4,
                                 "libtiff-g4-read.tif")
        ->Unit(benchmark::kMillisecond);
#endif
#if defined(QORN_BENCH_HAVE_LIBPNG)
    benchmark::RegisterBenchmark("files/libpng/png/write", LibpngWrite)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("files/libpng/png/read", LibpngRead)->Unit(benchmark::kMillisecond);
#endif
    // These are added even where libtiff or libpng is not built in: the reference then has no
    // median and main leaves the line out. A bound of 1.5 allows 60 ms against the library's 40
    // ms.
    AddRatioTarget({"tiff-lzw-write/libtiff", {"files/qorn/tiff-lzw/write"}, "files/libtiff/tiff-lzw/write", 1.5});
    AddRatioTarget({"tiff-lzw-read/libtiff", {"files/qorn/tiff-lzw/read"}, "files/libtiff/tiff-lzw/read", 1.5});
    AddRatioTarget({"tiff-g4-write/libtiff", {"files/qorn/tiff-g4/write"}, "files/libtiff/tiff-g4/write", 1.0});
    AddRatioTarget({"tiff-g4-read/libtiff", {"files/qorn/tiff-g4/read"}, "files/libtiff/tiff-g4/read", 1.0});
    AddRatioTarget({"png-write/libpng", {"files/qorn/png/write"}, "files/libpng/png/write", 1.5});
    AddRatioTarget({"png-read/libpng", {"files/qorn/png/read"}, "files/libpng/png/read", 1.5});
    return true;
}();

}  // namespace
