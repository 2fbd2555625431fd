/*
 * bmp.cpp - the companion's public calls: a BMP file read into a new image
 * and an image written as a BMP file, one band of rows at a time through the
 * image's rows in and out calls, on WA for C++ callers and on the handles
 * of the C interface, with names in UTF-8 and, on Windows, in wchar_t.
 *
 * Invariants: the only buffers are one band of rows (at most
 * qfmt::kMaxRowBytes bytes) and, when reading, the decoder's chunk of file
 * bytes; the file is read and written in its own row order, so a file is
 * never sought backwards; an image that is not handed out is released
 * before the call returns, and no exception leaves the library.
 */
#include "QornBmp.h"

#include "files/decode.h"
#include "files/file.h"
#include "files/format.h"
#include "files/rows.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

using qbmp::Layout;

using qfiles::BandBuffer;
using qfiles::HandOut;
using qfiles::ImageHold;

/* Dots per inch from pixels per metre, rounded; 0 stays 0. */
DWORD DotsPerInch(std::int32_t pelsPerMeter) {
    const std::uint64_t dpi = (static_cast<std::uint64_t>(pelsPerMeter) * 254 + 5000) / 10000;
    return static_cast<DWORD>(std::min<std::uint64_t>(dpi, 0xFFFF));
}

void KeepResolution(WA& image, const Layout& layout) {
    const DWORD was = image.GetDPI();
    DWORD x = DotsPerInch(layout.pelsPerMeterX), y = DotsPerInch(layout.pelsPerMeterY);
    if (x == 0) x = was & 0xFFFF;
    if (y == 0) y = was >> 16;
    image.SetDPI(x | (y << 16));
}

}  // namespace

namespace qbmp {

int ReadBmp(Source& source, WA** out) {
    unsigned char head[qbmp::kHeadBytes];
    const std::size_t headBytes = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, source.Size()));
    if (!source.ReadAt(0, head, headBytes)) return QORNBMP_ERR_IO;
    Layout layout;
    const int status = qbmp::ParseHeaders(head, headBytes, source.Size(), layout);
    if (status != QORNBMP_OK) return status;
    unsigned char paletteBytes[qbmp::kMaxPaletteBytes];
    if (!source.ReadAt(layout.paletteOffset, paletteBytes,
                       static_cast<std::size_t>(layout.paletteEntries) * layout.paletteEntryBytes))
        return QORNBMP_ERR_IO;
    qbmp::ImageKind kind = qbmp::ChooseKind(layout, paletteBytes);

    // The headers fit an image, so a refusal of the constructor is memory.
    WA* made;
    try {
        made = new WA(kind.type, layout.width, layout.height, kind.palette);
    } catch (const waerror&) {
        return QORNBMP_ERR_MEMORY;
    }
    if (!made) return QORNBMP_ERR_MEMORY;
    ImageHold image(made);
    KeepResolution(*made, layout);
    const std::unique_ptr<unsigned char[]> band = BandBuffer(*made);
    if (!band) return QORNBMP_ERR_MEMORY;

    // Bands in the file's order: upwards from image row 0 in a bottom-up
    // file, downwards from the top band in a top-down one. A band's rows lie
    // together in the file either way, in the file's row order.
    const int height = layout.height, bandRows = made->GetBandSize();
    const int bands = (height + bandRows - 1) / bandRows;
    const std::uint32_t stride = static_cast<std::uint32_t>(made->GetBPLine());
    const WAROWS rows{band.get(), static_cast<std::ptrdiff_t>(stride), layout.topDown ? 0 : 1};
    qbmp::Decoder decoder(source, layout, kind.invertBits);
    try {
        for (int i = 0; i < bands; ++i) {
            const int first = (layout.topDown ? bands - 1 - i : i) * bandRows;
            const int count = std::min(bandRows, height - first);
            const int fileRow = layout.topDown ? height - first - count : first;
            qbmp::Decoder::Filled filled;
            const int decoded = decoder.Band(band.get(), stride, fileRow, count, filled);
            if (decoded != QORNBMP_OK) return decoded;
            // Only run-length bands are filled in part, and they run bottom-up:
            // band row r is image row first + r.
            if (filled.count == 0) continue;
            const WAROWS part{band.get() + static_cast<std::size_t>(filled.first) * stride, rows.stride, rows.bottomUp};
            made->PutRows(0, first + filled.first, layout.width, filled.count, part);
        }
    } catch (const waerror&) {
        return QORNBMP_ERR_MEMORY;  // a page that could not be made
    }
    *out = image.HandOn();
    return QORNBMP_OK;
}

bool BmpWritable(const WA& image) {
    const int type = image.GetType();
    return type == WA_TYPE_1 || type == WA_TYPE_4 || type == WA_TYPE_8 || type == WA_TYPE_GRAY || type == WA_TYPE_RGB;
}

int WriteBmp(Sink& sink, WA& image) {
    unsigned char head[kWriterHeadBytes + kMaxPaletteBytes];
    const std::size_t headBytes = BuildHeaders(image, head);
    if (headBytes == 0) return QORNBMP_ERR_ARGUMENT;
    const std::unique_ptr<unsigned char[]> band = BandBuffer(image);
    if (!band) return QORNBMP_ERR_MEMORY;
    if (!sink.Write(head, headBytes)) return QORNBMP_ERR_IO;

    const int width = image.GetW(), height = image.GetH(), bandRows = image.GetBandSize();
    const std::uint32_t stride = static_cast<std::uint32_t>(image.GetBPLine());
    const WAROWS rows{band.get(), static_cast<std::ptrdiff_t>(stride), 1};
    try {
        for (int first = 0; first < height; first += bandRows) {
            const int count = std::min(bandRows, height - first);
            image.GetRows(0, first, width, count, rows);
            ClearRowTails(band.get(), count, stride, width, image.GetBPP());
            if (!sink.Write(band.get(), static_cast<std::size_t>(count) * stride)) return QORNBMP_ERR_IO;
        }
    } catch (const waerror&) {
        return QORNBMP_ERR_MEMORY;  // a page that could not be made or locked
    }
    return QORNBMP_OK;
}

}  // namespace qbmp

namespace {

int Write(const qbmp::NativeName& name, WA& image) {
    if (!qbmp::BmpWritable(image)) return QORNBMP_ERR_ARGUMENT;
    qbmp::Sink sink;
    int status = sink.Create(name);
    if (status == QORNBMP_OK) status = qbmp::WriteBmp(sink, image);
    return status == QORNBMP_OK ? sink.Finish() : status;
}

/* The file named by a caller's UTF-8 or wide name. */
template <class Name>
int ReadNamed(const Name* name, WA** image, int (*convert)(const Name*, qbmp::NativeName&)) {
    if (!image) return QORNBMP_ERR_ARGUMENT;
    *image = nullptr;
    if (!name) return QORNBMP_ERR_ARGUMENT;
    qbmp::NativeName native;
    int status = convert(name, native);
    if (status != QORNBMP_OK) return status;
    qbmp::Source source;
    status = source.Open(native);
    return status == QORNBMP_OK ? qbmp::ReadBmp(source, image) : status;
}

template <class Name>
int WriteNamed(const Name* name, WA* image, int (*convert)(const Name*, qbmp::NativeName&)) {
    if (!name || !image) return QORNBMP_ERR_ARGUMENT;
    qbmp::NativeName native;
    const int status = convert(name, native);
    return status == QORNBMP_OK ? Write(native, *image) : status;
}

}  // namespace

extern "C" {

int QornBmp_Read(const char* name, WA** image) { return ReadNamed(name, image, qbmp::NameFromUtf8); }

int QornBmp_ReadMemory(const void* data, size_t bytes, WA** image) {
    if (!image) return QORNBMP_ERR_ARGUMENT;
    *image = nullptr;
    if (!data && bytes) return QORNBMP_ERR_ARGUMENT;
    qbmp::Source source(data, bytes);
    return qbmp::ReadBmp(source, image);
}

int QornBmp_Write(const char* name, WA* image) { return WriteNamed(name, image, qbmp::NameFromUtf8); }

int QornBmp_ReadImage(const char* name, QORNC_IMAGE** image) {
    return HandOut(image, [&](WA** read) { return QornBmp_Read(name, read); });
}

int QornBmp_ReadImageMemory(const void* data, size_t bytes, QORNC_IMAGE** image) {
    return HandOut(image, [&](WA** read) { return QornBmp_ReadMemory(data, bytes, read); });
}

int QornBmp_WriteImage(const char* name, QORNC_IMAGE* image) { return QornBmp_Write(name, WA_FromHandle(image)); }

#if defined(_WIN32)
int QornBmp_ReadW(const wchar_t* name, WA** image) { return ReadNamed(name, image, qbmp::NameFromWide); }

int QornBmp_WriteW(const wchar_t* name, WA* image) { return WriteNamed(name, image, qbmp::NameFromWide); }

int QornBmp_ReadImageW(const wchar_t* name, QORNC_IMAGE** image) {
    return HandOut(image, [&](WA** read) { return QornBmp_ReadW(name, read); });
}

int QornBmp_WriteImageW(const wchar_t* name, QORNC_IMAGE* image) { return QornBmp_WriteW(name, WA_FromHandle(image)); }
#endif

const char* QornBmp_Message(int status) {
    switch (status) {
    case QORNBMP_OK: return "done";
    case QORNBMP_ERR_ARGUMENT: return "a null pointer, or an image of a type that BMP files do not hold";
    case QORNBMP_ERR_OPEN: return "the file cannot be opened or made";
    case QORNBMP_ERR_IO: return "reading or writing the file failed";
    case QORNBMP_ERR_NOT_BMP: return "not a BMP file: no BM signature";
    case QORNBMP_ERR_HEADER: return "a BMP header field is out of range or contradicts another";
    case QORNBMP_ERR_UNSUPPORTED:
        return "a kind of BMP file that is not read: JPEG, PNG or CMYK inside, or alpha bit fields";
    case QORNBMP_ERR_TOO_LARGE: return "the picture is larger than an image can hold";
    case QORNBMP_ERR_TRUNCATED: return "the file ends before its headers, palette or pixel rows";
    case QORNBMP_ERR_MEMORY: return "memory exhausted";
    case QORNBMP_ERR_DATA: return "the run-length data is corrupt: a run or a move leaves its row or the picture";
    default: return "unknown status";
    }
}

}  // extern "C"
