/*
 * tiff_write.cpp - images as the pages of a new little-endian TIFF file.
 * Each page is written as its strips, one strip for each band's worth of
 * rows from the top of the picture down, then its directory with the
 * strips' offsets and byte counts; the link to it (in the header, or in the
 * directory before) is written last, once its place is known.
 *
 * Bilevel pages are WhiteIsZero, so that a fax code's white runs are the
 * image's white; 4- and 8-bit images carry their palette as a colour map,
 * grey is BlackIsZero, RGB 8 bits a sample chunky.
 */
#include "files/tiff.h"

#include "files/bytes.h"
#include "files/codec.h"
#include "files/rows.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace qfiles {
namespace {

enum : std::uint16_t { kShort = 3, kLong = 4, kRational = 5 };

void Put16(unsigned char* p, std::uint32_t v) { PutLe16(p, v); }
void Put32(unsigned char* p, std::uint32_t v) { PutLe32(p, v); }

struct FileLayout {
    int bits, samples, photometric, compression, predictor;
    bool invert;
};

int LayoutFor(const WA& image, int compression, FileLayout& layout) {
    layout = FileLayout{8, 1, 1, QORNFILES_LZW, 1, false};
    switch (image.GetType()) {
    case WA_TYPE_1: layout = FileLayout{1, 1, 0, QORNFILES_CCITT_G4, 1, true}; break;
    case WA_TYPE_4:
        layout.bits = 4;
        layout.photometric = 3;
        break;
    case WA_TYPE_8: layout.photometric = 3; break;
    case WA_TYPE_GRAY: break;
    case WA_TYPE_RGB:
        layout.samples = 3;
        layout.photometric = 2;
        break;
    default: return QORNBMP_ERR_ARGUMENT;
    }
    if (compression != QORNFILES_DEFAULT) layout.compression = compression;
    const Codec* codec = FindCodec(layout.compression);
    if (!codec || !codec->makeEncoder || (codec->bitsOnly && layout.bits != 1)) return QORNFILES_ERR_COMPRESSION;
    const bool differenced = layout.compression == QORNFILES_LZW || layout.compression == QORNFILES_DEFLATE;
    if (differenced && (image.GetType() == WA_TYPE_GRAY || image.GetType() == WA_TYPE_RGB)) layout.predictor = 2;
    return QORNBMP_OK;
}

/* An image row into the file's layout, the bits past the width 0. */
void ToFileRow(const FileLayout& layout, const unsigned char* from, unsigned char* to, int width, std::size_t bytes) {
    if (layout.samples == 3) {
        for (int i = 0; i < width; ++i, from += 3, to += 3) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
        return;
    }
    if (layout.invert) {
        for (std::size_t i = 0; i < bytes; ++i) to[i] = static_cast<unsigned char>(~from[i]);
    } else {
        std::memcpy(to, from, bytes);
    }
    const unsigned used = static_cast<unsigned>(static_cast<std::uint64_t>(width) * layout.bits % 8);
    if (used) to[bytes - 1] &= static_cast<unsigned char>(0xFF00 >> used);
}

void Difference(unsigned char* row, std::size_t bytes, int samples) {
    for (std::size_t i = bytes; i-- > static_cast<std::size_t>(samples);)
        row[i] = static_cast<unsigned char>(row[i] - row[i - samples]);
}

/* The directory of one page, its entries in ascending tag order and the
 * values that do not fit an entry after it. */
class Directory {
public:
    void Add(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        entries[used++] = Entry{tag, type, count, value, nullptr, 0};
    }
    /* An entry whose bytes (count values of type) lie after the directory. */
    void AddOutside(std::uint16_t tag, std::uint16_t type, std::uint32_t count, const unsigned char* bytes,
                    std::size_t size) {
        entries[used++] = Entry{tag, type, count, 0, bytes, size};
    }
    /* count LONG values at bytes, in the entry when there is one. */
    void AddLongs(std::uint16_t tag, std::uint32_t count, const unsigned char* bytes) {
        if (count == 1)
            Add(tag, kLong, 1, Le32(bytes));
        else
            AddOutside(tag, kLong, count, bytes, 4 * static_cast<std::size_t>(count));
    }
    bool Write(Out& out, std::uint64_t at) {
        unsigned char head[2 + 12 * kMaxEntries + 4];
        Put16(head, static_cast<std::uint32_t>(used));
        std::uint64_t outside = at + 2 + 12 * used + 4;
        for (int i = 0; i < used; ++i) {
            unsigned char* e = head + 2 + 12 * i;
            const Entry& entry = entries[i];
            Put16(e, entry.tag);
            Put16(e + 2, entry.type);
            Put32(e + 4, entry.count);
            Put32(e + 8, entry.bytes ? static_cast<std::uint32_t>(outside) : entry.value);
            outside += (entry.size + 1) & ~std::size_t{1};  // values begin on a word
        }
        Put32(head + 2 + 12 * used, 0);
        if (!out.Put(head, 2 + 12 * used + 4)) return false;
        for (int i = 0; i < used; ++i) {
            if (!entries[i].bytes) continue;
            out.Put(entries[i].bytes, entries[i].size);
            if (entries[i].size & 1) out.Byte(0);
        }
        return out.Flush();
    }
    /* Where the link to the next directory lies, for a directory at at. */
    std::uint64_t NextLinkAt(std::uint64_t at) const { return at + 2 + 12 * used; }

private:
    static constexpr int kMaxEntries = 24;
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
        const unsigned char* bytes;
        std::size_t size;
    };
    Entry entries[kMaxEntries];
    int used = 0;
};

int WritePage(Out& out, WA& image, const FileLayout& layout, int pageIndex, int pages, std::uint64_t& linkAt) {
    const int width = image.GetW(), height = image.GetH(), bandRows = image.GetBandSize();
    const std::size_t stride = static_cast<std::size_t>(image.GetBPLine());
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * layout.bits * layout.samples + 7) / 8;
    const int strips = (height + bandRows - 1) / bandRows;
    const Shape shape{static_cast<std::uint32_t>(width), layout.bits * layout.samples, rowBytes, false, false};

    const std::unique_ptr<unsigned char[]> band = BandBuffer(image);
    const std::unique_ptr<unsigned char[]> fileRow(new (std::nothrow) unsigned char[rowBytes]);
    std::unique_ptr<Encoder> encoder = FindCodec(layout.compression)->makeEncoder(shape);
    if (!band || !fileRow || !encoder) return QORNBMP_ERR_MEMORY;
    std::vector<unsigned char> places;  // offsets then byte counts, as the directory holds them
    try {
        places.resize(8 * static_cast<std::size_t>(strips));
    } catch (const std::bad_alloc&) {
        return QORNBMP_ERR_MEMORY;
    }

    for (int s = 0; s < strips; ++s) {
        const int top = s * bandRows, count = std::min(bandRows, height - top);
        GetPictureRows(image, top, count, band.get(), stride);
        const std::uint64_t start = out.Position();
        int status = encoder->Begin(out);
        for (int r = 0; status == QORNBMP_OK && r < count; ++r) {
            ToFileRow(layout, band.get() + stride * r, fileRow.get(), width, rowBytes);
            if (layout.predictor == 2) Difference(fileRow.get(), rowBytes, layout.samples);
            status = encoder->Row(out, fileRow.get());
        }
        if (status == QORNBMP_OK) status = encoder->End(out);
        if (status != QORNBMP_OK) return status;
        if (!out.Flush()) return QORNBMP_ERR_IO;
        if (out.Position() > 0xFFFFFFFF) return QORNBMP_ERR_TOO_LARGE;
        Put32(&places[4 * s], static_cast<std::uint32_t>(start));
        Put32(&places[4 * (strips + s)], static_cast<std::uint32_t>(out.Position() - start));
    }

    unsigned char bits[6], resolution[16], colours[3 * 256 * 2];
    for (int i = 0; i < 3; ++i) Put16(bits + 2 * i, static_cast<std::uint32_t>(layout.bits));
    const DWORD dpi = image.GetDPI();
    Put32(resolution, dpi & 0xFFFF);
    Put32(resolution + 4, 1);
    Put32(resolution + 8, dpi >> 16);
    Put32(resolution + 12, 1);
    const std::uint32_t entries = layout.photometric == 3 ? 1u << layout.bits : 0;
    if (entries) {
        PALETTEENTRY palette[256];
        image.GetPaletteEntries(0, static_cast<unsigned short>(entries), palette);
        for (std::uint32_t i = 0; i < entries; ++i) {
            Put16(colours + 2 * i, palette[i].peRed * 257u);
            Put16(colours + 2 * (entries + i), palette[i].peGreen * 257u);
            Put16(colours + 2 * (2 * entries + i), palette[i].peBlue * 257u);
        }
    }

    Directory dir;
    if (pages > 1) dir.Add(254, kLong, 1, 2);  // one page of several
    dir.Add(256, kLong, 1, static_cast<std::uint32_t>(width));
    dir.Add(257, kLong, 1, static_cast<std::uint32_t>(height));
    if (layout.samples == 3)
        dir.AddOutside(258, kShort, 3, bits, 6);
    else
        dir.Add(258, kShort, 1, static_cast<std::uint32_t>(layout.bits));
    dir.Add(259, kShort, 1, static_cast<std::uint32_t>(layout.compression));
    dir.Add(262, kShort, 1, static_cast<std::uint32_t>(layout.photometric));
    const std::size_t half = 4 * static_cast<std::size_t>(strips);
    dir.AddLongs(273, static_cast<std::uint32_t>(strips), places.data());
    dir.Add(277, kShort, 1, static_cast<std::uint32_t>(layout.samples));
    dir.Add(278, kLong, 1, static_cast<std::uint32_t>(bandRows));
    dir.AddLongs(279, static_cast<std::uint32_t>(strips), places.data() + half);
    dir.AddOutside(282, kRational, 1, resolution, 8);
    dir.AddOutside(283, kRational, 1, resolution + 8, 8);
    dir.Add(284, kShort, 1, 1);
    if (layout.compression == QORNFILES_CCITT_G3) dir.Add(292, kLong, 1, 0);
    if (layout.compression == QORNFILES_CCITT_G4) dir.Add(293, kLong, 1, 0);
    dir.Add(296, kShort, 1, 2);  // inches
    if (pages > 1)
        dir.Add(297, kShort, 2, static_cast<std::uint32_t>(pageIndex) | static_cast<std::uint32_t>(pages) << 16);
    if (layout.predictor == 2) dir.Add(317, kShort, 1, 2);
    if (entries) dir.AddOutside(320, kShort, 3 * entries, colours, 6 * entries);

    if (out.Position() & 1) out.Byte(0);  // a directory begins on a word
    const std::uint64_t at = out.Position();
    if (!dir.Write(out, at)) return QORNBMP_ERR_IO;
    if (out.Position() > 0xFFFFFFFF) return QORNBMP_ERR_TOO_LARGE;
    unsigned char link[4];
    Put32(link, static_cast<std::uint32_t>(at));
    if (!out.Target().WriteAt(linkAt, link, 4)) return QORNBMP_ERR_IO;
    linkAt = dir.NextLinkAt(at);
    return QORNBMP_OK;
}

}  // namespace

int CheckTiffPages(WA* const* images, int count, int compression) {
    FileLayout layout;
    for (int i = 0; i < count; ++i) {
        const int status = LayoutFor(*images[i], compression, layout);
        if (status != QORNBMP_OK) return status;
    }
    return QORNBMP_OK;
}

int WriteTiff(qbmp::Sink& sink, WA* const* images, int count, int compression) {
    FileLayout layout;
    const std::unique_ptr<Out> out(new (std::nothrow) Out(sink));
    if (!out) return QORNBMP_ERR_MEMORY;
    const unsigned char header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    if (!out->Put(header, 8)) return QORNBMP_ERR_IO;
    std::uint64_t linkAt = 4;
    try {
        for (int i = 0; i < count; ++i) {
            LayoutFor(*images[i], compression, layout);
            const int status = WritePage(*out, *images[i], layout, i, count, linkAt);
            if (status != QORNBMP_OK) return status;
        }
    } catch (const waerror&) {
        return QORNBMP_ERR_MEMORY;  // a page that could not be made or locked
    }
    return out->Flush() ? QORNBMP_OK : QORNBMP_ERR_IO;
}

}  // namespace qfiles
