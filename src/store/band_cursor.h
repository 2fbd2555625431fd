/*
 * band_cursor.h - the one walk over an image's rows band by band, for the
 * views, the rectangle copy, the row transfer and the tests: find the band of
 * a row, lock its page, hand out row addresses until the band ends, then give
 * the page back and lock the next in one step.
 *
 * Invariants: a cursor holds at most one page of its image, by its handle,
 * so each band it crosses is locked once and every lock is given back exactly
 * once, by the step to another band or by the cursor's destruction, also when
 * an exception passes. A lock that yields no page throws wabadparams like
 * every other failed lock, so a row address handed out is never null. Rows
 * are asked for in any order; ascending rows lock each band once. A cursor
 * made with kReadingMadeOnly makes no page: a band that has none reads as
 * zero rows of a blank band that no one may write.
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

/* The rows of a band that has no page, as a reading cursor that makes none
 * hands them out: zero bytes, as many as the largest band holds. */
constexpr DWORD kLargestBandBytes = 31744 - kPageRowsOffset - kPageSpareBytes;
alignas(16) inline const unsigned char kBlankBand[kLargestBandBytes + kPageSpareBytes] = {};

/* A reading cursor that makes no page (the first argument of BandCursor). */
constexpr int kReadingMadeOnly = -1;

class BandCursor {
public:
    /* write: kForReading or kForWriting for every band the cursor locks, or
     * kReadingMadeOnly. */
    BandCursor(WA& image, int write)
        : image(image),
          bandSize(static_cast<DWORD>(image.GetBandSize())),
          bytesPerLine(static_cast<DWORD>(image.GetBPLine())),
          write(write == kReadingMadeOnly ? kForReading : write),
          make(write != kReadingMadeOnly) {}
    /* A reading cursor that locks for writing the bands holding any of rows
     * writtenFrom..writtenTo-1, which a writer of the same image also walks:
     * each such band is unshared before it is read, so that what is read is
     * the image's own page and never one that the image gives up to a copy
     * (which may be writing it on another thread) while reading it. */
    BandCursor(WA& image, DWORD writtenFrom, DWORD writtenTo) : BandCursor(image, kForReading) {
        if (writtenFrom >= writtenTo) return;
        writeFirst = writtenFrom / bandSize;
        writeEnd = (writtenTo - 1) / bandSize + 1;
    }
    ~BandCursor() {
        if (handle) image.UnlockHandle(handle);
    }
    BandCursor(const BandCursor&) = delete;
    BandCursor& operator=(const BandCursor&) = delete;

    /* The address of image row y (0 <= y < height). Throws wabadparams when
     * the band's page cannot be had; the cursor then holds no page. */
    unsigned char* Row(DWORD y) {
        if (y - bandFirst >= heldRows) Lock(y);  // unsigned: also y < bandFirst
        return rows + (y - bandFirst) * bytesPerLine;
    }
    /* Rows of the held band from row y on, which follow each other at
     * bytesPerLine; for the last band this may count rows past the image. */
    DWORD RowsLeft(DWORD y) const { return bandFirst + heldRows - y; }
    /* The page held, after a Row call; null for a blank band. */
    WA::WAPAGEHEADER* Page() const { return page; }

private:
    void Lock(DWORD y) {
        heldRows = 0;
        page = nullptr;
        const DWORD pageNo = y / bandSize;
        const bool written = pageNo - writeFirst < writeEnd - writeFirst;  // unsigned: also pageNo >= writeFirst
        page = image.StepPage(&handle, static_cast<unsigned short>(pageNo), written ? kForWriting : write, make);
        if (page) {
            rows = PageRows(page);
        } else if (!make && !handle) {
            rows = const_cast<unsigned char*>(kBlankBand);  // read only: the cursor reads
        } else {
            throw wabadparams();
        }
        bandFirst = pageNo * bandSize;
        heldRows = bandSize;
    }

    WA& image;
    const DWORD bandSize, bytesPerLine;
    const int write;
    const bool make;
    HGLOBAL handle = nullptr;
    WA::WAPAGEHEADER* page = nullptr;
    unsigned char* rows = nullptr;
    DWORD bandFirst = 0, heldRows = 0;   // no band held while heldRows is 0
    DWORD writeFirst = 0, writeEnd = 0;  // bands locked for writing whatever `write` says
};

}  // namespace qstore

#endif
