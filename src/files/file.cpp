/*
 * file.cpp - the companion's Source and Sink over the C library's files.
 * The seek and tell calls are the only part that differs between targets:
 * both are taken at 64 bits (off_t is 64 bits wide by the build's
 * _FILE_OFFSET_BITS, also on 32-bit hosts).
 */
#include "files/file.h"

#include "QornBmp.h"

#include <cstring>
#include <new>

namespace qbmp {
namespace {

int Seek(std::FILE* file, std::uint64_t offset, int whence) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<__int64>(offset), whence);
#else
    return fseeko(file, static_cast<off_t>(offset), whence);
#endif
}

std::int64_t Tell(std::FILE* file) {
#if defined(_WIN32)
    return _ftelli64(file);
#else
    return ftello(file);
#endif
}

/* Moves from over to, replacing a file of that name. */
bool Replace(const char* from, const char* to) {
#if defined(_WIN32)
    return ::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from, to) == 0;
#endif
}

}  // namespace

Source::~Source() {
    if (file) std::fclose(file);
}

int Source::Open(const char* path) {
    file = std::fopen(path, "rb");
    if (!file) return QORNBMP_ERR_OPEN;
    if (Seek(file, 0, SEEK_END) != 0) return QORNBMP_ERR_IO;
    const std::int64_t end = Tell(file);
    if (end < 0 || Seek(file, 0, SEEK_SET) != 0) return QORNBMP_ERR_IO;
    size = static_cast<std::uint64_t>(end);
    position = 0;
    return QORNBMP_OK;
}

bool Source::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    if (offset > size || count > size - offset) return false;
    if (inMemory) {
        if (count) std::memcpy(buffer, memory + offset, count);
        return true;
    }
    if (offset != position) {
        if (Seek(file, offset, SEEK_SET) != 0) return false;
        position = offset;
    }
    const std::size_t got = std::fread(buffer, 1, count, file);
    position += got;
    return got == count;
}

Sink::~Sink() {
    if (file) std::fclose(file);
    if (!partial.empty() && !finished) std::remove(partial.c_str());
}

int Sink::Create(const char* path) {
    try {
        partial = std::string(path) + ".partial";
    } catch (const std::bad_alloc&) {
        return QORNBMP_ERR_MEMORY;
    }
    file = std::fopen(partial.c_str(), "wb");
    if (!file) {
        partial.clear();
        return QORNBMP_ERR_OPEN;
    }
    target = path;
    return QORNBMP_OK;
}

bool Sink::Write(const void* bytes, std::size_t count) { return std::fwrite(bytes, 1, count, file) == count; }

bool Sink::WriteAt(std::uint64_t offset, const void* bytes, std::size_t count) {
    return Seek(file, offset, SEEK_SET) == 0 && std::fwrite(bytes, 1, count, file) == count &&
           Seek(file, 0, SEEK_END) == 0;
}

int Sink::Finish() {
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    finished = closed && Replace(partial.c_str(), target);
    return finished ? QORNBMP_OK : QORNBMP_ERR_IO;
}

}  // namespace qbmp
