/*
 * lzw.cpp - the TIFF form of LZW: codes of 9 to 12 bits, highest bit first,
 * 256 clearing the table and 257 ending the segment. The code width grows
 * one code early: a decoder reads a wider code once its table holds
 * 2^width - 1 entries, which the encoder, one entry ahead of it, matches by
 * widening at 2^width.
 *
 * A string may run over the end of a row: the decoder keeps what did not
 * fit and begins the next row with it.
 */
#include "files/codec.h"

#include <cstring>
#include <new>

namespace qfiles {
namespace {

constexpr int kClear = 256, kEnd = 257, kFirstFree = 258, kCodes = 4096;

class LzwDecoder final : public Decoder {
public:
    explicit LzwDecoder(const Shape& s) : shape(s) {
        for (int i = 0; i < 256; ++i) {
            prefix[i] = 0;
            suffix[i] = static_cast<unsigned char>(i);
            first[i] = static_cast<unsigned char>(i);
            length[i] = 1;
        }
    }

    int Begin(Feed&) override {
        Reset();
        previous = -1;
        bits = 0;
        bitCount = 0;
        pendingAt = pendingEnd = 0;
        ended = false;
        return QORNBMP_OK;
    }

    int Row(Feed& feed, unsigned char* row) override {
        std::size_t done = 0;
        const std::size_t n = shape.rowBytes;
        if (pendingAt < pendingEnd) {
            const std::size_t take = std::min(n, pendingEnd - pendingAt);
            std::memcpy(row, pending + pendingAt, take);
            pendingAt += take;
            done = take;
        }
        while (done < n) {
            if (ended) return QORNFILES_ERR_DATA;
            int code;
            const int status = ReadCode(feed, code);
            if (status != QORNBMP_OK) return status;
            if (code == kClear) {
                Reset();
                previous = -1;
                continue;
            }
            if (code == kEnd) {
                ended = true;
                continue;
            }
            int entry;
            if (previous < 0) {
                if (code > 255) return QORNFILES_ERR_DATA;
                entry = code;
            } else {
                if (code > free) return QORNFILES_ERR_DATA;
                if (free < kCodes) {
                    // The new entry is previous followed by the first byte of
                    // code, which for code == free is previous's own first byte.
                    prefix[free] = static_cast<std::uint16_t>(previous);
                    first[free] = first[previous];
                    suffix[free] = code == free ? first[previous] : first[code];
                    length[free] = static_cast<std::uint16_t>(length[previous] + 1);
                    ++free;
                    if (free >= (1 << width) - 1 && width < 12) ++width;
                }
                entry = code;
            }
            previous = code;
            const std::size_t len = length[entry];
            if (len <= n - done) {
                Spell(entry, row + done + len);
                done += len;
            } else {
                Spell(entry, pending + len);
                const std::size_t take = n - done;
                std::memcpy(row + done, pending, take);
                pendingAt = take;
                pendingEnd = len;
                done = n;
            }
        }
        return QORNBMP_OK;
    }

private:
    void Reset() {
        free = kFirstFree;
        width = 9;
    }
    /* Writes entry's string backwards, ending just before end. */
    void Spell(int entry, unsigned char* end) const {
        for (int len = length[entry]; len > 0; --len) {
            *--end = suffix[entry];
            entry = prefix[entry];
        }
    }
    int ReadCode(Feed& feed, int& code) {
        while (bitCount < width) {
            const int b = feed.Next();
            if (b < 0) return feed.Failed() ? QORNBMP_ERR_IO : QORNBMP_ERR_TRUNCATED;
            bits = (bits << 8) | static_cast<std::uint32_t>(b);
            bitCount += 8;
        }
        bitCount -= width;
        code = static_cast<int>((bits >> bitCount) & ((1u << width) - 1));
        return QORNBMP_OK;
    }

    Shape shape;
    int free = kFirstFree, width = 9, previous = -1;
    std::uint32_t bits = 0;
    int bitCount = 0;
    bool ended = false;
    std::size_t pendingAt = 0, pendingEnd = 0;
    std::uint16_t prefix[kCodes];
    std::uint16_t length[kCodes];
    unsigned char suffix[kCodes];
    unsigned char first[kCodes];
    unsigned char pending[kCodes];
};

/* Strings are found through an open-addressed table keyed by (prefix code,
 * next byte); the table is cleared, and code 256 sent, before the codes
 * would need 13 bits. */
class LzwEncoder final : public Encoder {
public:
    explicit LzwEncoder(const Shape& s) : shape(s) {}

    int Begin(Out&) override {
        bits = 0;
        bitCount = 0;
        current = -1;
        Reset();
        pendingClear = true;
        return QORNBMP_OK;
    }

    int Row(Out& out, const unsigned char* row) override {
        if (pendingClear) {
            Put(out, kClear);
            pendingClear = false;
        }
        std::size_t i = 0;
        if (current < 0 && shape.rowBytes > 0) current = row[i++];
        for (; i < shape.rowBytes; ++i) {
            const unsigned char c = row[i];
            const std::uint32_t key = (static_cast<std::uint32_t>(current) << 8 | c) + 1;
            std::uint32_t slot = (key * 2654435761u) >> (32 - kHashBits);
            while (keys[slot] != 0 && keys[slot] != key) slot = (slot + 1) & (kHashSize - 1);
            if (keys[slot] == key) {
                current = codes[slot];
                continue;
            }
            Put(out, current);
            keys[slot] = key;
            codes[slot] = static_cast<std::uint16_t>(free);
            Grow(out);
            current = c;
        }
        return QORNBMP_OK;
    }

    int End(Out& out) override {
        if (pendingClear) Put(out, kClear);
        if (current >= 0) {
            Put(out, current);
            Grow(out);  // the decoder adds an entry for this code too
        }
        Put(out, kEnd);
        if (bitCount > 0) out.Byte(static_cast<unsigned char>(bits << (8 - bitCount)));
        bitCount = 0;
        return out.Flush() ? QORNBMP_OK : QORNBMP_ERR_IO;
    }

private:
    static constexpr int kHashBits = 13;
    static constexpr std::uint32_t kHashSize = 1u << kHashBits;

    void Reset() {
        std::memset(keys, 0, sizeof keys);
        free = kFirstFree;
        width = 9;
    }
    /* One more entry: widen, or clear the table before it would need 13 bits. */
    void Grow(Out& out) {
        ++free;
        if (free == kCodes - 2) {
            Put(out, kClear);
            Reset();
        } else if (free >= (1 << width)) {
            ++width;
        }
    }
    void Put(Out& out, int code) {
        bits = (bits << width) | static_cast<std::uint32_t>(code);
        bitCount += width;
        while (bitCount >= 8) {
            bitCount -= 8;
            out.Byte(static_cast<unsigned char>(bits >> bitCount));
        }
    }

    Shape shape;
    int free = kFirstFree, width = 9, current = -1;
    bool pendingClear = true;
    std::uint32_t bits = 0;
    int bitCount = 0;
    std::uint32_t keys[kHashSize];
    std::uint16_t codes[kHashSize];
};

}  // namespace

std::unique_ptr<Decoder> MakeLzwDecoder(const Shape& shape) {
    return std::unique_ptr<Decoder>(new (std::nothrow) LzwDecoder(shape));
}
std::unique_ptr<Encoder> MakeLzwEncoder(const Shape& shape) {
    return std::unique_ptr<Encoder>(new (std::nothrow) LzwEncoder(shape));
}

}  // namespace qfiles
