/*
 * fax_codes.cpp - the code words of the fax codes, as the code tables list
 * them (bit strings, first bit first), and the tables made from them once:
 * the encoder's code words and the decoder's lookups; the row lists both
 * codecs keep.
 */
#include "fax_codes.h"

#include <new>

namespace qfiles {
namespace fax {
namespace {

// Turns lists of code strings into numeric code words and direct lookup tables, and manages the
// pair of changing-element lists used for row coding. GetTables builds everything on its first
// call: each string becomes a CodeWord, which is then entered at every table index that begins
// with it. The decoder can so identify a run with one lookup, or two for a long code. RowLists is
// separate from the tables: Allocate comes first, StartStrip resets the lists for a strip, and
// EndRow passes each finished row on as the reference for the next. In this list the index is the
// run's length.
const char* const kWhiteTerminating[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
};

const char* const kBlackTerminating[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",         "0010",
    "00011",        "000101",       "000100",       "0000100",      "0000101",      "0000111",      "00000100",
    "00000111",     "000011000",    "0000010111",   "0000011000",   "0000001000",   "00001100111",  "00001101000",
    "00001101100",  "00000110111",  "00000101000",  "00000010111",  "00000011000",  "000011001010", "000011001011",
    "000011001100", "000011001101", "000001101000", "000001101001", "000001101010", "000001101011", "000011010010",
    "000011010011", "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111", "000001100100",
    "000001100101", "000001010010", "000001010011", "000000100100", "000000110111", "000000111000", "000000100111",
    "000000101000", "000001011000", "000001011001", "000000101011", "000000101100", "000001011010", "000001100110",
    "000001100111",
};

/* Make-up codes for 64 to 1728 (k = 1 to 27). */
const char* const kWhiteMakeup[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",  "01100101",  "01101000",
    "01100111",  "011001100", "011001101", "011010010", "011010011", "011010100", "011010101", "011010110", "011010111",
    "011011000", "011011001", "011011010", "011011011", "010011000", "010011001", "010011010", "011000",    "010011011",
};

const char* const kBlackMakeup[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",  "000000110100",
    "000000110101",  "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101",
};

/* Make-up codes for 1792 to 2560 (k = 28 to 40), shared by both colours. */
const char* const kSharedMakeup[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011", "000000010100", "000000010101",
    "000000010110", "000000010111", "000000011100", "000000011101", "000000011110", "000000011111",
};

/* The one-dimensional code's entrance to the uncompressed mode. */
const char* const kUncompressedRun = "000000001111";

// Leading zeros survive only in the length: "0111" gives bits 7 and length 4, while "00111" gives
// bits 7 and length 5. Both fields are therefore needed to tell codes apart.
CodeWord Word(const char* bits) {
    CodeWord word{0, 0};
    for (; *bits; ++bits) {
        word.bits = static_cast<std::uint16_t>(word.bits << 1 | (*bits == '1'));
        ++word.length;
    }
    return word;
}

/* Enters a code in a table of 2^indexBits entries looked up by the next
 * indexBits bits: every index that starts with the code. */
void Enter(Entry* table, int indexBits, std::uint32_t code, int length, Entry entry) {
    // The code becomes the high bits of the index, and the bits below it take every value. With 9
    // index bits, "0111" starts at 7 << 5 = 224 and fills the 32 entries 224 to 255. The length
    // must not exceed indexBits, or the shift would be negative.
    const std::uint32_t first = code << (indexBits - length);
    for (std::uint32_t i = 0; i < (1u << (indexBits - length)); ++i) table[first + i] = entry;
}

// Enters a run code directly if it fits in kRunBits, else through a sub-table shared by the codes
// with the same first 9 bits. Black run 16, "0000010111", has prefix 11 and suffix "1", so it
// fills entries 8 to 15 of the sub-table that head 11 points to. The entry keeps the full length,
// 10, because the decoder consumes nothing for the prefix alone.
void EnterRun(Tables& t, int colour, int& subTables, CodeWord word, Kind kind, int value) {
    const Entry entry{static_cast<std::uint16_t>(value), word.length, kind};
    if (word.length <= kRunBits) {
        Enter(t.runLookup[colour], kRunBits, word.bits, word.length, entry);
        return;
    }
    const int suffixBits = word.length - kRunBits;
    Entry& head = t.runLookup[colour][word.bits >> suffixBits];
    // The first code with a prefix claims the next free block of 16 entries; later ones find
    // kSubTable and share it. The counter runs per colour, and runSub has room for 64 blocks.
    if (head.kind != kSubTable) head = Entry{static_cast<std::uint16_t>((subTables++) << kRunSubBits), 0, kSubTable};
    Enter(t.runSub[colour] + head.value, kRunSubBits, word.bits & ((1u << suffixBits) - 1), suffixBits, entry);
}

void MakeTables(Tables& t) {
    for (int colour = 0; colour < 2; ++colour) {
        RunCodes& codes = t.runs[colour];
        const char* const* terminating = colour ? kBlackTerminating : kWhiteTerminating;
        const char* const* makeup = colour ? kBlackMakeup : kWhiteMakeup;
        // A run below 64 has no make-up code, so index 0 is only a placeholder and the loops over
        // make-up codes start at 1.
        codes.makeup[0] = CodeWord{0, 0};
        for (int run = 0; run < 64; ++run) codes.terminating[run] = Word(terminating[run]);
        for (int k = 1; k <= 27; ++k) codes.makeup[k] = Word(makeup[k - 1]);
        for (int k = 28; k <= 40; ++k) codes.makeup[k] = Word(kSharedMakeup[k - 28]);

        // Indexes that no code claims stay kInvalid, which the decoder reports as a bad code. The
        // clearing must come before the codes are entered.
        for (Entry& e : t.runLookup[colour]) e = Entry{0, 0, kInvalid};
        for (Entry& e : t.runSub[colour]) e = Entry{0, 0, kInvalid};
        int subTables = 0;
        for (int run = 0; run < 64; ++run) EnterRun(t, colour, subTables, codes.terminating[run], kTerminating, run);
        for (int k = 1; k <= 40; ++k) EnterRun(t, colour, subTables, codes.makeup[k], kMakeup, 64 * k);
        // EOL is the only code here that starts with nine zeros. Its suffix "001" fills sub-table
        // entries 2 and 3, so entry 0 stays invalid and a run read from all-zero padding fails
        // instead of decoding.
        EnterRun(t, colour, subTables, kEolCode, kEol, 0);
        EnterRun(t, colour, subTables, Word(kUncompressedRun), kUncompressed, 0);
    }

    for (Entry& e : t.modeLookup) e = Entry{0, 0, kInvalid};
    Enter(t.modeLookup, kModeBits, kPassCode.bits, kPassCode.length, Entry{0, kPassCode.length, kPass});
    Enter(t.modeLookup, kModeBits, kHorizontalCode.bits, kHorizontalCode.length,
          Entry{0, kHorizontalCode.length, kHorizontal});
    // The offset is stored as 0 to 6 because the field is unsigned; the decoder subtracts 3.
    // Offset 3, the one-bit code for a1 = b1, fills the upper 64 of the 128 entries.
    for (int offset = 0; offset < 7; ++offset) {
        const CodeWord word = kVerticalCodes[offset];
        Enter(t.modeLookup, kModeBits, word.bits, word.length,
              Entry{static_cast<std::uint16_t>(offset), word.length, kVertical});
    }
    /* 0000001: the extensions, of which only the uncompressed mode (111 after
     * it) is defined; it is refused, the others are no codes. */
    t.modeLookup[1] = Entry{0, kModeBits, kUncompressed};

    // Bit 0 moves to bit 7 and so on: 6 (00000110) becomes 96 (01100000).
    for (int byte = 0; byte < 256; ++byte) {
        int r = 0;
        for (int bit = 0; bit < 8; ++bit) r |= ((byte >> bit) & 1) << (7 - bit);
        t.reversed[byte] = static_cast<std::uint8_t>(r);
    }
}

}  // namespace

// The language runs a local static's initializer once and makes concurrent callers wait, so nobody
// sees half-made tables. The tables themselves are static too, which keeps them off the stack and
// the heap.
const Tables& GetTables() noexcept {
    static const Tables* const tables = [] {
        static Tables t;
        MakeTables(t);
        return &t;
    }();
    return *tables;
}

// The enum's underlying type is unsigned, so only the upper bound needs a test. That bound, 3, is
// Group4; a code added after it would be refused until the bound changes.
bool ParamsValid(const FaxParams& params) noexcept {
    return params.width > 0 && params.width <= kFaxMaxWidth && static_cast<int>(params.code) <= 3;
}

// Each list has room for a change at every pixel, the sentinels and one spare entry: width 8 gives
// 12 entries a list, 24 in the block. After false the lists must not be used until another call
// succeeds.
bool RowLists::Allocate(std::uint32_t rowWidth) noexcept {
    delete[] block;
    const std::size_t perRow = static_cast<std::size_t>(rowWidth) + kSentinels + 1;
    block = new (std::nothrow) std::uint32_t[2 * perRow];
    if (!block) return false;
    width = rowWidth;
    reference = block;
    current = block + perRow;
    StartStrip();
    return true;
}

void RowLists::StartStrip() noexcept {
    referenceCount = 0;
    currentCount = 0;
    // With the sentinels at the very front, a search for b1 finds the width at once, as for a row
    // without changes.
    for (int s = 0; s < kSentinels; ++s) reference[s] = width;
}

// Swaps the two lists instead of copying. The caller must have stored currentCount and finished
// reading current, which afterwards points at the old reference's memory. At width 8, changes 2
// and 5 become the reference 2, 5, 8, 8, 8 with a count of 2.
void RowLists::EndRow() noexcept {
    std::uint32_t* done = current;
    current = reference;
    reference = done;
    referenceCount = currentCount;
    for (int s = 0; s < kSentinels; ++s) reference[referenceCount + s] = width;
    currentCount = 0;
}

}  // namespace fax
}  // namespace qfiles
