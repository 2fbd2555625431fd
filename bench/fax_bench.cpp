// fax_bench - Group 4 decoding and encoding of an A4 page at 300 dpi
// (2479 x 3508) of text-like glyphs, the whole page as one strip, against
// libtiff doing the same in memory when it is built in (the ratios must be
// at most 1). Both decode into and encode from the same page buffer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "files/fax.h"
#include "ratios.h"

#ifdef QORN_BENCH_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

constexpr std::uint32_t kWidth = 2479;
constexpr std::uint32_t kHeight = 3508;
// 2479 is not a multiple of 8, so (2479 + 7) / 8 gives 310 bytes, or 2480 bits, and each row ends
// in one spare bit. It is 0 in the page made here, and as whole pages are compared byte by byte, a
// decoder has to leave it 0 too.
constexpr std::size_t kRowBytes = (kWidth + 7) / 8;

using Bytes = std::vector<std::uint8_t>;

// Sets the pixels from the first up to but not including the last, highest bit first: x = 10 is
// mask 0x20 in byte 1. Pixels past the right edge are dropped, but y is not checked and must be
// below kHeight.
void SetRun(Bytes& page, std::uint32_t y, std::uint32_t from, std::uint32_t to) {
    std::uint8_t* row = page.data() + y * kRowBytes;
    for (std::uint32_t x = from; x < to && x < kWidth; ++x) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
}

// A page of 10-point text: 60 glyph shapes of stems, bowls, bars and
// diagonals with 3-pixel strokes, set in words on 52 lines within margins.
const Bytes& TextPage() {
    static const Bytes page = [] {
        Bytes p(kRowBytes * kHeight, 0);
        std::mt19937 rnd(2479);
        constexpr int kGlyphW = 22, kGlyphH = 30, kGlyphs = 60;
        std::vector<std::vector<std::uint8_t>> glyphs(kGlyphs, std::vector<std::uint8_t>(kGlyphW * kGlyphH, 0));
        for (auto& g : glyphs) {
            const unsigned shape = rnd();
            auto dot = [&g](int x, int y) {
                // The diagonal needs this check: at its last step x is 29 * 22 / 30 + t = 21 + t,
                // and for t = 1 the dot would land at the start of the next glyph row.
                if (x >= 0 && x < kGlyphW && y >= 0 && y < kGlyphH) g[y * kGlyphW + x] = 1;
            };
            for (int t = 0; t < 3; ++t) {
                if (shape & 1)
                    for (int y = 0; y < kGlyphH; ++y) dot(2 + t, y);  // stem
                if (shape & 2)
                    for (int a = 0; a < 64; ++a) {  // bowl
                        const double r = 8.0 + t, an = a * 6.2832 / 64;
                        dot(11 + static_cast<int>(r * std::cos(an)), 20 + static_cast<int>(r * std::sin(an)));
                    }
                if (shape & 4)
                    for (int x = 0; x < kGlyphW; ++x) dot(x, 12 + t);  // bar
                if (shape & 8)
                    for (int y = 0; y < kGlyphH; ++y) dot(y * kGlyphW / kGlyphH + t, kGlyphH - 1 - y);  // diagonal
                if (shape & 16)
                    for (int y = 10; y < kGlyphH; ++y) dot(18 + t, y);  // right stem
            }
        }
        for (std::uint32_t line = 0; line < 52; ++line) {
            // The last line starts at row 250 + 51 * 58 = 3208 and ends at 3237, inside the page,
            // as SetRun needs.
            const std::uint32_t top = 250 + line * 58;
            std::uint32_t x = 240;
            // A word starts at x = 2178 at the latest and has at most 9 letters of 25 pixels, so
            // its last glyph ends by 2178 + 200 + 21 = 2399 and no word is cut at the right edge.
            while (x < kWidth - 300) {
                const int letters = 2 + static_cast<int>(rnd() % 8);
                for (int l = 0; l < letters; ++l, x += kGlyphW + 3) {
                    const auto& g = glyphs[rnd() % kGlyphs];
                    for (int y = 0; y < kGlyphH; ++y)
                        for (int gx = 0; gx < kGlyphW; ++gx)
                            if (g[y * kGlyphW + gx]) SetRun(p, top + y, x + gx, x + gx + 1);
                }
                x += 20;
            }
        }
        return p;
    }();
    return page;
}

/* A wrong page is a broken codec, not a figure: the run stops. */
void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fax_bench: %s\n", what);
    std::abort();
}

std::string BytesLabel(std::size_t bytes) { return std::to_string(bytes) + " bytes"; }

bool Append(void* context, const std::uint8_t* data, std::size_t size) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), data, data + size);
    return true;
}

qfiles::FaxParams Group4() {
    qfiles::FaxParams params;
    params.code = qfiles::FaxCode::Group4;
    params.width = kWidth;
    return params;
}

// The decoder's input comes from Qorn's own encoder, coded once and kept, so the comparison at the
// end of QornDecode checks the two together. If the encoder cannot be set up, the result is an
// empty vector.
const Bytes& CodedPage() {
    static const Bytes coded = [] {
        Bytes out;
        qfiles::FaxEncoder encoder;
        if (encoder.Init(Group4()) != qfiles::FaxStatus::Ok) return out;
        encoder.StartStrip(qfiles::FaxSink{Append, &out});
        for (std::uint32_t y = 0; y < kHeight; ++y) encoder.EncodeRow(TextPage().data() + y * kRowBytes);
        encoder.FinishStrip();
        return out;
    }();
    return coded;
}

void QornDecode(benchmark::State& state) {
    const Bytes& coded = CodedPage();
    Bytes page(kRowBytes * kHeight);
    qfiles::FaxDecoder decoder;
    Require(decoder.Init(Group4()) == qfiles::FaxStatus::Ok, "no memory for the decoder");
    for (auto _ : state) {
        // Only the restart of the strip and its rows are timed: the coded page, the buffer and the
        // decoder's set-up come before the loop, and one decoder serves all passes.
        decoder.StartStrip(coded.data(), coded.size());
        for (std::uint32_t y = 0; y < kHeight; ++y)
            Require(decoder.DecodeRow(page.data() + y * kRowBytes) == qfiles::FaxStatus::Ok, "decoding failed");
        benchmark::DoNotOptimize(page.data());
    }
    // Compared after the loop so that the check is not timed; it sees what the last pass left in
    // the buffer.
    Require(page == TextPage(), "the decoded page differs");
    state.SetLabel(BytesLabel(coded.size()));
}

void QornEncode(benchmark::State& state) {
    Bytes out;
    out.reserve(1 << 20);
    qfiles::FaxEncoder encoder;
    Require(encoder.Init(Group4()) == qfiles::FaxStatus::Ok, "no memory for the encoder");
    for (auto _ : state) {
        // Keeps the capacity reserved above, so a page that codes to 1 MiB or less causes no
        // allocation in the vector. Without it each pass would add to the output of the one
        // before.
        out.clear();
        encoder.StartStrip(qfiles::FaxSink{Append, &out});
        for (std::uint32_t y = 0; y < kHeight; ++y) encoder.EncodeRow(TextPage().data() + y * kRowBytes);
        encoder.FinishStrip();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(BytesLabel(out.size()));
}

#ifdef QORN_BENCH_HAVE_LIBTIFF
// A TIFF in memory for libtiff's client calls.
struct MemoryFile {
    Bytes data;
    toff_t at = 0;
};

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    const toff_t n = f->at >= f->data.size() ? 0 : std::min<toff_t>(size, f->data.size() - f->at);
    std::memcpy(buf, f->data.data() + f->at, n);
    f->at += n;
    return static_cast<tsize_t>(n);
}
tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    // Grows the data only when the write passes its end, so libtiff can go back and fill in an
    // offset without losing what follows.
    if (f->at + size > f->data.size()) f->data.resize(f->at + size);
    std::memcpy(f->data.data() + f->at, buf, size);
    f->at += size;
    return size;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    f->at = whence == SEEK_SET ? off : whence == SEEK_CUR ? f->at + off : f->data.size() + off;
    return f->at;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryFile*>(h)->data.size(); }
int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void MemUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* Open(MemoryFile& f, const char* mode) {
    // The handle keeps a pointer to f, so f has to outlive it. MemClose frees nothing, so the
    // bytes stay in f after TIFFClose and can be opened again.
    f.at = 0;
    return TIFFClientOpen("page", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

// The page as a TIFF of one strip.
void LibtiffWrite(MemoryFile& f, const Bytes& page) {
    f.data.clear();
    TIFF* tif = Open(f, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // A set bit is black here, as SetRun makes it, so the rows go in without being inverted.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
    TIFFWriteEncodedStrip(tif, 0, const_cast<std::uint8_t*>(page.data()), static_cast<tmsize_t>(page.size()));
    TIFFClose(tif);
}

void LibtiffEncode(benchmark::State& state) {
    MemoryFile f;
    f.data.reserve(1 << 20);
    for (auto _ : state) {
        LibtiffWrite(f, TextPage());
        benchmark::DoNotOptimize(f.data.data());
    }
    state.SetLabel(BytesLabel(f.data.size()) + " (the file)");
}

void LibtiffDecode(benchmark::State& state) {
    MemoryFile f;
    LibtiffWrite(f, TextPage());
    Bytes page(kRowBytes * kHeight);
    // Opened once, outside the timing, so that each pass only reads strip 0 again. The m in the
    // mode asks for no memory mapping.
    TIFF* tif = Open(f, "rm");
    Require(tif != nullptr, "libtiff could not open its page");
    for (auto _ : state)
        Require(TIFFReadEncodedStrip(tif, 0, page.data(), static_cast<tmsize_t>(page.size())) >= 0,
                "libtiff decoding failed");
    TIFFClose(tif);
    Require(page == TextPage(), "libtiff's page differs");
}
#endif

// Runs while the program's statics are set up, before main, so the benchmarks are registered when
// main comes to run them. AddRatioTarget can be called this early because its list is made on
// first use.
const bool registered = [] {
    benchmark::RegisterBenchmark("fax/g4-decode/qorn", QornDecode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("fax/g4-encode/qorn", QornEncode)->Unit(benchmark::kMillisecond);
#ifdef QORN_BENCH_HAVE_LIBTIFF
    TIFFSetWarningHandler(nullptr);
    benchmark::RegisterBenchmark("fax/g4-decode/libtiff", LibtiffDecode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("fax/g4-encode/libtiff", LibtiffEncode)->Unit(benchmark::kMillisecond);
    // The names must equal the registered ones, as main looks up the medians by them and leaves
    // the line out when one is not found. Medians of 4 ms and 5 ms give 0.8, which meets the bound
    // of 1.0.
    AddRatioTarget({"fax-g4-decode/libtiff", {"fax/g4-decode/qorn"}, "fax/g4-decode/libtiff", 1.0});
    AddRatioTarget({"fax-g4-encode/libtiff", {"fax/g4-encode/qorn"}, "fax/g4-encode/libtiff", 1.0});
#endif
    return true;
}();

}  // namespace
