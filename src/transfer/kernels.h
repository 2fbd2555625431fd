/*
 * kernels.h - the kernel table of the pixel transfer: which body serves each
 * raster operation and each converter, filled once per kernel level
 * (kernels.cpp). The rectangle copy and the converters call through it and
 * choose nothing themselves.
 */
#ifndef QORN_TRANSFER_KERNELS_H
#define QORN_TRANSFER_KERNELS_H

#include "transfer/convert_kernels.h"
#include "transfer/rowcopy.h"

namespace qxfer {

struct ConvertBodies {
    qconv::BitsBody bitsToBytes;
    qconv::BitsRgbBody bitsToRgb;
    qconv::NibblesBody nibblesToBytes;
    qconv::NibblesPaletteBody nibblesToGrey;
    qconv::NibblesPaletteBody nibblesToRgb;
    qconv::PaletteBody paletteToGrey;
    qconv::PaletteBody paletteToRgb;
    qconv::PlainBody rgbToGrey;
    qconv::PlainBody greyToRgb;
};

struct TransferKernels {
    qrow::RopKernel rop[16];  // indexed by the raster operation code
    ConvertBodies convert;
};

/* The table for the kernel level in effect (qplat::ChosenKernelLevel). */
const TransferKernels& ChosenTransferKernels();

}  // namespace qxfer

#endif
