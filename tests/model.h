/*
 * model.h - a flat reference model of Qorn images and an interpreter that
 * plays a byte string as a sequence of operations on up to four images, on the
 * library and on the model side by side, and reports the first difference.
 *
 * The model keeps each image as one flat array of rows (bytes per line each,
 * padding included) and its palette; every expectation is worked out pixel by
 * pixel from the per-pixel definitions of reference.h, never by calling the
 * library. Pages are read and written by the tests' band walk and the store's
 * band cursor.
 *
 * Failures are part of the input: an operation may run with the n-th call of
 * chosen failure points armed (page block allocation, block lock, heap
 * allocation, accessor allocation), alone or with every later one; or a
 * caller arms one failure, or every failure from the n-th call on, for a
 * whole run. The interpreter then accepts only the failure
 * forms the interface gives (wabadparams, a null from new, a null address,
 * the 0 or 1 results) and updates the model with exactly what stays written.
 * Any other exception escapes on purpose.
 *
 * Used by the normal suite (model_test, oom_test) and by the fuzz target.
 */
#ifndef QORN_TESTS_MODEL_H
#define QORN_TESTS_MODEL_H

#include "Qorn.h"
#include "library_converters.h"
#include "peer.h"
#include "platform/seams.h"
#include "reference.h"
#include "store/band_cursor.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace qmodel {

/* ---- the flat model -------------------------------------------------- */

struct Flat {
    int type = 0, width = 0, height = 0, bpl = 0, bandSize = 0, pageCount = 0;
    DWORD dpi = 0;
    int firstRow = 0;                   // of `rows`: 0, unless this holds a run of rows only (RowRun)
    std::vector<unsigned char> rows;    // height * bpl bytes, image row 0 first
    std::vector<PALETTEENTRY> palette;  // paletteSize entries, flags always 0

    unsigned char* Row(int y) { return rows.data() + static_cast<size_t>(y - firstRow) * bpl; }
    const unsigned char* Row(int y) const { return rows.data() + static_cast<size_t>(y - firstRow) * bpl; }
};

/* Rows y0..y1-1 of an image's model, alone: what an operation under way
 * will leave in them, worked out before the library is called. */
inline Flat RowRun(const Flat& m, int y0, int y1) {
    Flat run;
    run.type = m.type, run.width = m.width, run.height = m.height, run.bpl = m.bpl;
    run.bandSize = m.bandSize, run.pageCount = m.pageCount, run.firstRow = y0;
    run.rows.assign(m.Row(y0), m.Row(y0) + static_cast<size_t>(y1 - y0) * m.bpl);
    return run;
}

/* Takes a run of rows into the image's model. */
inline void Commit(Flat& m, const Flat& run) {
    if (!run.rows.empty()) std::memcpy(m.Row(run.firstRow), run.rows.data(), run.rows.size());
}

inline bool Inside(const Flat& m, int x, int y) { return x >= 0 && y >= 0 && x < m.width && y < m.height; }

/* The clipped rectangle of a rectangle copy in exact arithmetic: w x h pixels
 * from (sx, sy) in the source to (dx, dy) in the destination; w or h 0 when
 * nothing is copied. */
struct Clip {
    long long sx = 0, sy = 0, dx = 0, dy = 0, w = 0, h = 0;
};

inline Clip ClipCopy(const Flat& dst, POINT dp, const Flat& src, POINT sp, int cx, int cy) {
    // Both rectangles in destination coordinates, then intersected.
    const long long offX = static_cast<long long>(dp.x) - sp.x, offY = static_cast<long long>(dp.y) - sp.y;
    const long long l = std::max({static_cast<long long>(dp.x), 0LL, offX});
    const long long t = std::max({static_cast<long long>(dp.y), 0LL, offY});
    const long long r = std::min({static_cast<long long>(dp.x) + cx, static_cast<long long>(dst.width),
                                  static_cast<long long>(src.width) + offX});
    const long long b = std::min({static_cast<long long>(dp.y) + cy, static_cast<long long>(dst.height),
                                  static_cast<long long>(src.height) + offY});
    Clip c;
    if (r <= l || b <= t) return c;
    c.dx = l;
    c.dy = t;
    c.sx = l - offX;
    c.sy = t - offY;
    c.w = r - l;
    c.h = b - t;
    return c;
}

/* Fills bytes with pseudo-random bytes that `seed` picks: windows into one
 * fixed table, so that filling is one memcpy per 32 KB. */
inline void FillRow(unsigned char* row, size_t bytes, unsigned seed) {
    static const std::vector<unsigned char> table = [] {
        std::vector<unsigned char> t(2 * 32768);
        std::uint32_t x = 2463534242u;
        for (unsigned char& b : t) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            b = static_cast<unsigned char>(x >> 24);
        }
        return t;
    }();
    for (size_t done = 0; done < bytes; done += 32768, seed += 977) {
        const size_t n = std::min<size_t>(bytes - done, 32768);
        std::memcpy(row + done, table.data() + (seed * 2654435761u) % 32768u, n);
    }
}

/* ---- the byte source ------------------------------------------------- */

/* Reads the input; past its end every read yields 0, so any input is a
 * complete program. */
class Input {
public:
    Input(const unsigned char* data, size_t size) : p(data), n(size) {}
    bool More() const { return i < n; }
    unsigned U8() { return i < n ? p[i++] : 0; }
    unsigned U16() { return U8() | (U8() << 8); }
    /* A value in [lo, hi]. */
    int Range(int lo, int hi) {
        const unsigned span = static_cast<unsigned>(hi - lo) + 1;
        const unsigned v = span > 256 ? U16() : U8();
        return lo + static_cast<int>(v % span);
    }

private:
    const unsigned char* p;
    size_t n;
    size_t i = 0;
};

/* ---- the interpreter -------------------------------------------------- */

class Session {
public:
    static constexpr int kSlots = 4;

    /* own faults: the input arms failures for single operations, and the
     * session checks every image after every operation. Otherwise a caller
     * has armed the calls of `kinds` to fail at call `armedAt` (from it on
     * when persistent) for the whole run, and checks once the failure is
     * lifted (Lift), since checking reads pages.
     * maxOps ends a run after that many operations, however long the input. */
    explicit Session(bool ownFaults, long armedAt = 0, int kinds = QORN_FAULT_ALL, bool persistent = false,
                     int maxOps = INT_MAX)
        : ownFaults_(ownFaults), armedAt_(armedAt), kinds_(kinds), persistent_(persistent), maxOps_(maxOps) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        DestroyAll();
        RestoreLevel();
    }

    /* Plays the input; "" or the first difference, with the operation's
     * number. After each operation the images it named are checked, after
     * one with a fault armed, every kFullCheck-th one and at the end all of
     * them (an image may share pages with the one an operation worked on). */
    std::string Run(Input& in) {
        for (ops_ = 0; in.More() && ops_ < maxOps_; ++ops_) {
            touched_ = 0;
            std::string error = Step(in);
            if (trace_)
                std::fprintf(stderr, "%d: %s%s, %ld page blocks\n", ops_, Last().c_str(),
                             faultedLast_ ? " (fault armed)" : "", QornTest_LivePageBlocks());
            if (error.empty() && ownFaults_)
                error = Verify(faultedLast_ || ops_ % kFullCheck == 0 ? kAllSlots : touched_);
            if (!error.empty()) return "operation " + std::to_string(ops_) + " (" + Last() + "): " + error;
        }
        std::string error = ownFaults_ ? Verify() : "";
        if (!error.empty()) return "after the last operation: " + error;
        return "";
    }

    static constexpr int kFullCheck = 16;
    static constexpr unsigned kAllSlots = (1u << kSlots) - 1;

    /* The images of the slots in `slots` against their models; no page locked
     * but those the kept accessors hold, every page block held; with all
     * slots, share counts consistent. */
    std::string Verify(unsigned slots = kAllSlots) {
        SweepSurplus();  // a write may have unshared the last image's hold on a skipped page
        const long kept = KeptPages();
        if (long locked = QornTest_LockedPageBlocks(); locked != kept)
            return std::to_string(locked) + " page blocks locked, " + std::to_string(kept) + " by kept accessors";
        for (int s = 0; s < kSlots; ++s) {
            if (!slots_[s].lib || !(slots >> s & 1)) continue;
            std::string error = Compare(s);
            if (!error.empty()) return "image " + std::to_string(s) + ": " + error;
        }
        // Every live page block is held by some page table or was left behind.
        blocks_.assign(leftBehind_.begin(), leftBehind_.end());
        for (int s = 0; s < kSlots; ++s)
            if (slots_[s].lib) AppendHandles(*slots_[s].lib, slots_[s].model.pageCount, blocks_);
        for (const Kept& k : kept_)
            if (k.pix && k.slot < 0) AppendHandles(*k.image, k.pageCount, blocks_);
        std::sort(blocks_.begin(), blocks_.end());
        const long distinct = std::unique(blocks_.begin(), blocks_.end()) - blocks_.begin();
        // A page that a kept view holds may be in no table any more: its
        // unlock frees it.
        const long live = QornTest_LivePageBlocks();
        if (live < distinct || live > distinct + kept)
            return std::to_string(live) + " page blocks live, " + std::to_string(distinct) + " held, " +
                   std::to_string(kept) + " kept by views";
        // Share counts are read under locks of their own: on full checks only.
        return slots == kAllSlots ? QornTestPeer::CheckShares(Live(), surplus_) : "";
    }

    /* Calls of the armed kinds since the failure was armed. */
    long Calls() const { return callsBefore_ + QornTest_FaultCalls(); }

    /* Ends the caller's armed failure: from now on every failure result is
     * an error. */
    void Lift() {
        QornTest_DisarmFault();
        armedAt_ = 0;
        callsBefore_ = 0;
    }

    /* Writes every row of every image through write locks, as a program does
     * once memory is back; nothing may fail. */
    std::string WriteEverything(unsigned seed) {
        for (int s = 0; s < kSlots; ++s)
            for (int band = 0; slots_[s].lib && band < slots_[s].model.pageCount; ++band) {
                const Flat& m = slots_[s].model;
                const int rows = std::min(m.bandSize, m.height - band * m.bandSize);
                std::string error = PageWrite(s, band, 0, rows - 1, seed + band);
                if (!error.empty()) return "image " + std::to_string(s) + ": " + error;
            }
        return "";
    }

    /* Destroys every image and frees the blocks that destructors skipped on
     * purpose; afterwards no block of any kind may be left. */
    std::string Finish() {
        DestroyAll();
        for (HGLOBAL block : leftBehind_) QornTest_FreeBlock(block);
        pagesLeft_ += leftBehind_.size();
        leftBehind_.clear();
        if (long n = QornTest_LockedPageBlocks()) return std::to_string(n) + " page blocks locked at the end";
        if (long n = QornTest_LivePageBlocks()) return std::to_string(n) + " page blocks left";
        if (long n = QornTest_LiveHeapBlocks()) return std::to_string(n) + " heap blocks left";
        if (long n = QornTest_LiveFixedBlocks()) return std::to_string(n) + " fixed blocks left";
        return "";
    }

    int Pages(int s) const { return slots_[s].model.pageCount; }

    /* How many page locks of destructors failed, and how many pages these
     * left behind (freed by Finish). */
    size_t Skipped() const { return skipped_; }
    size_t PagesLeft() const { return pagesLeft_; }

    struct Slot {
        WA* lib = nullptr;
        Flat model;
    };

    /* One operation of the table below: its name and how often an input byte
     * picks it. */
    struct OpEntry {
        const char* name;
        unsigned weight;
        std::string (Session::*play)(Input&);
    };

    /* Every operation an input can play, weighted so that the ones that move
     * pixels come up most often. A new call of the library gets an entry here
     * and a Decode... function that reads its arguments from the input. */
    static const OpEntry* Ops(unsigned* totalWeight) {
        static const OpEntry kOps[] = {
            {"make", 3, &Session::DecodeMake},
            {"copy image", 2, &Session::DecodeCopyImage},
            {"destroy", 2, &Session::DecodeDestroy},
            {"references", 1, &Session::DecodeReferences},
            {"info", 1, &Session::DecodeInfo},
            {"page write", 3, &Session::DecodePageWrite},
            {"palette", 1, &Session::DecodePalette},
            {"arm fault", 2, &Session::DecodeArmFault},
            {"kernel level", 1, &Session::DecodeLevel},
            {"accessor", 5, &Session::Accessor},
            {"window", 4, &Session::DecodeWindow},
            {"dib", 2, &Session::Dib},
            {"rectangle copy", 5, &Session::DecodeRectCopy},
            {"convert", 2, &Session::Convert},
            {"kept accessor", 3, &Session::DecodeKeep},
            {"kept dib", 2, &Session::DecodeKeepDib},
            {"from rows", 1, &Session::DecodeFromRows},
            {"put rows", 2, &Session::DecodePutRows},
            {"get rows", 2, &Session::DecodeGetRows},
            {"from dib", 1, &Session::DecodeFromDib},
            {"get dib", 1, &Session::DecodeGetDib},
        };
        static const unsigned kTotal = [] {
            unsigned total = 0;
            for (const OpEntry& op : kOps) total += op.weight;
            return total;
        }();
        *totalWeight = kTotal;
        return kOps;
    }

    std::string Step(Input& in) {
        unsigned total;
        const OpEntry* ops = Ops(&total);
        unsigned pick = in.U8() % total, op = 0;
        while (pick >= ops[op].weight) pick -= ops[op++].weight;
        const bool faulted = pendingFault_ > 0;
        if (faulted) {
            armedAt_ = pendingFault_;
            kinds_ = pendingKinds_;
            persistent_ = pendingPersistent_;
            callsBefore_ = 0;
            QornTest_ArmFault(kinds_, armedAt_, persistent_);
            pendingFault_ = 0;
        }
        std::string error;
        Describe(ops[op].name);
        try {
            error = (this->*ops[op].play)(in);
        } catch (const wabadparams&) {
            error = "wabadparams escaped from " + Last();
        }
        if (faulted) Quiesce();
        faultedLast_ = faulted;
        SweepSurplus();
        return error;
    }

    /* The armed failure ends: nothing fails from here on, and a failure
     * result is no longer expected. */
    void Quiesce() {
        QornTest_DisarmFault();
        armedAt_ = 0;
        persistent_ = false;
        callsBefore_ = 0;
    }

    /* The next operation runs with call nth of the chosen kinds failing, and
     * with a persistent fault every later one of them too. */
    std::string DecodeArmFault(Input& in) {
        const unsigned kinds = in.U8() % 16;
        const long nth = 1 + static_cast<long>(in.U8() % 12);
        const int persistent = in.U8() % 4 == 0;
        if (!ownFaults_) return "";
        pendingKinds_ = kinds ? static_cast<int>(kinds) : QORN_FAULT_ALL;
        pendingFault_ = nth;
        pendingPersistent_ = persistent;
        Describe("arm", pendingKinds_, nth, persistent);
        return "";
    }

    /* Caps the kernel level (never above the cap the session found, which
     * the environment may have set) and sets the size from which byte copies
     * stream, for the rest of the session: every level's kernels meet the
     * model. */
    std::string DecodeLevel(Input& in) {
        static const size_t kStreamFrom[] = {0, 0, 64, 1024};
        const int level = static_cast<int>(in.U8() % 3);
        const size_t streamFrom = kStreamFrom[in.U8() % 4];
        Describe("kernel level", level, static_cast<long>(streamFrom));
        if (!levelSet_) {
            levelSet_ = true;
            capBefore_ = QornTest_CapKernelLevel(0);
            streamBefore_ = QornTest_StreamFrom(0);
        }
        QornTest_CapKernelLevel(std::min(level, capBefore_));
        QornTest_StreamFrom(streamFrom);
        return "";
    }

    void RestoreLevel() {
        if (!levelSet_) return;
        QornTest_CapKernelLevel(capBefore_);
        QornTest_StreamFrom(streamBefore_);
        levelSet_ = false;
    }

    std::string DecodeCopyImage(Input& in) {
        const int d = static_cast<int>(in.U8() % kSlots);
        const int source = PickLive(in);
        return source < 0 ? "" : CopyImage(d, source);
    }

    std::string DecodeDestroy(Input& in) {
        const int s = static_cast<int>(in.U8() % kSlots);
        return Destroy(s, in.U8() & 1);
    }

    /* -- images -- */

    /* Geometries that stay cheap yet cross bands: a band holds 31688 / bytes
     * per line rows, so an image of more than one band takes more than 31688
     * bytes, whether its rows are wide (a few rows per band) or narrow (many).
     * Images of more than one band have two or three; images of one band
     * have at most 64 rows. Now and then the arguments are bad on purpose. */
    std::string DecodeMake(Input& in) {
        static const int kTypes[] = {WA_TYPE_1, WA_TYPE_4, WA_TYPE_8, WA_TYPE_GRAY, WA_TYPE_RGB, 3};
        const int s = static_cast<int>(in.U8() % kSlots);
        int type = kTypes[in.U8() % 6];
        const int like =
            static_cast<int>(in.U8() % (2 * kSlots));  // often the type of another image, so that copies run
        if (like < kSlots && slots_[like].lib) type = slots_[like].model.type;
        const int widest = kMaxBytesPerLine * 8 / ref::PixelBits(type);
        int width;
        switch (in.U8() % 4) {
        case 0: width = in.Range(1, 40); break;
        case 1: width = in.Range(1, 900); break;
        case 2: {
            const int rows = in.Range(1, 4);  // about that many rows per band
            width = std::max(1, widest / rows - in.Range(0, widest / (8 * rows)));
            break;
        }
        default: width = in.Range(1, 64); break;  // narrow: thousands of rows per band
        }
        const int band = kMaxBytesPerLine / ref::LineBytes(type, width);
        static const int kPages[] = {1, 1, 2, 2, 2, 3};
        const int pages = kPages[in.U8() % 6];
        int height = pages == 1 ? in.Range(1, std::min(band, 64)) : in.Range((pages - 1) * band + 1, pages * band);
        const unsigned form = in.U8();
        if (form % 16 == 15) {  // bad arguments: refused
            static const int kWild[] = {0, -1, INT_MIN, INT_MAX};
            if (in.U8() % 2)
                width = in.U8() % 2 ? widest + in.Range(1, 40) : kWild[in.U8() % 4];
            else
                height = kWild[in.U8() % 4];
        }
        std::string error = Make(s, type, width, height, in.U8(), static_cast<int>(form / 16 % 5));
        for (int fills = static_cast<int>(in.U8() % 4); error.empty() && fills > 0 && slots_[s].lib; --fills) {
            const int fill = static_cast<int>(in.U16() % slots_[s].model.pageCount);
            const int rows = std::min(slots_[s].model.bandSize, height - fill * slots_[s].model.bandSize);
            error = PageWrite(s, fill, 0, rows - 1, in.U8());
        }
        return error;
    }

    static constexpr int kMaxBytesPerLine = 31688;

    /* How a constructor gets its palette: entries, three planes of 256
     * bytes (red, green, blue), or none through each of the three
     * constructors. */
    enum PaletteForm { kEntries, kPlanes, kNoPalette, kNullEntries, kNullPlanes };

    /* Puts a new image into slot s (destroying what was there); codes 2 and 4
     * get a palette made from `seed`. Arguments the constructor must refuse
     * leave the slot empty. */
    std::string Make(int s, int type, int width, int height, unsigned seed, int form = kEntries) {
        std::vector<PALETTEENTRY> given(256);
        std::vector<char> planes(3 * 256);
        for (size_t i = 0; i < given.size(); ++i) {
            given[i] = PALETTEENTRY{BYTE(seed + i), BYTE(seed * 7 + 3 * i), BYTE(255 - i), 7};
            planes[i] = static_cast<char>(given[i].peRed);
            planes[256 + i] = static_cast<char>(given[i].peGreen);
            planes[512 + i] = static_cast<char>(given[i].peBlue);
        }
        std::string error = Destroy(s, 0);
        if (!error.empty()) return error;
        Describe("make", s, type, width, height, form);
        touched_ |= 1u << s;

        const bool palettes = type == WA_TYPE_4 || type == WA_TYPE_8;
        long long bpl = 0, bandSize = 0, pageCount = 0;
        const bool refused =
            !GeometryOf(type, width, height, &bpl, &bandSize, &pageCount) || (palettes && form >= kNoPalette);
        WA* image = nullptr;
        try {
            if (form == kPlanes)
                image = new WA(type, width, height, planes.data());
            else if (form == kNoPalette)
                image = new WA(type, width, height, nullptr);
            else if (form == kNullEntries)
                image = new WA(type, width, height, static_cast<PALETTEENTRY*>(nullptr));
            else if (form == kNullPlanes)
                image = new WA(type, width, height, static_cast<char*>(nullptr));
            else
                image = new WA(type, width, height, given.data());
        } catch (const wabadparams&) {
            return refused ? "" : FailureExpected("construction threw");
        }
        if (!image) return FailureExpected("new returned null");
        if (refused) {
            delete image;
            return "construction accepted bad arguments";
        }
        Flat& m = slots_[s].model;
        SetUp(m, type, width, height, image->GetBPLine(), image->GetBandSize(), QornTestPeer::PageCount(*image),
              ref::StartPalette(type, given.data()));
        slots_[s].lib = image;
        if (m.bpl != bpl) return "bytes per line " + std::to_string(m.bpl) + ", expected " + std::to_string(bpl);
        if (m.bandSize != bandSize || m.pageCount != pageCount)
            return "band size " + std::to_string(m.bandSize) + " and " + std::to_string(m.pageCount) +
                   " pages, expected " + std::to_string(bandSize) + " and " + std::to_string(pageCount);
        return "";
    }

    static constexpr DWORD kDefaultDpi = 0x012C012C;

    /* Slot d becomes a copy of slot s. */
    std::string CopyImage(int d, int s) {
        if (!slots_[s].lib || d == s) return "";
        std::string error = Destroy(d, 0);
        if (!error.empty()) return error;
        Describe("copy image", d, s);
        touched_ |= 1u << d | 1u << s;
        WA* copy = nullptr;
        try {
            copy = new WA(*slots_[s].lib);
        } catch (const wabadparams&) {
            return FailureExpected("copy threw");
        }
        if (!copy) return FailureExpected("new returned null");
        slots_[d].lib = copy;
        slots_[d].model = slots_[s].model;
        return "";
    }

    /* Destroys slot s by delete or by Release, noting a page that the
     * destructor skips when the armed failure hits one of its locks. */
    std::string Destroy(int s, int byRelease) {
        WA* image = slots_[s].lib;
        if (!image) return "";
        Describe(byRelease ? "release" : "delete", s);
        const std::vector<HGLOBAL> held = Handles(s);
        // An image that a kept accessor still holds a reference on is only released.
        if (LetGo(s)) byRelease = 1;
        const long before = Calls();
        if (byRelease)
            image->Release();
        else
            delete image;
        NoteSkipped(held, before);
        return "";
    }

    /* The destructor locks each band that has a page once, in band order, and
     * skips a page whose lock fails (the armed call, or with a persistent
     * fault every call from it on): that page keeps one share too many. When
     * locks are not among the armed kinds, none of them counts. */
    void NoteSkipped(const std::vector<HGLOBAL>& held, long before) {
        const long after = std::min(Calls(), before + static_cast<long>(held.size()));
        if (armedAt_ > 0) {
            const long from = std::max(armedAt_, before + 1);
            const long to = persistent_ ? after : std::min(armedAt_, after);
            for (long n = from; n <= to; ++n) {
                ++skipped_;
                ++surplus_[held[n - before - 1]];
            }
        }
        SweepSurplus();
    }

    /* A page with a share too many that no image holds any more (all its
     * holders destroyed or unshared) can never be freed: it is left behind. */
    void SweepSurplus() {
        for (auto it = surplus_.begin(); it != surplus_.end();) {
            if (HeldByLive(it->first)) {
                ++it;
                continue;
            }
            leftBehind_.push_back(it->first);
            it = surplus_.erase(it);
        }
    }

    /* -- pixels through the page store -- */

    std::string DecodePageWrite(Input& in) {
        const int s = PickLive(in);
        if (s < 0) return "";
        const Flat& m = slots_[s].model;
        const int band = static_cast<int>(in.U16() % m.pageCount);
        const int rows = std::min(m.bandSize, m.height - band * m.bandSize);
        const int r0 = in.Range(0, rows - 1);
        const int r1 = in.Range(r0, rows - 1);
        return PageWrite(s, band, r0, r1, in.U8());
    }

    /* Writes rows r0..r1 of a band straight into its page under a write lock. */
    std::string PageWrite(int s, int band, int r0, int r1, unsigned seed) {
        if (!slots_[s].lib) return "";
        Flat& m = slots_[s].model;
        const int first = band * m.bandSize;
        Describe("page write", s, band, r0, r1);
        qstore::BandCursor cursor(*slots_[s].lib, qstore::kForWriting);
        try {
            // The rows lie end to end in the band's page, as in the model.
            unsigned char* rows = cursor.Row(static_cast<DWORD>(first + r0));
            const size_t bytes = static_cast<size_t>(r1 - r0 + 1) * m.bpl;
            FillRow(rows, bytes, seed + 31 * r0);
            std::memcpy(m.Row(first + r0), rows, bytes);
        } catch (const wabadparams&) {
            return FailureExpected("the write lock failed");  // it threw or found no page
        }
        return "";
    }

    /* -- the pixel accessor -- */

    /* One accessor, a run of SetPixel, GetPixel and row writes; with `orphan`
     * the image is released at once, so that the accessor holds its last
     * reference and its destruction destroys the image. */
    std::string Accessor(Input& in) {
        const int s = PickLive(in);
        if (s < 0) return "";
        const int write = static_cast<int>(in.U8() % 3);
        const bool orphan = in.U8() % 8 == 0;
        const int calls = in.Range(1, 40);
        return Pixels(s, write, orphan, in, calls);
    }

    std::string Pixels(int s, int write, bool orphan, Input& in, int calls) {
        if (!slots_[s].lib) return "";
        Describe("accessor", s, write, orphan, calls);
        WA* image = slots_[s].lib;
        Flat& m = slots_[s].model;
        WAPIX* pix = new WAPIX(image, write);
        if (!pix) return FailureExpected("new WAPIX returned null");
        if (orphan) {
            LetGo(s);
            image->Release();  // the accessor's reference is the last one now, unless one is kept
        }
        std::string error;
        for (int c = 0; c < calls && error.empty(); ++c) {
            const int what = static_cast<int>(in.U8() % 3);
            const bool wild = in.U8() % 6 == 0;
            const int x = wild ? in.Range(-3, m.width + 2) : in.Range(0, m.width - 1);
            const int y = wild ? in.Range(-3, m.height + 2) : in.Range(0, m.height - 1);
            Mark();
            try {
                if (what == 0)
                    error = SetOne(*pix, m, write, x, y, in);
                else if (what == 1)
                    error = GetOne(*pix, m, x, y);
                else
                    error = RowOne(*pix, m, write, y, in.U8());
            } catch (const wabadparams&) {
                error = FailureExpected("a pixel call threw");  // the accessor goes on
            }
        }
        const std::vector<HGLOBAL> held = HandlesOf(*image, m.pageCount);  // the calls may have made pages
        const long before = Calls();
        delete pix;
        if (orphan) NoteSkipped(held, before);
        return error;
    }

    std::string SetOne(WAPIX& pix, Flat& m, int write, int x, int y, Input& in) {
        const unsigned char a = static_cast<unsigned char>(in.U8()), b = static_cast<unsigned char>(in.U8()),
                            c = static_cast<unsigned char>(in.U8());
        const int result = pix.SetPixel(x, y, a, b, c);
        int expected = 1;
        if (!write)
            expected = 0;
        else if (!Inside(m, x, y))
            expected = 1;
        else if (!QornTestPeer::HeldPage(pix))
            return result == 1 ? FailureExpected("SetPixel found no page") : "SetPixel without a page gave 0";
        else if (!ref::WritePixel(m.Row(y), x, m.type, a, b, c))
            expected = 0;
        if (result != expected)
            return "SetPixel(" + std::to_string(x) + ", " + std::to_string(y) + ") gave " + std::to_string(result);
        return "";
    }

    std::string GetOne(WAPIX& pix, const Flat& m, int x, int y) {
        char out[3] = {'\x5A', '\x5A', '\x5A'};
        const bool rgb = m.type == WA_TYPE_RGB;
        const int result = pix.GetPixel(x, y, out, rgb ? out + 1 : nullptr, rgb ? out + 2 : nullptr);
        unsigned char want[3] = {0x5A, 0x5A, 0x5A};
        int expected = 1;
        if (Inside(m, x, y)) {
            if (!QornTestPeer::HeldPage(pix))
                return result == 1 ? FailureExpected("GetPixel found no page") : "GetPixel without a page gave 0";
            if (!ref::ReadPixel(m.Row(y), x, m.type, want)) expected = 0;
        }
        const std::string at = "GetPixel(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        if (result != expected) return at + " gave " + std::to_string(result);
        if (std::memcmp(out, want, 3) != 0) return at + " read a wrong value";
        return "";
    }

    std::string RowOne(WAPIX& pix, Flat& m, int write, int y, unsigned seed) {
        unsigned char* row = pix.GetAccessToRow(y);
        if (y < 0 || y >= m.height) return row ? "GetAccessToRow outside the image gave an address" : "";
        if (!row) return FailureExpected("GetAccessToRow gave null");
        if (std::memcmp(row, m.Row(y), m.bpl) != 0) return "row " + std::to_string(y) + " differs";
        if (!write) return "";
        FillRow(row, static_cast<size_t>(m.bpl), seed * 5);
        std::memcpy(m.Row(y), row, m.bpl);
        return "";
    }

    /* -- the band window -- */

    std::string DecodeWindow(Input& in) {
        const int s = PickLive(in);
        if (s < 0) return "";
        const Flat& m = slots_[s].model;
        const bool wild = in.U8() % 8 == 0;
        const bool aligned = in.U8() % 2 == 0;
        int first = aligned ? in.Range(0, m.pageCount - 1) * m.bandSize : in.Range(0, m.height - 1);
        int count = in.Range(0, 2 * m.bandSize + 1);
        if (wild) {
            static const int kWild[] = {-1, 0, 1, INT_MAX, INT_MIN};
            first = in.U8() % 2 ? m.height + in.Range(-1, 1) : kWild[in.U8() % 5];
            count = kWild[in.U8() % 5];
        }
        const unsigned short flags = static_cast<unsigned short>(in.U16());
        return Window(s, first, count, flags, in.U8() % 2 == 0, in.U8());
    }

    /* A window over rows first.., written with `seed` when it writes; a reading
     * buffered window gets its buffer scribbled on, which must not reach the
     * image. */
    std::string Window(int s, int first, int count, unsigned short flags, bool onHeap, unsigned seed) {
        if (!slots_[s].lib) return "";
        Describe("window", s, first, count, flags, onHeap);
        WA* image = slots_[s].lib;
        Flat& m = slots_[s].model;
        const bool refused = first < 0 || count < 0 || first > m.height;
        const int rows = refused ? 0 : static_cast<int>(std::min<long long>(count, m.height - first));
        const bool inPlace = !refused && rows <= m.bandSize && first % m.bandSize == 0;
        const bool writing = (flags & 2) != 0;
        const bool pastEnd = inPlace && first / m.bandSize >= m.pageCount;  // first == height, band-aligned
        Flat after = refused ? RowRun(m, 0, 0) : RowRun(m, first, first + rows);
        std::string error;
        try {
            WABAND* window = nullptr;
            WABAND* onStack = nullptr;
            alignas(WABAND) unsigned char storage[sizeof(WABAND)];
            if (onHeap) {
                window = new WABAND(image, first, count, flags);
                if (!window) return FailureExpected("new WABAND returned null");
            } else {
                window = onStack = ::new (static_cast<void*>(storage)) WABAND(image, first, count, flags);
            }
            if (refused || pastEnd)
                error = "the window was not refused";
            else
                error = UseWindow(*window, m, after, first, rows, inPlace, writing, seed);
            Mark();
            try {
                if (onStack)
                    onStack->~WABAND();
                else
                    delete window;
            } catch (const wabadparams&) {
                if (!(writing && !inPlace)) return "a destructor threw for a window that writes nothing back";
                std::string failed = FailureExpected("the write-back threw");
                if (!failed.empty()) return failed;
                return AdoptBandPrefix(s, first, rows, after);
            }
        } catch (const wabadparams&) {
            if (refused || pastEnd) return "";
            return FailureExpected("the window's construction threw");
        }
        if (!error.empty()) return error;
        if (writing && !inPlace) Commit(m, after);
        return "";
    }

    std::string UseWindow(WABAND& window, Flat& m, Flat& after, int first, int rows, bool inPlace, bool writing,
                          unsigned seed) {
        unsigned char* bytes = window.GetAddress();
        if (rows > 0 && !bytes) return "a window without an address";
        const long locked = QornTest_LockedPageBlocks(), kept = KeptPages();
        if (locked < kept || locked > kept + (inPlace ? 1 : 0))
            return "a window holds " + std::to_string(locked - kept) + " locked pages";
        if (rows > 0 && std::memcmp(bytes, m.Row(first), static_cast<size_t>(rows) * m.bpl) != 0)
            return "window rows differ";
        if (inPlace && !writing) return "";   // a read lock's page may be shared: never written
        Flat& changed = inPlace ? m : after;  // a reading buffered window's rows reach no model
        const int step = 1 + static_cast<int>(seed % 3);
        if (step == 1 && rows > 0) {
            FillRow(bytes, static_cast<size_t>(rows) * m.bpl, seed);
            if (inPlace || writing) std::memcpy(changed.Row(first), bytes, static_cast<size_t>(rows) * m.bpl);
            return "";
        }
        for (int i = 0; i < rows; i += step) {
            unsigned char* row = bytes + static_cast<size_t>(i) * m.bpl;
            FillRow(row, static_cast<size_t>(m.bpl), seed + 3 * i);
            if (inPlace || writing) std::memcpy(changed.Row(first + i), row, m.bpl);
        }
        return "";
    }

    /* After a write-back failed part-way: the bands of rows first.. up to some
     * band hold the new rows, that band and every later one the old rows.
     * Checks that and takes the result into the model. */
    std::string AdoptBandPrefix(int s, int first, int rows, const Flat& after) {
        Flat& m = slots_[s].model;
        bool written = true;
        for (int y = first; y < first + rows;) {
            const int end = std::min(first + rows, (y / m.bandSize + 1) * m.bandSize);
            const std::vector<unsigned char> have = ReadRows(s, y, end);
            const size_t bytes = static_cast<size_t>(end - y) * m.bpl;
            const bool isNew = std::memcmp(have.data(), after.Row(y), bytes) == 0;
            const bool isOld = std::memcmp(have.data(), m.Row(y), bytes) == 0;
            if (written && !isNew) written = false;
            if (!written && !isOld) return "rows " + std::to_string(y) + ".. are neither written back nor kept";
            if (written) std::memcpy(m.Row(y), after.Row(y), bytes);
            y = end;
        }
        return "";
    }

    /* Image rows y0..y1-1 read through read locks (bands without a page read
     * as zero without being made), with no failure armed. */
    std::vector<unsigned char> ReadRows(int s, int y0, int y1) {
        Unarmed unarmed(*this);
        const Flat& m = slots_[s].model;
        std::vector<unsigned char> bytes(static_cast<size_t>(y1 - y0) * m.bpl, 0);
        QornTestPeer::WalkRows(
            *slots_[s].lib, y0, y1, qstore::kForReading, true, [&](int y, const unsigned char* rows, int n) {
                std::memcpy(bytes.data() + static_cast<size_t>(y - y0) * m.bpl, rows, static_cast<size_t>(n) * m.bpl);
                return true;
            });
        return bytes;
    }

    /* -- the DIB band view -- */

    std::string Dib(Input& in) {
        const int s = PickLive(in);
        if (s < 0) return "";
        return Bands(s, in.Range(1, 6), in);
    }

    /* One DIB view, `calls` bands asked for, each checked and written into. */
    std::string Bands(int s, int calls, Input& in) {
        if (!slots_[s].lib) return "";
        Describe("dib", s, calls);
        Flat& m = slots_[s].model;
        WADIB* view = new WADIB(slots_[s].lib);
        if (!view) return FailureExpected("new WADIB returned null");
        if (WADIB::GetDIBNum(slots_[s].lib) != m.pageCount || view->GetDIBNum() != m.pageCount) {
            delete view;
            return "GetDIBNum differs from the page count";
        }
        std::string error;
        const BITMAPINFOHEADER* held = nullptr;
        int heldBand = -1;
        for (int c = 0; c < calls && error.empty(); ++c) {
            const bool wild = in.U8() % 6 == 0;
            static const int kWild[] = {-1, INT_MIN, INT_MAX, 65536};
            const int band = wild ? (in.U8() % 2 ? m.pageCount : kWild[in.U8() % 4]) : in.Range(0, m.pageCount - 1);
            const bool valid = band >= 0 && band < m.pageCount;
            POINT point{12345, 54321};
            BITMAPINFOHEADER* header = nullptr;
            Mark();
            try {
                header = view->SetDIB(band, static_cast<int>(in.U8()), point);
            } catch (const wabadparams&) {
                held = nullptr;
                heldBand = -1;
                if (m.type == WA_TYPE_1 && valid)
                    error = FailureExpected("SetDIB threw");
                else if (m.type != WA_TYPE_1)
                    error = "SetDIB threw for an image that is not bilevel";
                continue;
            }
            if (m.type != WA_TYPE_1 || !valid) {
                if (header || point.x != 12345 || point.y != 54321)
                    error = m.type != WA_TYPE_1 ? "SetDIB served an image that is not bilevel"
                                                : "SetDIB served a band past the end";
                continue;
            }
            if (!header) {
                error = FailureExpected("SetDIB gave null");
                held = nullptr;
                heldBand = -1;
                continue;
            }
            if (band == heldBand && header != held) error = "the held band moved";
            held = header;
            heldBand = band;
            if (header->biWidth != m.width || header->biHeight != m.bandSize || point.x != 0 ||
                point.y != m.height - band * m.bandSize - m.bandSize) {
                error = "band " + std::to_string(band) + ": header or point wrong";
                continue;
            }
            unsigned char* rows = QornTestPeer::DibRows(header);
            const int first = band * m.bandSize;
            const int n = std::min(m.bandSize, m.height - first);
            if (std::memcmp(rows, m.Row(first), static_cast<size_t>(n) * m.bpl) != 0) {
                error = "band " + std::to_string(band) + " rows differ";
                continue;
            }
            const int r = static_cast<int>(in.U8()) % n;
            for (int k = 0; k < m.bpl; ++k)
                rows[static_cast<size_t>(r) * m.bpl + k] ^= static_cast<unsigned char>(0x5A + k);
            std::memcpy(m.Row(first + r), rows + static_cast<size_t>(r) * m.bpl, m.bpl);
        }
        delete view;
        return error;
    }

    /* -- the rectangle copy -- */

    /* Rectangles mostly wide and low or narrow and high, placed anywhere, so
     * that copies cross bands, bytes and the fast paths' blocks while the
     * model's pixel-by-pixel copy stays cheap; now and then one as large as
     * the images. An image may be copied into itself between rectangles that
     * do not overlap. */
    std::string DecodeRectCopy(Input& in) {
        const int d = PickLive(in);
        const int s = PickLive(in);
        if (d < 0 || s < 0) return "";
        const Flat& dm = slots_[d].model;
        const Flat& sm = slots_[s].model;
        POINT dp{in.Range(-dm.width / 2 - 2, dm.width + 2), in.Range(-dm.height / 2 - 2, dm.height + 2)};
        POINT sp{in.Range(-sm.width / 2 - 2, sm.width + 2), in.Range(-sm.height / 2 - 2, sm.height + 2)};
        const int wide = std::max(dm.width, sm.width) + 2, high = std::max(dm.height, sm.height) + 2;
        int cx, cy;
        switch (in.U8() % 8) {
        case 0:
            cx = in.Range(-1, wide);
            cy = in.Range(-1, std::max(1, std::min(high, (1 << 16) / std::max(cx, 1))));
            break;
        case 1:
        case 2:
        case 3:
            cx = in.Range(-1, 8);
            cy = in.Range(-1, high);
            break;
        default:
            cx = in.Range(-1, std::min(wide, 600));
            cy = in.Range(-1, 6);
            break;
        }
        const int rop = static_cast<int>(in.U8());
        const unsigned nulls = in.U8() % 16;
        return RectCopy(d, nulls == 1 ? nullptr : &dp, s, nulls == 2 ? nullptr : &sp, cx, cy, rop);
    }

    std::string RectCopy(int d, POINT* dp, int s, POINT* sp, int cx, int cy, int rop) {
        if (!slots_[d].lib || !slots_[s].lib) return "";
        Describe("copy", d, s, dp ? dp->x : -99999, dp ? dp->y : -99999, sp ? sp->x : -99999, sp ? sp->y : -99999, cx,
                 cy, rop);
        Flat& dm = slots_[d].model;
        const Flat& sm = slots_[s].model;
        const bool refused = !dp || !sp || cx <= 0 || cy <= 0 || dm.type != sm.type;
        Clip c;
        if (!refused) c = ClipCopy(dm, *dp, sm, *sp, cx, cy);
        // Rectangles of one image that overlap are copied row after row in
        // increasing row number, pixel after pixel from the left, each read as
        // the copy so far has left it: so the store's one walk gives, while the
        // image holds all its pages alone (the source side of a shared band
        // would go on reading the page it holds, not the destination's new one).
        const bool overlapping = d == s && !refused && c.w > 0 && c.dx < c.sx + c.w && c.sx < c.dx + c.w &&
                                 c.dy < c.sy + c.h && c.sy < c.dy + c.h;
        if (overlapping && !PagesAlone(s)) return "";
        Flat after;
        if (overlapping) {
            Flat work = dm;
            for (long long i = 0; i < c.h; ++i)
                ref::RowCopy(work.Row(static_cast<int>(c.dy + i)), static_cast<int>(c.dx),
                             work.Row(static_cast<int>(c.sy + i)), static_cast<int>(c.sx), static_cast<int>(c.w),
                             sm.type, rop);
            after = RowRun(work, static_cast<int>(c.dy), static_cast<int>(c.dy + c.h));
        } else {
            after = RowRun(dm, static_cast<int>(c.dy), static_cast<int>(c.dy + c.h));
            for (long long i = 0; i < c.h; ++i)
                ref::RowCopy(after.Row(static_cast<int>(c.dy + i)), static_cast<int>(c.dx),
                             sm.Row(static_cast<int>(c.sy + i)), static_cast<int>(c.sx), static_cast<int>(c.w), sm.type,
                             rop);
        }
        int result;
        try {
            result = WA::Copy(*slots_[d].lib, dp, *slots_[s].lib, sp, cx, cy, rop);
        } catch (const wabadparams&) {
            if (refused) return "a refused copy threw";
            std::string failed = FailureExpected("the copy threw");
            if (!failed.empty()) return failed;
            return AdoptRowPrefix(d, c, after);
        }
        if (result != (refused ? 0 : 1)) return "WA::Copy returned " + std::to_string(result);
        Commit(dm, after);
        return "";
    }

    /* After a copy failed part-way: rows up to some row are copied, none after. */
    std::string AdoptRowPrefix(int d, const Clip& c, const Flat& after) {
        Flat& m = slots_[d].model;
        bool copied = true;
        for (long long i = 0; i < c.h; ++i) {
            const int y = static_cast<int>(c.dy + i);
            const std::vector<unsigned char> have = ReadRows(d, y, y + 1);
            const bool isNew = std::memcmp(have.data(), after.Row(y), m.bpl) == 0;
            const bool isOld = std::memcmp(have.data(), m.Row(y), m.bpl) == 0;
            if (copied && !isNew) copied = false;
            if (!copied && !isOld) return "row " + std::to_string(y) + " is neither copied nor kept";
            if (copied) std::memcpy(m.Row(y), after.Row(y), m.bpl);
        }
        return "";
    }

    /* -- pixels in and out through a caller's rows, and packed DIBs -- */

    /* ref::RowCopy between two distinct rows, in whole bytes and one masked
     * last byte where both runs start on a byte: the same pixels, at a cost
     * the fuzzer can bear for whole images of thousands of narrow rows. */
    static void CopyPixels(unsigned char* dst, int dx, const unsigned char* src, int sx, int count, int type, int rop) {
        const int bits = ref::PixelBits(type);
        const bool bytewise = rop == WA_ROP_SRC || (rop == WA_ROP_NOTSRC && type == WA_TYPE_1);
        if (!ref::Known(type) || !bytewise || dx * bits % 8 != 0 || sx * bits % 8 != 0) {
            ref::RowCopy(dst, dx, src, sx, count, type, rop);
            return;
        }
        const size_t whole = static_cast<size_t>(count) * bits / 8;
        unsigned char* d = dst + static_cast<size_t>(dx) * bits / 8;
        const unsigned char* s = src + static_cast<size_t>(sx) * bits / 8;
        if (rop == WA_ROP_SRC)
            std::memcpy(d, s, whole);
        else
            for (size_t i = 0; i < whole; ++i) d[i] = static_cast<unsigned char>(~s[i]);
        // The last part byte: its first pixels, the high bits, come from the source.
        const int tailBits = (count - static_cast<int>(whole * 8 / bits)) * bits;
        if (tailBits == 0) return;
        const unsigned mask = 0xFFu << (8 - tailBits) & 0xFFu;
        const unsigned from = rop == WA_ROP_SRC ? s[whole] : ~s[whole];
        d[whole] = static_cast<unsigned char>((d[whole] & ~mask) | (from & mask));
    }

    /* A caller's buffer of cy rows of `packed` bytes, `stride` apart, filled
     * from seed; the gap after each row and 8 bytes after the last one are
     * checked to stay as they were. */
    struct CallerRows {
        std::vector<unsigned char> bytes;
        WAROWS rows{};
        size_t packed = 0;
        int cy = 0;

        CallerRows(size_t packedBytes, int count, size_t gap, bool bottomUp, unsigned seed)
            : packed(packedBytes), cy(count) {
            const size_t stride = packed + gap;
            bytes.resize(static_cast<size_t>(std::max(cy, 1) - 1) * stride + packed + 8);
            FillRow(bytes.data(), bytes.size(), seed);
            rows = WAROWS{bytes.data(), static_cast<std::ptrdiff_t>(stride), bottomUp ? 1 : 0};
        }
        /* The buffer row of rectangle row i (image row y + i). */
        unsigned char* Of(int i) { return Of(bytes, i); }
        unsigned char* Of(std::vector<unsigned char>& b, int i) const {
            const int k = rows.bottomUp ? i : cy - 1 - i;
            return b.data() + static_cast<size_t>(k) * static_cast<size_t>(rows.stride);
        }
    };

    /* A rectangle of an image, now and then one that must be refused, and a
     * buffer for it: its rows, now and then null bits or a stride too small. */
    struct RowsCall {
        int x = 0, y = 0, cx = 0, cy = 0;
        bool refused = false;
        std::unique_ptr<CallerRows> buffer;
        WAROWS rows{};
    };

    RowsCall PickRowsCall(Input& in, const Flat& m) {
        RowsCall c;
        const bool wild = in.U8() % 10 == 0;
        if (wild) {
            c.x = in.Range(-2, m.width + 1), c.cx = in.Range(-1, m.width + 1);
            c.y = in.Range(-2, m.height + 1), c.cy = in.Range(-1, m.height + 1);
        } else if (in.U8() % 4 == 0) {  // whole rows
            c.x = 0, c.cx = m.width;
            c.y = in.Range(0, m.height - 1), c.cy = in.Range(1, m.height - c.y);
        } else {  // at most 64K pixels, which may not start on a byte
            c.x = in.Range(0, m.width - 1), c.cx = in.Range(1, m.width - c.x);
            c.y = in.Range(0, m.height - 1), c.cy = in.Range(1, std::min(m.height - c.y, std::max(1, 65536 / c.cx)));
        }
        const unsigned form = in.U8();
        c.refused = !ref::Known(m.type) || c.x < 0 || c.y < 0 || c.cx <= 0 || c.cy <= 0 ||
                    static_cast<long long>(c.x) + c.cx > m.width || static_cast<long long>(c.y) + c.cy > m.height;
        const size_t packed = c.refused ? 8 : ref::RunBytes(ref::PixelBits(m.type), c.cx);
        const bool shortStride = form % 16 == 15 && packed > 1;
        c.buffer = std::make_unique<CallerRows>(packed, c.refused ? 1 : c.cy, shortStride ? 0 : form / 16 % 5, form & 1,
                                                in.U8());
        c.rows = c.buffer->rows;
        if (shortStride) c.rows.stride = static_cast<std::ptrdiff_t>(packed) - 1;
        if (form % 16 == 14) c.rows.bits = nullptr;
        c.refused = c.refused || shortStride || form % 16 == 14;
        return c;
    }

    std::string DecodePutRows(Input& in) {
        const int s = PickLive(in);
        if (s < 0) return "";
        Flat& m = slots_[s].model;
        RowsCall c = PickRowsCall(in, m);
        Describe("put rows", s, c.x, c.y, c.cx, c.cy, static_cast<long>(c.rows.stride), c.rows.bottomUp);
        Flat after;
        if (!c.refused) {
            after = RowRun(m, c.y, c.y + c.cy);
            for (int i = 0; i < c.cy; ++i)
                CopyPixels(after.Row(c.y + i), c.x, c.buffer->Of(i), 0, c.cx, m.type, WA_ROP_SRC);
        }
        const std::vector<unsigned char> before = c.buffer->bytes;
        try {
            slots_[s].lib->PutRows(c.x, c.y, c.cx, c.cy, c.rows);
        } catch (const wabadparams&) {
            if (c.refused) return "";
            std::string failed = FailureExpected("PutRows threw");
            if (!failed.empty()) return failed;
            // The bands before the one whose lock failed have their new rows.
            return AdoptBandPrefix(s, c.y, c.cy, after);
        }
        if (c.refused) return "PutRows accepted bad arguments";
        if (c.buffer->bytes != before) return "PutRows wrote into the caller's rows";
        Commit(m, after);
        return "";
    }

    std::string DecodeGetRows(Input& in) {
        const int s = PickLive(in);
        if (s < 0) return "";
        const Flat& m = slots_[s].model;
        RowsCall c = PickRowsCall(in, m);
        Describe("get rows", s, c.x, c.y, c.cx, c.cy, static_cast<long>(c.rows.stride), c.rows.bottomUp);
        const std::vector<unsigned char> old = c.buffer->bytes;
        std::vector<unsigned char> want = old;
        if (!c.refused)
            for (int i = 0; i < c.cy; ++i)
                CopyPixels(c.buffer->Of(want, i), 0, m.Row(c.y + i), c.x, c.cx, m.type, WA_ROP_SRC);
        try {
            slots_[s].lib->GetRows(c.x, c.y, c.cx, c.cy, c.rows);
        } catch (const wabadparams&) {
            if (c.refused) return c.buffer->bytes == old ? "" : "a refused GetRows wrote rows";
            std::string failed = FailureExpected("GetRows threw");
            if (!failed.empty()) return failed;
            return BandPrefixOut(m, c.y, c.cy, c.buffer->bytes, old, want, [&](std::vector<unsigned char>& b, int i) {
                return std::make_pair(c.buffer->Of(b, i), c.buffer->packed);
            });
        }
        if (c.refused) return "GetRows accepted bad arguments";
        if (c.buffer->bytes != want) return "GetRows gave rows that differ from the model's";
        return "";
    }

    /* After a read that failed part way: the caller's bytes `have` are `want`
     * in the rows of the bands before some band and `old` everywhere else.
     * row(b, i) is the span of buffer b that image row y + i fills. */
    template <typename RowOf>
    static std::string BandPrefixOut(const Flat& m, int y, int cy, std::vector<unsigned char>& have,
                                     std::vector<unsigned char> old, std::vector<unsigned char>& want, RowOf row) {
        bool written = true;
        for (int i = 0; i < cy;) {
            const int end = std::min(cy, ((y + i) / m.bandSize + 1) * m.bandSize - y);
            for (int j = i; j < end && written; ++j) {
                const auto span = row(have, j);
                if (std::memcmp(span.first, row(want, j).first, span.second) != 0) written = false;
            }
            if (written)
                for (int j = i; j < end; ++j) std::memcpy(row(old, j).first, row(want, j).first, row(want, j).second);
            i = end;
        }
        return have == old ? "" : "the rows read out are neither those of whole earlier bands nor kept";
    }

    /* The geometry the constructor accepts for the arguments, in exact
     * arithmetic; false when it must refuse them. */
    static bool GeometryOf(int type, long long width, long long height, long long* bpl, long long* bandSize,
                           long long* pageCount) {
        *bpl = (width * ref::PixelBits(type) + 31) / 32 * 4;
        if (width <= 0 || height <= 0 || *bpl <= 0 || *bpl > kMaxBytesPerLine) return false;
        *bandSize = std::min<long long>(kMaxBytesPerLine / *bpl, height);
        *pageCount = (height + *bandSize - 1) / *bandSize;
        return *pageCount <= 65536;
    }

    /* A width and height for an image made from pixels: mostly small, now
     * and then crossing two or three bands with wide or narrow rows. */
    static void PickSize(Input& in, int type, int* width, int* height) {
        const int widest = kMaxBytesPerLine * 8 / ref::PixelBits(type);
        switch (in.U8() % 8) {
        default: *width = in.Range(1, 64), *height = in.Range(1, 64); return;
        case 6: {
            const int rows = in.Range(1, 4);
            *width = std::max(1, widest / rows - in.Range(0, widest / (8 * rows)));
            break;
        }
        case 7: *width = in.Range(1, 64); break;
        }
        const int band = kMaxBytesPerLine / ref::LineBytes(type, *width);
        *height = in.Range(band + 1, 3 * band);
    }

    /* A persistent failure of locks would make the destructor of the image
     * that a failed FromRows or FromDIB deletes leave its pages where nothing
     * can free them: such a fault ends before the call. */
    void EndLeakingFault() {
        if (persistent_ && (kinds_ & QORN_FAULT_BLOCK_LOCK)) Quiesce();
    }

    std::string DecodeFromRows(Input& in) {
        static const int kTypes[] = {WA_TYPE_1, WA_TYPE_4, WA_TYPE_8, WA_TYPE_GRAY, WA_TYPE_RGB, 3};
        const int s = static_cast<int>(in.U8() % kSlots);
        const int type = kTypes[in.U8() % 6];
        int width, height;
        PickSize(in, type, &width, &height);
        const unsigned form = in.U8();
        if (form % 16 == 15) (in.U8() % 2 ? width : height) = in.Range(-1, 0);
        const bool withPalette = form / 16 % 4 != 0;
        const unsigned seed = in.U8();
        long long bpl = 0, bandSize = 0, pageCount = 0;
        const bool fits = ref::Known(type) && GeometryOf(type, width, height, &bpl, &bandSize, &pageCount);
        const size_t packed = fits ? ref::RunBytes(ref::PixelBits(type), width) : 8;
        const bool shortStride = form % 16 == 14 && packed > 1;
        CallerRows buffer(packed, fits ? height : 1, shortStride ? 0 : form % 3, (form >> 6) & 1, seed);
        WAROWS rows = buffer.rows;
        if (shortStride) rows.stride = static_cast<std::ptrdiff_t>(packed) - 1;
        if (form % 16 == 13) rows.bits = nullptr;
        const bool palettes = type == WA_TYPE_4 || type == WA_TYPE_8;
        const bool refused = !fits || shortStride || form % 16 == 13 || (palettes && !withPalette);
        std::vector<PALETTEENTRY> given(256);
        for (size_t i = 0; i < given.size(); ++i)
            given[i] = PALETTEENTRY{BYTE(seed ^ i), BYTE(i * 5), BYTE(seed + i), 3};

        std::string error = Destroy(s, 0);
        if (!error.empty()) return error;
        Describe("from rows", s, type, width, height, static_cast<long>(rows.stride), rows.bottomUp, withPalette);
        touched_ |= 1u << s;
        EndLeakingFault();
        WA* image = nullptr;
        try {
            image = WA::FromRows(type, width, height, rows, withPalette ? given.data() : nullptr);
        } catch (const wabadparams&) {
            return refused ? "" : FailureExpected("FromRows threw");
        }
        if (!image) return "FromRows returned null";
        if (refused) {
            image->Release();
            return "FromRows accepted bad arguments";
        }
        Flat m;
        SetUp(m, type, width, height, bpl, bandSize, pageCount, ref::StartPalette(type, given.data()));
        for (int i = 0; i < height; ++i) CopyPixels(m.Row(i), 0, buffer.Of(i), 0, width, type, WA_ROP_SRC);
        return TakeImage(s, image, std::move(m));
    }

    /* A model image's geometry and palette, its rows all zero. */
    static void SetUp(Flat& m, int type, int width, int height, long long bpl, long long bandSize, long long pageCount,
                      std::vector<PALETTEENTRY> palette) {
        m.type = type, m.width = width, m.height = height, m.dpi = kDefaultDpi;
        m.bpl = static_cast<int>(bpl), m.bandSize = static_cast<int>(bandSize);
        m.pageCount = static_cast<int>(pageCount);
        m.firstRow = 0;
        m.rows.assign(static_cast<size_t>(height) * m.bpl, 0);
        m.palette = std::move(palette);
    }

    /* Slot s gets the image the library made and the model expected of it. */
    std::string TakeImage(int s, WA* image, Flat expected) {
        slots_[s].lib = image;
        slots_[s].model = std::move(expected);
        const Flat& m = slots_[s].model;
        if (image->GetBPLine() != m.bpl || image->GetBandSize() != m.bandSize ||
            static_cast<int>(QornTestPeer::PageCount(*image)) != m.pageCount)
            return "bytes per line " + std::to_string(image->GetBPLine()) + ", band size " +
                   std::to_string(image->GetBandSize()) + ", " + std::to_string(QornTestPeer::PageCount(*image)) +
                   " pages; expected " + std::to_string(m.bpl) + ", " + std::to_string(m.bandSize) + ", " +
                   std::to_string(m.pageCount);
        if (image->GetDPI() != m.dpi) return "the resolution is not the default";
        std::vector<PALETTEENTRY> read(256, PALETTEENTRY{1, 2, 3, 4});
        const int got = image->GetPaletteEntries(0, 256, read.data());
        if (got != static_cast<int>(m.palette.size())) return "GetPaletteEntries returned " + std::to_string(got);
        for (int i = 0; i < got; ++i)
            if (std::memcmp(&read[i], &m.palette[i], sizeof(PALETTEENTRY)) != 0)
                return "palette entry " + std::to_string(i) + " differs";
        return "";
    }

    /* The packed DIB that GetDIB gives of a model image (of a known type):
     * header, colours, bottom-up rows with zero padding. */
    static std::vector<unsigned char> ModelDib(const Flat& m) {
        const int colours = m.type == WA_TYPE_RGB ? 0 : 1 << ref::PixelBits(m.type);
        const size_t rowsAt = sizeof(BITMAPINFOHEADER) + static_cast<size_t>(colours) * sizeof(RGBQUAD);
        std::vector<unsigned char> dib(rowsAt + static_cast<size_t>(m.height) * m.bpl, 0);
        const BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER),
                                 m.width,
                                 m.height,
                                 1,
                                 static_cast<WORD>(ref::PixelBits(m.type)),
                                 BI_RGB,
                                 static_cast<DWORD>(m.height) * static_cast<DWORD>(m.bpl),
                                 0,
                                 0,
                                 static_cast<DWORD>(colours),
                                 0};
        std::memcpy(dib.data(), &h, sizeof h);
        for (int i = 0; i < colours; ++i) {
            const RGBQUAD q{m.palette[i].peBlue, m.palette[i].peGreen, m.palette[i].peRed, 0};
            std::memcpy(dib.data() + sizeof h + i * sizeof q, &q, sizeof q);
        }
        for (int y = 0; y < m.height; ++y)
            CopyPixels(dib.data() + rowsAt + static_cast<size_t>(y) * m.bpl, 0, m.Row(y), 0, m.width, m.type,
                       WA_ROP_SRC);
        return dib;
    }

    std::string DecodeGetDib(Input& in) {
        const int s = PickLive(in);
        if (s < 0) return "";
        const Flat& m = slots_[s].model;
        const unsigned form = in.U8();
        Describe("get dib", s, static_cast<long>(form));
        const std::vector<unsigned char> want = ref::Known(m.type) ? ModelDib(m) : std::vector<unsigned char>();
        const size_t size = slots_[s].lib->GetDIBSize();
        if (size != want.size())
            return "GetDIBSize " + std::to_string(size) + ", expected " + std::to_string(want.size());
        const size_t bytes = form % 8 == 7 && size ? size - 1 : size + form / 8 % 4;
        const bool null = form % 16 == 6;
        const bool refused = !size || null || bytes < size;
        std::vector<unsigned char> buffer(bytes + 1);
        FillRow(buffer.data(), buffer.size(), form);
        const std::vector<unsigned char> old = buffer;
        try {
            slots_[s].lib->GetDIB(null ? nullptr : reinterpret_cast<BITMAPINFOHEADER*>(buffer.data()), bytes);
        } catch (const wabadparams&) {
            if (refused) return buffer == old ? "" : "a refused GetDIB wrote";
            std::string failed = FailureExpected("GetDIB threw");
            if (!failed.empty()) return failed;
            // What it wrote of the header and rows before the failure is not
            // defined; past its size it writes nothing.
            return std::equal(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end(),
                              old.begin() + static_cast<std::ptrdiff_t>(size))
                       ? ""
                       : "a failed GetDIB wrote past its size";
        }
        if (refused) return "GetDIB accepted bad arguments";
        if (std::memcmp(buffer.data(), want.data(), want.size()) != 0) return "GetDIB differs from the model's DIB";
        if (!std::equal(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end(),
                        old.begin() + static_cast<std::ptrdiff_t>(size)))
            return "GetDIB wrote past its size";
        return "";
    }

    /* What FromDIB makes of `bytes` bytes of a packed DIB, by its contract:
     * false when it must refuse them. */
    static bool ExpectFromDib(const unsigned char* dib, size_t bytes, Flat* out) {
        if (!dib || bytes < sizeof(BITMAPINFOHEADER)) return false;
        BITMAPINFOHEADER h;
        std::memcpy(&h, dib, sizeof h);
        if ((h.biSize != 40 && h.biSize != 108 && h.biSize != 124) || h.biWidth <= 0 || h.biHeight == 0 ||
            h.biPlanes != 1 || h.biCompression != BI_RGB)
            return false;
        int type;
        switch (h.biBitCount) {
        case 1: type = WA_TYPE_1; break;
        case 4: type = WA_TYPE_4; break;
        case 8: type = WA_TYPE_8; break;
        case 24: type = WA_TYPE_RGB; break;
        default: return false;
        }
        unsigned long long colours = h.biClrUsed;
        if (type != WA_TYPE_RGB) {
            const unsigned long long all = 1ull << h.biBitCount;
            if (colours > all || (type == WA_TYPE_1 && colours == 1)) return false;
            if (colours == 0) colours = all;
        }
        const long long height = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
        const unsigned long long stride = (static_cast<unsigned long long>(h.biWidth) * h.biBitCount + 31) / 32 * 4;
        const unsigned long long rowsAt = h.biSize + colours * 4, rowBytes = stride * height;
        if (rowsAt > bytes || rowBytes > bytes - rowsAt) return false;
        if (h.biSizeImage != 0 && (h.biSizeImage < rowBytes || h.biSizeImage > bytes - rowsAt)) return false;
        std::vector<RGBQUAD> table(256, RGBQUAD{0, 0, 0, 0});
        if (type != WA_TYPE_RGB) std::memcpy(table.data(), dib + h.biSize, static_cast<size_t>(colours) * 4);
        auto grey = [&](int i, int level) {
            return table[i].rgbRed == level && table[i].rgbGreen == level && table[i].rgbBlue == level;
        };
        int rop = WA_ROP_SRC;
        if (type == WA_TYPE_1) {
            if (grey(0, 255) && grey(1, 0))
                rop = WA_ROP_NOTSRC;
            else if (!grey(0, 0) || !grey(1, 255))
                return false;
        }
        if (type == WA_TYPE_8 && colours == 256) {
            bool ramp = true;
            for (int i = 0; i < 256 && ramp; ++i) ramp = grey(i, i);
            if (ramp) type = WA_TYPE_GRAY;
        }
        long long bpl, bandSize, pageCount;
        if (!GeometryOf(type, h.biWidth, height, &bpl, &bandSize, &pageCount)) return false;
        std::vector<PALETTEENTRY> given(256);
        for (int i = 0; i < 256; ++i) given[i] = PALETTEENTRY{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
        SetUp(*out, type, h.biWidth, static_cast<int>(height), bpl, bandSize, pageCount,
              ref::StartPalette(type, given.data()));
        for (int y = 0; y < out->height; ++y) {
            const long long k = h.biHeight > 0 ? y : height - 1 - y;
            CopyPixels(out->Row(y), 0, dib + rowsAt + static_cast<size_t>(k * stride), 0, out->width, type, rop);
        }
        return true;
    }

    /* A packed DIB, of an image's model or of a small random picture, with
     * its header changed now and then: versions 108 and 124, top-down rows,
     * fewer colours, colours skipped before 24-bit rows, a row size, and
     * fields or a size that must be refused. */
    std::string DecodeFromDib(Input& in) {
        const int d = static_cast<int>(in.U8() % kSlots);
        const int from = static_cast<int>(in.U8() % (4 * kSlots));  // a live image's now and then
        Flat source;
        if (from < kSlots && slots_[from].lib && ref::Known(slots_[from].model.type)) {
            source = slots_[from].model;
        } else {
            static const int kTypes[] = {WA_TYPE_1, WA_TYPE_4, WA_TYPE_8, WA_TYPE_GRAY, WA_TYPE_RGB};
            const int type = kTypes[in.U8() % 5];
            const int width = in.Range(1, 70), height = in.Range(1, 40);
            long long bpl, bandSize, pageCount;
            GeometryOf(type, width, height, &bpl, &bandSize, &pageCount);
            std::vector<PALETTEENTRY> given(256);
            const unsigned seed = in.U8();
            for (int i = 0; i < 256; ++i) given[i] = PALETTEENTRY{BYTE(i * seed), BYTE(i + seed), BYTE(i), 0};
            SetUp(source, type, width, height, bpl, bandSize, pageCount, ref::StartPalette(type, given.data()));
            FillRow(source.rows.data(), source.rows.size(), seed);
        }
        std::vector<unsigned char> dib = ModelDib(source);
        BITMAPINFOHEADER h;
        std::memcpy(&h, dib.data(), sizeof h);
        const size_t colourBytes = static_cast<size_t>(h.biClrUsed) * 4;
        std::vector<unsigned char> colours(dib.begin() + sizeof h, dib.begin() + sizeof h + colourBytes);
        std::vector<unsigned char> rows(dib.begin() + sizeof h + colourBytes, dib.end());
        const unsigned form = in.U8(), more = in.U8();
        if (form % 8 == 1) h.biSize = more % 2 ? 108 : 124;
        if (form % 4 == 2) {  // top-down: the rows reversed
            h.biHeight = -h.biHeight;
            const size_t stride = rows.size() / static_cast<size_t>(source.height);
            for (int k = 0; k < source.height / 2; ++k)
                std::swap_ranges(rows.begin() + static_cast<std::ptrdiff_t>(k * stride),
                                 rows.begin() + static_cast<std::ptrdiff_t>((k + 1) * stride),
                                 rows.end() - static_cast<std::ptrdiff_t>((k + 1) * stride));
        }
        switch (form / 8 % 8) {
        case 1:  // fewer colours, or for 24 bits some to skip
            if (h.biBitCount == 24) {
                colours.assign(4 * (more % 5), static_cast<unsigned char>(more));
            } else {
                const size_t keep = more % (h.biClrUsed + 1);
                colours.resize(4 * keep);
            }
            h.biClrUsed = static_cast<DWORD>(colours.size() / 4);
            if (h.biBitCount != 24 && h.biClrUsed == (1u << h.biBitCount)) h.biClrUsed = 0;
            break;
        case 2:  // bilevel colours white, black; another colour elsewhere
            if (h.biBitCount == 1) {
                for (size_t i = 0; i < 3; ++i) colours[i] = 255, colours[4 + i] = 0;
                if (more % 4 == 0) colours[more / 4 % 8] ^= 1;
            } else if (!colours.empty()) {
                colours[more % colours.size()] ^= 0x10;
            }
            break;
        case 3: h.biSizeImage = more % 2 ? 0 : h.biSizeImage + more % 8; break;
        case 4:  // a field that must be refused
            switch (more % 6) {
            case 0: h.biSize = more % 2 ? 12 : 41; break;
            case 1: h.biPlanes = 2; break;
            case 2: h.biCompression = 1; break;
            case 3: h.biBitCount = more % 2 ? 16 : 32; break;
            case 4: h.biWidth = more % 2 ? 0 : -h.biWidth; break;
            default: h.biSizeImage = h.biSizeImage - 1; break;
            }
            break;
        default: break;
        }
        // The header's version: bytes between it and the colours.
        std::vector<unsigned char> packed(sizeof h, 0);
        std::memcpy(packed.data(), &h, sizeof h);
        if (h.biSize > sizeof h && h.biSize <= 124) packed.resize(h.biSize, static_cast<unsigned char>(more));
        packed.insert(packed.end(), colours.begin(), colours.end());
        packed.insert(packed.end(), rows.begin(), rows.end());
        size_t bytes = packed.size() + form / 64 % 2 * (more % 8);  // the size image may count the slack
        if (form / 64 == 3) bytes = more % 3 == 0 ? packed.size() - 1 : more % 3 == 1 ? 39 : packed.size();
        packed.resize(std::max<size_t>(bytes, 1), static_cast<unsigned char>(more));
        const bool null = form == 255;
        Flat expected;
        const bool accepted = !null && ExpectFromDib(packed.data(), bytes, &expected);

        std::string error = Destroy(d, 0);
        if (!error.empty()) return error;
        Describe("from dib", d, static_cast<long>(h.biBitCount), static_cast<long>(h.biWidth),
                 static_cast<long>(h.biHeight), static_cast<long>(h.biClrUsed), static_cast<long>(bytes), form);
        touched_ |= 1u << d;
        EndLeakingFault();
        WA* image = nullptr;
        try {
            image = WA::FromDIB(null ? nullptr : reinterpret_cast<const BITMAPINFOHEADER*>(packed.data()), bytes);
        } catch (const wabadparams&) {
            return accepted ? FailureExpected("FromDIB threw") : "";
        }
        if (!image) return "FromDIB returned null";
        if (!accepted) {
            image->Release();
            return "FromDIB accepted a DIB it must refuse";
        }
        return TakeImage(d, image, std::move(expected));
    }

    /* -- the row converters, over a row handed out by a reading accessor -- */

    std::string Convert(Input& in) {
        const int s = PickLive(in);
        if (s < 0) return "";
        const Flat& m = slots_[s].model;
        int choices[3];
        int n = 0;
        switch (m.type) {
        case WA_TYPE_1: choices[0] = 0, choices[1] = 2, choices[2] = 6, n = 3; break;
        case WA_TYPE_4: choices[0] = 1, choices[1] = 3, choices[2] = 7, n = 3; break;
        case WA_TYPE_8: choices[0] = 4, choices[1] = 8, n = 2; break;
        case WA_TYPE_GRAY: choices[0] = 4, choices[1] = 8, choices[2] = 9, n = 3; break;
        case WA_TYPE_RGB: choices[0] = 5, n = 1; break;
        default: return "";
        }
        const int which = choices[in.U8() % n];
        const int y = in.Range(0, m.height - 1);
        const int start = in.Range(0, m.width - 1);
        const int count = in.Range(-1, m.width - start);
        const bool exact = in.U8() % 2 == 0;
        Describe("convert", s, ref::kConverters[which].name, y, start, count, exact);
        WAPIX* pix = new WAPIX(slots_[s].lib, 0);
        if (!pix) return FailureExpected("new WAPIX returned null");
        std::string error;
        try {
            const unsigned char* row = pix->GetAccessToRow(y);
            if (!row)
                error = FailureExpected("GetAccessToRow gave null");
            else
                error = ConvertRow(which, row, m, y, start, count, exact);
        } catch (const wabadparams&) {
            error = FailureExpected("GetAccessToRow threw");
        }
        delete pix;
        return error;
    }

    /* Converts from the accessor's row, or with `exact` from a copy of just
     * the source bytes that hold the pixels, into just count pixels' bytes,
     * with just the entries of the source's palette: a converter that reads
     * or writes one byte more meets AddressSanitizer. */
    std::string ConvertRow(int which, const unsigned char* row, const Flat& m, int y, int start, int count,
                           bool exact) {
        // 1- and 4-bit sources are addressed from the row; the others from
        // their first pixel, with start not read.
        const ref::Converter& c = ref::kConverters[which];
        const bool packed = c.srcBits < 8;
        const int perByte = packed ? 8 / c.srcBits : 1;
        const size_t firstByte =
            packed ? static_cast<size_t>(start / perByte) : static_cast<size_t>(start) * (c.srcBits / 8);
        const unsigned char* refSrc = packed ? m.Row(y) : m.Row(y) + firstByte;
        const size_t pixels = static_cast<size_t>(std::max(count, 0));
        const size_t srcBytes = !pixels  ? 0
                                : packed ? ref::RunBytes(c.srcBits, start % perByte + count)
                                         : pixels * (c.srcBits / 8);
        const size_t outBytes = exact ? pixels * c.outBytes : pixels * 3 + 8;
        std::unique_ptr<unsigned char[]> src(new unsigned char[exact ? srcBytes : 0]);
        std::unique_ptr<unsigned char[]> have(new unsigned char[outBytes]);
        std::unique_ptr<PALETTEENTRY[]> palette(new PALETTEENTRY[exact ? c.paletteSize : 256]);
        std::memset(have.get(), 0xC3, outBytes);
        std::vector<unsigned char> want(outBytes, 0xC3);
        for (int i = 0; i < (exact ? c.paletteSize : 256); ++i)
            palette[i] = i < static_cast<int>(m.palette.size()) ? m.palette[i] : PALETTEENTRY{0, 0, 0, 0};
        const unsigned char* libSrc = packed ? row : row + firstByte;
        int libStart = packed ? start : start * 7 + 1;  // not read: any value will do
        if (exact) {
            std::memcpy(src.get(), row + firstByte, srcBytes);
            libSrc = src.get();
            if (packed) libStart = start % perByte;
        }
        kLibraryConverters[which](libSrc, libStart, count, have.get(), c.paletteSize ? palette.get() : nullptr);
        ref::Convert(which, refSrc, start, count, want.data(), palette.get());
        if (outBytes && std::memcmp(have.get(), want.data(), outBytes) != 0)
            return std::string(c.name) + " differs from the reference";
        return "";
    }

    std::vector<HGLOBAL> Handles(int s) const { return HandlesOf(*slots_[s].lib, slots_[s].model.pageCount); }

    /* The page handles of an image's bands that have pages, in band order. */
    static std::vector<HGLOBAL> HandlesOf(const WA& image, int pageCount) {
        std::vector<HGLOBAL> held;
        AppendHandles(image, pageCount, held);
        return held;
    }
    static void AppendHandles(const WA& image, int pageCount, std::vector<HGLOBAL>& held) {
        for (int band = 0; band < pageCount; ++band)
            if (QornTestPeer::State(image, band) == 1) held.push_back(QornTestPeer::Handle(image, band));
    }

    /* -- references, queries and the memory report -- */

    /* How many table entries hold each page, over all live images, with the
     * shares that destructors left behind. */
    std::map<HGLOBAL, unsigned> Holders() const {
        std::map<HGLOBAL, unsigned> holders(surplus_);
        for (WA* live : Live())
            for (HGLOBAL h : HandlesOf(*live, static_cast<int>(QornTestPeer::PageCount(*live)))) ++holders[h];
        return holders;
    }

    /* No page of slot s is shared. */
    bool PagesAlone(int s) const {
        std::map<HGLOBAL, unsigned> holders = Holders();
        for (HGLOBAL h : Handles(s))
            if (holders[h] > 1) return false;
        return true;
    }

    std::string DecodeReferences(Input& in) {
        const int s = PickLive(in);
        if (s < 0) return "";
        return References(s, in.Range(1, 3));
    }

    /* n references more, given back one by one: the image stays until its
     * own is given back. */
    std::string References(int s, int n) {
        Describe("references", s, n);
        WA& image = *slots_[s].lib;
        int references = 1;  // the slot's, and one for each kept accessor of the image
        for (const Kept& k : kept_) references += k.pix && k.image == &image;
        if (QornTestPeer::RefCount(image) != references) return "the reference count differs";
        for (int i = 0; i < n; ++i) image.AddRef();
        if (QornTestPeer::RefCount(image) != references + n) return "AddRef counted wrong";
        for (int i = 0; i < n; ++i) image.Release();
        if (QornTestPeer::RefCount(image) != references) return "Release counted wrong";
        return "";
    }

    std::string DecodeInfo(Input& in) {
        const int s = PickLive(in);
        if (s < 0) return "";
        return Info(s, in.U16() | in.U16() << 16);
    }

    /* The queries, GetInfo, SetDPI with `dpi`, and GetMemInfo against the
     * page tables: a page counts as shared while more than one table entry
     * (or a share a destructor left behind) holds it. */
    std::string Info(int s, DWORD dpi) {
        Describe("info", s, static_cast<long>(dpi));
        WA& image = *slots_[s].lib;
        Flat& m = slots_[s].model;
        if (image.GetBPP() != ref::PixelBits(m.type) || image.GetPaletteSize() != ref::PaletteSize(m.type) ||
            image.GetBandSize() != m.bandSize || image.GetBPLine() != m.bpl)
            return "a query differs";
        WAINFO info{};
        if (image.GetInfo(&info) != 1 || info.type != DWORD(m.type) || info.width != DWORD(m.width) ||
            info.height != DWORD(m.height) || info.planes != 1 || info.bpp != DWORD(ref::PixelBits(m.type)) ||
            info.bytesPerLine != DWORD(m.bpl))
            return "GetInfo differs";
        if (image.GetDPI() != m.dpi || image.SetDPI(dpi) != m.dpi || image.GetDPI() != dpi) return "the DPI differs";
        m.dpi = dpi;
        if (WA::EnableSwapping(static_cast<int>(dpi)) != 0) return "EnableSwapping gave nonzero";

        std::map<HGLOBAL, unsigned> holders = Holders();
        WAMEMINFO want{};
        want.bands = DWORD(m.pageCount);
        want.pageBytes = QornTestPeer::PageAllocSize(image);
        for (HGLOBAL h : Handles(s)) {
            ++want.bandsWithPage;
            ++(holders[h] > 1 ? want.pagesShared : want.pagesAlone);
        }
        want.bytesAlone = want.pagesAlone * want.pageBytes;
        want.bytesToWrite = (want.bands - want.bandsWithPage + want.pagesShared) * want.pageBytes;
        if (want.pageBytes != DWORD(m.bandSize) * DWORD(m.bpl) + 56) return "page blocks of the wrong size";
        const size_t pages = QornTest_LivePageBlocks();
        WAMEMINFO have;
        std::memset(&have, 0xA5, sizeof have);
        const WAMEMINFO untouched = have;
        const int result = image.GetMemInfo(&have);
        if (size_t(QornTest_LivePageBlocks()) != pages) return "GetMemInfo made a page";
        if (result == 0) {
            if (std::memcmp(&have, &untouched, sizeof have) != 0) return "a failed GetMemInfo wrote its record";
            return FailureExpected("GetMemInfo gave 0");
        }
        if (result != 1 || std::memcmp(&have, &want, sizeof have) != 0) return "GetMemInfo differs";
        if (image.GetMemInfo(nullptr) != 0) return "GetMemInfo(null) gave nonzero";
        return "";
    }

    /* -- palettes -- */

    std::string DecodePalette(Input& in) {
        const int s = static_cast<int>(in.U8() % kSlots);
        const int first = in.Range(0, 300);
        const int count = in.Range(0, 300);
        return Palette(s, static_cast<unsigned short>(first), static_cast<unsigned short>(count), in.U8());
    }

    /* Stores `count` entries from `first` on and reads the whole palette back. */
    std::string Palette(int s, unsigned short first, unsigned short count, unsigned seed) {
        if (!slots_[s].lib) return "";
        Flat& m = slots_[s].model;
        Describe("palette", s, first, count);
        touched_ |= 1u << s;
        std::vector<PALETTEENTRY> entries(count + 1);
        for (size_t i = 0; i < entries.size(); ++i)
            entries[i] = PALETTEENTRY{BYTE(seed + i), BYTE(seed * 3 + i), BYTE(seed ^ i), 9};
        int expected = 0;
        if (m.type == WA_TYPE_4 || m.type == WA_TYPE_8)
            for (int i = 0; i < count && first + i < static_cast<int>(m.palette.size()); ++i, ++expected)
                m.palette[first + i] = PALETTEENTRY{entries[i].peRed, entries[i].peGreen, entries[i].peBlue, 0};
        const int stored = slots_[s].lib->SetPaletteEntries(first, count, entries.data());
        if (stored != expected)
            return "SetPaletteEntries stored " + std::to_string(stored) + ", expected " + std::to_string(expected);
        std::vector<PALETTEENTRY> read(256, PALETTEENTRY{1, 2, 3, 4});
        const int got = slots_[s].lib->GetPaletteEntries(0, 256, read.data());
        if (got != static_cast<int>(m.palette.size())) return "GetPaletteEntries returned " + std::to_string(got);
        for (int i = 0; i < got; ++i)
            if (std::memcmp(&read[i], &m.palette[i], sizeof(PALETTEENTRY)) != 0)
                return "palette entry " + std::to_string(i) + " differs";
        // The same run read back: only the entries that exist, nothing past them written.
        std::vector<PALETTEENTRY> part(count + 1, PALETTEENTRY{1, 2, 3, 4});
        const int size = static_cast<int>(m.palette.size());
        const int want = std::max(0, std::min<int>(count, size - first));
        if (slots_[s].lib->GetPaletteEntries(first, count, part.data()) != want)
            return "GetPaletteEntries of a run returned a wrong count";
        for (int i = 0; i <= count; ++i) {
            const PALETTEENTRY e = i < want ? m.palette[first + i] : PALETTEENTRY{1, 2, 3, 4};
            if (std::memcmp(&part[i], &e, sizeof e) != 0) return "palette run entry " + std::to_string(i) + " differs";
        }
        return "";
    }

    /* -- checking -- */

    /* A failure result is right only when a call of the library call under
     * test (from the last Mark on) failed: the armed one, or with a persistent
     * failure any from it on. */
    std::string FailureExpected(const std::string& what) {
        const long now = Calls();
        const bool failed = armedAt_ > 0 && now >= armedAt_ && (persistent_ ? now > mark_ : mark_ < armedAt_);
        if (failed) return "";
        return what +
               (armedAt_ > 0 && now >= armedAt_ ? " with no failing call of its own" : " with no failure injected");
    }

    /* A library call under test starts here. */
    void Mark() { mark_ = Calls(); }

    /* The model's own page reads while a failure is armed: inside the scope
     * nothing fails and nothing is counted; after it the armed failure goes on
     * from the call count it had. Nested scopes pause it once. */
    class Unarmed {
    public:
        explicit Unarmed(Session& session)
            : s(session), calls(session.Calls()), armed(session.armedAt_ > 0 && !session.paused_) {
            if (!armed) return;
            QornTest_DisarmFault();
            s.paused_ = true;
        }
        ~Unarmed() {
            if (!armed) return;
            s.paused_ = false;
            // Arming restarts the count: the calls so far are kept apart.
            const long nth = calls < s.armedAt_ ? s.armedAt_ - calls : s.persistent_ ? 1 : 0;
            QornTest_ArmFault(s.kinds_, nth, s.persistent_);
            s.callsBefore_ = calls;
        }
        Unarmed(const Unarmed&) = delete;
        Unarmed& operator=(const Unarmed&) = delete;

    private:
        Session& s;
        const long calls;
        const bool armed;
    };

    /* Compares in place: the rows of each band that has a page in its page,
     * those of a band without one with zeros. */
    std::string Compare(int s) {
        WA& image = *slots_[s].lib;
        const Flat& m = slots_[s].model;
        if (image.GetType() != m.type || image.GetW() != m.width || image.GetH() != m.height) return "geometry differs";
        Unarmed unarmed(*this);
        static const std::vector<unsigned char> zeros(kMaxBytesPerLine + qstore::kPageSpareBytes);
        for (int band = 0; band < m.pageCount; ++band) {
            if (QornTestPeer::State(image, band) == 1) continue;
            // A band's rows follow each other in the model, and fit a page.
            const int y = band * m.bandSize, rows = std::min(m.height - y, m.bandSize);
            if (std::memcmp(m.Row(y), zeros.data(), static_cast<size_t>(rows) * m.bpl) != 0)
                return "band " + std::to_string(band) + " has no page but the model has pixels";
        }
        std::string error;
        const WA::WAPAGEHEADER head = PageHead(m);
        const size_t dataBytes = QornTestPeer::PageDataSize(image) + qstore::kPageSpareBytes;
        QornTestPeer::WalkRows(
            image, 0, m.height, qstore::kForReading, true, [&](int y, const unsigned char* rows, int n) {
                // Past the image's rows (in the last band) and in the spare
                // bytes, nothing is ever written.
                const size_t used = static_cast<size_t>(n) * m.bpl;
                if (std::memcmp(rows - qstore::kPageRowsOffset + 4, reinterpret_cast<const char*>(&head) + 4, 48) !=
                        0 ||
                    std::memcmp(rows + used, zeros.data(), dataBytes - used) != 0) {
                    error = "the page of band " + std::to_string(y / m.bandSize) +
                            " has a wrong head or bytes written past its rows";
                    return false;
                }
                if (std::memcmp(rows, m.Row(y), used) == 0) return true;
                size_t i = 0;
                while (rows[i] == m.Row(y)[i]) ++i;
                std::ostringstream o;
                o << "row " << y + static_cast<int>(i / m.bpl) << " byte " << i % m.bpl << ": 0x" << std::hex
                  << int(rows[i]) << ", model 0x" << int(m.Row(y)[i]);
                error = o.str();
                return false;
            });
        return error;
    }

    /* The head every page of the image holds after its share count: the DIB
     * header and colours of a bilevel image, zeros for any other. */
    static WA::WAPAGEHEADER PageHead(const Flat& m) {
        WA::WAPAGEHEADER head;
        std::memset(&head, 0, sizeof head);
        if (m.type != WA_TYPE_1) return head;
        head.bmih.biSize = sizeof(BITMAPINFOHEADER);
        head.bmih.biWidth = m.width;
        head.bmih.biHeight = m.bandSize;
        head.bmih.biPlanes = 1;
        head.bmih.biBitCount = 1;
        head.bmih.biSizeImage = static_cast<DWORD>(m.bpl) * static_cast<DWORD>(m.height);
        head.bmih.biClrUsed = 2;
        head.bmih.biClrImportant = 2;
        head.colors[1] = RGBQUAD{255, 255, 255, 0};
        return head;
    }

    /* One of the slots that hold an image, or -1 when none does. */
    int PickLive(Input& in) {
        int live[kSlots], n = 0;
        for (int s = 0; s < kSlots; ++s)
            if (slots_[s].lib) live[n++] = s;
        if (!n) return -1;
        const int s = live[in.U8() % n];
        touched_ |= 1u << s;
        return s;
    }

    /* The images alive: those of the slots and those only kept accessors hold. */
    std::vector<WA*> Live() const {
        std::vector<WA*> live;
        for (const Slot& slot : slots_)
            if (slot.lib) live.push_back(slot.lib);
        for (const Kept& k : kept_)
            if (k.pix && k.slot < 0 && std::find(live.begin(), live.end(), k.image) == live.end())
                live.push_back(k.image);
        return live;
    }

    bool HeldByLive(HGLOBAL h) const {
        for (WA* image : Live()) {
            const unsigned pages = QornTestPeer::PageCount(*image);
            for (unsigned band = 0; band < pages; ++band)
                if (QornTestPeer::State(*image, band) == 1 && QornTestPeer::Handle(*image, band) == h) return true;
        }
        return false;
    }

    void DestroyAll() {
        DropKeptDib();
        for (int k = 0; k < kKept; ++k) DropKept(k);
        for (int s = 0; s < kSlots; ++s) Destroy(s, 0);
    }

    /* -- reading accessors kept across operations -- */

    /* A reading accessor that stays while other operations run, holding the
     * page of the band it last read locked: pages are shared, unshared and
     * given up under it. It keeps its image alive after the slot lets go. */
    struct Kept {
        WAPIX* pix = nullptr;
        WA* image = nullptr;
        int slot = -1;  // the slot that holds the image too, or -1
        int pageCount = 0;
    };
    static constexpr int kKept = 2;

    /* The slot lets go of its image; true when a kept accessor still holds it.
     * A kept DIB view of it goes first: it holds no reference. */
    bool LetGo(int s) {
        if (keptDib_.view && keptDib_.slot == s) DropKeptDib();
        bool kept = false;
        for (Kept& k : kept_)
            if (k.pix && k.slot == s) {
                k.slot = -1;
                kept = true;
            }
        slots_[s].lib = nullptr;
        return kept;
    }

    /* Distinct pages that kept views hold locked. */
    long KeptPages() const {
        const void* pages[kKept + 1];
        long n = 0;
        for (const Kept& k : kept_) {
            const void* page = k.pix ? QornTestPeer::HeldPage(*k.pix) : nullptr;
            if (page && std::find(pages, pages + n, page) == pages + n) pages[n++] = page;
        }
        if (keptDib_.page && std::find(pages, pages + n, keptDib_.page) == pages + n) pages[n++] = keptDib_.page;
        return n;
    }

    /* A DIB view kept across operations (only read through), holding the
     * band it last handed out locked for writing. */
    struct KeptDib {
        WADIB* view = nullptr;
        int slot = -1;
        const void* page = nullptr;  // the page held, from the last header handed out
    };

    std::string DecodeKeepDib(Input& in) {
        const unsigned what = in.U8() % 8;
        if (what == 0) return DropKeptDib();
        if (what == 1 || !keptDib_.view) {
            const int s = PickLive(in);
            if (s < 0) return "";
            DropKeptDib();
            Describe("keep dib", s);
            WADIB* view = new WADIB(slots_[s].lib);
            if (!view) return FailureExpected("new WADIB returned null");
            keptDib_ = KeptDib{view, s, nullptr};
            return "";
        }
        touched_ |= 1u << keptDib_.slot;
        return KeptDibBand(static_cast<int>(in.U16()));
    }

    std::string DropKeptDib() {
        if (!keptDib_.view) return "";
        delete keptDib_.view;
        keptDib_ = KeptDib{};
        return "";
    }

    /* Band `band` (reduced into the image) through the kept DIB view; its rows
     * are the model's while the page handed out is still the image's. */
    std::string KeptDibBand(int band) {
        Flat& m = slots_[keptDib_.slot].model;
        WA& image = *slots_[keptDib_.slot].lib;
        band %= m.pageCount;
        Describe("kept dib", keptDib_.slot, band);
        POINT point{0, 0};
        BITMAPINFOHEADER* header = nullptr;
        try {
            header = keptDib_.view->SetDIB(band, 0, point);
        } catch (const wabadparams&) {
            keptDib_.page = nullptr;
            return m.type == WA_TYPE_1 ? FailureExpected("SetDIB threw")
                                       : "SetDIB threw for an image that is not bilevel";
        }
        if (m.type != WA_TYPE_1) return header ? "SetDIB served an image that is not bilevel" : "";
        if (!header) {
            keptDib_.page = nullptr;
            return FailureExpected("SetDIB gave null");
        }
        keptDib_.page = reinterpret_cast<const unsigned char*>(header) - sizeof(DWORD);
        if (armedAt_ > 0 || QornTestPeer::PageAddress(image, static_cast<unsigned short>(band)) != keptDib_.page)
            return "";
        const int first = band * m.bandSize, n = std::min(m.bandSize, m.height - first);
        if (std::memcmp(QornTestPeer::DibRows(header), m.Row(first), static_cast<size_t>(n) * m.bpl) != 0)
            return "the kept DIB view's band " + std::to_string(band) + " differs";
        return "";
    }

    std::string DecodeKeep(Input& in) {
        const int k = static_cast<int>(in.U8() % kKept);
        const unsigned what = in.U8() % 8;
        if (what == 0) return DropKept(k);
        if (what == 1 || !kept_[k].pix) {
            const int s = PickLive(in);
            return s < 0 ? "" : Keep(k, s);
        }
        const int x = in.U16(), y = in.U16();
        return KeptRead(k, x, y);
    }

    std::string Keep(int k, int s) {
        std::string error = DropKept(k);
        if (!error.empty()) return error;
        Describe("keep", k, s);
        WAPIX* pix = new WAPIX(slots_[s].lib, 0);
        if (!pix) return FailureExpected("new WAPIX returned null");
        kept_[k] = Kept{pix, slots_[s].lib, s, slots_[s].model.pageCount};
        return "";
    }

    /* Destroys kept accessor k; the image goes with it when no slot holds it. */
    std::string DropKept(int k) {
        Kept& kept = kept_[k];
        if (!kept.pix) return "";
        Describe("drop kept", k);
        bool last = kept.slot < 0;
        for (int j = 0; j < kKept; ++j)
            if (j != k && kept_[j].pix && kept_[j].image == kept.image) last = false;
        const std::vector<HGLOBAL> held = HandlesOf(*kept.image, kept.pageCount);
        WAPIX* pix = kept.pix;
        kept = Kept{};
        const long before = Calls();
        delete pix;
        if (last) NoteSkipped(held, before);
        return "";
    }

    /* A pixel through kept accessor k, at coordinates reduced into the image
     * now and then left wild. Its value is the model's while the page the
     * accessor holds is still its image's page of that band. */
    std::string KeptRead(int k, int x, int y) {
        Kept& kept = kept_[k];
        const int width = kept.image->GetW(), height = kept.image->GetH();
        if (x % 8) x %= width, y %= height;
        Describe("kept read", k, x, y);
        char out[3] = {'\x5A', '\x5A', '\x5A'};
        const int type = kept.image->GetType();
        int result;
        try {
            result = kept.pix->GetPixel(x, y, out, out + 1, out + 2);
        } catch (const wabadparams&) {
            return FailureExpected("GetPixel threw");  // the lock failed; the accessor holds no page
        }
        const bool inside = x >= 0 && y >= 0 && x < width && y < height;
        const WA::WAPAGEHEADER* page = QornTestPeer::HeldPage(*kept.pix);
        if (!inside) return result == 1 ? "" : "GetPixel outside the image gave " + std::to_string(result);
        if (!page) return result == 1 ? FailureExpected("GetPixel found no page") : "GetPixel without a page gave 0";
        if (result != (ref::Known(type) ? 1 : 0)) return "GetPixel gave " + std::to_string(result);
        const int band = y / kept.image->GetBandSize();
        if (kept.slot < 0 || armedAt_ > 0 || !ref::Known(type) ||
            QornTestPeer::PageAddress(*kept.image, static_cast<unsigned short>(band)) != page)
            return "";
        unsigned char want[3] = {0x5A, 0x5A, 0x5A};
        ref::ReadPixel(slots_[kept.slot].model.Row(y), x, type, want);
        if (std::memcmp(out, want, 3) != 0) return "a kept accessor read a wrong value";
        return "";
    }

    /* Notes what the operation under way is; it is written out only for an
     * error or a trace, so noting costs no formatting. */
    template <typename... Args>
    void Describe(const char* what, Args... args) {
        what_ = what;
        noted_ = 0;
        (Note(args), ...);
        Mark();
    }

    std::string Last() const {
        std::string text = what_ ? what_ : "";
        for (int i = 0; i < noted_; ++i)
            text += std::string(" ") + (notes_[i].text ? notes_[i].text : std::to_string(notes_[i].value));
        return text;
    }

private:
    const bool ownFaults_;
    long armedAt_;
    int kinds_;
    bool persistent_;
    long callsBefore_ = 0;  // armed calls counted before the last re-arming (Unarmed)
    bool paused_ = false;   // inside an Unarmed scope
    long mark_ = 0;         // Calls() when the library call under test started
    long pendingFault_ = 0;
    int ops_ = 0;
    bool faultedLast_ = false;
    const bool trace_ = std::getenv("QORN_MODEL_TRACE") != nullptr;  // prints every operation
    const int maxOps_;
    int pendingKinds_ = 0, pendingPersistent_ = 0;
    bool levelSet_ = false;
    int capBefore_ = 0;
    size_t streamBefore_ = 0;
    size_t skipped_ = 0;
    size_t pagesLeft_ = 0;
    struct Noted {
        const char* text;
        long value;
    };
    void Note(const char* text) {
        if (noted_ < kNotes) notes_[noted_++] = Noted{text, 0};
    }
    template <typename T>
    void Note(T value) {
        if (noted_ < kNotes) notes_[noted_++] = Noted{nullptr, static_cast<long>(value)};
    }
    static constexpr int kNotes = 12;
    const char* what_ = nullptr;
    Noted notes_[kNotes];
    int noted_ = 0;
    unsigned touched_ = 0;         // slots the operation under way named
    std::vector<HGLOBAL> blocks_;  // kept between checks, so that a check allocates nothing
    Slot slots_[kSlots];
    Kept kept_[kKept];
    KeptDib keptDib_;
    std::map<HGLOBAL, unsigned> surplus_;
    std::vector<HGLOBAL> leftBehind_;
};

}  // namespace qmodel

#endif
