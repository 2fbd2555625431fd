/*
 * images.cpp - the C interface's images: making, copying and freeing them,
 * their information and memory report, the rectangle copy, and the texts of
 * the status codes.
 *
 * An image handle holds one counted reference: the one that the constructor
 * gave, given back by QornC_FreeImage.
 */
#include "capi/capi_p.h"
#include "store/geometry_p.h"

#include <cstddef>

namespace {

static_assert(static_cast<int>(QORNC_TYPE_1) == WA_TYPE_1 && static_cast<int>(QORNC_TYPE_4) == WA_TYPE_4 &&
                  static_cast<int>(QORNC_TYPE_8) == WA_TYPE_8 && static_cast<int>(QORNC_TYPE_GRAY) == WA_TYPE_GRAY &&
                  static_cast<int>(QORNC_TYPE_RGB) == WA_TYPE_RGB,
              "the C type codes are the image's own");
static_assert(sizeof(QORNC_COLOR) == sizeof(PALETTEENTRY) &&
                  offsetof(QORNC_COLOR, red) == offsetof(PALETTEENTRY, peRed) &&
                  offsetof(QORNC_COLOR, green) == offsetof(PALETTEENTRY, peGreen) &&
                  offsetof(QORNC_COLOR, blue) == offsetof(PALETTEENTRY, peBlue),
              "a C colour is a palette entry");

bool KnownType(int type) {
    return type == WA_TYPE_1 || type == WA_TYPE_4 || type == WA_TYPE_8 || type == WA_TYPE_GRAY || type == WA_TYPE_RGB;
}

}  // namespace

const char* QORNC_CALL QornC_StatusText(QORNC_STATUS status) {
    switch (status) {
    case QORNC_OK: return "success";
    case QORNC_BAD_ARGUMENT: return "bad argument: a null handle or pointer, or a value the call refuses";
    case QORNC_NO_MEMORY: return "memory exhausted: an image, view, buffer or band page could not be had";
    case QORNC_OUTSIDE: return "coordinates outside the image";
    case QORNC_WRONG_TYPE: return "the call does not serve this image type, or the two types differ";
    case QORNC_READ_ONLY: return "write through a view made for reading";
    case QORNC_FAILED: return "unexpected failure inside the library";
    }
    return "unknown status";
}

QORNC_STATUS QORNC_CALL QornC_MakeImage(int type, int width, int height, const QORNC_COLOR* palette,
                                        QORNC_IMAGE** image) {
    return qcapi::Guarded([&] {
        if (!image) return QORNC_BAD_ARGUMENT;
        *image = nullptr;
        qstore::Geometry geometry;
        if (!KnownType(type) || !qstore::GeometryOf(type, width, height, &geometry)) return QORNC_BAD_ARGUMENT;
        if (qstore::TakesCallerPalette(type) && !palette) return QORNC_BAD_ARGUMENT;
        // The constructor copies the entries and writes none of them.
        auto* entries = reinterpret_cast<PALETTEENTRY*>(const_cast<QORNC_COLOR*>(palette));
        WA* made = new WA(type, width, height, entries);
        if (!made) return QORNC_NO_MEMORY;
        *image = qcapi::Handle(made);
        return QORNC_OK;
    });
}

QORNC_STATUS QORNC_CALL QornC_CopyImage(QORNC_IMAGE* source, QORNC_IMAGE** copy) {
    return qcapi::Guarded([&] {
        if (!copy) return QORNC_BAD_ARGUMENT;
        *copy = nullptr;
        if (!source) return QORNC_BAD_ARGUMENT;
        WA* made = new WA(*qcapi::Image(source));
        if (!made) return QORNC_NO_MEMORY;
        *copy = qcapi::Handle(made);
        return QORNC_OK;
    });
}

QORNC_STATUS QORNC_CALL QornC_FreeImage(QORNC_IMAGE* image) {
    return qcapi::Guarded([&] {
        if (image) qcapi::Image(image)->Release();
        return QORNC_OK;
    });
}

QORNC_STATUS QORNC_CALL QornC_GetInfo(QORNC_IMAGE* image, QORNC_INFO* info) {
    return qcapi::Guarded([&] {
        if (!image || !info) return QORNC_BAD_ARGUMENT;
        WA* wa = qcapi::Image(image);
        QORNC_INFO filled;
        filled.type = wa->GetType();
        filled.width = wa->GetW();
        filled.height = wa->GetH();
        filled.bpp = wa->GetBPP();
        filled.bytesPerLine = wa->GetBPLine();
        filled.bandSize = wa->GetBandSize();
        filled.bands = WADIB::GetDIBNum(wa);
        filled.paletteSize = wa->GetPaletteSize();
        *info = filled;
        return QORNC_OK;
    });
}

QORNC_STATUS QORNC_CALL QornC_GetMemInfo(QORNC_IMAGE* image, QORNC_MEMINFO* info) {
    return qcapi::Guarded([&] {
        if (!image || !info) return QORNC_BAD_ARGUMENT;
        WAMEMINFO counted;
        if (!qcapi::Image(image)->GetMemInfo(&counted)) return QORNC_NO_MEMORY;
        info->bands = counted.bands;
        info->pageBytes = counted.pageBytes;
        info->bandsWithPage = counted.bandsWithPage;
        info->pagesAlone = counted.pagesAlone;
        info->pagesShared = counted.pagesShared;
        info->bytesAlone = counted.bytesAlone;
        info->bytesToWrite = counted.bytesToWrite;
        return QORNC_OK;
    });
}

QORNC_STATUS QORNC_CALL QornC_Copy(QORNC_IMAGE* dst, int dstX, int dstY, QORNC_IMAGE* src, int srcX, int srcY, int cx,
                                   int cy, int rop) {
    return qcapi::Guarded([&] {
        if (!dst || !src) return QORNC_BAD_ARGUMENT;
        WA* to = qcapi::Image(dst);
        WA* from = qcapi::Image(src);
        POINT toPoint = {dstX, dstY};
        POINT fromPoint = {srcX, srcY};
        if (WA::Copy(*to, &toPoint, *from, &fromPoint, cx, cy, rop)) return QORNC_OK;
        // The copy refuses a size below 1 and two type codes; the points are given.
        return to->GetType() != from->GetType() ? QORNC_WRONG_TYPE : QORNC_BAD_ARGUMENT;
    });
}
