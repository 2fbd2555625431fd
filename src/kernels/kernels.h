/*
 * kernels.h - the kernel table: which body serves each byte copy, each
 * raster operation and each converter at the kernel level in effect. The
 * table of every level is filled once, in one place (kernels.cpp); the span
 * dispatcher, the band window and the converters call through it and choose
 * nothing themselves.
 */
#ifndef QORN_KERNELS_KERNELS_H
#define QORN_KERNELS_KERNELS_H

#include "kernels/byte_copy.h"
#include "kernels/convert.h"
#include "kernels/rop.h"

namespace qkern {

struct ConvertBodies {
    BitsBody bitsToBytes;
    BitsRgbBody bitsToRgb;
    NibblesBody nibblesToBytes;
    NibblesPaletteBody nibblesToGrey;
    NibblesPaletteBody nibblesToRgb;
    PaletteBody paletteToGrey;
    PaletteBody paletteToRgb;
    PlainBody rgbToGrey;
    PlainBody greyToRgb;
};

struct KernelTable {
    ByteCopy cachedCopy;
    ByteCopy streamedCopy;
    RopKernel rop[16];  // indexed by the raster operation code
    ConvertBodies convert;
};

/* The table for the kernel level in effect (qplat::ChosenKernelLevel). */
const KernelTable& ChosenKernels();

}  // namespace qkern

#endif
