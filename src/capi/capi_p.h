/*
 * capi_p.h - what the files of the C interface share: the handle records,
 * each beginning with a tag that names its kind, the checks that every call
 * makes of the handles it is given, and the one guard that every call runs
 * through, so that no exception leaves the interface.
 *
 * Invariant: a live record's tag is its kind's value; freeing a record sets
 * its tag to kFreed before the memory goes back to the library heap, so a
 * handle passed as the wrong kind, or used again after its free while the
 * heap has not given that memory out anew, is told by its tag alone.
 */
#ifndef QORN_CAPI_P_H
#define QORN_CAPI_P_H

#include "QornC.h"
#include "Qorn.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace qcapi {

enum Kind : std::uint32_t {
    kFreed = 0,
    kImageKind = 0x51494D47,  /* "QIMG" */
    kPixelsKind = 0x51504958, /* "QPIX" */
    kBandKind = 0x5142414E,   /* "QBAN" */
    kDibKind = 0x51444942     /* "QDIB" */
};

/* The first base of every handle record: its tag lies at the record's address. */
struct Tagged : Qorn_nd {
    explicit Tagged(Kind kind) : tag(kind) {}
    /* A volatile store, since a store into an object that is being destroyed
     * may otherwise be dropped as dead. */
    ~Tagged() { *static_cast<volatile std::uint32_t*>(&tag) = kFreed; }
    Tagged(const Tagged&) = delete;
    Tagged& operator=(const Tagged&) = delete;

    std::uint32_t tag;
};

/* OK for a live record of the kind, BAD_ARGUMENT for null, BAD_HANDLE for
 * a record of another kind or one freed. The tag is read as bytes at the
 * address, as it is whichever record the caller passed. */
inline QORNC_STATUS CheckHandle(const void* handle, Kind kind) {
    if (!handle) return QORNC_BAD_ARGUMENT;
    std::uint32_t tag;
    std::memcpy(&tag, handle, sizeof tag);
    return tag == kind ? QORNC_OK : QORNC_BAD_HANDLE;
}

}  // namespace qcapi

/* An image handle: one counted reference on its image. */
struct QORNC_IMAGE : qcapi::Tagged {
    explicit QORNC_IMAGE(WA* held) : Tagged(qcapi::kImageKind), image(held) {}
    WA* const image;
};

namespace qcapi {

inline QORNC_STATUS Check(const QORNC_IMAGE* handle) { return CheckHandle(handle, kImageKind); }

/* A new handle that takes over the caller's reference on image; null when
 * memory is exhausted, and the reference is then given back. */
QORNC_IMAGE* Wrap(WA* image);

/* Runs the body of a call and maps whatever the classes throw to a status.
 * The bodies refuse every argument that the classes would refuse by throwing
 * before they call them, so a waerror that reaches this point tells that
 * memory ran out: a table, a buffer or a band's page could not be had. */
template <class Body>
QORNC_STATUS Guarded(Body body) noexcept {
    try {
        return body();
    } catch (const waerror&) {
        return QORNC_NO_MEMORY;
    } catch (const std::bad_alloc&) {
        return QORNC_NO_MEMORY;
    } catch (...) {
        return QORNC_FAILED;
    }
}

}  // namespace qcapi

#endif
