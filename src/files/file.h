/*
 * file.h - where the companion's bytes come from and go to: a Source reads
 * a file or a block of memory at 64-bit offsets, a Sink writes a new file
 * beside the target and puts it in the target's place only once every byte
 * has reached it, so that a failed write leaves an older file as it was.
 *
 * Names: callers give UTF-8 (or, on Windows, UTF-16 in wchar_t) and the
 * files are reached with the system's own calls: on Windows the wide ones
 * (CreateFileW and its kin) with the name converted to UTF-16, so that every
 * name is reached whatever the code page; elsewhere the bytes are the name.
 *
 * The Sink keeps what the user owns: a name that is a symbolic link is
 * written through to the file it leads to; the replacement takes the mode
 * and, where the process may, the owner of the file it replaces; and its
 * temporary name is short, so that it fits beside any legal name.
 */
#ifndef QORN_BMP_FILE_H
#define QORN_BMP_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qbmp {

/* A file name as the system's calls take it. */
#if defined(_WIN32)
using NativeName = std::wstring;
#else
using NativeName = std::string;
#endif

/* The name from the caller's UTF-8: QORNBMP_OK, _ERR_OPEN for bytes that are
 * no UTF-8 (on Windows, where the name is converted), or _ERR_MEMORY. */
int NameFromUtf8(const char* utf8, NativeName& name);
#if defined(_WIN32)
/* The same from a wide name, which is UTF-16 already. */
int NameFromWide(const wchar_t* wide, NativeName& name);
#endif

/* One open file of the system, closed with the object. */
class File {
public:
    File() = default;
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool OpenToRead(const NativeName& name);
    /* Makes a file of that name that must not exist yet; *exists tells
     * when that was why it failed. private_ asks for a file that only its
     * owner may read (0600) until its mode is set; otherwise the process's
     * default. */
    bool CreateNew(const NativeName& name, bool private_, bool* exists);
    bool Size(std::uint64_t& size);
    /* Reads count bytes from offset on; false when fewer are there. */
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count);
    /* Writes count bytes at the file's end. */
    bool Append(const void* bytes, std::size_t count);
    /* Writes count bytes over those at offset; later appends still go to
     * the end. */
    bool WriteAt(std::uint64_t offset, const void* bytes, std::size_t count);
    /* Gives the file the mode and owner of the file other, as far as the
     * process may; on Windows its attributes (hidden, system, archive, not
     * indexed), and the replace keeps its security. */
    void TakeOwnership(const NativeName& other);
    /* Closes the file; false when the system reports that it failed. */
    bool Close();
    bool IsOpen() const;

private:
#if defined(_WIN32)
    void* handle = nullptr; /* HANDLE; null when closed */
#else
    int fd = -1;
#endif
};

class Source {
public:
    Source() = default;
    Source(const void* data, std::size_t bytes)
        : memory(static_cast<const unsigned char*>(data)), inMemory(true), size(bytes) {}
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    /* Opens the file and measures it: QORNBMP_OK, _ERR_OPEN or _ERR_IO. */
    int Open(const NativeName& name);
    std::uint64_t Size() const { return size; }
    /* Reads count bytes from offset on; false when fewer are there. */
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count);

private:
    File file;
    const unsigned char* memory = nullptr; /* may be null for 0 bytes */
    bool inMemory = false;
    std::uint64_t size = 0;
};

class Sink {
public:
    Sink() = default;
    /* Removes the new file when Finish did not succeed. */
    ~Sink();
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    /* Makes the new file beside the file that name leads to: QORNBMP_OK,
     * _ERR_OPEN or _ERR_MEMORY. */
    int Create(const NativeName& name);
    bool Write(const void* bytes, std::size_t count) { return file.Append(bytes, count); }
    /* Writes count bytes over what was written at offset, then goes on at
     * the end; for fields whose values are known only later. */
    bool WriteAt(std::uint64_t offset, const void* bytes, std::size_t count) {
        return file.WriteAt(offset, bytes, count);
    }
    /* Closes the new file and moves it over the target: QORNBMP_OK when
     * every byte reached it and it took the target's place, else _ERR_IO. */
    int Finish();

private:
    File file;
    NativeName target;    /* the file that the name leads to */
    NativeName temporary; /* the new file beside it; empty once moved or removed */
    bool targetExists = false;
};

}  // namespace qbmp

#endif
