/*
 * views.cpp - the C interface's views: the pixel accessor, the band window
 * and the DIB band view, each behind a handle of its own.
 *
 * Every view handle keeps its image alive: the pixel accessor holds its own
 * counted reference, and the band and DIB records take one (ImageRef) that is
 * declared before the view, so the view is destroyed, and gives its page
 * back, before the reference goes. The records come from the library heap,
 * whose new yields null when exhausted.
 *
 * Pixel calls reach the row with GetAccessToRow before the pixel itself, so
 * that a band whose page cannot be had is told apart from a pixel served.
 */
#include "capi/capi_p.h"

#include <cstddef>

static_assert(sizeof(QORNC_DIBHEADER) == sizeof(BITMAPINFOHEADER) &&
                  offsetof(QORNC_DIBHEADER, height) == offsetof(BITMAPINFOHEADER, biHeight) &&
                  offsetof(QORNC_DIBHEADER, bitCount) == offsetof(BITMAPINFOHEADER, biBitCount) &&
                  offsetof(QORNC_DIBHEADER, clrImportant) == offsetof(BITMAPINFOHEADER, biClrImportant),
              "the C DIB header is a BITMAPINFOHEADER");

namespace {

/* One counted reference on an image for the life of a view record. */
class ImageRef {
public:
    explicit ImageRef(WA* image) : image(image) { image->AddRef(); }
    ~ImageRef() { image->Release(); }
    ImageRef(const ImageRef&) = delete;
    ImageRef& operator=(const ImageRef&) = delete;

    WA* const image;
};

QORNC_STATUS Check(const QORNC_PIXELS* handle) { return qcapi::CheckHandle(handle, qcapi::kPixelsKind); }
QORNC_STATUS Check(const QORNC_BAND* handle) { return qcapi::CheckHandle(handle, qcapi::kBandKind); }
QORNC_STATUS Check(const QORNC_DIB* handle) { return qcapi::CheckHandle(handle, qcapi::kDibKind); }

bool Outside(const WA& image, int x, int y) { return x < 0 || y < 0 || x >= image.GetW() || y >= image.GetH(); }

}  // namespace

/* The accessor holds the reference; image is only read. */
struct QORNC_PIXELS : qcapi::Tagged {
    QORNC_PIXELS(WA* image_, int write_)
        : Tagged(qcapi::kPixelsKind), image(image_), write(write_), pixels(image_, write_) {}

    WA* const image;
    const int write;
    WAPIX pixels;
};

struct QORNC_BAND : qcapi::Tagged {
    QORNC_BAND(WA* image, int first, int count, unsigned short flags)
        : Tagged(qcapi::kBandKind), ref(image), window(image, first, count, flags) {}

    ImageRef ref;
    WABAND window;
};

struct QORNC_DIB : qcapi::Tagged {
    explicit QORNC_DIB(WA* image) : Tagged(qcapi::kDibKind), ref(image), view(image) {}

    ImageRef ref;
    WADIB view;
};

QORNC_STATUS QORNC_CALL QornC_OpenPixels(QORNC_IMAGE* image, int write, QORNC_PIXELS** pixels) {
    return qcapi::Guarded([&] {
        if (!pixels) return QORNC_BAD_ARGUMENT;
        *pixels = nullptr;
        if (QORNC_STATUS checked = qcapi::Check(image)) return checked;
        *pixels = new QORNC_PIXELS(image->image, write);
        return *pixels ? QORNC_OK : QORNC_NO_MEMORY;
    });
}

QORNC_STATUS QORNC_CALL QornC_FreePixels(QORNC_PIXELS* pixels) {
    return qcapi::Guarded([&] {
        if (!pixels) return QORNC_OK;
        if (QORNC_STATUS checked = Check(pixels)) return checked;
        delete pixels;
        return QORNC_OK;
    });
}

QORNC_STATUS QORNC_CALL QornC_GetPixel(QORNC_PIXELS* pixels, int x, int y, unsigned char* first, unsigned char* second,
                                       unsigned char* third) {
    return qcapi::Guarded([&] {
        if (QORNC_STATUS checked = Check(pixels)) return checked;
        if (!first) return QORNC_BAD_ARGUMENT;
        const int type = pixels->image->GetType();
        if (type == WA_TYPE_RGB && (!second || !third)) return QORNC_BAD_ARGUMENT;
        if (Outside(*pixels->image, x, y)) return QORNC_OUTSIDE;
        if (!pixels->pixels.GetAccessToRow(y)) return QORNC_NO_MEMORY;
        char values[3] = {0, 0, 0};
        if (!pixels->pixels.GetPixel(x, y, &values[0], &values[1], &values[2])) return QORNC_WRONG_TYPE;
        *first = static_cast<unsigned char>(values[0]);
        if (type == WA_TYPE_RGB) {
            *second = static_cast<unsigned char>(values[1]);
            *third = static_cast<unsigned char>(values[2]);
        }
        return QORNC_OK;
    });
}

QORNC_STATUS QORNC_CALL QornC_SetPixel(QORNC_PIXELS* pixels, int x, int y, unsigned char first, unsigned char second,
                                       unsigned char third) {
    return qcapi::Guarded([&] {
        if (QORNC_STATUS checked = Check(pixels)) return checked;
        if (!pixels->write) return QORNC_READ_ONLY;
        if (Outside(*pixels->image, x, y)) return QORNC_OUTSIDE;
        if (!pixels->pixels.GetAccessToRow(y)) return QORNC_NO_MEMORY;
        return pixels->pixels.SetPixel(x, y, first, second, third) ? QORNC_OK : QORNC_WRONG_TYPE;
    });
}

QORNC_STATUS QORNC_CALL QornC_GetRow(QORNC_PIXELS* pixels, int y, unsigned char** row) {
    return qcapi::Guarded([&] {
        if (QORNC_STATUS checked = Check(pixels)) return checked;
        if (!row) return QORNC_BAD_ARGUMENT;
        if (Outside(*pixels->image, 0, y)) return QORNC_OUTSIDE;
        unsigned char* address = pixels->pixels.GetAccessToRow(y);
        if (!address) return QORNC_NO_MEMORY;
        *row = address;
        return QORNC_OK;
    });
}

QORNC_STATUS QORNC_CALL QornC_OpenBand(QORNC_IMAGE* image, int first, int count, int write, QORNC_BAND** band) {
    return qcapi::Guarded([&] {
        if (!band) return QORNC_BAD_ARGUMENT;
        *band = nullptr;
        if (QORNC_STATUS checked = qcapi::Check(image)) return checked;
        WA* wa = image->image;
        if (first < 0 || first >= wa->GetH() || count < 1) return QORNC_BAD_ARGUMENT;
        *band = new QORNC_BAND(wa, first, count, static_cast<unsigned short>(write ? WA_BAND_WRITE : 0));
        return *band ? QORNC_OK : QORNC_NO_MEMORY;
    });
}

QORNC_STATUS QORNC_CALL QornC_GetBandRows(QORNC_BAND* band, unsigned char** rows, int* stride, int* count) {
    return qcapi::Guarded([&] {
        if (QORNC_STATUS checked = Check(band)) return checked;
        if (!rows || !stride || !count) return QORNC_BAD_ARGUMENT;
        *rows = band->window.GetAddress();
        *stride = band->ref.image->GetBPLine();
        *count = band->window.GetRows();
        return QORNC_OK;
    });
}

QORNC_STATUS QORNC_CALL QornC_FreeBand(QORNC_BAND* band) {
    // A writing window that fails to write its rows back throws from its
    // destructor; the record's memory and the image reference are given back
    // all the same, and the guard turns the throw into the status.
    return qcapi::Guarded([&] {
        if (!band) return QORNC_OK;
        if (QORNC_STATUS checked = Check(band)) return checked;
        delete band;
        return QORNC_OK;
    });
}

QORNC_STATUS QORNC_CALL QornC_OpenDIB(QORNC_IMAGE* image, QORNC_DIB** dib) {
    return qcapi::Guarded([&] {
        if (!dib) return QORNC_BAD_ARGUMENT;
        *dib = nullptr;
        if (QORNC_STATUS checked = qcapi::Check(image)) return checked;
        WA* wa = image->image;
        if (wa->GetType() != WA_TYPE_1) return QORNC_WRONG_TYPE;
        *dib = new QORNC_DIB(wa);
        return *dib ? QORNC_OK : QORNC_NO_MEMORY;
    });
}

QORNC_STATUS QORNC_CALL QornC_FreeDIB(QORNC_DIB* dib) {
    return qcapi::Guarded([&] {
        if (!dib) return QORNC_OK;
        if (QORNC_STATUS checked = Check(dib)) return checked;
        delete dib;
        return QORNC_OK;
    });
}

QORNC_STATUS QORNC_CALL QornC_GetDIBBand(QORNC_DIB* dib, int b, QORNC_DIBHEADER** header, int* x, int* y) {
    return qcapi::Guarded([&] {
        if (QORNC_STATUS checked = Check(dib)) return checked;
        if (!header || !x || !y) return QORNC_BAD_ARGUMENT;
        if (b < 0 || b >= dib->view.GetDIBNum()) return QORNC_BAD_ARGUMENT;
        POINT at;
        BITMAPINFOHEADER* bits = dib->view.SetDIB(b, 0, at);
        if (!bits) return QORNC_NO_MEMORY;
        *header = reinterpret_cast<QORNC_DIBHEADER*>(bits);
        *x = static_cast<int>(at.x);
        *y = static_cast<int>(at.y);
        return QORNC_OK;
    });
}
