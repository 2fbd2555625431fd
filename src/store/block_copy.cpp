/*
 * block_copy.cpp - the table of block copies, filled once per kernel level:
 * the portable copies first, then each level overriding what it has.
 */
#include "store/block_copy.h"

#include "platform/cpu.h"
#include "store/block_copy_kernels.h"

namespace qstore {
namespace {

void PlainCopy(unsigned char* dst, const unsigned char* src, std::size_t bytes) { std::memcpy(dst, src, bytes); }

BlockCopies Fill(qplat::KernelLevel level) {
    BlockCopies table{PlainCopy, PlainCopy};
#if defined(__i386__) || defined(__x86_64__)
    if (level >= qplat::KernelLevel::kSse2) {
        table.cached = CachedCopySse2;
        table.streamed = StreamedCopySse2;
    }
    // Processors with AVX2 have fast string copies, which memcpy uses for
    // spans of page size and which beat a loop of vector blocks there.
    if (level >= qplat::KernelLevel::kAvx2) table.cached = PlainCopy;
#else
    (void)level;
#endif
    return table;
}

}  // namespace

const BlockCopies& ChosenBlockCopies() {
    // Filling a table only stores addresses; a level's bodies run only once
    // it is the level in effect.
    static const BlockCopies byLevel[] = {Fill(qplat::KernelLevel::kPortable), Fill(qplat::KernelLevel::kSse2),
                                          Fill(qplat::KernelLevel::kAvx2)};
    return byLevel[static_cast<int>(qplat::ChosenKernelLevel())];
}

}  // namespace qstore
