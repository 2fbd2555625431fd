/*
 * fax_encode.cpp - the fax encoder: rows of packed bits to a strip's bytes.
 *
 * A row's changing elements are found 64 pixels at a time (the row against
 * itself shifted by one pixel) and coded with the modes in the order the
 * two-dimensional code prescribes: pass when b2 lies before a1, vertical
 * when a1 is within 3 of b1, else horizontal; the code is deterministic, so
 * another encoder that follows it makes the same bytes. Bytes gather in a
 * buffer sized at Init for the worst row and go to the sink when it fills.
 */
#include "fax.h"

#include "fax_codes.h"

#include <cstring>
#include <new>

namespace qfiles {

using fax::CodeWord;

namespace {

/* Group 3's two-dimensional code: one row in this many is one-dimensional. */
constexpr std::uint32_t kRowsPerOneDimensional = 2;

/* The worst row is far below 64 bits a pixel: a run of one pixel in
 * horizontal mode costs at most 3 + 25 bits; add the EOL, its fill and tag,
 * and 12 bits for each 2560 pixels of a longer run. */
std::size_t WorstRowBytes(std::uint32_t width) { return 8 * (static_cast<std::size_t>(width) + 4) + 64; }

std::uint64_t LoadBigEndian(const std::uint8_t* p, std::size_t available) {
    std::uint8_t b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(b, p, available < 8 ? available : 8);
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = w << 8 | b[i];
    return w;
}

}  // namespace

struct FaxEncoder::State : fax::RowLists {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { delete[] out; }

    FaxParams params;
    const fax::Tables* tables;

    std::uint8_t* out;
    std::size_t outCapacity;
    std::size_t outBytes;
    std::size_t flushAt; /* past this many bytes the buffer goes to the sink after a row */
    std::uint64_t acc;   /* pending bits from the highest */
    int bits;
    FaxSink sink;
    std::uint32_t rowInStrip;
    FaxStatus failed;

    void Put(CodeWord word) {
        acc |= static_cast<std::uint64_t>(word.bits) << (64 - bits - word.length);
        bits += word.length;
        if (bits >= 32) {
            const std::uint32_t top = static_cast<std::uint32_t>(acc >> 32);
            out[outBytes] = static_cast<std::uint8_t>(top >> 24);
            out[outBytes + 1] = static_cast<std::uint8_t>(top >> 16);
            out[outBytes + 2] = static_cast<std::uint8_t>(top >> 8);
            out[outBytes + 3] = static_cast<std::uint8_t>(top);
            outBytes += 4;
            acc <<= 32;
            bits -= 32;
        }
    }

    void PutZeros(int n) {
        while (n > 0) {
            const int now = n < 16 ? n : 16;
            Put(CodeWord{0, static_cast<std::uint8_t>(now)});
            n -= now;
        }
    }

    /* Pads the pending bits with zeros to a whole byte and moves them to the buffer. */
    void PadToByte() {
        PutZeros((8 - (bits & 7)) & 7);
        while (bits > 0) {
            out[outBytes++] = static_cast<std::uint8_t>(acc >> 56);
            acc <<= 8;
            bits -= 8;
        }
    }

    void PutRun(std::uint32_t run, int colour) {
        const fax::RunCodes& codes = tables->runs[colour];
        while (run > fax::kLargestMakeup) {
            Put(codes.makeup[40]);
            run -= fax::kLargestMakeup;
        }
        if (run >= 64) {
            Put(codes.makeup[run >> 6]);
            run &= 63;
        }
        Put(codes.terminating[run]);
    }

    void FindChanges(const std::uint8_t* row) {
        const std::uint32_t width = params.width;
        const std::size_t rowBytes = (width + 7) / 8;
        std::uint32_t n = 0;
        std::uint64_t before = 0; /* the pixel before the word, in the highest bit */
        for (std::uint32_t base = 0; base < width; base += 64) {
            const std::size_t at = base / 8;
            const std::uint64_t w = LoadBigEndian(row + at, rowBytes - at);
            std::uint64_t changes = w ^ (w >> 1 | before);
            before = w << 63;
            if (width - base < 64) changes &= ~(~0ull >> (width - base));
            while (changes) {
                const int k = __builtin_clzll(changes);
                current[n++] = base + static_cast<std::uint32_t>(k);
                changes &= ~(1ull << 63) >> k; /* clears the bit found; those above it are clear */
            }
        }
        currentCount = n;
        for (int s = 0; s < fax::kSentinels; ++s) current[n + s] = width;
    }

    void EncodeOneDimensional() {
        std::uint32_t a0 = 0;
        for (std::uint32_t k = 0; k < currentCount; ++k) {
            PutRun(current[k] - a0, static_cast<int>(k & 1));
            a0 = current[k];
        }
        PutRun(params.width - a0, static_cast<int>(currentCount & 1));
    }

    void EncodeTwoDimensional() {
        const std::int64_t width = params.width;
        const std::uint32_t* ref = reference;
        std::int64_t a0 = -1;
        int colour = 0;
        std::uint32_t i = 0; /* as in the decoder: ref[i] is b1 */
        std::uint32_t j = 0; /* current[j] is a1 */
        while (a0 < width) {
            while (ref[i] <= a0) i += 2;
            const std::int64_t b1 = ref[i], b2 = ref[i + 1];
            const std::int64_t a1 = current[j];
            if (b2 < a1) {
                Put(fax::kPassCode);
                a0 = b2;
                i += 2;
            } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
                Put(fax::kVerticalCodes[a1 - b1 + 3]);
                a0 = a1;
                colour ^= 1;
                ++j;
                i = i > 0 ? i - 1 : i + 1;
            } else {
                const std::int64_t a2 = current[j + 1];
                const std::int64_t start = a0 < 0 ? 0 : a0;
                Put(fax::kHorizontalCode);
                PutRun(static_cast<std::uint32_t>(a1 - start), colour);
                PutRun(static_cast<std::uint32_t>(a2 - a1), colour ^ 1);
                a0 = a2;
                j += 2;
            }
        }
    }

    bool Flush() {
        if (outBytes == 0) return true;
        if (params.lsbFirst)
            for (std::size_t k = 0; k < outBytes; ++k) out[k] = tables->reversed[out[k]];
        const bool ok = sink.write && sink.write(sink.context, out, outBytes);
        outBytes = 0;
        return ok;
    }
};

void FaxEncoder::Release() noexcept {
    delete state_;
    state_ = nullptr;
}

FaxEncoder::~FaxEncoder() { Release(); }

FaxStatus FaxEncoder::Init(const FaxParams& params) noexcept {
    if (!fax::ParamsValid(params)) return FaxStatus::BadParams;
    Release();
    State* s = new (std::nothrow) State();
    if (!s) return FaxStatus::NoMemory;
    const std::size_t worst = WorstRowBytes(params.width);
    const std::size_t capacity = 2 * worst + 16384;
    s->out = s->Allocate(params.width) ? new (std::nothrow) std::uint8_t[capacity] : nullptr;
    if (!s->out) {
        delete s;
        return FaxStatus::NoMemory;
    }
    s->params = params;
    s->tables = &fax::GetTables();
    s->outCapacity = capacity;
    s->flushAt = capacity - worst;
    state_ = s;
    StartStrip(FaxSink{});
    return FaxStatus::Ok;
}

void FaxEncoder::StartStrip(const FaxSink& sink) noexcept {
    State* s = state_;
    if (!s) return;
    s->sink = sink;
    s->acc = 0;
    s->bits = 0;
    s->outBytes = 0;
    s->rowInStrip = 0;
    s->failed = FaxStatus::Ok;
    s->RowLists::StartStrip();
}

FaxStatus FaxEncoder::EncodeRow(const std::uint8_t* row) noexcept {
    State* s = state_;
    if (!s) return FaxStatus::BadParams;
    if (s->failed != FaxStatus::Ok) return s->failed;
    s->FindChanges(row);
    /* Group 3's two-dimensional code puts a one-dimensional row first and
     * then every other one (the code's parameter K = 2), so that a damaged
     * row spoils at most two. */
    bool twoDimensional = s->params.code == FaxCode::Group4;
    switch (s->params.code) {
    case FaxCode::ModifiedHuffman: break;
    case FaxCode::Group3_1D:
    case FaxCode::Group3_2D:
        if (s->params.eolByteAligned) s->PutZeros((8 - ((s->bits + fax::kEolCode.length) & 7)) & 7);
        s->Put(fax::kEolCode);
        if (s->params.code == FaxCode::Group3_2D) {
            twoDimensional = s->rowInStrip % kRowsPerOneDimensional != 0;
            s->Put(CodeWord{static_cast<std::uint16_t>(twoDimensional ? 0 : 1), 1});
        }
        break;
    case FaxCode::Group4: break;
    }
    if (twoDimensional)
        s->EncodeTwoDimensional();
    else
        s->EncodeOneDimensional();
    if (s->params.code == FaxCode::ModifiedHuffman) s->PadToByte();

    s->EndRow();
    ++s->rowInStrip;
    if (s->outBytes > s->flushAt && !s->Flush()) s->failed = FaxStatus::WriteFailed;
    return s->failed;
}

FaxStatus FaxEncoder::FinishStrip() noexcept {
    State* s = state_;
    if (!s) return FaxStatus::BadParams;
    if (s->failed != FaxStatus::Ok) return s->failed;
    if (s->params.code == FaxCode::Group4) {
        s->Put(fax::kEolCode);
        s->Put(fax::kEolCode);
    }
    s->PadToByte();
    if (!s->Flush()) s->failed = FaxStatus::WriteFailed;
    return s->failed;
}

}  // namespace qfiles
