/*
 * file.h - where the companion's bytes come from and go to: a Source reads
 * a file or a block of memory at 64-bit offsets, a Sink writes a new file
 * beside the target and puts it in the target's place only once every byte
 * has reached it, so that a failed write leaves an older file as it was.
 *
 * Files are reached through the C library with 64-bit positions on every
 * target (file.cpp holds the one difference between them), so that files
 * past 2 GB are measured and sought correctly on 32-bit Windows too.
 */
#ifndef QORN_BMP_FILE_H
#define QORN_BMP_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qbmp {

class Source {
public:
    Source() = default;
    Source(const void* data, std::size_t bytes)
        : memory(static_cast<const unsigned char*>(data)), inMemory(true), size(bytes) {}
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    /* Opens the file and measures it: QORNBMP_OK, _ERR_OPEN or _ERR_IO. */
    int Open(const char* path);
    std::uint64_t Size() const { return size; }
    /* Reads count bytes from offset on; false when fewer are there. */
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count);

private:
    std::FILE* file = nullptr;
    const unsigned char* memory = nullptr; /* may be null for 0 bytes */
    bool inMemory = false;
    std::uint64_t size = 0;
    std::uint64_t position = 0; /* of file, so that reads in order never seek */
};

class Sink {
public:
    Sink() = default;
    /* Removes the new file when Finish did not succeed. */
    ~Sink();
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    /* Makes the new file beside path: QORNBMP_OK, _ERR_OPEN or _ERR_MEMORY. */
    int Create(const char* path);
    bool Write(const void* bytes, std::size_t count);
    /* Writes count bytes over what was written at offset, then goes on at
     * the end; for fields whose values are known only later. */
    bool WriteAt(std::uint64_t offset, const void* bytes, std::size_t count);
    /* Closes the new file and moves it over path: QORNBMP_OK when every byte
     * reached it and it took the target's place, else _ERR_IO. */
    int Finish();

private:
    std::FILE* file = nullptr;
    const char* target = nullptr;
    std::string partial; /* target + ".partial" */
    bool finished = false;
};

}  // namespace qbmp

#endif
