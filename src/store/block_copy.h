/*
 * block_copy.h - the store's copies of whole rows: the table of block copies
 * that move a run of rows between pages and buffers (the band window, the
 * rectangle copy's byte spans), chosen once for the processor.
 *
 * A block copy copies `bytes` bytes forward between spans that do not
 * overlap. The cached copy goes through the caches: in wide blocks with
 * aligned stores below AVX2 (the string copy that memcpy uses for spans of
 * page size is slow on older processors), by memcpy from AVX2 on. The
 * streamed copy writes whole cache lines of the destination past the caches
 * without reading them first, and makes its writes visible in order before it
 * returns, for spans that outgrow the caches.
 */
#ifndef QORN_BLOCK_COPY_H
#define QORN_BLOCK_COPY_H

#include <cstddef>

namespace qstore {

using BlockCopy = void (*)(unsigned char* dst, const unsigned char* src, std::size_t bytes);

struct BlockCopies {
    BlockCopy cached;
    BlockCopy streamed;
};

/* The table for the kernel level in effect (qplat::ChosenKernelLevel). */
const BlockCopies& ChosenBlockCopies();

}  // namespace qstore

#endif
