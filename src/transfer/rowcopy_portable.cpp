/*
 * rowcopy_portable.cpp - the raster-operation kernels in plain C++ on 64-bit
 * words, for every processor.
 */
#include "transfer/rowcopy_bits.h"

namespace qrow {

const RopKernel* RopKernelsPortable() { return RopTable<Word64>(); }

}  // namespace qrow
