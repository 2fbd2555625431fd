// qorn_fax_fuzz - the fax decoder alone. An input is a row width (its first
// two bytes, little-endian, 1 to 4096) and a strip; the strip is decoded
// with every code and both fill orders until a row fails, once as one span
// and once in pieces of a size the third byte gives, and both ways must
// agree row for row. Each row buffer is exactly (width + 7) / 8 bytes, so
// that the sanitizer sees any write past it. The decoder allocates only
// when it is set up: each time, the first set-up fails one of its two
// allocations (the third byte's bit 4 says which) and must report it, and
// the same decoder is set up again for the input.
#include "files/fax.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {
int failingAllocation = -1;  // the nothrow allocation to fail, counted from 0; -1 none
}  // namespace

// The decoder allocates through nothrow new alone: these fail it on demand.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (failingAllocation >= 0 && failingAllocation-- == 0) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (failingAllocation >= 0 && failingAllocation-- == 0) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using qfiles::FaxCode;
using qfiles::FaxStatus;

struct Pieces {
    const std::uint8_t* data;
    std::size_t size, at, step;
};

bool NextPiece(void* context, const std::uint8_t** data, std::size_t* size) {
    auto* p = static_cast<Pieces*>(context);
    if (p->at >= p->size) return false;
    *data = p->data + p->at;
    *size = p->step < p->size - p->at ? p->step : p->size - p->at;
    p->at += *size;
    return true;
}

constexpr std::uint32_t kMaxRows = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint32_t width = 1 + ((data[0] | data[1] << 8) % 4096u);
    const std::size_t step = 1 + data[2] % 16;
    const std::uint8_t* strip = data + 3;
    const std::size_t stripSize = size - 3;
    const std::size_t rowBytes = (width + 7) / 8;

    struct Variant {
        FaxCode code;
        bool eolByteAligned;
    };
    const Variant variants[] = {{FaxCode::ModifiedHuffman, false},
                                {FaxCode::Group3_1D, false},
                                {FaxCode::Group3_2D, true},
                                {FaxCode::Group4, false}};
    std::vector<std::uint8_t> whole(rowBytes), pieced(rowBytes);
    for (const Variant& v : variants) {
        for (bool lsbFirst : {false, true}) {
            qfiles::FaxParams params;
            params.code = v.code;
            params.width = width;
            params.eolByteAligned = v.eolByteAligned;
            params.lsbFirst = lsbFirst;
            qfiles::FaxDecoder one, two;
            failingAllocation = (data[2] >> 4) & 1;
            const FaxStatus failed = one.Init(params);
            failingAllocation = -1;
            if (failed != FaxStatus::NoMemory || one.DecodeRow(whole.data()) != FaxStatus::BadParams) std::abort();
            if (one.Init(params) != FaxStatus::Ok || two.Init(params) != FaxStatus::Ok) std::abort();
            Pieces pieces{strip, stripSize, 0, step < stripSize ? step : stripSize};
            pieces.at = pieces.step;
            const qfiles::FaxSource more{NextPiece, &pieces};
            one.StartStrip(strip, stripSize);
            two.StartStrip(strip, pieces.step, &more);
            for (std::uint32_t y = 0; y < kMaxRows; ++y) {
                const FaxStatus a = one.DecodeRow(whole.data());
                const FaxStatus b = two.DecodeRow(pieced.data());
                if (a != b || std::memcmp(whole.data(), pieced.data(), rowBytes) != 0) std::abort();
                if (width % 8 && (whole[rowBytes - 1] & (0xFF >> (width % 8)))) std::abort();  // bits past the width
                if (a != FaxStatus::Ok) break;
            }
        }
    }
    return 0;
}
