/*
 * kernels.cpp - fills the kernel table of every kernel level: the portable
 * bodies first, then each level overriding the entries it has. The per-level
 * files hold the bodies; this is the one place that chooses. A new level
 * adds its entries here and its value to qplat::KernelLevel.
 */
#include "kernels/kernels.h"

#include <array>

#include "platform/cpu.h"

namespace qkern {
namespace {

using qplat::KernelLevel;

void SetRops(KernelTable& table, const RopKernel* rops) {
    for (int rop = 0; rop < 16; ++rop) table.rop[rop] = rops[rop];
}

KernelTable Fill(KernelLevel level) {
    KernelTable table{};
    table.cachedCopy = CopyBytesPortable;
    table.streamedCopy = CopyBytesPortable;
    SetRops(table, RopKernelsPortable());
    table.convert = ConvertBodies{BitsToBytesPortable,   BitsToRgbPortable,    NibblesToBytesPortable,
                                  NibblesToGreyPortable, NibblesToRgbPortable, PaletteToGreyPortable,
                                  PaletteToRgbPortable,  RgbToGreyPortable,    GreyToRgbPortable};
#if defined(__i386__) || defined(__x86_64__)
    if (level >= KernelLevel::kSse2) {
        table.cachedCopy = qplat::HasFastStringCopies() ? CopyBytesPortable : CachedCopySse2;
        table.streamedCopy = StreamedCopySse2;
        SetRops(table, RopKernelsSse2());
        table.convert.bitsToBytes = BitsToBytesSse2;
        table.convert.bitsToRgb = BitsToRgbSse2;
        table.convert.nibblesToBytes = NibblesToBytesSse2;
        table.convert.paletteToGrey = PaletteToGreySse2;
        table.convert.rgbToGrey = RgbToGreySse2;
        table.convert.greyToRgb = GreyToRgbSse2;
    }
    if (level >= KernelLevel::kAvx2) {
        // Processors with AVX2 have fast string copies, which memcpy uses for
        // spans of page size and which beat a loop of vectors there.
        table.cachedCopy = CopyBytesPortable;
        table.streamedCopy = StreamedCopyAvx2;
        SetRops(table, RopKernelsAvx2());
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

const KernelTable& ChosenKernels() {
    // Filling a table only stores addresses; a level's bodies run only once
    // it is the level in effect.
    static const std::array<KernelTable, qplat::kKernelLevels> byLevel = [] {
        std::array<KernelTable, qplat::kKernelLevels> tables{};
        for (int level = 0; level < qplat::kKernelLevels; ++level)
            tables[static_cast<std::size_t>(level)] = Fill(static_cast<KernelLevel>(level));
        return tables;
    }();
    return byLevel[static_cast<std::size_t>(qplat::ChosenKernelLevel())];
}

}  // namespace qkern
