/*
 * rop_portable.cpp - the raster-operation kernels in plain C++ on 64-bit
 * words, for every processor.
 */
#include "kernels/rop_bits.h"

namespace qkern {

const RopKernel* RopKernelsPortable() { return RopTable<Word64>(); }

}  // namespace qkern
