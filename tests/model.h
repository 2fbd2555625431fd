/*
 * model.h - a flat reference model of Qorn images and an interpreter that
 * plays a byte string as a sequence of operations on up to four images, on the
 * library and on the model side by side, and reports the first difference.
 *
 * The model keeps each image as one flat array of rows (bytes per line each,
 * padding included) and its palette; every expectation is worked out pixel by
 * pixel from the interface's tables, never by calling the library.
 *
 * Failures are part of the input: an operation may run with the n-th failure
 * point armed (page block allocation, block lock, heap allocation, accessor
 * allocation). The interpreter then accepts only the failure forms the
 * interface gives (wabadparams, a null from new, a null address, the 0 or 1
 * results) and updates the model with exactly what stays written. Any other
 * exception escapes on purpose.
 *
 * Used by the normal suite (model_test, oom_test) and by the fuzz target.
 */
#ifndef QORN_TESTS_MODEL_H
#define QORN_TESTS_MODEL_H

#include "Qorn.h"
#include "peer.h"
#include "platform/seams.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qmodel {

/* ---- the flat model -------------------------------------------------- */

struct Flat {
    int type = 0, width = 0, height = 0, bpl = 0, bandSize = 0, pageCount = 0;
    std::vector<unsigned char> rows;     // height * bpl bytes, image row 0 first
    std::vector<PALETTEENTRY> palette;   // paletteSize entries, flags always 0

    unsigned char* Row(int y) { return rows.data() + static_cast<size_t>(y) * bpl; }
    const unsigned char* Row(int y) const { return rows.data() + static_cast<size_t>(y) * bpl; }
};

inline bool Known(int type) {
    return type == WA_TYPE_1 || type == WA_TYPE_4 || type == WA_TYPE_8 || type == WA_TYPE_GRAY ||
           type == WA_TYPE_RGB;
}

inline int PaletteSizeOf(int type) {
    switch (type) {
    case WA_TYPE_1: return 2;
    case WA_TYPE_4: return 16;
    case WA_TYPE_8:
    case WA_TYPE_GRAY: return 256;
    default: return 0;
    }
}

/* The palette a new image starts with; `given` is read for codes 2 and 4 only. */
inline std::vector<PALETTEENTRY> StartPalette(int type, const PALETTEENTRY* given) {
    std::vector<PALETTEENTRY> p(PaletteSizeOf(type));
    for (size_t i = 0; i < p.size(); ++i) {
        if (type == WA_TYPE_1) {
            const BYTE v = i ? 255 : 0;
            p[i] = PALETTEENTRY{v, v, v, 0};
        } else if (type == WA_TYPE_GRAY) {
            p[i] = PALETTEENTRY{BYTE(i), BYTE(i), BYTE(i), 0};
        } else {
            p[i] = PALETTEENTRY{given[i].peRed, given[i].peGreen, given[i].peBlue, 0};
        }
    }
    return p;
}

inline int Bit(const unsigned char* row, int x) { return (row[x / 8] >> (7 - x % 8)) & 1; }
inline void PutBit(unsigned char* row, int x, int v) {
    const unsigned char mask = static_cast<unsigned char>(0x80 >> (x % 8));
    row[x / 8] = static_cast<unsigned char>(v ? row[x / 8] | mask : row[x / 8] & ~mask);
}
inline int Nibble(const unsigned char* row, int x) { return x % 2 ? row[x / 2] & 0x0F : row[x / 2] >> 4; }
inline void PutNibble(unsigned char* row, int x, int v) {
    unsigned char& b = row[x / 2];
    b = static_cast<unsigned char>(x % 2 ? (b & 0xF0) | (v & 0x0F) : (b & 0x0F) | ((v & 0x0F) << 4));
}

/* The pixel table: what GetPixel writes into out[0..2] for a pixel inside the
 * image; false for a type code the pixel operations do not know. */
inline bool ReadPixel(const Flat& m, int x, int y, unsigned char out[3]) {
    const unsigned char* row = m.Row(y);
    switch (m.type) {
    case WA_TYPE_1: out[0] = static_cast<unsigned char>(Bit(row, x)); return true;
    case WA_TYPE_4: out[0] = static_cast<unsigned char>(Nibble(row, x)); return true;
    case WA_TYPE_8:
    case WA_TYPE_GRAY: out[0] = row[x]; return true;
    case WA_TYPE_RGB:
        out[0] = row[3 * x + 2];
        out[1] = row[3 * x + 1];
        out[2] = row[3 * x];
        return true;
    default: return false;
    }
}

inline bool WritePixel(Flat& m, int x, int y, unsigned char a, unsigned char b, unsigned char c) {
    unsigned char* row = m.Row(y);
    switch (m.type) {
    case WA_TYPE_1: PutBit(row, x, a != 0); return true;
    case WA_TYPE_4: PutNibble(row, x, a); return true;
    case WA_TYPE_8:
    case WA_TYPE_GRAY: row[x] = a; return true;
    case WA_TYPE_RGB:
        row[3 * x] = c;
        row[3 * x + 1] = b;
        row[3 * x + 2] = a;
        return true;
    default: return false;
    }
}

inline bool Inside(const Flat& m, int x, int y) { return x >= 0 && y >= 0 && x < m.width && y < m.height; }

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

enum Op {
    kMake,
    kCopyImage,
    kDestroy,
    kPageWrite,
    kPalette,
    kArmFault,
    kOpCount
};

class Session {
public:
    static constexpr int kSlots = 4;

    /* own faults: the input arms failures for single operations, and the
     * session checks every image after every operation. Otherwise a caller
     * has armed one failure at call `armedAt` for the whole run and checks at
     * the end only, since checking reads pages and would count calls. */
    explicit Session(bool ownFaults, long armedAt = 0) : ownFaults_(ownFaults), armedAt_(armedAt) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { DestroyAll(); }

    /* Plays the whole input; "" or the first difference, with the operation's number. */
    std::string Run(Input& in) {
        for (ops_ = 0; in.More(); ++ops_) {
            std::string error = Step(in);
            if (error.empty() && ownFaults_) error = Verify();
            if (!error.empty()) return "operation " + std::to_string(ops_) + " (" + last_ + "): " + error;
        }
        return "";
    }

    /* Every image against its model, no page locked, share counts consistent. */
    std::string Verify() {
        if (long locked = QornTest_LockedPageBlocks()) return std::to_string(locked) + " page blocks locked";
        for (int s = 0; s < kSlots; ++s) {
            if (!slots_[s].lib) continue;
            std::string error = Compare(s);
            if (!error.empty()) return "image " + std::to_string(s) + ": " + error;
        }
        return QornTestPeer::CheckShares(Live(), surplus_);
    }

    /* Destroys every image and frees the blocks that destructors skipped on
     * purpose; afterwards no block of any kind may be left. */
    std::string Finish() {
        DestroyAll();
        for (HGLOBAL block : leftBehind_) QornTest_FreeBlock(block);
        leftBehind_.clear();
        if (long n = QornTest_LockedPageBlocks()) return std::to_string(n) + " page blocks locked at the end";
        if (long n = QornTest_LivePageBlocks()) return std::to_string(n) + " page blocks left";
        if (long n = QornTest_LiveHeapBlocks()) return std::to_string(n) + " heap blocks left";
        if (long n = QornTest_LiveFixedBlocks()) return std::to_string(n) + " fixed blocks left";
        return "";
    }

    int Pages(int s) const { return slots_[s].model.pageCount; }

    /* How many pages a destructor could not lock and left behind. */
    size_t Skipped() const { return skipped_; }

    struct Slot {
        WA* lib = nullptr;
        Flat model;
    };

    std::string Step(Input& in) {
        const int op = static_cast<int>(in.U8() % kOpCount);
        const bool faulted = pendingFault_ > 0;
        if (faulted) {
            armedAt_ = pendingFault_;
            QornTest_ArmFault(QORN_FAULT_ALL, armedAt_, 0);
            pendingFault_ = 0;
        }
        std::string error;
        try {
            error = Dispatch(op, in);
        } catch (const wabadparams&) {
            error = "wabadparams escaped from " + last_;
        }
        if (faulted) {
            QornTest_DisarmFault();
            armedAt_ = 0;
        }
        return error;
    }

    std::string Dispatch(int op, Input& in) {
        switch (op) {
        case kMake: return DecodeMake(in);
        case kCopyImage: {
            const int d = static_cast<int>(in.U8() % kSlots);
            return CopyImage(d, static_cast<int>(in.U8() % kSlots));
        }
        case kDestroy: {
            const int s = static_cast<int>(in.U8() % kSlots);
            return Destroy(s, in.U8() & 1);
        }
        case kPageWrite: return DecodePageWrite(in);
        case kPalette: return DecodePalette(in);
        case kArmFault:
            last_ = "arm";
            if (ownFaults_) pendingFault_ = 1 + static_cast<long>(in.U8() % 12);
            return "";
        }
        return "";
    }

    /* -- images -- */

    std::string DecodeMake(Input& in) {
        static const int kTypes[] = {WA_TYPE_1, WA_TYPE_4, WA_TYPE_8, WA_TYPE_GRAY, WA_TYPE_RGB, 3};
        const int s = static_cast<int>(in.U8() % kSlots);
        const int type = kTypes[in.U8() % 6];
        const int widest = 31688 * 8 / BitsPerPixel(type);
        int width;
        switch (in.U8() % 3) {
        case 0: width = in.Range(1, 40); break;
        case 1: width = in.Range(1, 900); break;
        default: width = widest - in.Range(0, widest / 4); break;  // a few rows per band
        }
        const int bpl = (width * BitsPerPixel(type) + 31) / 32 * 4;
        const int height = in.Range(1, std::max(1, std::min(300, (1 << 18) / bpl)));
        return Make(s, type, width, height, in.U8());
    }

    static int BitsPerPixel(int type) {
        return type == WA_TYPE_1 ? 1 : type == WA_TYPE_4 ? 4 : type == WA_TYPE_8 || type == WA_TYPE_GRAY ? 8 : 24;
    }

    /* Puts a new image into slot s (destroying what was there); codes 2 and 4
     * get a palette made from `seed`. */
    std::string Make(int s, int type, int width, int height, unsigned seed) {
        std::vector<PALETTEENTRY> given(256);
        for (size_t i = 0; i < given.size(); ++i)
            given[i] = PALETTEENTRY{BYTE(seed + i), BYTE(seed * 7 + 3 * i), BYTE(255 - i), 7};
        std::string error = Destroy(s, 0);
        if (!error.empty()) return error;
        Describe("make", s, type, width, height);

        WA* image = nullptr;
        try {
            image = new WA(type, width, height, given.data());
        } catch (const wabadparams&) {
            return FailureExpected("construction threw");
        }
        if (!image) return FailureExpected("new returned null");
        Flat& m = slots_[s].model;
        m.type = type;
        m.width = width;
        m.height = height;
        m.bpl = image->GetBPLine();
        m.bandSize = image->GetBandSize();
        m.pageCount = static_cast<int>(QornTestPeer::PageCount(*image));
        m.rows.assign(static_cast<size_t>(height) * m.bpl, 0);
        m.palette = StartPalette(type, given.data());
        slots_[s].lib = image;
        const int bpl = (width * BitsPerPixel(type) + 31) / 32 * 4;
        if (m.bpl != bpl) return "bytes per line " + std::to_string(m.bpl) + ", expected " + std::to_string(bpl);
        return "";
    }

    /* Slot d becomes a copy of slot s. */
    std::string CopyImage(int d, int s) {
        if (!slots_[s].lib || d == s) return "";
        std::string error = Destroy(d, 0);
        if (!error.empty()) return error;
        Describe("copy image", d, s);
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
        std::vector<HGLOBAL> held;
        for (int band = 0; band < slots_[s].model.pageCount; ++band)
            if (QornTestPeer::State(*image, band) == 1) held.push_back(QornTestPeer::Handle(*image, band));
        slots_[s].lib = nullptr;
        const long before = QornTest_FaultCalls();
        if (byRelease)
            image->Release();
        else
            delete image;
        NoteSkipped(held, before);
        return "";
    }

    /* The destructor locks each band that has a page once, in band order, and
     * skips a page whose lock fails: that page keeps one share too many. */
    void NoteSkipped(const std::vector<HGLOBAL>& held, long before) {
        const long after = QornTest_FaultCalls();
        HGLOBAL skipped = nullptr;
        if (armedAt_ > before && armedAt_ <= after && armedAt_ - before <= static_cast<long>(held.size()))
            skipped = held[armedAt_ - before - 1];
        if (skipped) {
            ++skipped_;
            ++surplus_[skipped];
        }
        for (HGLOBAL h : held) {
            auto extra = surplus_.find(h);
            if (extra == surplus_.end() || HeldByLive(h)) continue;
            leftBehind_.push_back(h);  // no image holds it and its count cannot reach 0
            surplus_.erase(extra);
        }
    }

    /* -- pixels through the page store -- */

    std::string DecodePageWrite(Input& in) {
        const int s = static_cast<int>(in.U8() % kSlots);
        if (!slots_[s].lib) return "";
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
        WA::WAPAGE_AUTO holder(slots_[s].lib);
        try {
            holder.SetPage(static_cast<unsigned short>(band), 1);
        } catch (const wabadparams&) {
            return FailureExpected("write lock threw");
        }
        if (!holder.operator->()) return FailureExpected("write lock found no page");
        unsigned char* pageRows = reinterpret_cast<unsigned char*>(holder.operator->()) + 52;
        for (int r = r0; r <= r1; ++r) {
            unsigned char* row = pageRows + static_cast<size_t>(r) * m.bpl;
            for (int i = 0; i < m.bpl; ++i) row[i] = static_cast<unsigned char>(seed + 31 * r + 7 * i);
            std::memcpy(m.Row(first + r), row, m.bpl);
        }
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
        return "";
    }

    /* -- checking -- */

    /* A failure result is right only while a failure point is armed. */
    std::string FailureExpected(const std::string& what) {
        if (armedAt_ > 0 && QornTest_FaultCalls() >= armedAt_) return "";
        return what + " with no failure injected";
    }

    std::string Compare(int s) {
        WA& image = *slots_[s].lib;
        const Flat& m = slots_[s].model;
        if (image.GetType() != m.type || image.GetW() != m.width || image.GetH() != m.height)
            return "geometry differs";
        for (int band = 0; band < m.pageCount; ++band) {
            const int first = band * m.bandSize;
            const int rows = std::min(m.bandSize, m.height - first);
            const unsigned char* want = m.Row(first);
            const size_t bytes = static_cast<size_t>(rows) * m.bpl;
            if (QornTestPeer::State(image, band) != 1) {
                if (std::any_of(want, want + bytes, [](unsigned char b) { return b != 0; }))
                    return "band " + std::to_string(band) + " has no page but the model has pixels";
                continue;
            }
            WA::WAPAGE_AUTO holder(&image, static_cast<unsigned short>(band), 0);
            const unsigned char* have = reinterpret_cast<const unsigned char*>(holder.operator->()) + 52;
            for (size_t i = 0; i < bytes; ++i)
                if (have[i] != want[i]) {
                    std::ostringstream o;
                    o << "row " << first + i / m.bpl << " byte " << i % m.bpl << ": 0x" << std::hex
                      << int(have[i]) << ", model 0x" << int(want[i]);
                    return o.str();
                }
        }
        return "";
    }

    std::vector<WA*> Live() const {
        std::vector<WA*> live;
        for (const Slot& slot : slots_)
            if (slot.lib) live.push_back(slot.lib);
        return live;
    }

    bool HeldByLive(HGLOBAL h) const {
        for (const Slot& slot : slots_) {
            if (!slot.lib) continue;
            for (int band = 0; band < slot.model.pageCount; ++band)
                if (QornTestPeer::State(*slot.lib, band) == 1 && QornTestPeer::Handle(*slot.lib, band) == h)
                    return true;
        }
        return false;
    }

    void DestroyAll() {
        for (int s = 0; s < kSlots; ++s) Destroy(s, 0);
    }

    template <typename... Args>
    void Describe(const char* what, Args... args) {
        std::ostringstream o;
        o << what;
        ((o << ' ' << args), ...);
        last_ = o.str();
    }

private:
    const bool ownFaults_;
    long armedAt_;
    long pendingFault_ = 0;
    int ops_ = 0;
    size_t skipped_ = 0;
    std::string last_;
    Slot slots_[kSlots];
    std::map<HGLOBAL, unsigned> surplus_;
    std::vector<HGLOBAL> leftBehind_;
};

}  // namespace qmodel

#endif
