/*
 * fax_decode.cpp - the fax decoder: a strip's bytes, in pieces, to rows of
 * packed bits.
 *
 * Bits are read through a 64-bit accumulator whose highest bit is the next
 * of the stream. When the strip's bytes run out, zero bytes are fed in and
 * counted (padBits): no code of a row is all zeros, so decoding stops on
 * them within a code or two, and a row that used any of them is Truncated.
 * A row is decoded into its list of changing elements (see fax_codes.h),
 * which is the next row's reference and from which the row's bits are
 * filled; every position is checked against the width before it is kept.
 */
#include "fax.h"

#include "fax_codes.h"

#include <cstring>
#include <new>

namespace qfiles {

using fax::Entry;

const char* FaxStatusName(FaxStatus status) noexcept {
    switch (status) {
    case FaxStatus::Ok: return "ok";
    case FaxStatus::EndOfStrip: return "end of strip";
    case FaxStatus::Truncated: return "data ends inside a row";
    case FaxStatus::BadCode: return "invalid code";
    case FaxStatus::BadRow: return "row overruns its width";
    case FaxStatus::Uncompressed: return "uncompressed mode not supported";
    case FaxStatus::BadParams: return "invalid parameters";
    case FaxStatus::NoMemory: return "out of memory";
    case FaxStatus::WriteFailed: return "write failed";
    }
    return "unknown";
}

namespace {

/* A row's changing elements as they are decoded. The count lives here, in
 * the decoding's locals, rather than in the state, where each store to the
 * list would make the compiler load it again. */
struct Changes {
    std::uint32_t* list;
    std::uint32_t count;
    std::uint32_t width;

    void Append(std::uint32_t position) {
        if (position >= width) return;
        if (count > 0 && list[count - 1] == position) {
            --count; /* a run of no pixels: the two changes cancel */
            return;
        }
        list[count++] = position;
    }
};

std::uint64_t BigEndian(std::uint64_t loaded) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return loaded;
#else
    return __builtin_bswap64(loaded);
#endif
}

std::uint64_t ReverseBitsOfBytes(std::uint64_t w) {
    w = (w >> 1 & 0x5555555555555555ull) | (w & 0x5555555555555555ull) << 1;
    w = (w >> 2 & 0x3333333333333333ull) | (w & 0x3333333333333333ull) << 2;
    return (w >> 4 & 0x0F0F0F0F0F0F0F0Full) | (w & 0x0F0F0F0F0F0F0F0Full) << 4;
}

}  // namespace

struct FaxDecoder::State : fax::RowLists {
    FaxParams params;
    const fax::Tables* tables;

    std::uint64_t acc;
    /* Bits of acc that are the stream's, padding included; 64 bits wide, as
     * stores to the row lists may not alias it and make it reloaded. */
    std::int64_t bits;
    std::int64_t padBits; /* zero bits fed in past the strip's end, not yet consumed or in acc */
    bool exhausted;
    const std::uint8_t* next;
    const std::uint8_t* end;
    FaxSource more;
    bool firstRow;
    FaxStatus failed; /* Ok until a row fails */

    std::uint8_t Byte(std::uint8_t b) const { return params.lsbFirst ? tables->reversed[b] : b; }

    bool NextPiece() {
        while (!exhausted) {
            const std::uint8_t* data = nullptr;
            std::size_t size = 0;
            if (!more.next || !more.next(more.context, &data, &size) || !data) {
                exhausted = true;
                break;
            }
            if (size > 0) {
                next = data;
                end = data + size;
                return true;
            }
        }
        return false;
    }

    /* Leaves at least 57 bits in acc. */
    void Refill() {
        if (bits > 56) return;
        if (end - next >= 8) {
            std::uint64_t w;
            std::memcpy(&w, next, 8);
            w = BigEndian(w);
            if (params.lsbFirst) w = ReverseBitsOfBytes(w);
            /* The bits below the new count are the stream's next bytes,
             * which the next refill puts in the same places. */
            acc |= w >> bits;
            next += (63 - bits) >> 3;
            bits |= 56;
            return;
        }
        while (bits <= 56) {
            if (next == end && !NextPiece()) {
                bits += 8;
                padBits += 8;
                continue;
            }
            acc |= static_cast<std::uint64_t>(Byte(*next++)) << (56 - bits);
            bits += 8;
        }
    }

    /* n is at most 63 */
    void Consume(int n) {
        acc <<= n;
        bits -= n;
    }

    void ConsumeUpTo64(int n) {
        acc = n < 64 ? acc << n : 0;
        bits -= n;
    }

    /* Bits of the stream not yet consumed (negative once padding was read). */
    std::int64_t RealBitsLeft() const {
        if (!exhausted) return INT64_MAX;
        return bits - padBits;
    }

    bool Overran() const { return exhausted && bits < padBits; }

    /* A status for a failure at the present position: a row that used the
     * padding past the strip's end, or a code that fails where fewer bits
     * are left than the longest code, is data that ran out. */
    FaxStatus Fail(FaxStatus status) {
        /* Whether the data is at its end must not depend on how full acc is. */
        if (next == end && !exhausted && NextPiece()) return status;
        if (!exhausted) return status;
        const std::int64_t left = RealBitsLeft();
        const bool cut = status == FaxStatus::BadRow ? left < 0 : left < 13;
        return cut ? FaxStatus::Truncated : status;
    }

    /* Reads one run of the colour (make-up codes and a terminating code);
     * false with status set when the bits are no run or it passes limit. */
    bool ReadRun(int colour, std::uint32_t limit, std::uint32_t& run, FaxStatus& status) {
        const Entry* lookup = tables->runLookup[colour];
        const Entry* sub = tables->runSub[colour];
        std::uint32_t total = 0;
        for (;;) {
            Refill();
            Entry e = lookup[acc >> (64 - fax::kRunBits)];
            if (e.kind == fax::kSubTable)
                e = sub[e.value + ((acc >> (64 - fax::kRunBits - fax::kRunSubBits)) & ((1u << fax::kRunSubBits) - 1))];
            if (e.kind == fax::kTerminating) {
                Consume(e.length);
                total += e.value;
                if (total > limit) break;
                run = total;
                return true;
            }
            if (e.kind != fax::kMakeup) {
                status = Fail(e.kind == fax::kUncompressed ? FaxStatus::Uncompressed : FaxStatus::BadCode);
                return false;
            }
            Consume(e.length);
            total += e.value;
            if (total > limit) break;
        }
        status = Fail(FaxStatus::BadRow);
        return false;
    }

    FaxStatus DecodeOneDimensional(Changes& out) {
        const std::uint32_t width = params.width;
        std::uint32_t a0 = 0;
        int colour = 0;
        FaxStatus status = FaxStatus::Ok;
        while (a0 < width) {
            std::uint32_t run;
            if (!ReadRun(colour, width - a0, run, status)) return status;
            a0 += run;
            out.Append(a0);
            colour ^= 1;
        }
        return FaxStatus::Ok;
    }

    FaxStatus DecodeTwoDimensional(Changes& out) {
        const std::int64_t width = params.width;
        const std::uint32_t* ref = reference;
        const Entry* modes = tables->modeLookup;
        /* a0 starts on an imaginary white element before the row. */
        std::int64_t a0 = -1;
        int colour = 0;
        std::uint32_t i = 0; /* ref[i] is b1: its parity is the colour */
        FaxStatus status = FaxStatus::Ok;
        while (a0 < width) {
            while (ref[i] <= a0) i += 2;
            const std::int64_t b1 = ref[i];
            Refill();
            const Entry e = modes[acc >> (64 - fax::kModeBits)];
            switch (e.kind) {
            case fax::kVertical: {
                const std::int64_t a1 = b1 + e.value - 3;
                Consume(e.length);
                if (a1 <= a0 || a1 > width) return Fail(FaxStatus::BadRow);
                out.Append(static_cast<std::uint32_t>(a1));
                a0 = a1;
                colour ^= 1;
                /* The element before b1 is of the new b1's colour and may lie past a1. */
                i = i > 0 ? i - 1 : i + 1;
                break;
            }
            case fax::kPass:
                Consume(e.length);
                a0 = ref[i + 1];
                i += 2;
                break;
            case fax::kHorizontal: {
                Consume(e.length);
                const std::uint32_t start = a0 < 0 ? 0 : static_cast<std::uint32_t>(a0);
                std::uint32_t run1, run2;
                if (!ReadRun(colour, params.width - start, run1, status)) return status;
                if (!ReadRun(colour ^ 1, params.width - start - run1, run2, status)) return status;
                out.Append(start + run1);
                out.Append(start + run1 + run2);
                a0 = start + run1 + run2;
                break;
            }
            case fax::kUncompressed:
                /* 0000001 and three bits: an extension, 111 the uncompressed mode. */
                return Fail(((acc >> (64 - 10)) & 7) == 7 ? FaxStatus::Uncompressed : FaxStatus::BadCode);
            default: return Fail(FaxStatus::BadCode);
            }
        }
        return FaxStatus::Ok;
    }

    /* Group 3: skips fill bits and EOLs before a row. EndOfStrip when only
     * zeros are left or two EOLs come in a row (the RTC); else tag tells the
     * row's code in the two-dimensional mode (-1 when no EOL came). */
    FaxStatus SkipEols(int& tag) {
        tag = -1;
        int eols = 0;
        std::int64_t zeros = 0;
        for (;;) {
            Refill();
            if (RealBitsLeft() <= 0) return FaxStatus::EndOfStrip;
            const int z = acc == 0 ? 64 : __builtin_clzll(acc);
            if (z >= bits) {
                zeros += bits;
                ConsumeUpTo64(static_cast<int>(bits));
                continue;
            }
            /* Fewer than 11 zeros start a row's code; only after an EOL's are
             * more zeros (fill bits) than that. */
            if (zeros + z < 11) break;
            ConsumeUpTo64(z + 1);
            zeros = 0;
            if (++eols >= 2) return FaxStatus::EndOfStrip;
            if (params.code == FaxCode::Group3_2D) {
                Refill();
                tag = static_cast<int>(acc >> 63);
                Consume(1);
            }
            if (Overran()) return FaxStatus::EndOfStrip;
        }
        return FaxStatus::Ok;
    }

    FaxStatus Frame(bool& twoDimensional) {
        twoDimensional = false;
        switch (params.code) {
        case FaxCode::ModifiedHuffman:
            if (!firstRow) Consume(static_cast<int>(bits & 7));
            Refill();
            return RealBitsLeft() <= 0 ? FaxStatus::EndOfStrip : FaxStatus::Ok;
        case FaxCode::Group3_1D: {
            int tag;
            return SkipEols(tag);
        }
        case FaxCode::Group3_2D: {
            int tag;
            const FaxStatus status = SkipEols(tag);
            twoDimensional = tag == 0 || (tag < 0 && !firstRow);
            return status;
        }
        case FaxCode::Group4:
            twoDimensional = true;
            Refill();
            if (RealBitsLeft() <= 0) return FaxStatus::EndOfStrip;
            /* No row starts with 11 zeros: this is the EOFB, or padding. */
            if ((acc >> (64 - 11)) == 0) return FaxStatus::EndOfStrip;
            return FaxStatus::Ok;
        }
        return FaxStatus::BadParams;
    }

    void FillRow(std::uint8_t* row) const {
        const std::uint32_t width = params.width;
        std::memset(row, 0, (width + 7) / 8);
        for (std::uint32_t k = 0; k < currentCount; k += 2) {
            const std::uint32_t a = current[k];
            const std::uint32_t b = k + 1 < currentCount ? current[k + 1] : width;
            const std::uint32_t ia = a >> 3, ib = b >> 3;
            const std::uint8_t head = static_cast<std::uint8_t>(0xFF >> (a & 7));
            const std::uint8_t tail = static_cast<std::uint8_t>(~(0xFF >> (b & 7)));
            if (ia == ib) {
                row[ia] |= head & tail;
                continue;
            }
            row[ia] |= head;
            if (ib > ia + 1) std::memset(row + ia + 1, 0xFF, ib - ia - 1);
            if (b & 7) row[ib] |= tail;
        }
    }
};

void FaxDecoder::Release() noexcept {
    delete state_;
    state_ = nullptr;
}

FaxDecoder::~FaxDecoder() { Release(); }

FaxStatus FaxDecoder::Init(const FaxParams& params) noexcept {
    if (!fax::ParamsValid(params)) return FaxStatus::BadParams;
    Release();
    State* s = new (std::nothrow) State();
    if (!s) return FaxStatus::NoMemory;
    if (!s->Allocate(params.width)) {
        delete s;
        return FaxStatus::NoMemory;
    }
    s->params = params;
    s->tables = &fax::GetTables();
    state_ = s;
    StartStrip(nullptr, 0);
    return FaxStatus::Ok;
}

void FaxDecoder::StartStrip(const std::uint8_t* data, std::size_t size, const FaxSource* more) noexcept {
    State* s = state_;
    if (!s) return;
    s->acc = 0;
    s->bits = 0;
    s->padBits = 0;
    s->exhausted = false;
    s->next = data ? data : s->tables->reversed; /* an empty span, never read */
    s->end = data ? data + size : s->next;
    s->more = more ? *more : FaxSource{};
    s->firstRow = true;
    s->failed = FaxStatus::Ok;
    s->RowLists::StartStrip();
}

FaxStatus FaxDecoder::DecodeRow(std::uint8_t* row) noexcept {
    State* s = state_;
    if (!s) return FaxStatus::BadParams;
    if (s->failed != FaxStatus::Ok) {
        std::memset(row, 0, (s->params.width + 7) / 8);
        return s->failed;
    }
    bool twoDimensional;
    FaxStatus status = s->Frame(twoDimensional);
    if (status == FaxStatus::Ok) {
        Changes out{s->current, 0, s->params.width};
        status = twoDimensional ? s->DecodeTwoDimensional(out) : s->DecodeOneDimensional(out);
        s->currentCount = out.count;
        if (status == FaxStatus::Ok && s->Overran()) status = FaxStatus::Truncated;
    }
    s->FillRow(row);
    s->EndRow();
    s->firstRow = false;
    s->failed = status;
    return status;
}

}  // namespace qfiles
