/*
 * fax.h - the bilevel fax codes (modified Huffman, Group 3 one- and
 * two-dimensional, Group 4) as a streaming decoder and encoder over rows of
 * packed bits: a row is width pixels, the first in the highest bit of its
 * first byte, 1 black and 0 white, (width + 7) / 8 bytes.
 *
 * A strip is coded on its own: its first row is coded against an all-white
 * row. Each codec keeps its whole state (two rows of changing elements, a
 * bit accumulator, for the encoder a buffer of output) in one object, which
 * Init allocates once for the width; decoding and encoding a row allocate
 * nothing, throw nothing, and hostile data gives a status, never a read or
 * a write outside the caller's spans.
 */
#ifndef QORN_FILES_FAX_H
#define QORN_FILES_FAX_H

#include <cstddef>
#include <cstdint>

namespace qfiles {

enum class FaxCode : std::uint8_t {
    ModifiedHuffman, /* one-dimensional, no EOLs, each row starts on a byte */
    Group3_1D,       /* one-dimensional, each row after an EOL */
    Group3_2D,       /* each row after an EOL and a tag bit (1: one-, 0: two-dimensional) */
    Group4,          /* two-dimensional, no EOLs */
};

/* The widest row either codec takes. */
constexpr std::uint32_t kFaxMaxWidth = 1u << 24;

struct FaxParams {
    FaxCode code = FaxCode::Group4;
    std::uint32_t width = 0;     /* pixels a row, 1 to kFaxMaxWidth */
    bool eolByteAligned = false; /* Group 3 encoding: fill bits before each EOL so that it ends on a byte
                                    boundary (the decoder takes EOLs with and without them) */
    bool lsbFirst = false;       /* the coded bits fill each byte from its lowest bit */
};

enum class FaxStatus : std::uint8_t {
    Ok,
    EndOfStrip,   /* no row is left: the strip's data ended, or an end mark (RTC, EOFB) came */
    Truncated,    /* the data ended inside the row */
    BadCode,      /* bits that are no code where they stand */
    BadRow,       /* runs or changes that overrun the width or go backwards */
    Uncompressed, /* the uncompressed mode, which the decoder does not take */
    BadParams,    /* Init: a width of 0 or past kFaxMaxWidth, or an unknown code */
    NoMemory,     /* Init: the state could not be allocated */
    WriteFailed,  /* the encoder's sink refused bytes */
};

/* A short name of a status, for messages. */
const char* FaxStatusName(FaxStatus status) noexcept;

/* The pieces of a strip's bytes that follow the first. */
struct FaxSource {
    /* Points *data and *size at the next piece and returns true (an empty
     * piece is passed over and the next asked for), or returns false at the
     * end of the strip (or when reading failed: the decoder then reports
     * Truncated or EndOfStrip, and the caller knows why). */
    bool (*next)(void* context, const std::uint8_t** data, std::size_t* size) = nullptr;
    void* context = nullptr;
};

/* Where the encoder's bytes go. */
struct FaxSink {
    /* Takes size bytes; false when they could not be written. */
    bool (*write)(void* context, const std::uint8_t* data, std::size_t size) = nullptr;
    void* context = nullptr;
};

class FaxDecoder {
public:
    FaxDecoder() noexcept = default;
    ~FaxDecoder();
    FaxDecoder(const FaxDecoder&) = delete;
    FaxDecoder& operator=(const FaxDecoder&) = delete;

    /* Ok, BadParams or NoMemory; may be called again for other parameters. */
    FaxStatus Init(const FaxParams& params) noexcept;

    /* Starts a strip whose bytes are data[0, size) and then, when more is
     * given, its pieces; the bytes must stay valid while its rows are decoded. */
    void StartStrip(const std::uint8_t* data, std::size_t size, const FaxSource* more = nullptr) noexcept;

    /* Decodes the strip's next row into row ((width + 7) / 8 bytes, the bits
     * past the width cleared). On a status other than Ok the row holds what
     * was decoded of it, the rest white, and the strip stays failed: later
     * calls return the same status. */
    FaxStatus DecodeRow(std::uint8_t* row) noexcept;

private:
    struct State;
    void Release() noexcept;
    State* state_ = nullptr;
};

class FaxEncoder {
public:
    FaxEncoder() noexcept = default;
    ~FaxEncoder();
    FaxEncoder(const FaxEncoder&) = delete;
    FaxEncoder& operator=(const FaxEncoder&) = delete;

    /* Ok, BadParams or NoMemory; may be called again for other parameters. */
    FaxStatus Init(const FaxParams& params) noexcept;

    /* Starts a strip whose bytes go to sink. */
    void StartStrip(const FaxSink& sink) noexcept;

    /* Codes one row ((width + 7) / 8 bytes; the bits past the width are not
     * read as pixels). Ok or WriteFailed, which stays for the strip. */
    FaxStatus EncodeRow(const std::uint8_t* row) noexcept;

    /* Ends the strip (Group 4: with EOFB) and hands the sink every byte
     * left, the last padded with zero bits. Ok or WriteFailed. */
    FaxStatus FinishStrip() noexcept;

private:
    struct State;
    void Release() noexcept;
    State* state_ = nullptr;
};

}  // namespace qfiles

#endif
