/*
 * file.cpp - the companion's files over the system's own calls: Win32's
 * wide calls on Windows, POSIX descriptors elsewhere (with a 64-bit off_t by
 * the build's _FILE_OFFSET_BITS, also on 32-bit hosts). Reads go to an
 * offset each (ReadFile at an OVERLAPPED offset, pread), so no position is
 * kept between them.
 *
 * The replace: the target is the file that the name leads to through any
 * symbolic links; the new file is made beside it under a short name of its
 * own (".qorn-XXXXXXXX.tmp"), given the target's mode and owner, and renamed
 * over the target (ReplaceFileW on Windows, which keeps the target's
 * security, when there is one to replace; its attributes are set on the
 * new file first, as some systems' ReplaceFileW does not carry them).
 */
#include "files/file.h"

#include "QornBmp.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qbmp {
namespace {

#if defined(_WIN32)
using Char = wchar_t;
constexpr wchar_t kSeparators[] = L"\\/:";
const wchar_t kTemporaryPrefix[] = L".qorn-";
const wchar_t kTemporarySuffix[] = L".tmp";
#else
using Char = char;
constexpr char kSeparators[] = "/";
const char kTemporaryPrefix[] = ".qorn-";
const char kTemporarySuffix[] = ".tmp";
#endif

/* The name's folder with its last separator, or nothing for a bare name. */
NativeName FolderOf(const NativeName& name) {
    const std::size_t last = name.find_last_of(kSeparators);
    return last == NativeName::npos ? NativeName() : name.substr(0, last + 1);
}

/* A candidate temporary name: eight hex digits that differ between
 * processes, between calls and between tries. */
NativeName TemporaryName(const NativeName& folder, unsigned attempt) {
    static std::atomic<unsigned> calls{0};
#if defined(_WIN32)
    const unsigned process = static_cast<unsigned>(GetCurrentProcessId());
#else
    const unsigned process = static_cast<unsigned>(getpid());
#endif
    unsigned mixed =
        process * 2654435761u ^ (calls.fetch_add(1) + attempt) * 40503u ^ static_cast<unsigned>(std::time(nullptr));
    NativeName name = folder + kTemporaryPrefix;
    for (int digit = 0; digit < 8; ++digit, mixed >>= 4) name += static_cast<Char>("0123456789abcdef"[mixed & 15]);
    return name + kTemporarySuffix;
}

#if defined(_WIN32)

bool Exists(const NativeName& name) { return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

/* The file an existing name leads to, through links and junctions; the name
 * itself when there is no such file or the system cannot tell. */
NativeName Resolve(const NativeName& name) {
    HANDLE at = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (at == INVALID_HANDLE_VALUE) return name;
    NativeName final(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(at, &final[0], static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
    if (length >= final.size()) {
        final.resize(length);
        length = GetFinalPathNameByHandleW(at, &final[0], static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
    }
    CloseHandle(at);
    if (length == 0 || length >= final.size()) return name;
    final.resize(length);
    return final;
}

/* The system tells a name too long when the file is made or moved. */
bool NameFits(const NativeName&, const NativeName&) { return true; }

bool Remove(const NativeName& name) { return DeleteFileW(name.c_str()) != 0; }

bool Replace(const NativeName& from, const NativeName& to, bool toExists) {
    if (toExists && ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return true;
    // No file to replace, or one the system does not replace in place (the
    // target is left as it was then): a plain move.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

#else

bool Exists(const NativeName& name) {
    struct stat status;
    return stat(name.c_str(), &status) == 0;
}

/* The name with every symbolic link followed, also a last one that leads to
 * no file yet (the file is then made where it leads); the name itself when
 * the links run in a circle or too deep. */
NativeName Resolve(const NativeName& name) {
    NativeName at = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status;
        if (lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return at;
        char link[4096];
        const ssize_t length = readlink(at.c_str(), link, sizeof link);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) return name;
        const NativeName to(link, static_cast<std::size_t>(length));
        if (to[0] == '/') {
            at = to;
        } else {
            at = FolderOf(at);
            at += to;
        }
    }
    return name;
}

/* Whether the name's last part fits its folder: the new file is made under
 * another name, so a name too long would fail only at the move. */
bool NameFits(const NativeName& name, const NativeName& folder) {
    const long longest = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return longest <= 0 || name.size() - folder.size() <= static_cast<std::size_t>(longest);
}

bool Remove(const NativeName& name) { return unlink(name.c_str()) == 0; }

bool Replace(const NativeName& from, const NativeName& to, bool) { return std::rename(from.c_str(), to.c_str()) == 0; }

#endif

}  // namespace

#if defined(_WIN32)

int NameFromUtf8(const char* utf8, NativeName& name) {
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (length <= 0) return QORNBMP_ERR_OPEN;
    try {
        name.assign(static_cast<std::size_t>(length), L'\0');
    } catch (const std::bad_alloc&) {
        return QORNBMP_ERR_MEMORY;
    }
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &name[0], length) != length)
        return QORNBMP_ERR_OPEN;
    name.resize(static_cast<std::size_t>(length) - 1);  // the terminator
    return QORNBMP_OK;
}

int NameFromWide(const wchar_t* wide, NativeName& name) {
    try {
        name = wide;
    } catch (const std::bad_alloc&) {
        return QORNBMP_ERR_MEMORY;
    }
    return QORNBMP_OK;
}

bool File::IsOpen() const { return handle != nullptr; }

bool File::OpenToRead(const NativeName& name) {
    HANDLE opened = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    handle = opened == INVALID_HANDLE_VALUE ? nullptr : opened;
    return IsOpen();
}

bool File::CreateNew(const NativeName& name, bool, bool* exists) {
    HANDLE made = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    handle = made == INVALID_HANDLE_VALUE ? nullptr : made;
    *exists = !handle && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS);
    return IsOpen();
}

bool File::Size(std::uint64_t& size) {
    LARGE_INTEGER bytes;
    if (!GetFileSizeEx(handle, &bytes) || bytes.QuadPart < 0) return false;
    size = static_cast<std::uint64_t>(bytes.QuadPart);
    return true;
}

bool File::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    auto* into = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD asked = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
        DWORD got = 0;
        if (!ReadFile(handle, into, asked, &got, &at) || got == 0) return false;
        into += got;
        offset += got;
        count -= got;
    }
    return true;
}

bool File::Append(const void* bytes, std::size_t count) {
    const auto* from = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        const DWORD asked = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
        DWORD put = 0;
        if (!WriteFile(handle, from, asked, &put, nullptr) || put == 0) return false;
        from += put;
        count -= put;
    }
    return true;
}

bool File::WriteAt(std::uint64_t offset, const void* bytes, std::size_t count) {
    const auto* from = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD asked = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
        DWORD put = 0;
        if (!WriteFile(handle, from, asked, &put, &at) || put == 0) return false;
        from += put;
        offset += put;
        count -= put;
    }
    // A write at an offset moves the file pointer of a synchronous handle.
    LARGE_INTEGER none = {};
    return SetFilePointerEx(handle, none, nullptr, FILE_END) != 0;
}

void File::TakeOwnership(const NativeName& other) {
    // What a file's attributes say of its use; read-only is left out, since
    // a read-only file is not replaced at all.
    constexpr DWORD kKept =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD attributes = GetFileAttributesW(other.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    FILE_BASIC_INFO basic = {};  // times of 0 stay as they are
    basic.FileAttributes = (attributes & kKept) ? (attributes & kKept) : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
}

bool File::Close() {
    if (!handle) return true;
    const bool closed = CloseHandle(handle) != 0;
    handle = nullptr;
    return closed;
}

#else

int NameFromUtf8(const char* utf8, NativeName& name) {
    try {
        name = utf8;
    } catch (const std::bad_alloc&) {
        return QORNBMP_ERR_MEMORY;
    }
    return QORNBMP_OK;
}

bool File::IsOpen() const { return fd >= 0; }

bool File::OpenToRead(const NativeName& name) {
    fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    return IsOpen();
}

bool File::CreateNew(const NativeName& name, bool private_, bool* exists) {
    fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_ ? 0600 : 0666);
    *exists = fd < 0 && errno == EEXIST;
    return IsOpen();
}

bool File::Size(std::uint64_t& size) {
    struct stat status;
    if (fstat(fd, &status) != 0 || status.st_size < 0) return false;
    size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool File::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    auto* into = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const ssize_t got = pread(fd, into, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool File::Append(const void* bytes, std::size_t count) {
    const auto* from = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        const ssize_t put = write(fd, from, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        from += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

bool File::WriteAt(std::uint64_t offset, const void* bytes, std::size_t count) {
    const auto* from = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        const ssize_t put = pwrite(fd, from, count, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        from += put;
        offset += static_cast<std::uint64_t>(put);
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

void File::TakeOwnership(const NativeName& other) {
    struct stat status;
    if (stat(other.c_str(), &status) != 0) return;
    // The owner first: changing it may clear the set-user and set-group bits,
    // which the mode then gives back. Only a privileged process may give the
    // file away; a group of its own is allowed too, others are not.
    if (fchown(fd, status.st_uid, status.st_gid) != 0) (void)!fchown(fd, static_cast<uid_t>(-1), status.st_gid);
    (void)!fchmod(fd, status.st_mode & 07777);
}

bool File::Close() {
    if (fd < 0) return true;
    const bool closed = close(fd) == 0;
    fd = -1;
    return closed;
}

#endif

int Source::Open(const NativeName& name) {
    if (!file.OpenToRead(name)) return QORNBMP_ERR_OPEN;
    return file.Size(size) ? QORNBMP_OK : QORNBMP_ERR_IO;
}

bool Source::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    if (offset > size || count > size - offset) return false;
    if (!inMemory) return file.ReadAt(offset, buffer, count);
    if (count) std::memcpy(buffer, memory + offset, count);
    return true;
}

Sink::~Sink() {
    file.Close();
    if (!temporary.empty()) Remove(temporary);
}

int Sink::Create(const NativeName& name) {
    try {
        target = Resolve(name);
        targetExists = Exists(target);
        const NativeName folder = FolderOf(target);
        if (!NameFits(target, folder)) return QORNBMP_ERR_OPEN;
        for (unsigned attempt = 0; attempt < 64; ++attempt) {
            NativeName candidate = TemporaryName(folder, attempt);
            bool exists = false;
            // Private until Finish gives it the target's mode, so that a
            // file only its owner may read is never readable by others.
            if (file.CreateNew(candidate, targetExists, &exists)) {
                temporary = std::move(candidate);
                return QORNBMP_OK;
            }
            if (!exists) break;
        }
    } catch (const std::bad_alloc&) {
        return QORNBMP_ERR_MEMORY;
    }
    return QORNBMP_ERR_OPEN;
}

int Sink::Finish() {
    if (targetExists) file.TakeOwnership(target);
    if (!file.Close() || !Replace(temporary, target, targetExists)) return QORNBMP_ERR_IO;
    temporary.clear();
    return QORNBMP_OK;
}

}  // namespace qbmp
