/*
 * rows.h - what every format of the companion shares about images: a holder
 * that releases an image unless it is handed on, the one band buffer, making
 * an image with memory exhaustion as a status, and rows moved between a band
 * buffer that runs from the picture's top down and the image, whose row 0 is
 * the bottom of the picture.
 */
#ifndef QORN_FILES_ROWS_H
#define QORN_FILES_ROWS_H

#include "QornFiles.h"
#include "format/pixel_format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace qfiles {

/* Releases an image on every way out unless it was handed on. */
class ImageHold {
public:
    explicit ImageHold(WA* held = nullptr) : image(held) {}
    ~ImageHold() {
        if (image) image->Release();
    }
    ImageHold(const ImageHold&) = delete;
    ImageHold& operator=(const ImageHold&) = delete;
    WA* Get() const { return image; }
    void Reset(WA* other) {
        if (image) image->Release();
        image = other;
    }
    WA* HandOn() {
        WA* out = image;
        image = nullptr;
        return out;
    }

private:
    WA* image;
};

/* A read into a new C handle: the read's status, or MEMORY when no handle
 * can be had for the image read (which is then given back). */
template <typename Read>
int HandOut(QORNC_IMAGE** handle, Read read) {
    if (!handle) return QORNBMP_ERR_ARGUMENT;
    *handle = nullptr;
    WA* image = nullptr;
    const int status = read(&image);
    if (status != QORNBMP_OK) return status;
    *handle = WA_ToHandle(image);
    return *handle ? QORNBMP_OK : QORNBMP_ERR_MEMORY;
}

/* One band of the image's rows; null when memory is exhausted. */
inline std::unique_ptr<unsigned char[]> BandBuffer(const WA& image) {
    const std::size_t bytes = static_cast<std::size_t>(image.GetBandSize()) * image.GetBPLine();
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[bytes]);
}

/* A new image into hold: QORNBMP_OK or QORNBMP_ERR_MEMORY (the caller has
 * checked the size, so a refusal can only be memory). */
inline int MakeImage(ImageHold& hold, int type, int width, int height, PALETTEENTRY* palette) {
    WA* made = nullptr;
    try {
        made = new WA(type, width, height, palette);
    } catch (const waerror&) {
        return QORNBMP_ERR_MEMORY;
    }
    if (!made) return QORNBMP_ERR_MEMORY;
    hold.Reset(made);
    return QORNBMP_OK;
}

/* count rows of the picture from picture row top (0 the top) down, cx pixels
 * from x on, at rows (stride bytes apart), in and out of the image. Throw
 * waerror when a page cannot be made. */
inline void PutPictureRows(WA& image, int x, int top, int cx, int count, unsigned char* rows, std::size_t stride) {
    image.PutRows(x, image.GetH() - top - count, cx, count, WAROWS{rows, static_cast<std::ptrdiff_t>(stride), 0});
}
inline void GetPictureRows(WA& image, int top, int count, unsigned char* rows, std::size_t stride) {
    image.GetRows(0, image.GetH() - top - count, image.GetW(), count,
                  WAROWS{rows, static_cast<std::ptrdiff_t>(stride), 0});
}

/* Whether an image of bitsPerPixel, width and height fits the store's
 * limits (the pixel-format record's): QORNBMP_OK, QORNBMP_ERR_HEADER for a 0
 * side, else _TOO_LARGE. */
inline int CheckSize(int bitsPerPixel, std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return QORNBMP_ERR_HEADER;
    if (width > static_cast<std::uint64_t>(qfmt::kMaxRowBytes) * 8 || height > 0x7FFFFFFF) return QORNBMP_ERR_TOO_LARGE;
    qfmt::Bands bands{};
    return qfmt::BandsOf(qfmt::RowBytes(bitsPerPixel, static_cast<std::int64_t>(width)),
                         static_cast<std::int64_t>(height), &bands)
               ? QORNBMP_OK
               : QORNBMP_ERR_TOO_LARGE;
}

}  // namespace qfiles

#endif
