/*
 * band_cursor.h - the one walk over an image's rows band by band, for the
 * views, the rectangle copy and the tests: find the band of a row, lock its
 * page, hand out row addresses until the band ends, give the page back, lock
 * the next.
 *
 * Invariants: a cursor holds at most one page of its image, in a
 * WA::WAPAGE_AUTO, so each band it crosses is locked once and every lock is
 * given back exactly once, by the step to another band or by the cursor's
 * destruction, also when an exception passes. A lock that yields no page
 * throws wabadparams like every other failed lock, so a row address handed out
 * is never null. Rows are asked for in any order; ascending rows lock each
 * band once.
 */
#ifndef QORN_BAND_CURSOR_H
#define QORN_BAND_CURSOR_H

#include "Qorn.h"
#include "store/page_p.h"

namespace qstore {

/* Which way rows move between an image's pages and a buffer outside them. */
enum class Direction { kIntoPages, kOutOfPages };

/* The page lock that rows moving that way take. */
constexpr int LockFor(Direction direction) { return direction == Direction::kIntoPages ? kForWriting : kForReading; }

/* The point lies outside the image. Width and height are positive, so one
 * unsigned comparison per coordinate also refuses negative ones. */
inline bool Outside(const WA& image, int x, int y) {
    return static_cast<unsigned>(x) >= static_cast<unsigned>(image.GetW()) ||
           static_cast<unsigned>(y) >= static_cast<unsigned>(image.GetH());
}

/* The band that holds image row y. */
inline unsigned short BandOf(const WA& image, DWORD y) {
    return static_cast<unsigned short>(y / static_cast<DWORD>(image.GetBandSize()));
}

class BandCursor {
public:
    /* write: kForReading or kForWriting, for every band the cursor locks. */
    BandCursor(WA& image, int write)
        : holder(&image),
          bandSize(static_cast<DWORD>(image.GetBandSize())),
          bytesPerLine(static_cast<DWORD>(image.GetBPLine())),
          write(write) {}

    /* The address of image row y (0 <= y < height). Throws wabadparams when
     * the band's page cannot be had; the cursor then holds no page. */
    unsigned char* Row(DWORD y) {
        if (y - bandFirst >= heldRows) Lock(y);  // unsigned: also y < bandFirst
        return PageRows(holder.operator->()) + (y - bandFirst) * bytesPerLine;
    }
    /* Rows of the held band from row y on, which follow each other at
     * bytesPerLine; for the last band this may count rows past the image. */
    DWORD RowsLeft(DWORD y) const { return bandFirst + heldRows - y; }
    /* The page held, after a Row call. */
    WA::WAPAGEHEADER* Page() const { return holder.operator->(); }

private:
    void Lock(DWORD y) {
        heldRows = 0;
        const DWORD pageNo = y / bandSize;
        holder.SetPage(static_cast<unsigned short>(pageNo), write);
        if (!holder.operator->()) throw wabadparams();
        bandFirst = pageNo * bandSize;
        heldRows = bandSize;
    }

    WA::WAPAGE_AUTO holder;
    const DWORD bandSize, bytesPerLine;
    const int write;
    DWORD bandFirst = 0, heldRows = 0;  // no band held while heldRows is 0
};

}  // namespace qstore

#endif
