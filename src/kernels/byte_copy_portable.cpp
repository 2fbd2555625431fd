/*
 * byte_copy_portable.cpp - the byte copy for every processor: the C
 * library's, both cached and streamed.
 */
#include "kernels/byte_copy.h"

namespace qkern {

void CopyBytesPortable(unsigned char* dst, const unsigned char* src, std::size_t bytes) {
    std::memcpy(dst, src, bytes);
}

}  // namespace qkern
