/*
 * codec_fax.cpp - the fax codes (fax.h) as the table's decoders and
 * encoders for TIFF compressions 2 (modified Huffman), 3 (Group 3) and 4
 * (Group 4). The Feed hands the decoder its bytes piece by piece, already in
 * the highest-bit-first order; a piece stays valid until the next is asked
 * for, which is all the decoder needs.
 */
#include "files/codec.h"
#include "files/fax.h"

#include <new>

namespace qfiles {
namespace {

// Fits the strip-based fax coder to the segment and row calls of the codec table. The shape and
// compression code become the coder's parameters, its statuses become the library's, and static
// callbacks link it to a Feed or an Out. The first Begin initialises the coder, and every Begin
// starts a new strip on it; rows then pass through one by one, and the encoder's End finishes the
// strip and flushes the Out.
FaxParams ParamsFor(int compression, const Shape& shape) {
    FaxParams params;
    params.width = shape.width;
    params.eolByteAligned = shape.faxEolAligned;
    switch (compression) {
    case QORNFILES_CCITT_MH: params.code = FaxCode::ModifiedHuffman; break;
    case QORNFILES_CCITT_G3: params.code = shape.faxTwoDimensional ? FaxCode::Group3_2D : FaxCode::Group3_1D; break;
    // The table passes only the three fax codes, so what is left here is Group 4.
    default: params.code = FaxCode::Group4; break;
    }
    return params;
}

int StatusOf(FaxStatus status, const Feed* feed) {
    switch (status) {
    case FaxStatus::Ok: return QORNBMP_OK;
    case FaxStatus::NoMemory: return QORNBMP_ERR_MEMORY;
    case FaxStatus::WriteFailed: return QORNBMP_ERR_IO;
    case FaxStatus::EndOfStrip:
    // Running out of bytes may hide a failed read, which the Feed can tell; calls without a Feed
    // pass null and get the truncated status.
    case FaxStatus::Truncated: return feed && feed->Failed() ? QORNBMP_ERR_IO : QORNBMP_ERR_TRUNCATED;
    case FaxStatus::Uncompressed: return QORNFILES_ERR_COMPRESSION;
    default: return QORNFILES_ERR_DATA;
    }
}

class FaxRowDecoder final : public Decoder {
public:
    FaxRowDecoder(int compression, const Shape& shape) : params(ParamsFor(compression, shape)) {}
    int Begin(Feed& feed) override {
        // The parameters never change, so Init runs once; after a failure the flag stays false and
        // the next Begin tries again.
        if (!initialised) {
            const FaxStatus status = codec.Init(params);
            if (status != FaxStatus::Ok) return StatusOf(status, nullptr);
            initialised = true;
        }
        const unsigned char* bytes = nullptr;
        // The largest size_t asks for all that the buffer holds, at most 16384 bytes; later pieces
        // come through Next. An empty segment gives 0 bytes and still starts the strip.
        const std::size_t got = feed.Take(&bytes, ~std::size_t{0});
        more.next = Next;
        // The bytes come from the Feed given to Begin, so it must outlive the segment's rows, and
        // Row, which uses its own argument only to explain a status, must get the same one.
        more.context = &feed;
        codec.StartStrip(bytes, got, &more);
        return QORNBMP_OK;
    }
    int Row(Feed& feed, unsigned char* row) override { return StatusOf(codec.DecodeRow(row), &feed); }

private:
    static bool Next(void* context, const std::uint8_t** data, std::size_t* size) {
        *size = static_cast<Feed*>(context)->Take(data, ~std::size_t{0});
        // False stands for both the end and a failed read; StatusOf tells them apart afterwards.
        return *size > 0;
    }
    FaxParams params;
    FaxDecoder codec;
    FaxSource more;
    bool initialised = false;
};

class FaxRowEncoder final : public Encoder {
public:
    FaxRowEncoder(int compression, const Shape& shape) : params(ParamsFor(compression, shape)) {}
    int Begin(Out& out) override {
        if (!initialised) {
            const FaxStatus status = codec.Init(params);
            if (status != FaxStatus::Ok) return StatusOf(status, nullptr);
            initialised = true;
        }
        FaxSink sink;
        sink.write = Write;
        sink.context = &out;
        codec.StartStrip(sink);
        return QORNBMP_OK;
    }
    // The Out argument is unused, as coded bytes go to the one given to Begin.
    int Row(Out&, const unsigned char* row) override { return StatusOf(codec.EncodeRow(row), nullptr); }
    int End(Out& out) override {
        const int status = StatusOf(codec.FinishStrip(), nullptr);
        // Flushes only after the strip finished well, so the coder's own error is the one
        // returned.
        return status == QORNBMP_OK && !out.Flush() ? QORNBMP_ERR_IO : status;
    }

private:
    static bool Write(void* context, const std::uint8_t* data, std::size_t size) {
        return static_cast<Out*>(context)->Put(data, size);
    }
    FaxParams params;
    FaxEncoder codec;
    bool initialised = false;
};

}  // namespace

std::unique_ptr<Decoder> MakeFaxDecoder(int compression, const Shape& shape) {
    // Null means no memory for the object itself; a failure of the coder's Init shows up later, in
    // Begin.
    return std::unique_ptr<Decoder>(new (std::nothrow) FaxRowDecoder(compression, shape));
}
std::unique_ptr<Encoder> MakeFaxEncoder(int compression, const Shape& shape) {
    return std::unique_ptr<Encoder>(new (std::nothrow) FaxRowEncoder(compression, shape));
}

}  // namespace qfiles
