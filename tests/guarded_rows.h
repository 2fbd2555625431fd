/*
 * guarded_rows.h - a caller's rows each placed right before a page that can
 * be neither read nor written, so that any access to the byte after a row
 * faults and ends the test: mmap and mprotect natively, VirtualAlloc and
 * VirtualProtect in the Windows build. Each row takes two pages, the row at
 * the end of the first, the second the guard; the stride is two pages.
 */
#ifndef QORN_TESTS_GUARDED_ROWS_H
#define QORN_TESTS_GUARDED_ROWS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "Qorn.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

class GuardedRows {
public:
    /* rows rows of rowBytes bytes (at most a page each), bottomUp as in
     * WAROWS; the bytes start as 0. */
    GuardedRows(std::size_t rowBytes, int rows, int bottomUp)
        : rowBytes(rowBytes), count(rows), bottomUp(bottomUp), page(PageBytes()), bytes(2 * page * rows) {
        EXPECT_LE(rowBytes, page);
#ifdef _WIN32
        base = static_cast<unsigned char*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        EXPECT_NE(base, nullptr);
        for (int k = 0; base && k < rows; ++k) {
            DWORD was = 0;
            EXPECT_TRUE(VirtualProtect(base + (2 * k + 1) * page, page, PAGE_NOACCESS, &was));
        }
#else
        void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = mapped == MAP_FAILED ? nullptr : static_cast<unsigned char*>(mapped);
        EXPECT_NE(base, nullptr);
        for (int k = 0; base && k < rows; ++k) EXPECT_EQ(mprotect(base + (2 * k + 1) * page, page, PROT_NONE), 0);
#endif
    }
    ~GuardedRows() {
#ifdef _WIN32
        if (base) VirtualFree(base, 0, MEM_RELEASE);
#else
        if (base) munmap(base, bytes);
#endif
    }
    GuardedRows(const GuardedRows&) = delete;
    GuardedRows& operator=(const GuardedRows&) = delete;

    bool Ready() const { return base != nullptr; }
    WAROWS Rows() { return WAROWS{InMemory(0), static_cast<std::ptrdiff_t>(2 * page), bottomUp}; }
    /* The row that holds row r of the rectangle (r = 0 its lowest). */
    unsigned char* RowOf(int r) { return InMemory(bottomUp ? r : count - 1 - r); }

private:
    static std::size_t PageBytes() {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
#else
        return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
    }
    /* The k-th row in memory, which ends where its guard page begins. */
    unsigned char* InMemory(int k) { return base + (2 * k + 1) * page - rowBytes; }

    std::size_t rowBytes;
    int count, bottomUp;
    std::size_t page, bytes;
    unsigned char* base = nullptr;
};

#endif
