/*
 * codec.h - where a file's container and a compression meet. A Feed hands
 * out the coded bytes of one segment (a TIFF strip or tile) through a small
 * buffer; a Decoder turns them into one row at a time; an Encoder turns rows
 * into bytes for an Out, the buffered writer in front of a Sink. FindCodec
 * is the one table of compressions: the containers know no code.
 *
 * Statuses are the companion's (QornFiles.h). A decoder that meets the end
 * of its bytes inside a row says QORNBMP_ERR_TRUNCATED, bytes that are no
 * valid code QORNFILES_ERR_DATA; neither writes past the row it was given.
 */
#ifndef QORN_FILES_CODEC_H
#define QORN_FILES_CODEC_H

#include "QornFiles.h"
#include "files/file.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qfiles {

/* The bytes of one segment of a file, read in order through one buffer. */
class Feed {
public:
    explicit Feed(qbmp::Source& from) : source(from) {}
    virtual ~Feed() = default;
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;
    /* The segment of count bytes at offset, cut at the file's end; with
     * reverse, each byte's bits are handed over in reverse order. */
    void Start(std::uint64_t offset, std::uint64_t count, bool reverse);
    /* Points *bytes at the next at most want bytes (1 or more unless the
     * segment is exhausted) and returns how many; 0 at the end. */
    std::size_t Take(const unsigned char** bytes, std::size_t want);
    /* The next byte, or -1 at the end. */
    int Next() {
        if (at == end && !Refill()) return -1;
        return *at++;
    }
    /* The segment was cut short by the file's end, or a read failed. */
    bool Short() const { return cut || failed; }
    bool Failed() const { return failed; }

protected:
    /* Reads the next piece into buffer; false at the end or on failure. A
     * container whose segment lies in pieces (PNG's chunks) walks them here. */
    virtual bool Refill();

    qbmp::Source& source;
    std::uint64_t next = 0, left = 0;
    bool reverseBits = false, cut = false, failed = false;
    const unsigned char* at = buffer;
    const unsigned char* end = buffer;
    unsigned char buffer[16384];
};

/* Buffered bytes on their way to a Sink; counts where the file stands. */
class Out {
public:
    explicit Out(qbmp::Sink& to) : sink(to) {}
    virtual ~Out() = default;
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;
    bool Put(const void* bytes, std::size_t count);
    void Byte(unsigned char b) {
        if (used == sizeof buffer) Flush();
        buffer[used++] = b;
    }
    /* False once any write failed. */
    bool Flush();
    std::uint64_t Position() const { return written + used; }
    qbmp::Sink& Target() { return sink; }

protected:
    /* Hands a full buffer on; a container that wraps its data (PNG's
     * chunks) frames each piece here. */
    virtual bool Emit(const unsigned char* bytes, std::size_t count) { return sink.Write(bytes, count); }

private:
    qbmp::Sink& sink;
    std::uint64_t written = 0;
    std::size_t used = 0;
    bool failed = false;
    unsigned char buffer[16384];
};

/* What a codec is made for: rows of width pixels of bitsPerPixel bits,
 * rowBytes bytes each (packed, the first pixel in the highest bits). */
struct Shape {
    std::uint32_t width;
    int bitsPerPixel;
    std::size_t rowBytes;
    bool faxEolAligned;     /* Group 3: EOLs end on a byte boundary */
    bool faxTwoDimensional; /* Group 3: rows may be coded two-dimensionally */
};

class Decoder {
public:
    virtual ~Decoder() = default;
    /* Called at the start of each segment. */
    virtual int Begin(Feed& feed) = 0;
    /* The segment's next row, shape.rowBytes bytes, into row. */
    virtual int Row(Feed& feed, unsigned char* row) = 0;
};

class Encoder {
public:
    virtual ~Encoder() = default;
    virtual int Begin(Out& out) = 0;
    /* Codes one row of shape.rowBytes bytes. */
    virtual int Row(Out& out, const unsigned char* row) = 0;
    /* Ends the segment: every byte of it handed to out. */
    virtual int End(Out& out) = 0;
};

/* A compression of the table. make* yield null when memory is exhausted;
 * a compression that is read but not written has no makeEncoder. */
struct Codec {
    int compression;
    int bitsOnly; /* the only bits a pixel the code serves (1 for the fax codes), else 0 */
    std::unique_ptr<Decoder> (*makeDecoder)(const Shape&);
    std::unique_ptr<Encoder> (*makeEncoder)(const Shape&);
};

/* The table's entry for a TIFF compression code, or null. */
const Codec* FindCodec(int compression);

/* A zlib stream: TIFF's Deflate segments and PNG's image data, which
 * takes rows of several lengths. The window and tables live in the stream
 * object, made by the first Begin. */
struct ZStream;
class Inflate {
public:
    Inflate() = default;
    ~Inflate();
    Inflate(const Inflate&) = delete;
    Inflate& operator=(const Inflate&) = delete;
    int Begin();
    /* The next count bytes of the stream into bytes. */
    int Fill(Feed& feed, unsigned char* bytes, std::size_t count);

private:
    ZStream* stream = nullptr;
    bool ended = false;
};

class Deflate {
public:
    Deflate() = default;
    ~Deflate();
    Deflate(const Deflate&) = delete;
    Deflate& operator=(const Deflate&) = delete;
    int Begin();
    int Put(Out& out, const unsigned char* bytes, std::size_t count);
    /* Ends the stream: every byte of it handed to out. */
    int Finish(Out& out);

private:
    int Pump(Out& out, int flush);
    ZStream* stream = nullptr;
    unsigned char buffer[16384];
};

std::unique_ptr<Decoder> MakeInflater(const Shape& shape);
std::unique_ptr<Encoder> MakeDeflater(const Shape& shape);

}  // namespace qfiles

#endif
