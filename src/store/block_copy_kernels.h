/*
 * block_copy_kernels.h - the bodies of the block copies per kernel level, for
 * the table in block_copy.cpp, and the forward copy in wide blocks that the
 * SSE2 file instantiates.
 *
 * CopyForward has internal linkage on purpose: it is compiled with the
 * instruction set of the file that uses it, and a shared (inline) copy could
 * let the linker keep one built for more than the processor runs.
 */
#ifndef QORN_BLOCK_COPY_KERNELS_H
#define QORN_BLOCK_COPY_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qstore {

#if defined(__i386__) || defined(__x86_64__)
void CachedCopySse2(unsigned char* dst, const unsigned char* src, std::size_t bytes);
void StreamedCopySse2(unsigned char* dst, const unsigned char* src, std::size_t bytes);
#endif

namespace {

/* A forward copy through the caches, four blocks a step with the stores
 * aligned; the first and last block may overlap their neighbours, so a few
 * bytes are written twice with the same value. Block gives the wide type's
 * size, an unaligned load and an unaligned store. */
template <class Block>
void CopyForward(unsigned char* dst, const unsigned char* src, std::size_t bytes) {
    constexpr std::size_t kBlock = Block::kBytes, kStep = 4 * kBlock;
    if (bytes < kStep) {
        std::memcpy(dst, src, bytes);
        return;
    }
    Block::Store(dst, Block::Load(src));
    std::size_t i = (kBlock - reinterpret_cast<std::uintptr_t>(dst) % kBlock) % kBlock;
    for (; i + kStep <= bytes; i += kStep) {
        const auto a = Block::Load(src + i), b = Block::Load(src + i + kBlock);
        const auto c = Block::Load(src + i + 2 * kBlock), d = Block::Load(src + i + 3 * kBlock);
        Block::Store(dst + i, a);
        Block::Store(dst + i + kBlock, b);
        Block::Store(dst + i + 2 * kBlock, c);
        Block::Store(dst + i + 3 * kBlock, d);
    }
    for (; i + kBlock <= bytes; i += kBlock) Block::Store(dst + i, Block::Load(src + i));
    if (i < bytes) Block::Store(dst + bytes - kBlock, Block::Load(src + bytes - kBlock));
}

}  // namespace
}  // namespace qstore

#endif
