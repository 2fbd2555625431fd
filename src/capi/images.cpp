/*
 * images.cpp - the C interface's images: making them (also from a caller's
 * rows or a packed DIB), copying and freeing them, their information and
 * memory report, the rectangle copy, pixels in and out, and the texts of the
 * status codes, and the version.
 *
 * An image handle is a record (capi_p.h) that holds one counted reference:
 * the one that the constructor gave, given back by QornC_FreeImage. Each call asks the store's and the
 * transfer's own checks (geometry_p.h, rows_io.h) before it calls the class,
 * so a throw that follows can only mean exhausted memory.
 */
#include "capi/capi_p.h"
#include "store/geometry_p.h"
#include "transfer/rows_io.h"

#include <cstddef>
#include <cstdint>

namespace {

/* The C names and the C++ names of the same codes, which are two unrelated
 * enumerations. */
constexpr bool Same(int a, int b) { return a == b; }
// The calls below hand a type code to the image classes, and GetType back to the caller, without
// translating it, so the two sets of values must stay equal.
static_assert(Same(QORNC_TYPE_1, WA_TYPE_1) && Same(QORNC_TYPE_4, WA_TYPE_4) && Same(QORNC_TYPE_8, WA_TYPE_8) &&
                  Same(QORNC_TYPE_GRAY, WA_TYPE_GRAY) && Same(QORNC_TYPE_RGB, WA_TYPE_RGB),
              "the C type codes are the image's own");
// QornC_Copy passes its rop through unchanged and takes CLEAR and SET as the ends of the valid
// range.
static_assert(Same(QORNC_ROP_CLEAR, WA_ROP_CLEAR) && Same(QORNC_ROP_NOR, WA_ROP_NOR) &&
                  Same(QORNC_ROP_NOTSRC_AND_DST, WA_ROP_NOTSRC_AND_DST) && Same(QORNC_ROP_NOTSRC, WA_ROP_NOTSRC) &&
                  Same(QORNC_ROP_SRC_AND_NOTDST, WA_ROP_SRC_AND_NOTDST) && Same(QORNC_ROP_NOTDST, WA_ROP_NOTDST) &&
                  Same(QORNC_ROP_XOR, WA_ROP_XOR) && Same(QORNC_ROP_NAND, WA_ROP_NAND) &&
                  Same(QORNC_ROP_AND, WA_ROP_AND) && Same(QORNC_ROP_XNOR, WA_ROP_XNOR) &&
                  Same(QORNC_ROP_DST, WA_ROP_DST) && Same(QORNC_ROP_NOTSRC_OR_DST, WA_ROP_NOTSRC_OR_DST) &&
                  Same(QORNC_ROP_SRC, WA_ROP_SRC) && Same(QORNC_ROP_SRC_OR_NOTDST, WA_ROP_SRC_OR_NOTDST) &&
                  Same(QORNC_ROP_OR, WA_ROP_OR) && Same(QORNC_ROP_SET, WA_ROP_SET),
              "the C raster operations are the copy's own");
// This is what permits the reinterpret_cast of palette pointers, here and in converters.cpp.
// Neither side's fourth byte is compared by name.
static_assert(sizeof(QORNC_COLOR) == sizeof(PALETTEENTRY) &&
                  offsetof(QORNC_COLOR, red) == offsetof(PALETTEENTRY, peRed) &&
                  offsetof(QORNC_COLOR, green) == offsetof(PALETTEENTRY, peGreen) &&
                  offsetof(QORNC_COLOR, blue) == offsetof(PALETTEENTRY, peBlue),
              "a C colour is a palette entry");
static_assert(sizeof(QORNC_ROWS) == sizeof(WAROWS) && offsetof(QORNC_ROWS, stride) == offsetof(WAROWS, stride) &&
                  offsetof(QORNC_ROWS, bottomUp) == offsetof(WAROWS, bottomUp),
              "C rows are WAROWS");

// Copies the description, not the pixels: the result still points into the caller's memory. The
// fields are filled by position, so their order in WAROWS matters.
WAROWS Rows(const QORNC_ROWS& rows) { return WAROWS{rows.bits, rows.stride, rows.bottomUp}; }

/* A DIB's header is read and written in place, as the record it is. */
bool HeaderAligned(const void* dib) { return reinterpret_cast<std::uintptr_t>(dib) % alignof(BITMAPINFOHEADER) == 0; }

}  // namespace

// The texts are string literals, so the caller may keep the pointer and must not free it. A value
// outside the enumeration gets a text too, never null.
const char* QORNC_CALL QornC_StatusText(QORNC_STATUS status) {
    switch (status) {
    case QORNC_OK: return "success";
    case QORNC_BAD_ARGUMENT: return "bad argument: a null handle or pointer, or a value the call refuses";
    case QORNC_NO_MEMORY: return "memory exhausted: an image, view, buffer or band page could not be had";
    case QORNC_OUTSIDE: return "coordinates outside the image";
    case QORNC_WRONG_TYPE: return "the call does not serve this image type, or the two types differ";
    case QORNC_READ_ONLY: return "write through a view made for reading";
    case QORNC_FAILED: return "unexpected failure inside the library";
    case QORNC_BAD_HANDLE: return "a handle of another kind than the call takes, or one already freed";
    default: return "unknown status";
    }
}

// Each pointer may be null, so a caller can ask for one part alone; the call has no failing case.
QORNC_STATUS QORNC_CALL QornC_GetVersion(int* major, int* minor, int* patch, const char** text) {
    if (major) *major = QORN_VERSION_MAJOR;
    if (minor) *minor = QORN_VERSION_MINOR;
    if (patch) *patch = QORN_VERSION_PATCH;
    if (text) *text = WA_GetVersion();
    return QORNC_OK;
}

// Ownership of the reference passes in at the call, whatever the outcome: on success the handle
// holds it, on failure it is released here. Callers therefore must not release the image after a
// null result. The test after new is needed because the library heap yields null instead of
// throwing.
QORNC_IMAGE* qcapi::Wrap(WA* image) {
    if (!image) return nullptr;
    auto* handle = new QORNC_IMAGE(image);
    if (!handle) image->Release();
    return handle;
}

// The pointer is borrowed: no reference is added, so it may be used only while the handle lives,
// unless the caller adds a reference. Null, freed and wrong-kind handles all give null, without
// telling which it was.
WA* WA_FromHandle(QORNC_IMAGE* handle) { return qcapi::Check(handle) == QORNC_OK ? handle->image : nullptr; }

// Consumes the caller's reference, as Wrap does, even when it returns null for want of memory.
QORNC_IMAGE* WA_ToHandle(WA* image) { return image ? qcapi::Wrap(image) : nullptr; }

QORNC_STATUS QORNC_CALL QornC_MakeImage(int type, int width, int height, const QORNC_COLOR* palette,
                                        QORNC_IMAGE** image) {
    return qcapi::Guarded([&] {
        // The out pointer is tested first because the next step writes null through it; after
        // that, each failing path leaves the caller with a null handle and not a stale one.
        if (!image) return QORNC_BAD_ARGUMENT;
        *image = nullptr;
        qstore::Geometry geometry;
        // Only the yes or no of GeometryOf counts here; the computed geometry is dropped. The type
        // is tested first, so GeometryOf is asked about known types alone.
        if (!qstore::IsPixelType(type) || !qstore::GeometryOf(type, width, height, &geometry))
            return QORNC_BAD_ARGUMENT;
        // A type that takes no caller palette may come with a null one.
        if (qstore::TakesCallerPalette(type) && !palette) return QORNC_BAD_ARGUMENT;
        // The constructor copies the entries and writes none of them.
        auto* entries = reinterpret_cast<PALETTEENTRY*>(const_cast<QORNC_COLOR*>(palette));
        WA* made = new WA(type, width, height, entries);
        // Exhaustion can show in two ways: new yields null, caught here, or the constructor
        // throws, which Guarded maps to the same status.
        if (!made) return QORNC_NO_MEMORY;
        *image = qcapi::Wrap(made);
        return *image ? QORNC_OK : QORNC_NO_MEMORY;
    });
}

QORNC_STATUS QORNC_CALL QornC_CopyImage(QORNC_IMAGE* source, QORNC_IMAGE** copy) {
    return qcapi::Guarded([&] {
        if (!copy) return QORNC_BAD_ARGUMENT;
        *copy = nullptr;
        // The status doubles as the condition, here and in the calls below: this works because
        // QORNC_OK is zero and the other codes are not.
        if (QORNC_STATUS checked = qcapi::Check(source)) return checked;
        // The copy is an image with its own count, so either handle can be freed first.
        WA* made = new WA(*source->image);
        if (!made) return QORNC_NO_MEMORY;
        *copy = qcapi::Wrap(made);
        return *copy ? QORNC_OK : QORNC_NO_MEMORY;
    });
}

// Freeing null succeeds. A second free of the same handle gives BAD_HANDLE as long as the heap has
// not reused the record's memory.
QORNC_STATUS QORNC_CALL QornC_FreeImage(QORNC_IMAGE* image) {
    return qcapi::Guarded([&] {
        if (!image) return QORNC_OK;
        if (QORNC_STATUS checked = qcapi::Check(image)) return checked;
        // The image pointer must be saved before the delete, since the record that holds it is
        // gone afterwards. Release drops just this handle's reference, so an image that a pixel,
        // band or DIB view still holds lives on.
        WA* held = image->image;
        delete image;
        held->Release();
        return QORNC_OK;
    });
}

QORNC_STATUS QORNC_CALL QornC_GetInfo(QORNC_IMAGE* image, QORNC_INFO* info) {
    return qcapi::Guarded([&] {
        if (QORNC_STATUS checked = qcapi::Check(image)) return checked;
        if (!info) return QORNC_BAD_ARGUMENT;
        WA* wa = image->image;
        // Filled locally and copied out in one step, so a throw halfway leaves the caller's record
        // unchanged.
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
        if (QORNC_STATUS checked = qcapi::Check(image)) return checked;
        if (!info) return QORNC_BAD_ARGUMENT;
        WAMEMINFO counted;
        // A false return is reported as exhausted memory, and info is then left as it was. The
        // fields are copied by name because no assertion ties the two records' layouts together.
        if (!image->image->GetMemInfo(&counted)) return QORNC_NO_MEMORY;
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

// Nothing stops dst and src from being the same handle. The range check on rop matters because of
// the masking: 0x00CC0020 has low four bits of 0, so it would silently run as operation 0.
QORNC_STATUS QORNC_CALL QornC_Copy(QORNC_IMAGE* dst, int dstX, int dstY, QORNC_IMAGE* src, int srcX, int srcY, int cx,
                                   int cy, int rop) {
    return qcapi::Guarded([&] {
        if (QORNC_STATUS checked = qcapi::Check(dst)) return checked;
        if (QORNC_STATUS checked = qcapi::Check(src)) return checked;
        // The copy reads the low four bits alone; a wider code (a display
        // raster operation such as 0x00CC0020) is a mistake, not a table.
        if (rop < QORNC_ROP_CLEAR || rop > QORNC_ROP_SET) return QORNC_BAD_ARGUMENT;
        WA* to = dst->image;
        WA* from = src->image;
        POINT toPoint = {dstX, dstY};
        POINT fromPoint = {srcX, srcY};
        if (WA::Copy(*to, &toPoint, *from, &fromPoint, cx, cy, rop)) return QORNC_OK;
        // The copy refuses a size below 1 and two type codes; the points are given.
        return to->GetType() != from->GetType() ? QORNC_WRONG_TYPE : QORNC_BAD_ARGUMENT;
    });
}

QORNC_STATUS QORNC_CALL QornC_MakeImageFromRows(int type, int width, int height, const QORNC_ROWS* rows,
                                                const QORNC_COLOR* palette, QORNC_IMAGE** image) {
    return qcapi::Guarded([&] {
        if (!image) return QORNC_BAD_ARGUMENT;
        *image = nullptr;
        // The null test must come first, since Rows(*rows) reads through the pointer.
        if (!rows || !qxfer::RowsImageFits(type, width, height, Rows(*rows))) return QORNC_BAD_ARGUMENT;
        if (qstore::TakesCallerPalette(type) && !palette) return QORNC_BAD_ARGUMENT;
        *image =
            qcapi::Wrap(WA::FromRows(type, width, height, Rows(*rows), reinterpret_cast<const PALETTEENTRY*>(palette)));
        // Wrap passes a null image through as a null handle, so this one test covers both a failed
        // FromRows and a failed record.
        return *image ? QORNC_OK : QORNC_NO_MEMORY;
    });
}

QORNC_STATUS QORNC_CALL QornC_PutRows(QORNC_IMAGE* image, int x, int y, int cx, int cy, const QORNC_ROWS* rows) {
    return qcapi::Guarded([&] {
        if (QORNC_STATUS checked = qcapi::Check(image)) return checked;
        // A rectangle that does not fit gives BAD_ARGUMENT here, not the OUTSIDE of the pixel
        // calls. The description carries no buffer length, so the caller must make sure that cy
        // rows at the given stride really exist.
        if (!rows || !qxfer::RectFits(*image->image, x, y, cx, cy, Rows(*rows))) return QORNC_BAD_ARGUMENT;
        image->image->PutRows(x, y, cx, cy, Rows(*rows));
        return QORNC_OK;
    });
}

// The const covers the description alone: the memory that its bits point to is written.
QORNC_STATUS QORNC_CALL QornC_GetRows(QORNC_IMAGE* image, int x, int y, int cx, int cy, const QORNC_ROWS* rows) {
    return qcapi::Guarded([&] {
        if (QORNC_STATUS checked = qcapi::Check(image)) return checked;
        if (!rows || !qxfer::RectFits(*image->image, x, y, cx, cy, Rows(*rows))) return QORNC_BAD_ARGUMENT;
        image->image->GetRows(x, y, cx, cy, Rows(*rows));
        return QORNC_OK;
    });
}

QORNC_STATUS QORNC_CALL QornC_MakeImageFromDIB(const void* dib, size_t bytes, QORNC_IMAGE** image) {
    return qcapi::Guarded([&] {
        if (!image) return QORNC_BAD_ARGUMENT;
        *image = nullptr;
        const auto* header = static_cast<const BITMAPINFOHEADER*>(dib);
        // Alignment is tested before the header is read in place: with an alignment of 4, an
        // address ending in 0x2 is refused. A null dib passes that test, 0 % 4 being 0, and goes
        // on to DIBFits.
        if (!HeaderAligned(dib) || !qxfer::DIBFits(header, bytes)) return QORNC_BAD_ARGUMENT;
        *image = qcapi::Wrap(WA::FromDIB(header, bytes));
        return *image ? QORNC_OK : QORNC_NO_MEMORY;
    });
}

// Tells how large a buffer QornC_GetDIB needs, so it is called first.
QORNC_STATUS QORNC_CALL QornC_GetDIBSize(QORNC_IMAGE* image, size_t* bytes) {
    return qcapi::Guarded([&] {
        if (QORNC_STATUS checked = qcapi::Check(image)) return checked;
        if (!bytes) return QORNC_BAD_ARGUMENT;
        *bytes = image->image->GetDIBSize();
        return QORNC_OK;
    });
}

QORNC_STATUS QORNC_CALL QornC_GetDIB(QORNC_IMAGE* image, void* dib, size_t bytes) {
    return qcapi::Guarded([&] {
        if (QORNC_STATUS checked = qcapi::Check(image)) return checked;
        // Null needs its own test because HeaderAligned accepts it. The size is asked of the image
        // again, so a short buffer is refused before anything is written; a larger one is
        // accepted.
        if (!dib || !HeaderAligned(dib) || bytes < image->image->GetDIBSize()) return QORNC_BAD_ARGUMENT;
        image->image->GetDIB(static_cast<BITMAPINFOHEADER*>(dib), bytes);
        return QORNC_OK;
    });
}
