/*
 * band_window.cpp - WABAND, a run of rows seen as one contiguous block, and
 * WABAND::WABANDDATA, the record that owns a buffered window's buffer.
 *
 * A window is in place when it starts on a band's first row and spans at most
 * one band: pageHolder then holds that page for the window's life and data
 * holds no buffer. Otherwise it is buffered: data holds count x bytesPerLine
 * bytes, filled from the pages at construction and, for a writing window,
 * copied back on destruction; no page is held in between.
 *
 * Invariants: a row pass walks the bands with the store's band cursor, so it
 * holds at most one page at a time and locks each band once, in ascending
 * order; whatever a failed construction or the destructor
 * still holds is released in the order: the pass's page, pageHolder's page,
 * the buffer (the members are declared so that this is their destruction
 * order).
 */
#include "Qorn.h"
#include "format/pixel_format.h"
#include "kernels/kernels.h"
#include "platform/platform.h"
#include "store/band_cursor.h"

#include <algorithm>
#include <cstdint>
#include <exception>

namespace {

enum class Direction { PagesToBuffer, BufferToPages };

/* Moves image rows first .. first + count - 1 between the pages and buffer,
 * whose row i lies at offset i x bytesPerLine. Throws wabadparams when a
 * band's page cannot be had; the rows of earlier bands have moved by then. */
void RowPass(WA* image, int first, int count, unsigned char* buffer, Direction direction) {
    qstore::BandCursor bands(*image, direction == Direction::BufferToPages ? qstore::kForWriting : qstore::kForReading);
    const std::size_t bytesPerLine = static_cast<std::size_t>(image->GetBPLine());
    // The rows of one band lie end to end in its page as in the buffer: each
    // band's share of the run moves with one byte copy.
    const qkern::ByteCopy copy = qkern::ChosenKernels().cachedCopy;
    for (int i = 0; i < count;) {
        const DWORD y = static_cast<DWORD>(first + i);
        unsigned char* pageRows = bands.Row(y);
        const int rows = static_cast<int>(std::min<DWORD>(bands.RowsLeft(y), static_cast<DWORD>(count - i)));
        unsigned char* bufferRows = buffer + static_cast<std::size_t>(i) * bytesPerLine;
        const std::size_t bytes = static_cast<std::size_t>(rows) * bytesPerLine;
        if (direction == Direction::PagesToBuffer)
            copy(bufferRows, pageRows, bytes);
        else
            copy(pageRows, bufferRows, bytes);
        i += rows;
    }
}

}  // namespace

WABAND::WABANDDATA::WABANDDATA() : buffer(nullptr) {}

WABAND::WABANDDATA::~WABANDDATA() { qplat::HeapFree(buffer); }

void WABAND::WABANDDATA::Alloc(unsigned int size) {
    if (buffer) return;  // the buffer held stays, with its old size
    buffer = static_cast<unsigned char*>(qplat::HeapAlloc(size));
}

WABAND::WABAND(WA* image, int first_, int count_, unsigned short flags_)
    : wa(image), first(first_), count(count_), flags(flags_), data(), pageHolder(image) {
    if (!image) throw wabadparams();
    if (first < 0 || count < 0) throw wabadparams();
    const int height = wa->GetH();
    if (first > height) throw wabadparams();  // would leave a negative count
    if (count > height - first) count = height - first;

    const DWORD bandSize = static_cast<DWORD>(wa->GetBandSize());
    const bool inPlace = static_cast<DWORD>(count) <= bandSize && static_cast<DWORD>(first) % bandSize == 0;
    if (inPlace) {
        pageHolder.SetPage(qstore::BandOf(*wa, static_cast<DWORD>(first)), flags & WA_BAND_WRITE);
        if (!pageHolder.operator->()) throw wabadparams();
        return;
    }
    // count <= height and the store keeps height x bytesPerLine below 2^31,
    // so the size fits.
    static_assert(std::uint64_t{qfmt::kMaxBands} * qfmt::kMaxRowBytes < std::uint64_t{1} << 31);
    data.Alloc(static_cast<unsigned int>(count) * static_cast<unsigned int>(wa->GetBPLine()));
    if (!data.buffer) throw wabadparams();
    RowPass(wa, first, count, data.buffer, Direction::PagesToBuffer);
}

WABAND::~WABAND() noexcept(false) {  // NOLINT(bugprone-exception-escape): throwing is the report
    if (!(flags & WA_BAND_WRITE) || !data.buffer) return;
    try {
        RowPass(wa, first, count, data.buffer, Direction::BufferToPages);
    } catch (...) {
        // A second exception while one is passing would end the process: the
        // failed write-back is dropped then, and reported otherwise.
        if (std::uncaught_exceptions() == 0) throw;
    }
}

unsigned char* WABAND::GetAddress() const {
    return data.buffer ? data.buffer : qstore::PageRows(pageHolder.operator->());
}
