/*
 * converters.cpp - the C interface's row converters: the WA_Conv_* functions
 * behind the interface's argument checks. The converters themselves check
 * nothing and cannot fail, so the checks are the whole difference.
 */
#include "capi/capi_p.h"

namespace {

using Plain = void (*)(const unsigned char*, int, int, unsigned char*);
using Paletted = void (*)(const unsigned char*, int, int, unsigned char*, const PALETTEENTRY*);

/* Whether a source reads start: the packed ones, 1 and 4 bits a pixel. */
enum Start : bool { kStartUnused = false, kStartRead = true };

// A count of zero passes, but both pointers must still be non-null. The start is judged only where
// reads is set: a start of -1 with a count of 10 is refused for a 1-bit source and accepted for an
// 8-bit one, whose converter ignores it.
bool Refused(const unsigned char* src, int start, int count, const unsigned char* dst, Start reads) {
    return count < 0 || !src || !dst || (reads && start < 0);
}

// The signature of the converter passed in selects between the two overloads. The converter
// returns nothing, so OK means just that the arguments passed; after a refusal dst is untouched.
QORNC_STATUS Convert(Plain convert, Start reads, const unsigned char* src, int start, int count, unsigned char* dst) {
    if (Refused(src, start, count, dst, reads)) return QORNC_BAD_ARGUMENT;
    convert(src, start, count, dst);
    return QORNC_OK;
}

// The palette is required even when count is zero. Its length is not passed, so it cannot be
// checked: the caller must supply an entry for each index the source holds.
QORNC_STATUS Convert(Paletted convert, Start reads, const unsigned char* src, int start, int count, unsigned char* dst,
                     const QORNC_COLOR* palette) {
    if (Refused(src, start, count, dst, reads) || !palette) return QORNC_BAD_ARGUMENT;
    // The cast copies nothing and relies on QORNC_COLOR having the layout of PALETTEENTRY, which
    // images.cpp asserts at compile time.
    convert(src, start, count, dst, reinterpret_cast<const PALETTEENTRY*>(palette));
    return QORNC_OK;
}

}  // namespace

// Like the other converters here, this runs without qcapi::Guarded, which holds only as long as
// the WA_Conv_* functions throw nothing.
QORNC_STATUS QORNC_CALL QornC_Conv_1_To_8(const unsigned char* src, int start, int count, unsigned char* dst) {
    return Convert(WA_Conv_1_To_8, kStartRead, src, start, count, dst);
}
QORNC_STATUS QORNC_CALL QornC_Conv_4_To_8(const unsigned char* src, int start, int count, unsigned char* dst) {
    return Convert(WA_Conv_4_To_8, kStartRead, src, start, count, dst);
}
QORNC_STATUS QORNC_CALL QornC_Conv_1_To_Gray(const unsigned char* src, int start, int count, unsigned char* dst) {
    return Convert(WA_Conv_1_To_Gray, kStartRead, src, start, count, dst);
}
QORNC_STATUS QORNC_CALL QornC_Conv_4_To_Gray(const unsigned char* src, int start, int count, unsigned char* dst,
                                             const QORNC_COLOR* palette) {
    return Convert(WA_Conv_4_To_Gray, kStartRead, src, start, count, dst, palette);
}
// The start is passed on unchecked, since a source with whole bytes for its pixels does not use
// it; the caller moves src instead.
QORNC_STATUS QORNC_CALL QornC_Conv_8_To_Gray(const unsigned char* src, int start, int count, unsigned char* dst,
                                             const QORNC_COLOR* palette) {
    return Convert(WA_Conv_8_To_Gray, kStartUnused, src, start, count, dst, palette);
}
QORNC_STATUS QORNC_CALL QornC_Conv_RGB_To_Gray(const unsigned char* src, int start, int count, unsigned char* dst) {
    return Convert(WA_Conv_RGB_To_Gray, kStartUnused, src, start, count, dst);
}
QORNC_STATUS QORNC_CALL QornC_Conv_1_To_RGB(const unsigned char* src, int start, int count, unsigned char* dst) {
    return Convert(WA_Conv_1_To_RGB, kStartRead, src, start, count, dst);
}
QORNC_STATUS QORNC_CALL QornC_Conv_4_To_RGB(const unsigned char* src, int start, int count, unsigned char* dst,
                                            const QORNC_COLOR* palette) {
    return Convert(WA_Conv_4_To_RGB, kStartRead, src, start, count, dst, palette);
}
QORNC_STATUS QORNC_CALL QornC_Conv_8_To_RGB(const unsigned char* src, int start, int count, unsigned char* dst,
                                            const QORNC_COLOR* palette) {
    return Convert(WA_Conv_8_To_RGB, kStartUnused, src, start, count, dst, palette);
}
QORNC_STATUS QORNC_CALL QornC_Conv_Gray_To_RGB(const unsigned char* src, int start, int count, unsigned char* dst) {
    return Convert(WA_Conv_Gray_To_RGB, kStartUnused, src, start, count, dst);
}
