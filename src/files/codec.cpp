/*
 * codec.cpp - the Feed and the Out, the table of compressions, and the two
 * plain ones: rows as they stand, and PackBits (runs of one byte and
 * literal stretches, each under a signed count byte).
 */
#include "files/codec.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qfiles {

// Picks a codec from a constant table by its compression code and moves coded bytes between a file
// and the codecs through one buffer on each side. A caller finds the entry with FindCodec, makes a
// decoder or encoder for one row shape, then calls Begin for each segment and Row for each row,
// with End closing an encoded segment. Decoders pull from a Feed, which must first be pointed at
// the segment by Start; encoders push into an Out, whose failure flag stays set once a write has
// failed.
std::unique_ptr<Decoder> MakeLzwDecoder(const Shape& shape);
std::unique_ptr<Encoder> MakeLzwEncoder(const Shape& shape);
std::unique_ptr<Decoder> MakeFaxDecoder(int compression, const Shape& shape);
std::unique_ptr<Encoder> MakeFaxEncoder(int compression, const Shape& shape);

namespace {

// Swaps the nibbles, then the bit pairs, then the single bits: 0x01 becomes 0x10, 0x40 and at last
// 0x80.
unsigned char Reversed(unsigned char b) {
    b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

class PlainDecoder final : public Decoder {
public:
    explicit PlainDecoder(const Shape& s) : shape(s) {}
    int Begin(Feed&) override { return QORNBMP_OK; }
    int Row(Feed& feed, unsigned char* row) override {
        std::size_t done = 0;
        while (done < shape.rowBytes) {
            const unsigned char* bytes;
            // Take stops at the edge of the Feed's buffer, so a row may arrive in several pieces.
            const std::size_t got = feed.Take(&bytes, shape.rowBytes - done);
            if (got == 0) return feed.Failed() ? QORNBMP_ERR_IO : QORNBMP_ERR_TRUNCATED;
            std::memcpy(row + done, bytes, got);
            done += got;
        }
        return QORNBMP_OK;
    }

private:
    Shape shape;
};

class PlainEncoder final : public Encoder {
public:
    explicit PlainEncoder(const Shape& s) : shape(s) {}
    int Begin(Out&) override { return QORNBMP_OK; }
    int Row(Out& out, const unsigned char* row) override {
        return out.Put(row, shape.rowBytes) ? QORNBMP_OK : QORNBMP_ERR_IO;
    }
    int End(Out&) override { return QORNBMP_OK; }

private:
    Shape shape;
};

/* A run or a literal stretch may go on into the next row: the count left of
 * it is kept between rows, as readers commonly allow. */
class PackBitsDecoder final : public Decoder {
public:
    explicit PackBitsDecoder(const Shape& s) : shape(s) {}
    int Begin(Feed&) override {
        // A count left over from the last segment must not leak into this one.
        literal = repeat = 0;
        return QORNBMP_OK;
    }
    int Row(Feed& feed, unsigned char* row) override {
        std::size_t done = 0;
        while (done < shape.rowBytes) {
            if (repeat > 0) {
                // A run longer than the row is split: with 15 copies left and a 10-byte row, 10
                // are set here and 5 wait for the next row.
                const std::size_t n = std::min<std::size_t>(repeat, shape.rowBytes - done);
                std::memset(row + done, value, n);
                done += n;
                repeat -= static_cast<int>(n);
                continue;
            }
            if (literal > 0) {
                const unsigned char* bytes;
                const std::size_t got = feed.Take(&bytes, std::min<std::size_t>(literal, shape.rowBytes - done));
                if (got == 0) return End(feed);
                std::memcpy(row + done, bytes, got);
                done += got;
                literal -= static_cast<int>(got);
                continue;
            }
            // Reached only with both counts at zero. A count byte of 2 announces 3 literal bytes,
            // 254 announces 257 - 254 = 3 copies of the byte after it, and 128 just leads to the
            // next count byte.
            const int count = feed.Next();
            if (count < 0) return End(feed);
            if (count < 128) {
                literal = count + 1;
            } else if (count > 128) {
                const int b = feed.Next();
                if (b < 0) return End(feed);
                value = static_cast<unsigned char>(b);
                repeat = 257 - count;
            }  // 128 is no operation
        }
        return QORNBMP_OK;
    }

private:
    static int End(const Feed& feed) { return feed.Failed() ? QORNBMP_ERR_IO : QORNBMP_ERR_TRUNCATED; }
    Shape shape;
    // At most one of the two is above zero, since a new count is read only when both are used up.
    int literal = 0, repeat = 0;
    unsigned char value = 0;
};

/* Each row coded on its own: runs of 3 or more equal bytes as a run, the
 * rest in literal stretches of at most 128 bytes. */
class PackBitsEncoder final : public Encoder {
public:
    explicit PackBitsEncoder(const Shape& s) : shape(s) {}
    int Begin(Out&) override { return QORNBMP_OK; }
    int Row(Out& out, const unsigned char* row) override {
        const std::size_t n = shape.rowBytes;
        // literalStart marks the first byte not yet written; the bytes from there to i wait for
        // the next run or the row's end.
        std::size_t i = 0, literalStart = 0;
        while (i < n) {
            std::size_t run = 1;
            while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
            // A run of two stays in the pending literals. The row A A B B B gives the count 1 with
            // A A, then the count 254 with B.
            if (run >= 3) {
                Literal(out, row + literalStart, i - literalStart);
                out.Byte(static_cast<unsigned char>(257 - run));
                out.Byte(row[i]);
                i += run;
                literalStart = i;
            } else {
                i += run;
            }
        }
        Literal(out, row + literalStart, n - literalStart);
        // Write failures are not reported here: the Out remembers them, and End returns the error
        // through Flush.
        return QORNBMP_OK;
    }
    int End(Out& out) override { return out.Flush() ? QORNBMP_OK : QORNBMP_ERR_IO; }

private:
    // Splits long stretches, so 300 bytes go out as 128, 128 and 44 with counts 127, 127 and 43;
    // an empty stretch writes nothing.
    static void Literal(Out& out, const unsigned char* bytes, std::size_t count) {
        while (count > 0) {
            const std::size_t n = std::min<std::size_t>(count, 128);
            out.Byte(static_cast<unsigned char>(n - 1));
            out.Put(bytes, n);
            bytes += n;
            count -= n;
        }
    }
    Shape shape;
};

template <class T>
std::unique_ptr<Decoder> MakeDecoder(const Shape& shape) {
    return std::unique_ptr<Decoder>(new (std::nothrow) T(shape));
}
template <class T>
std::unique_ptr<Encoder> MakeEncoder(const Shape& shape) {
    return std::unique_ptr<Encoder>(new (std::nothrow) T(shape));
}

// Binds the compression code at compile time, because the table's function pointers take a shape
// alone.
template <int compression>
std::unique_ptr<Decoder> FaxDecoderOf(const Shape& shape) {
    return MakeFaxDecoder(compression, shape);
}
template <int compression>
std::unique_ptr<Encoder> FaxEncoderOf(const Shape& shape) {
    return MakeFaxEncoder(compression, shape);
}

// The entry without an encoder holds a null pointer, so test makeEncoder before calling it.
const Codec kCodecs[] = {
    {QORNFILES_NONE, 0, MakeDecoder<PlainDecoder>, MakeEncoder<PlainEncoder>},
    {QORNFILES_CCITT_MH, 1, FaxDecoderOf<QORNFILES_CCITT_MH>, FaxEncoderOf<QORNFILES_CCITT_MH>},
    {QORNFILES_CCITT_G3, 1, FaxDecoderOf<QORNFILES_CCITT_G3>, FaxEncoderOf<QORNFILES_CCITT_G3>},
    {QORNFILES_CCITT_G4, 1, FaxDecoderOf<QORNFILES_CCITT_G4>, FaxEncoderOf<QORNFILES_CCITT_G4>},
    {QORNFILES_LZW, 0, MakeLzwDecoder, MakeLzwEncoder},
    {QORNFILES_DEFLATE, 0, MakeInflater, MakeDeflater},
    {32946, 0, MakeInflater, nullptr}, /* the older code of Deflate */
    {QORNFILES_PACKBITS, 0, MakeDecoder<PackBitsDecoder>, MakeEncoder<PackBitsEncoder>},
};

}  // namespace

const Codec* FindCodec(int compression) {
    for (const Codec& codec : kCodecs)
        if (codec.compression == compression) return &codec;
    return nullptr;
}

void Feed::Start(std::uint64_t offset, std::uint64_t count, bool reverse) {
    const std::uint64_t size = source.Size();
    const std::uint64_t from = std::min(offset, size);
    // Compared with what remains after from, as offset + count could overflow. With a size of
    // 1000, offset 900 and count 200, the segment is cut to 100 bytes; an offset past the end
    // leaves none.
    cut = count > size - from;
    next = from;
    left = cut ? size - from : count;
    reverseBits = reverse;
    failed = false;
    // Drops unread bytes of the previous segment, so the next Take or Next refills.
    at = end = buffer;
}

// Overwrites the buffer, so it may run only when every byte in it has been handed out; pointers
// given by Take before are then stale.
bool Feed::Refill() {
    if (left == 0 || failed) return false;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buffer));
    if (!source.ReadAt(next, buffer, n)) {
        // Stays set until the next Start, so a failed read is not tried again within the segment.
        failed = true;
        return false;
    }
    if (reverseBits)
        for (std::size_t i = 0; i < n; ++i) buffer[i] = Reversed(buffer[i]);
    next += n;
    left -= n;
    at = buffer;
    end = buffer + n;
    return true;
}

std::size_t Feed::Take(const unsigned char** bytes, std::size_t want) {
    if (at == end && !Refill()) return 0;
    const std::size_t n = std::min<std::size_t>(want, static_cast<std::size_t>(end - at));
    *bytes = at;
    at += n;
    return n;
}

bool Out::Put(const void* bytes, std::size_t count) {
    const unsigned char* from = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        // A buffer that is exactly full waits here until more bytes come or Flush is called.
        if (used == sizeof buffer && !Flush()) return false;
        const std::size_t n = std::min(count, sizeof buffer - used);
        std::memcpy(buffer + used, from, n);
        used += n;
        from += n;
        count -= n;
    }
    return !failed;
}

bool Out::Flush() {
    if (used > 0 && !failed && !Emit(buffer, used)) failed = true;
    written += used;
    // Emptied even after a failure: Byte ignores the result of Flush and stores at used straight
    // away, which would otherwise run past the buffer.
    used = 0;
    return !failed;
}

}  // namespace qfiles
