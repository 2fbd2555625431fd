/*
 * kernels.cpp - fills the kernel table of the pixel transfer for each kernel
 * level: the portable bodies first, then each level overriding what it has.
 * The per-level files hold the bodies; this is the one place that chooses.
 */
#include "transfer/kernels.h"

#include "platform/cpu.h"

namespace qxfer {
namespace {

using namespace qconv;
using qplat::KernelLevel;

void SetRops(TransferKernels& table, const qrow::RopKernel* rops) {
    for (int rop = 0; rop < 16; ++rop) table.rop[rop] = rops[rop];
}

TransferKernels Fill(KernelLevel level) {
    TransferKernels table{};
    SetRops(table, qrow::RopKernelsPortable());
    table.convert = ConvertBodies{BitsToBytesPortable,   BitsToRgbPortable,    NibblesToBytesPortable,
                                  NibblesToGreyPortable, NibblesToRgbPortable, PaletteToGreyPortable,
                                  PaletteToRgbPortable,  RgbToGreyPortable,    GreyToRgbPortable};
#if defined(__i386__) || defined(__x86_64__)
    if (level >= KernelLevel::kSse2) {
        SetRops(table, qrow::RopKernelsSse2());
        table.convert.bitsToBytes = BitsToBytesSse2;
        table.convert.bitsToRgb = BitsToRgbSse2;
        table.convert.nibblesToBytes = NibblesToBytesSse2;
        table.convert.rgbToGrey = RgbToGreySse2;
        table.convert.greyToRgb = GreyToRgbSse2;
    }
    if (level >= KernelLevel::kAvx2) {
        SetRops(table, qrow::RopKernelsAvx2());
        table.convert.bitsToBytes = BitsToBytesAvx2;
        table.convert.bitsToRgb = BitsToRgbAvx2;
        table.convert.nibblesToBytes = NibblesToBytesAvx2;
        table.convert.nibblesToGrey = NibblesToGreyAvx2;
        table.convert.nibblesToRgb = NibblesToRgbAvx2;
        table.convert.paletteToGrey = PaletteToGreyAvx2;
        table.convert.paletteToRgb = PaletteToRgbAvx2;
        table.convert.rgbToGrey = RgbToGreyAvx2;
        table.convert.greyToRgb = GreyToRgbAvx2;
    }
#else
    (void)level;
#endif
    return table;
}

}  // namespace

const TransferKernels& ChosenTransferKernels() {
    // Filling a table only stores addresses; a level's bodies run only once
    // it is the level in effect.
    static const TransferKernels byLevel[] = {Fill(KernelLevel::kPortable), Fill(KernelLevel::kSse2),
                                              Fill(KernelLevel::kAvx2)};
    return byLevel[static_cast<int>(qplat::ChosenKernelLevel())];
}

}  // namespace qxfer
