// pixel_sweep_bench - sweeps an A4 page (2480 x 3508) of each pixel type with
// WAPIX::SetPixel and WAPIX::GetPixel, row by row, and the same sweep over one
// flat buffer through an accessor of the same shape, for the ratio of the two
// times; for the bilevel, 8-bit and 24-bit pages also the peer library's
// per-pixel calls on a page of the same depth (32 bits for colour). The flat
// accessor is inline, as WAPIX's path through the cached row is, so that the
// ratio shows what the bands, the page locks and the row cache cost.
#include <Qorn.h>
#include <benchmark/benchmark.h>

#include "ratios.h"

#ifdef QORN_BENCH_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

struct Format {
    int type;
    const char* name;
};
// The name is built into the benchmark and target names, so renaming an entry renames its summary
// lines. The 4-bit and grey entries have no peer counterpart; the registration below skips it for
// them.
const Format kFormats[] = {{WA_TYPE_1, "bilevel"},
                           {WA_TYPE_4, "4-bit"},
                           {WA_TYPE_8, "8-bit"},
                           {WA_TYPE_GRAY, "grey"},
                           {WA_TYPE_RGB, "24-bit"}};

/* The pixel table of WAPIX over one contiguous bottom-up buffer. */
class FlatPix {
public:
    FlatPix(int type, int width, int height, int bytesPerLine)
        : type(type),
          width(width),
          height(height),
          bytesPerLine(bytesPerLine),
          bytes(static_cast<std::size_t>(bytesPerLine) * height) {}

    // Returns 0 only for a type the switch does not know; a coordinate outside the page returns 1
    // and writes nothing. Types with a single value per pixel ignore b and c.
    int SetPixel(int x, int y, unsigned char a, unsigned char b, unsigned char c) {
        if (x < 0 || y < 0 || x >= width || y >= height) return 1;
        unsigned char* row = bytes.data() + static_cast<std::size_t>(y) * bytesPerLine;
        switch (type) {
        case WA_TYPE_1: {
            // The leftmost pixel is the top bit: x = 10 lies in byte 1 under mask 0x80 >> 2 =
            // 0x20. Any nonzero a sets the bit.
            const unsigned char mask = static_cast<unsigned char>(0x80 >> (x & 7));
            if (a)
                row[x >> 3] |= mask;
            else
                row[x >> 3] &= static_cast<unsigned char>(~mask);
            return 1;
        }
        case WA_TYPE_4: {
            unsigned char& pair = row[x >> 1];
            // Even columns take the high nibble and odd ones the low, and the neighbour's nibble
            // is kept. Only the low four bits of a count: 0x1C at x = 5 puts 0xC in the low half
            // of byte 2.
            pair = (x & 1) ? static_cast<unsigned char>((pair & 0xF0) | (a & 0x0F))
                           : static_cast<unsigned char>((pair & 0x0F) | (a << 4));
            return 1;
        }
        case WA_TYPE_8:
        case WA_TYPE_GRAY: row[x] = a; return 1;
        case WA_TYPE_RGB:
            // The three bytes lie in reverse argument order, c first; GetPixel undoes the same
            // order.
            row[3 * x] = c;
            row[3 * x + 1] = b;
            row[3 * x + 2] = a;
            return 1;
        default: return 0;
        }
    }

    // Outputs are written only for a pixel inside the page, and b and c only for 24-bit, so a
    // caller must initialise whatever it reads afterwards.
    int GetPixel(int x, int y, char* a, char* b, char* c) {
        if (x < 0 || y < 0 || x >= width || y >= height) return 1;
        const unsigned char* row = bytes.data() + static_cast<std::size_t>(y) * bytesPerLine;
        switch (type) {
        case WA_TYPE_1: *a = static_cast<char>((row[x >> 3] >> (7 - (x & 7))) & 1); return 1;
        case WA_TYPE_4: *a = static_cast<char>((x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4); return 1;
        case WA_TYPE_8:
        case WA_TYPE_GRAY: *a = static_cast<char>(row[x]); return 1;
        case WA_TYPE_RGB:
            *a = static_cast<char>(row[3 * x + 2]);
            *b = static_cast<char>(row[3 * x + 1]);
            *c = static_cast<char>(row[3 * x]);
            return 1;
        default: return 0;
        }
    }

private:
    int type;
    int width;
    int height;
    int bytesPerLine;
    std::vector<unsigned char> bytes;
};

template <class Pix>
void SetSweep(Pix& pix) {
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The value wraps at 256, so x = 200, y = 100 gives 44; it changes with each step
            // along a row.
            const auto v = static_cast<unsigned char>(x + y);
            pix.SetPixel(x, y, v, v, v);
        }
}

template <class Pix>
long GetSweep(Pix& pix) {
    long sum = 0;
    // Zeroed because single-value types may leave b and c unwritten, yet the sum below adds all
    // three.
    char a = 0, b = 0, c = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            pix.GetPixel(x, y, &a, &b, &c);
            sum += a + b + c;
        }
    return sum;
}

// The accessor is a template parameter, so its calls bind at compile time and an inline accessor
// can be expanded into the loop. The untimed pass also gives the reading sweep its values.
template <class Pix>
void RunSweeps(benchmark::State& state, Pix& pix, bool set) {
    SetSweep(pix);  // makes every page before the timing starts
    for (auto _ : state) {
        if (set) {
            SetSweep(pix);
            // Makes the compiler treat the written pixels as observed, so that it cannot drop
            // stores the next sweep overwrites.
            benchmark::ClobberMemory();
        } else {
            benchmark::DoNotOptimize(GetSweep(pix));
        }
    }
    // Must follow the loop, since the iteration count is set when the loop ends. One iteration is
    // 2480 * 3508 = 8,699,840 pixels; the 64-bit count comes first, so the product is not computed
    // in int.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

PALETTEENTRY kPalette[256] = {};

void QornSweep(benchmark::State& state, int type, bool set) {
    WA image(type, kWidth, kHeight, kPalette);
    WAPIX pix(&image, 1);
    RunSweeps(state, pix, set);
}

// The image serves only to supply the size and line length, so that both sweeps step through rows
// of equal stride.
void FlatSweep(benchmark::State& state, int type, bool set) {
    const WA geometry(type, kWidth, kHeight, kPalette);
    FlatPix pix(type, geometry.GetW(), geometry.GetH(), geometry.GetBPLine());
    RunSweeps(state, pix, set);
}

#ifdef QORN_BENCH_HAVE_LEPTONICA
/* The peer's pixel calls with WAPIX's arguments: colour packed as it keeps it. */
class PeerPix {
public:
    PeerPix(int type) : pix(pixCreate(kWidth, kHeight, type == WA_TYPE_1 ? 1 : type == WA_TYPE_RGB ? 32 : 8)) {}
    ~PeerPix() { pixDestroy(&pix); }
    // A copy would hold the same PIX, and both destructors would destroy it.
    PeerPix(const PeerPix&) = delete;
    PeerPix& operator=(const PeerPix&) = delete;
    int SetPixel(int x, int y, unsigned char a, unsigned char b, unsigned char c) {
        // Colour goes into the upper three bytes with the lowest left zero: 1, 2, 3 becomes
        // 0x01020300. Widening a first keeps its shift by 24 out of signed int.
        const l_uint32 value = pixGetDepth(pix) == 32 ? static_cast<l_uint32>(a) << 24 | b << 16 | c << 8
                                                      : a & (pixGetDepth(pix) == 1 ? 1 : 0xFF);
        // The peer's call returns 0 on success, hence the comparison.
        return pixSetPixel(pix, x, y, value) == 0;
    }
    int GetPixel(int x, int y, char* a, char* b, char* c) {
        l_uint32 value = 0;
        // One expression for a serves every depth: at 32 bits the low byte is zero and the top
        // byte remains, while at 1 or 8 bits the top is zero and the low byte remains.
        pixGetPixel(pix, x, y, &value);
        *a = static_cast<char>(value >> 24 | value);
        *b = static_cast<char>(value >> 16);
        *c = static_cast<char>(value >> 8);
        return 1;
    }

private:
    PIX* pix;
};

void PeerSweep(benchmark::State& state, int type, bool set) {
    PeerPix pix(type);
    RunSweeps(state, pix, set);
}
#endif

// Registration and ratio targets must both build names here, because targets find their runs by
// name, such as "sweep/qorn/8-bit/SetPixel".
std::string Name(const char* kind, const Format& f, const char* op) {
    return std::string("sweep/") + kind + "/" + f.name + "/" + op;
}

// Initialising this constant runs the registration before main; its value has no other use.
const bool registered = [] {
    for (const Format& f : kFormats)
        for (bool set : {true, false}) {
            const char* op = set ? "SetPixel" : "GetPixel";
            benchmark::RegisterBenchmark(Name("qorn", f, op).c_str(), QornSweep, f.type, set)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(Name("flat", f, op).c_str(), FlatSweep, f.type, set)
                ->Unit(benchmark::kMillisecond);
            // A bound of 0 reports the ratio without setting a target.
            AddRatioTarget(
                {std::string("sweep-flat-") + f.name + "-" + op, {Name("qorn", f, op)}, Name("flat", f, op), 0});
#ifdef QORN_BENCH_HAVE_LEPTONICA
            const char* bits = f.type == WA_TYPE_1     ? "1"
                               : f.type == WA_TYPE_8   ? "8"
                               : f.type == WA_TYPE_RGB ? "24"
                                                       : nullptr;
            if (!bits) continue;
            const std::string peer = set ? "pixSetPixel" : "pixGetPixel";
            benchmark::RegisterBenchmark(Name(peer.c_str(), f, op).c_str(), PeerSweep, f.type, set)
                ->Unit(benchmark::kMillisecond);
            // The bound asks for at most a fifth of the peer's time per sweep.
            AddRatioTarget({std::string(set ? "pix-set-" : "pix-get-") + bits + "/" + peer,
                            {Name("qorn", f, op)},
                            Name(peer.c_str(), f, op),
                            0.2});
#endif
        }
    return true;
}();

}  // namespace
