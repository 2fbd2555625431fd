/*
 * image.cpp - the image object WA: geometry worked out at construction, the
 * palette, the queries, reference counting, the allocation base and the image
 * lock guard.
 *
 * Invariants: after construction 1 <= bytesPerLine <= qfmt::kMaxRowBytes, so
 * every page block stays within 31744 bytes; pageCount <= qfmt::kMaxBands, so
 * every band is reached by a 16-bit page number; the palette and page table come from the library
 * heap and a failed construction leaves nothing allocated.
 */
#include "Qorn.h"
#include "platform/platform.h"
#include "store/family_p.h"
#include "store/geometry_p.h"
#include "store/page_p.h"

#include <cstdint>
#include <new>

namespace {

// Builds an image in two stages: a constructor sets the plain fields and the lock, then InitWA
// derives the geometry and allocates the palette and the empty page table. Pages come later, on
// first lock, or from the source when copying. Type, size and geometry stay fixed after that,
// while the palette and page table are read or changed under the image's lock where threads may
// meet. Destruction runs the stages backwards: pages, tables, lock.
constexpr DWORD kDefaultDpi = 0x012C012C;

}  // namespace

// The row size stays in 64 bits until BandsOf has accepted it, so the cast to int below cannot cut
// it. On refusal *geometry is left untouched.
bool qstore::GeometryOf(int type, int width, int height, Geometry* geometry) {
    if (width <= 0) return false;
    const int bpp = qfmt::BitsPerPixel(type);
    const std::int64_t rowBytes = qfmt::RowBytes(bpp, width);
    qfmt::Bands bands{};
    if (!qfmt::BandsOf(rowBytes, height, &bands)) return false;
    *geometry = Geometry{bpp, static_cast<int>(rowBytes), bands.bandRows, bands.count};
    return true;
}

// Being noexcept, a null result makes the new expression yield null without running a constructor.
void* Qorn_nd::operator new(std::size_t size) noexcept { return qplat::HeapAlloc(size); }
void Qorn_nd::operator delete(void* block) noexcept { qplat::HeapFree(block); }

WA::WACS_AUTO::WACS_AUTO(WA& image) : wa(&image) { qplat::EnterCriticalSection(&wa->lock); }
WA::WACS_AUTO::~WACS_AUTO() { qplat::LeaveCriticalSection(&wa->lock); }

WA::WA(int type_, int width_, int height_, PALETTEENTRY* entries)
    : refCount(1), type(type_), width(width_), height(height_), dpi(kDefaultDpi), palette(nullptr), pageTable(nullptr) {
    qplat::InitializeCriticalSection(&lock);
    try {
        InitWA(entries);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the lock must be
        // deleted here.
        qplat::DeleteCriticalSection(&lock);
        throw;
    }
}

// A bare nullptr would fit both the PALETTEENTRY* and the char* constructor; this overload settles
// the choice.
WA::WA(int type_, int width_, int height_, std::nullptr_t)
    : WA(type_, width_, height_, static_cast<PALETTEENTRY*>(nullptr)) {}

WA::WA(int type_, int width_, int height_, char* palettePlanes)
    : refCount(1), type(type_), width(width_), height(height_), dpi(kDefaultDpi), palette(nullptr), pageTable(nullptr) {
    qplat::InitializeCriticalSection(&lock);
    PALETTEENTRY planes[256];
    const PALETTEENTRY* entries = nullptr;
    if (qfmt::TakesCallerPalette(type) && palettePlanes) {
        const int n = qfmt::PaletteSize(type);
        const auto* bytes = reinterpret_cast<const unsigned char*>(palettePlanes);
        // The planes lie 256 bytes apart even when n is smaller: entry 3 takes bytes 3, 259 and
        // 515.
        for (int i = 0; i < n; ++i) planes[i] = PALETTEENTRY{bytes[i], bytes[256 + i], bytes[512 + i], 0};
        entries = planes;
    }
    try {
        InitWA(entries);
    } catch (...) {
        qplat::DeleteCriticalSection(&lock);
        throw;
    }
}

WA::WA(const WA& source)
    : Qorn_nd(),
      refCount(1),
      type(source.type),
      width(source.width),
      height(source.height),
      dpi(source.dpi),
      palette(nullptr),
      pageTable(nullptr) {
    qplat::InitializeCriticalSection(&lock);
    try {
        // The source's lock keeps its palette and page table still while they
        // are read; the new image is reachable by nobody else yet.
        WACS_AUTO guard(const_cast<WA&>(source));
        // InitWA must come first: it makes the table that ShareSourcePages fills. The same type
        // and size give the same pageCount, so one index serves both tables.
        InitWA(source.palette);
        ShareSourcePages(source);
    } catch (...) {
        qplat::DeleteCriticalSection(&lock);
        throw;
    }
}

WA::~WA() {
    {
        // The inner scope gives the lock back before it is deleted. ReleasePages may set pageTable
        // to null when remaining family members still need the block, and FreeTables then leaves
        // it alone.
        WACS_AUTO guard(*this);
        ReleasePages();
        FreeTables();
    }
    qplat::DeleteCriticalSection(&lock);
}

void WA::FreeTables() {
    qplat::HeapFree(palette);
    // The allocation starts at the head, not at pageTable, so the head's address is the one to
    // free.
    if (pageTable) qplat::HeapFree(qstore::HeadOf(pageTable));
    palette = nullptr;
    pageTable = nullptr;
}

void WA::InitWA(const PALETTEENTRY* entries) {
    qstore::Geometry geometry;
    if (!qstore::GeometryOf(type, width, height, &geometry)) throw wabadparams();
    if (qfmt::TakesCallerPalette(type) && !entries) throw wabadparams();
    bpp = geometry.bpp;
    bytesPerLine = geometry.bytesPerLine;
    bandSize = geometry.bandSize;
    pageCount = geometry.pageCount;
    pageDataSize = bandSize * static_cast<DWORD>(bytesPerLine);
    // Adds the 52-byte head and 4 spare bytes: 1000 bytes of rows make a block of 1056.
    pageAllocSize = qstore::PageBlockBytes(pageDataSize);
    paletteSize = qfmt::PaletteSize(type);

    if (paletteSize > 0) {
        palette = static_cast<PALETTEENTRY*>(qplat::HeapAlloc(sizeof(PALETTEENTRY) * paletteSize));
        if (!palette) throw wabadparams();
        for (int i = 0; i < paletteSize; ++i) {
            if (qfmt::TakesCallerPalette(type)) {
                palette[i] = entries[i];
            } else {
                const auto level = static_cast<BYTE>(qfmt::FixedGreyLevel(type, i));
                palette[i] = PALETTEENTRY{level, level, level, 0};
            }
        }
    }
    // One block: the image's head (its family slot and page-lock state), then
    // one entry per band.
    void* block = qplat::HeapAlloc(qstore::TableBlockBytes(pageCount));
    if (!block) {
        // The palette may already be allocated, and no destructor will free it.
        FreeTables();
        throw wabadparams();
    }
    auto* head = new (block) qstore::ImageHead();  // no family, no lock held
    pageTable = reinterpret_cast<WAPAGETABLE*>(head + 1);
    for (DWORD i = 0; i < pageCount; ++i) new (&pageTable[i]) WAPAGETABLE();
}

void WA::AddRef() { ++refCount; }

// The count starts at 1 for the creator. The last Release deletes the image, so it must have been
// made with new and not be touched afterwards.
void WA::Release() {
    if (--refCount == 0) delete this;
}

DWORD WA::SetDPI(DWORD newDpi) {
    const DWORD old = dpi;
    dpi = newDpi;
    return old;
}

int WA::GetInfo(WAINFO* info) const {
    info->type = static_cast<DWORD>(type);
    info->width = static_cast<DWORD>(width);
    info->height = static_cast<DWORD>(height);
    info->planes = 1;
    info->bpp = static_cast<DWORD>(bpp);
    info->bytesPerLine = static_cast<DWORD>(bytesPerLine);
    return 1;
}

// Stops at the palette's end and returns the number copied: with 16 entries, first 14 and count 5
// give 2.
int WA::GetPaletteEntries(unsigned short first, unsigned short count, PALETTEENTRY* entries) const {
    int copied = 0;
    for (int i = 0; i < count && first + i < paletteSize; ++i, ++copied) {
        const PALETTEENTRY& e = palette[first + i];
        entries[i] = PALETTEENTRY{e.peRed, e.peGreen, e.peBlue, 0};
    }
    return copied;
}

int WA::SetPaletteEntries(unsigned short first, unsigned short count, const PALETTEENTRY* entries) {
    // Pages of WA_TYPE_1 carry their own copy of the colours, made in AllocNewPage; refusing that
    // type here keeps those copies equal to the palette.
    if (type != WA_TYPE_4 && type != WA_TYPE_8) return 0;
    WACS_AUTO guard(*this);
    int stored = 0;
    for (int i = 0; i < count && first + i < paletteSize; ++i, ++stored)
        palette[first + i] = PALETTEENTRY{entries[i].peRed, entries[i].peGreen, entries[i].peBlue, 0};
    return stored;
}

int WA::EnableSwapping(int) { return 0; }

int WA::SetPageStore(int store, const char* folder, std::size_t cacheBytes) {
    return qplat::SelectPageStore(store, folder, cacheBytes) ? 1 : 0;
}
