/*
 * capi_p.h - what the files of the C interface share: the image handle seen
 * as the image it is, and the one guard that every call runs through, so that
 * no exception leaves the interface.
 *
 * An image handle is the WA itself, holding the caller's counted reference;
 * the view handles are records of their own (views.cpp).
 */
#ifndef QORN_CAPI_P_H
#define QORN_CAPI_P_H

#include "QornC.h"
#include "Qorn.h"

#include <new>

namespace qcapi {

inline WA* Image(QORNC_IMAGE* handle) { return reinterpret_cast<WA*>(handle); }
inline QORNC_IMAGE* Handle(WA* image) { return reinterpret_cast<QORNC_IMAGE*>(image); }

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
