/*
 * fax_codes.h - what the fax decoder and encoder share: the code words of
 * the one- and two-dimensional codes (runs of white and black, the modes,
 * EOL) and the lookup tables the decoder reads them with, both made once
 * from the code lists in fax_codes.cpp; the byte bit-reversal for codes
 * that fill bytes from the lowest bit; and the changing-element list
 * conventions of both.
 *
 * A row's changing elements are the pixel positions where the colour
 * differs from the pixel before (pixel -1 counting as white), strictly
 * increasing and all below the width; the list is followed by three
 * entries equal to the width, so that a search for b1 and b2 always ends
 * inside it. Entry i changes the colour to black when i is even.
 */
#ifndef QORN_FILES_FAX_CODES_H
#define QORN_FILES_FAX_CODES_H

#include "fax.h"

#include <cstdint>

namespace qfiles {
namespace fax {

constexpr int kSentinels = 3;

struct CodeWord {
    std::uint16_t bits;  /* the code, in the low `length` bits */
    std::uint8_t length; /* 1 to 13 */
};

/* Code words of a colour's runs: terminating codes for 0 to 63, make-up
 * codes for 64 * k (k = 1 to 40; 28 to 40 are the same for both colours). */
struct RunCodes {
    CodeWord terminating[64];
    CodeWord makeup[41];
};

constexpr int kLargestMakeup = 2560;

/* One entry of a lookup table: what the next bits of the stream hold. */
struct Entry {
    std::uint16_t value; /* a run's length, a vertical offset + 3, or a sub-table's first entry */
    std::uint8_t length; /* bits of the code */
    std::uint8_t kind;   /* a Kind */
};

enum Kind : std::uint8_t {
    kInvalid,
    kTerminating,
    kMakeup,
    kSubTable, /* the code is longer than the first lookup: look up the next bits in the sub-table */
    kEol,
    kUncompressed,
    kPass,
    kHorizontal,
    kVertical,
};

/* Runs are looked up by their first kRunBits bits, codes that are longer in
 * a sub-table of the next kRunSubBits bits (codes are at most 13 bits). */
constexpr int kRunBits = 9;
constexpr int kRunSubBits = 13 - kRunBits;
/* Modes are looked up by their first 7 bits, the extension's 3 more bits
 * checked after it. */
constexpr int kModeBits = 7;

constexpr CodeWord kEolCode{0x001, 12};
constexpr CodeWord kPassCode{0x1, 4};
constexpr CodeWord kHorizontalCode{0x1, 3};
/* Vertical modes by a1 - b1 + 3. */
constexpr CodeWord kVerticalCodes[7] = {{0x02, 7}, {0x02, 6}, {0x2, 3}, {0x1, 1}, {0x3, 3}, {0x03, 6}, {0x03, 7}};

struct Tables {
    RunCodes runs[2]; /* white, black */
    Entry runLookup[2][1 << kRunBits];
    Entry runSub[2][64 << kRunSubBits];
    Entry modeLookup[1 << kModeBits];
    std::uint8_t reversed[256]; /* each byte with its bits in the other order */
};

/* The tables, made on the first call (thread-safe, no allocation). */
const Tables& GetTables() noexcept;

/* Whether both codecs take the parameters: a width of 1 to kFaxMaxWidth and
 * a known code. */
bool ParamsValid(const FaxParams& params) noexcept;

/* The changing elements of the row being coded and of the row above it, in
 * one block allocated for the width; the reference list always ends in its
 * sentinels. */
struct RowLists {
    RowLists() = default;
    RowLists(const RowLists&) = delete;
    RowLists& operator=(const RowLists&) = delete;
    ~RowLists() { delete[] block; }

    /* False when memory is exhausted. */
    bool Allocate(std::uint32_t rowWidth) noexcept;
    /* The reference becomes an all-white row, as a strip's first row has. */
    void StartStrip() noexcept;
    /* The current row becomes the reference, and the current row empty. */
    void EndRow() noexcept;

    std::uint32_t width = 0;
    std::uint32_t* block = nullptr;
    std::uint32_t* reference = nullptr;
    std::uint32_t* current = nullptr;
    std::uint32_t referenceCount = 0; /* changing elements before the sentinels */
    std::uint32_t currentCount = 0;
};

}  // namespace fax
}  // namespace qfiles

#endif
