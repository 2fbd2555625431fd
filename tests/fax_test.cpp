// fax_test.cpp - the fax decoder and encoder: every code and fill order
// round-trips pages of text-like and worst-case rows, data in pieces decodes
// as data in one span, hostile and truncated data gives a status (the
// sanitizers see every read and write), and exhausted memory is reported.
// With the files of fax_fixtures.py (QORN_FAX_FIXTURES, made natively for
// both targets), strips coded by libtiff decode to the pixels libtiff
// decodes, our strips of the same pixels are libtiff's byte for byte, and
// every code we write is left as a TIFF for the fixtures' --check step to
// decode.
#include "files/fax.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {
int allocationsBeforeFailure = -1;  // -1: never fail
}  // namespace

// The codec allocates only through nothrow new: these fail it on demand.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (allocationsBeforeFailure == 0) return nullptr;
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void* operator new(std::size_t size) {
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }

namespace {

using qfiles::FaxCode;
using qfiles::FaxDecoder;
using qfiles::FaxEncoder;
using qfiles::FaxParams;
using qfiles::FaxStatus;
using Bytes = std::vector<std::uint8_t>;

std::size_t RowBytes(std::uint32_t width) { return (width + 7) / 8; }

struct Page {
    std::uint32_t width = 0, height = 0;
    Bytes pixels;  // rows of RowBytes(width), the bits past the width clear
    std::uint8_t* Row(std::uint32_t y) { return pixels.data() + y * RowBytes(width); }
    const std::uint8_t* Row(std::uint32_t y) const { return pixels.data() + y * RowBytes(width); }
};

void SetPixel(Page& page, std::uint32_t x, std::uint32_t y) {
    page.Row(y)[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
}

void SetRun(Page& page, std::uint32_t y, std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t x = from; x < to && x < page.width; ++x) SetPixel(page, x, y);
}

// Rows that exercise every mode: glyph-like strokes that drift a pixel or
// two from row to row (vertical), that start and end abruptly (pass and
// horizontal), blank rows, full rows, single-pixel alternation and random
// noise, runs past 2560 on wide pages, and the first and last columns.
Page MakePage(std::uint32_t width, std::uint32_t height, unsigned seed) {
    Page page;
    page.width = width;
    page.height = height;
    page.pixels.assign(RowBytes(width) * height, 0);
    std::mt19937 rnd(seed);
    for (std::uint32_t y = 0; y < height; ++y) {
        switch (y % 16) {
        case 3: SetRun(page, y, 0, width); break;
        case 5:
            for (std::uint32_t x = y % 2; x < width; x += 2) SetPixel(page, x, y);
            break;
        case 7:
            for (std::uint32_t x = 0; x < width; ++x)
                if (rnd() % 3 == 0) SetPixel(page, x, y);
            break;
        case 9: break;
        case 11:
            SetPixel(page, 0, y);
            SetPixel(page, width - 1, y);
            break;
        default:
            for (std::uint32_t x = (y * 7) % 11; x < width; x += 13 + (x % 29))
                SetRun(page, y, x + (y % 5 == 0), x + 2 + (y + x) % 6);
            if (width > 3000 && y % 4 == 0) SetRun(page, y, 100, width - 100);
        }
    }
    return page;
}

bool AppendToVector(void* context, const std::uint8_t* data, std::size_t size) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), data, data + size);
    return true;
}

// The page coded in strips of rowsPerStrip rows.
std::vector<Bytes> Encode(const FaxParams& params, const Page& page, std::uint32_t rowsPerStrip) {
    FaxEncoder encoder;
    EXPECT_EQ(encoder.Init(params), FaxStatus::Ok);
    std::vector<Bytes> strips;
    for (std::uint32_t first = 0; first < page.height; first += rowsPerStrip) {
        strips.emplace_back();
        encoder.StartStrip(qfiles::FaxSink{AppendToVector, &strips.back()});
        for (std::uint32_t y = first; y < page.height && y < first + rowsPerStrip; ++y)
            EXPECT_EQ(encoder.EncodeRow(page.Row(y)), FaxStatus::Ok);
        EXPECT_EQ(encoder.FinishStrip(), FaxStatus::Ok);
    }
    return strips;
}

// Decodes the strips, rowsPerStrip rows each, expecting Ok for each row and
// EndOfStrip after the last; fails the test where a row differs.
void ExpectDecodes(const FaxParams& params, const std::vector<Bytes>& strips, std::uint32_t rowsPerStrip,
                   const Page& expected, const std::string& what) {
    FaxDecoder decoder;
    ASSERT_EQ(decoder.Init(params), FaxStatus::Ok);
    Bytes row(RowBytes(params.width));
    std::uint32_t y = 0;
    for (const Bytes& strip : strips) {
        decoder.StartStrip(strip.data(), strip.size());
        for (std::uint32_t k = 0; k < rowsPerStrip && y < expected.height; ++k, ++y) {
            ASSERT_EQ(decoder.DecodeRow(row.data()), FaxStatus::Ok) << what << ", row " << y;
            ASSERT_EQ(std::memcmp(row.data(), expected.Row(y), row.size()), 0) << what << ", row " << y;
        }
        EXPECT_EQ(decoder.DecodeRow(row.data()), FaxStatus::EndOfStrip) << what << ", after row " << y;
    }
    EXPECT_EQ(y, expected.height) << what;
}

struct Variant {
    FaxCode code;
    bool eolByteAligned;
    bool lsbFirst;
    const char* name;
};

const Variant kVariants[] = {
    {FaxCode::ModifiedHuffman, false, false, "modified Huffman"},
    {FaxCode::Group3_1D, false, false, "Group 3 1-D"},
    {FaxCode::Group3_1D, true, true, "Group 3 1-D, EOLs aligned, LSB first"},
    {FaxCode::Group3_2D, false, true, "Group 3 2-D, LSB first"},
    {FaxCode::Group3_2D, true, false, "Group 3 2-D, EOLs aligned"},
    {FaxCode::Group4, false, false, "Group 4"},
    {FaxCode::Group4, false, true, "Group 4, LSB first"},
};

FaxParams ParamsOf(const Variant& v, std::uint32_t width) {
    FaxParams params;
    params.code = v.code;
    params.width = width;
    params.eolByteAligned = v.eolByteAligned;
    params.lsbFirst = v.lsbFirst;
    return params;
}

// Widths around the 8- and 64-pixel words, a fax line, and a row whose runs
// need several 2560-pixel make-up codes.
TEST(Fax, EveryCodeRoundTripsEveryWidth) {
    const std::uint32_t widths[] = {1, 2, 7, 8, 9, 63, 64, 65, 127, 1728, 2479, 9000};
    for (const Variant& v : kVariants) {
        for (std::uint32_t width : widths) {
            const Page page = MakePage(width, 40, width);
            const FaxParams params = ParamsOf(v, width);
            const std::string what = std::string(v.name) + ", width " + std::to_string(width);
            ExpectDecodes(params, Encode(params, page, 40), 40, page, what);
            ExpectDecodes(params, Encode(params, page, 7), 7, page, what + ", strips of 7");
        }
    }
}

// Bits past the width in the rows given to the encoder are not pixels.
TEST(Fax, EncoderIgnoresBitsPastTheWidth) {
    Page page = MakePage(13, 20, 3);
    Page dirty = page;
    for (std::uint32_t y = 0; y < dirty.height; ++y) dirty.Row(y)[1] |= 0x07;
    for (const Variant& v : kVariants) {
        const FaxParams params = ParamsOf(v, 13);
        EXPECT_EQ(Encode(params, dirty, 20), Encode(params, page, 20)) << v.name;
    }
}

struct Pieces {
    const Bytes* data;
    std::size_t at;
    std::size_t step;
    bool empty;  // the next piece is empty (every other one in pieces of 3)
};

bool NextPiece(void* context, const std::uint8_t** data, std::size_t* size) {
    auto* pieces = static_cast<Pieces*>(context);
    if (pieces->at >= pieces->data->size()) return false;
    *data = pieces->data->data() + pieces->at;
    pieces->empty = pieces->step == 3 && !pieces->empty;
    *size = pieces->empty ? 0 : std::min(pieces->step, pieces->data->size() - pieces->at);
    pieces->at += *size;
    return true;
}

// A strip given in pieces of 1 to 9 bytes (some empty) decodes as it does in
// one span.
TEST(Fax, StripInPiecesDecodesAsOneSpan) {
    const Page page = MakePage(300, 30, 5);
    for (const Variant& v : kVariants) {
        const FaxParams params = ParamsOf(v, 300);
        const Bytes strip = Encode(params, page, 30)[0];
        for (std::size_t step : {1, 3, 8, 9}) {
            FaxDecoder decoder;
            ASSERT_EQ(decoder.Init(params), FaxStatus::Ok);
            Pieces pieces{&strip, step, step, false};
            const qfiles::FaxSource more{NextPiece, &pieces};
            decoder.StartStrip(strip.data(), step, &more);
            Bytes row(RowBytes(300));
            for (std::uint32_t y = 0; y < page.height; ++y) {
                ASSERT_EQ(decoder.DecodeRow(row.data()), FaxStatus::Ok) << v.name << ", pieces of " << step;
                ASSERT_EQ(std::memcmp(row.data(), page.Row(y), row.size()), 0) << v.name << ", row " << y;
            }
            EXPECT_EQ(decoder.DecodeRow(row.data()), FaxStatus::EndOfStrip);
        }
    }
}

// Decodes rows until a status other than Ok; returns it and the rows
// decoded, which must be those of expected when it is given.
FaxStatus DecodeUntilFailure(const FaxParams& params, const Bytes& strip, std::uint32_t maxRows, std::uint32_t& rows,
                             const Page* expected = nullptr) {
    FaxDecoder decoder;
    EXPECT_EQ(decoder.Init(params), FaxStatus::Ok);
    decoder.StartStrip(strip.data(), strip.size());
    Bytes row(RowBytes(params.width) + 1, 0xA5);
    for (rows = 0; rows < maxRows; ++rows) {
        const FaxStatus status = decoder.DecodeRow(row.data());
        EXPECT_EQ(row.back(), 0xA5) << "wrote past the row";
        if (status != FaxStatus::Ok) {
            EXPECT_EQ(decoder.DecodeRow(row.data()), status) << "a failed strip stays failed";
            return status;
        }
        if (expected) {
            EXPECT_LT(rows, expected->height);
            if (rows >= expected->height) return status;
            EXPECT_EQ(std::memcmp(row.data(), expected->Row(rows), RowBytes(params.width)), 0) << "row " << rows;
        }
    }
    return FaxStatus::Ok;
}

// Every cut of a strip: the rows before the cut decode as they were, the row
// it falls in is Truncated (or, cut between rows, the strip ends).
TEST(Fax, EveryTruncationGivesAStatus) {
    const Page page = MakePage(70, 12, 9);
    for (const Variant& v : kVariants) {
        const FaxParams params = ParamsOf(v, 70);
        const Bytes strip = Encode(params, page, 12)[0];
        for (std::size_t cut = 0; cut < strip.size(); ++cut) {
            const Bytes part(strip.begin(), strip.begin() + static_cast<std::ptrdiff_t>(cut));
            std::uint32_t rows;
            const FaxStatus status = DecodeUntilFailure(params, part, 20, rows, &page);
            EXPECT_TRUE(status == FaxStatus::Truncated || status == FaxStatus::EndOfStrip)
                << v.name << ", cut at " << cut << ": " << qfiles::FaxStatusName(status);
        }
    }
}

Bytes FromBits(const std::string& bits) {
    Bytes out((bits.size() + 7) / 8, 0);
    std::size_t n = 0;
    for (char c : bits) {
        if (c == ' ') continue;
        if (c == '1') out[n / 8] |= static_cast<std::uint8_t>(0x80 >> (n % 8));
        ++n;
    }
    out.resize((n + 7) / 8);
    return out;
}

// Codes that overrun the row, go backwards, are no codes, or enter the
// uncompressed mode, and the end marks, each given as the bits of a strip:
// the rows decoded before the status, and the status.
TEST(Fax, HostileCodesAndEndMarksGiveTheirStatus) {
    struct Case {
        FaxCode code;
        std::uint32_t width;
        const char* bits;
        std::uint32_t rows;
        FaxStatus status;
        const char* what;
    };
    const char* const eol = "000000000001";
    const std::string rtc2d = std::string(eol) + "1" + eol + "1" + eol + "1" + eol + "1" + eol + "1" + eol + "1";
    const std::string row2dThenRtc = std::string(eol) + "1 10100 010 " + rtc2d;
    const std::string fillThenRtc = std::string("0000") + eol + "10100 010 0000" + eol + eol + eol;
    const Case cases[] = {
        {FaxCode::ModifiedHuffman, 10, "10100 010", 1, FaxStatus::EndOfStrip, "white 9, black 1"},
        {FaxCode::ModifiedHuffman, 10, "10100 011", 0, FaxStatus::BadRow, "white 9, black 4"},
        {FaxCode::ModifiedHuffman, 10, "11011 0111", 0, FaxStatus::BadRow, "white make-up 64 in a row of 10"},
        {FaxCode::ModifiedHuffman, 10, "00000000 00000000", 0, FaxStatus::BadCode, "zeros"},
        {FaxCode::ModifiedHuffman, 10, "000000001111", 0, FaxStatus::Uncompressed, "uncompressed mode"},
        {FaxCode::Group3_1D, 10, "000000000001 10100 010 000000000001 000000000001", 1, FaxStatus::EndOfStrip,
         "a row, then RTC"},
        {FaxCode::Group3_1D, 10, fillThenRtc.c_str(), 1, FaxStatus::EndOfStrip, "fill bits before EOLs, then RTC"},
        {FaxCode::Group3_2D, 10, row2dThenRtc.c_str(), 1, FaxStatus::EndOfStrip, "a 1-D row, then RTC"},
        {FaxCode::Group3_1D, 10, "000000000001 10100 0000000000001", 0, FaxStatus::BadCode, "an EOL inside a row"},
        {FaxCode::Group4, 4, "0000011", 0, FaxStatus::BadRow, "VR3 past the width of 4"},
        {FaxCode::Group4, 8, "010 0000010", 0, FaxStatus::BadRow, "VL1, then VL3 back before a0"},
        {FaxCode::Group4, 8, "0000001111", 0, FaxStatus::Uncompressed, "uncompressed mode"},
        {FaxCode::Group4, 8, "0000001000", 0, FaxStatus::BadCode, "an undefined extension"},
        {FaxCode::Group4, 8, "001 1000 00011", 0, FaxStatus::BadRow, "horizontal runs 3 + 7 in 8"},
        {FaxCode::Group4, 8, "001 00000000 1", 0, FaxStatus::BadCode, "horizontal with no white run"},
        {FaxCode::Group4, 8, "0001 1 000000000001 000000000001 1", 2, FaxStatus::EndOfStrip,
         "pass to the end, V0, EOFB"},
    };
    for (const Case& c : cases) {
        FaxParams params;
        params.code = c.code;
        params.width = c.width;
        std::uint32_t rows;
        const FaxStatus status = DecodeUntilFailure(params, FromBits(c.bits), 10, rows);
        EXPECT_EQ(rows, c.rows) << c.what;
        EXPECT_EQ(status, c.status) << c.what << ": " << qfiles::FaxStatusName(status);
    }
}

// Random bytes, and coded strips with random bits flipped, under every code
// and both fill orders: statuses only, and no row longer than its width.
TEST(Fax, RandomAndDamagedStripsGiveStatuses) {
    std::mt19937 rnd(77);
    const Page page = MakePage(200, 24, 1);
    for (int round = 0; round < 300; ++round) {
        const Variant& v = kVariants[round % 7];
        const FaxParams params = ParamsOf(v, 200);
        Bytes strip;
        if (round % 2) {
            strip.resize(rnd() % 600);
            for (auto& b : strip) b = static_cast<std::uint8_t>(rnd());
        } else {
            strip = Encode(params, page, 24)[0];
            for (int flips = 0; flips < 3; ++flips)
                strip[rnd() % strip.size()] ^= static_cast<std::uint8_t>(1 << (rnd() % 8));
        }
        std::uint32_t rows;
        DecodeUntilFailure(params, strip, 64, rows);
    }
}

TEST(Fax, InitChecksParamsAndReportsExhaustedMemory) {
    FaxDecoder decoder;
    FaxEncoder encoder;
    FaxParams params;
    params.width = 0;
    EXPECT_EQ(decoder.Init(params), FaxStatus::BadParams);
    EXPECT_EQ(encoder.Init(params), FaxStatus::BadParams);
    params.width = qfiles::kFaxMaxWidth + 1;
    EXPECT_EQ(decoder.Init(params), FaxStatus::BadParams);
    Bytes row(4);
    EXPECT_EQ(decoder.DecodeRow(row.data()), FaxStatus::BadParams) << "no state after a failed Init";

    params.width = 30;
    for (int fail = 0; fail < 3; ++fail) {
        allocationsBeforeFailure = fail;
        const FaxStatus decoding = decoder.Init(params);
        allocationsBeforeFailure = fail;
        const FaxStatus encoding = encoder.Init(params);
        allocationsBeforeFailure = -1;
        EXPECT_EQ(decoding, fail < 2 ? FaxStatus::NoMemory : FaxStatus::Ok) << "failing allocation " << fail;
        EXPECT_EQ(encoding, FaxStatus::NoMemory) << "failing allocation " << fail;
    }
}

TEST(Fax, FailedWriteIsReported) {
    FaxEncoder encoder;
    FaxParams params;
    params.width = 64;
    ASSERT_EQ(encoder.Init(params), FaxStatus::Ok);
    encoder.StartStrip(qfiles::FaxSink{[](void*, const std::uint8_t*, std::size_t) { return false; }, nullptr});
    const Bytes row(8, 0x0F);
    EXPECT_EQ(encoder.EncodeRow(row.data()), FaxStatus::Ok) << "bytes wait in the buffer";
    EXPECT_EQ(encoder.FinishStrip(), FaxStatus::WriteFailed);
    EXPECT_EQ(encoder.EncodeRow(row.data()), FaxStatus::WriteFailed) << "a failed strip stays failed";
}

// --- Files made by libtiff (fax_fixtures.py) ---

bool ReadFile(const std::string& path, Bytes& out);

// The fixtures' folder, or "" when they were not made.
std::string FixtureDir() {
    const char* dir = std::getenv("QORN_FAX_FIXTURES");
    Bytes page;
    return dir && ReadFile(std::string(dir) + "/page.txt", page) ? dir : "";
}

bool ReadFile(const std::string& path, Bytes& out) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    out.clear();
    std::uint8_t chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) out.insert(out.end(), chunk, chunk + got);
    std::fclose(file);
    return true;
}

struct Fixture {
    FaxParams params;
    std::uint32_t height = 0, rowsPerStrip = 0;
    std::vector<Bytes> strips;
    Page pixels;
};

bool LoadFixture(const std::string& name, Fixture& f) {
    const std::string base = FixtureDir() + "/" + name;
    Bytes text, all;
    if (!ReadFile(base + ".txt", text) || !ReadFile(base + ".strips", all) ||
        !ReadFile(base + ".pixels", f.pixels.pixels))
        return false;
    std::istringstream in(std::string(text.begin(), text.end()));
    std::string code;
    int aligned = 0, lsb = 0;
    in >> code >> aligned >> lsb >> f.params.width >> f.height >> f.rowsPerStrip;
    f.params.code = code == "mh"      ? FaxCode::ModifiedHuffman
                    : code == "g3_1d" ? FaxCode::Group3_1D
                    : code == "g3_2d" ? FaxCode::Group3_2D
                                      : FaxCode::Group4;
    f.params.eolByteAligned = aligned != 0;
    f.params.lsbFirst = lsb != 0;
    std::size_t at = 0, size;
    while (in >> size && at + size <= all.size()) {
        f.strips.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                              all.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    f.pixels.width = f.params.width;
    f.pixels.height = f.height;
    return at == all.size() && f.pixels.pixels.size() == RowBytes(f.params.width) * f.height;
}

void PutU16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(Bytes& b, std::uint32_t v) {
    PutU16(b, v & 0xFFFF);
    PutU16(b, v >> 16);
}

// A little-endian TIFF of one page around the strips, for libtiff to decode.
Bytes WrapInTiff(const FaxParams& p, std::uint32_t height, std::uint32_t rowsPerStrip,
                 const std::vector<Bytes>& strips) {
    Bytes file = {'I', 'I', 42, 0, 0, 0, 0, 0};
    std::vector<std::uint32_t> offsets, counts;
    for (const Bytes& s : strips) {
        offsets.push_back(static_cast<std::uint32_t>(file.size()));
        counts.push_back(static_cast<std::uint32_t>(s.size()));
        file.insert(file.end(), s.begin(), s.end());
        if (file.size() % 2) file.push_back(0);
    }
    auto putArray = [&file](const std::vector<std::uint32_t>& values) {
        const std::uint32_t at = static_cast<std::uint32_t>(file.size());
        for (std::uint32_t v : values) PutU32(file, v);
        return at;
    };
    const std::uint32_t offsetsAt = putArray(offsets), countsAt = putArray(counts);
    const std::uint32_t n = static_cast<std::uint32_t>(strips.size());
    const std::uint32_t compression = p.code == FaxCode::ModifiedHuffman ? 2 : p.code == FaxCode::Group4 ? 4 : 3;
    struct Tag {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    std::vector<Tag> tags = {{256, 4, 1, p.width},
                             {257, 4, 1, height},
                             {258, 3, 1, 1},
                             {259, 3, 1, compression},
                             {262, 3, 1, 0},
                             {266, 3, 1, p.lsbFirst ? 2u : 1u},
                             {273, 4, n, n == 1 ? offsets[0] : offsetsAt},
                             {277, 3, 1, 1},
                             {278, 4, 1, rowsPerStrip},
                             {279, 4, n, n == 1 ? counts[0] : countsAt}};
    if (compression == 3)
        tags.push_back({292, 4, 1, (p.code == FaxCode::Group3_2D ? 1u : 0u) | (p.eolByteAligned ? 4u : 0u)});
    if (compression == 4) tags.push_back({293, 4, 1, 0});
    const std::uint32_t ifd = static_cast<std::uint32_t>(file.size());
    file[4] = static_cast<std::uint8_t>(ifd);
    file[5] = static_cast<std::uint8_t>(ifd >> 8);
    file[6] = static_cast<std::uint8_t>(ifd >> 16);
    file[7] = static_cast<std::uint8_t>(ifd >> 24);
    PutU16(file, static_cast<std::uint32_t>(tags.size()));
    for (const Tag& t : tags) {
        PutU16(file, t.tag);
        PutU16(file, t.type);
        PutU32(file, t.count);
        if (t.type == 3 && t.count == 1) {
            PutU16(file, t.value);
            PutU16(file, 0);
        } else {
            PutU32(file, t.value);
        }
    }
    PutU32(file, 0);
    return file;
}

const char* const kLibtiffCases[] = {"g4",      "g4_lsb", "g4_strips",  "g3",           "g3_lsb",
                                     "g3_fill", "g3_2d",  "g3_2d_fill", "g3_2d_strips", "mh"};

// libtiff's strips decode to the pixels libtiff decodes from them.
TEST(FaxFiles, LibtiffStripsDecodeAsLibtiffDecodesThem) {
    if (FixtureDir().empty()) GTEST_SKIP() << "no fixtures in QORN_FAX_FIXTURES (fax_fixtures.py makes them)";
    for (const char* name : kLibtiffCases) {
        Fixture f;
        ASSERT_TRUE(LoadFixture(name, f)) << name << " in " << FixtureDir();
        ExpectDecodes(f.params, f.strips, f.rowsPerStrip, f.pixels, name);
    }
}

// Our strips of the pixels libtiff decoded from each file are the file's
// strips byte for byte (the codes are deterministic, and Group 3's
// two-dimensional rows come between one-dimensional ones as libtiff puts
// them). The page itself, coded by us, is left in DIR/ours as a TIFF for
// fax_fixtures.py --check to decode with libtiff.
TEST(FaxFiles, OurStripsAreLibtiffsAndLibtiffReadsThem) {
    if (FixtureDir().empty()) GTEST_SKIP() << "no fixtures in QORN_FAX_FIXTURES (fax_fixtures.py makes them)";
    Page page;
    ASSERT_TRUE(ReadFile(FixtureDir() + "/page.pixels", page.pixels));
    for (const char* name : kLibtiffCases) {
        Fixture f;
        ASSERT_TRUE(LoadFixture(name, f)) << name;
        const std::vector<Bytes> same = Encode(f.params, f.pixels, f.rowsPerStrip);
        ASSERT_EQ(same.size(), f.strips.size()) << name;
        for (std::size_t s = 0; s < same.size(); ++s) EXPECT_EQ(same[s], f.strips[s]) << name << ", strip " << s;

        page.width = f.params.width;
        page.height = f.height;
        ASSERT_EQ(page.pixels.size(), f.pixels.pixels.size());
        const std::vector<Bytes> ours = Encode(f.params, page, f.rowsPerStrip);
        const Bytes file = WrapInTiff(f.params, f.height, f.rowsPerStrip, ours);
        const std::string path = FixtureDir() + "/ours/" + name + ".tif";
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr) << path;
        EXPECT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
        std::fclose(out);
    }
}

}  // namespace
