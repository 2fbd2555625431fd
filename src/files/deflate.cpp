/*
 * deflate.cpp - zlib streams, one a segment: TIFF's Deflate strips and
 * tiles, and PNG's image data (whose filter bytes its reader and writer
 * handle as part of their rows). The decoder reads its input through the
 * Feed; the encoder writes through a buffer of its own into the Out.
 */
#include "files/codec.h"

#include <new>

#include <zlib.h>

namespace qfiles {

// Keeps one zlib state per codec object and reuses it from segment to segment. Begin creates or
// resets that state, Fill and Put then move bytes through it, and Finish drains what zlib still
// holds. Begin must have succeeded before those calls, which use the stream without checking it.
// Two adapter classes at the end offer the same steps a row at a time as a Decoder and an Encoder.
struct ZStream {
    z_stream z{};
    bool ready = false;
};

namespace {

/* The stream object on the first use, else reset: a zlib status. */
template <class Init, class Reset>
int Prepare(ZStream*& stream, Init init, Reset reset) {
    if (!stream) {
        stream = new (std::nothrow) ZStream;
        if (!stream) return Z_MEM_ERROR;
    }
    // ready is set only by a successful init, so after a failed one the next Begin starts again
    // from a zeroed z_stream, and the destructors end only a state that zlib has set up.
    if (stream->ready) return reset(&stream->z);
    stream->z = z_stream{};
    const int result = init(&stream->z);
    stream->ready = result == Z_OK;
    return result;
}

}  // namespace

Inflate::~Inflate() {
    if (stream && stream->ready) inflateEnd(&stream->z);
    delete stream;
}

int Inflate::Begin() {
    const int result = Prepare(
        stream, [](z_stream* z) { return inflateInit(z); }, [](z_stream* z) { return inflateReset(z); });
    ended = false;
    if (result == Z_MEM_ERROR) return QORNBMP_ERR_MEMORY;
    if (result != Z_OK) return QORNFILES_ERR_DATA;
    // Bytes left from the segment before, such as any after its stream's end, must not be read as
    // the start of this one. With no input pending, Fill asks its Feed first.
    stream->z.avail_in = 0;
    return QORNBMP_OK;
}

int Inflate::Fill(Feed& feed, unsigned char* bytes, std::size_t count) {
    z_stream& z = stream->z;
    z.next_out = bytes;
    z.avail_out = static_cast<uInt>(count);
    // Input that zlib has not used yet stays in z for the next call, so a piece from the Feed must
    // remain readable across rows. A stream that ends exactly with the row still gives OK; only a
    // later call for more bytes fails.
    while (z.avail_out > 0) {
        if (ended) return QORNFILES_ERR_DATA;  // the stream ended before the rows did
        if (z.avail_in == 0) {
            const unsigned char* in;
            const std::size_t got = feed.Take(&in, 1u << 20);
            if (got == 0) return feed.Failed() ? QORNBMP_ERR_IO : QORNBMP_ERR_TRUNCATED;
            z.next_in = const_cast<Bytef*>(in);
            z.avail_in = static_cast<uInt>(got);
        }
        const int result = inflate(&z, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            ended = true;
        } else if (result == Z_MEM_ERROR) {
            return QORNBMP_ERR_MEMORY;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            return QORNFILES_ERR_DATA;
        }
    }
    return QORNBMP_OK;
}

Deflate::~Deflate() {
    if (stream && stream->ready) deflateEnd(&stream->z);
    delete stream;
}

int Deflate::Begin() {
    const int result = Prepare(
        stream, [](z_stream* z) { return deflateInit(z, 6); }, [](z_stream* z) { return deflateReset(z); });
    if (result == Z_MEM_ERROR) return QORNBMP_ERR_MEMORY;
    return result == Z_OK ? QORNBMP_OK : QORNBMP_ERR_ARGUMENT;
}

int Deflate::Put(Out& out, const unsigned char* bytes, std::size_t count) {
    stream->z.next_in = const_cast<Bytef*>(bytes);
    stream->z.avail_in = static_cast<uInt>(count);
    return Pump(out, Z_NO_FLUSH);
}

int Deflate::Finish(Out& out) {
    const int status = Pump(out, Z_FINISH);
    return status == QORNBMP_OK && !out.Flush() ? QORNBMP_ERR_IO : status;
}

int Deflate::Pump(Out& out, int flush) {
    z_stream& z = stream->z;
    for (;;) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        const int result = deflate(&z, flush);
        if (result == Z_STREAM_ERROR) return QORNBMP_ERR_ARGUMENT;
        const std::size_t made = sizeof buffer - z.avail_out;
        if (made && !out.Put(buffer, made)) return QORNBMP_ERR_IO;
        // A full buffer may mean that more output is pending, so Z_NO_FLUSH stops only when the
        // input is used up and room is left. If both ran out together, one more pass makes 0 bytes
        // and returns.
        if (flush == Z_FINISH ? result == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0) return QORNBMP_OK;
    }
}

namespace {

class Inflater final : public Decoder {
public:
    explicit Inflater(const Shape& s) : shape(s) {}
    int Begin(Feed&) override { return stream.Begin(); }
    int Row(Feed& feed, unsigned char* row) override { return stream.Fill(feed, row, shape.rowBytes); }

private:
    Shape shape;
    Inflate stream;
};

class Deflater final : public Encoder {
public:
    explicit Deflater(const Shape& s) : shape(s) {}
    int Begin(Out&) override { return stream.Begin(); }
    int Row(Out& out, const unsigned char* row) override { return stream.Put(out, row, shape.rowBytes); }
    // The encoder may hold back compressed bytes of earlier rows, which reach out only through
    // this call.
    int End(Out& out) override { return stream.Finish(out); }

private:
    Shape shape;
    Deflate stream;
};

}  // namespace

std::unique_ptr<Decoder> MakeInflater(const Shape& shape) {
    return std::unique_ptr<Decoder>(new (std::nothrow) Inflater(shape));
}
std::unique_ptr<Encoder> MakeDeflater(const Shape& shape) {
    return std::unique_ptr<Encoder>(new (std::nothrow) Deflater(shape));
}

}  // namespace qfiles
