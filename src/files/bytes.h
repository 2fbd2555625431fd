/*
 * bytes.h - little-endian fields in a file's bytes, as BMP files and the
 * TIFF files the companion writes hold them.
 */
#ifndef QORN_FILES_BYTES_H
#define QORN_FILES_BYTES_H

#include <cstdint>

namespace qfiles {

inline std::uint32_t Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
inline std::uint32_t Le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void PutLe16(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void PutLe32(unsigned char* p, std::uint32_t v) {
    PutLe16(p, v & 0xFFFF);
    PutLe16(p + 2, v >> 16);
}

}  // namespace qfiles

#endif
