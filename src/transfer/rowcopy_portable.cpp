/*
 * rowcopy_portable.cpp - the bit kernels in plain C++ on 64-bit words, for
 * every processor, and the choice of the kernels and byte copies at run time.
 */
#include "platform/cpu.h"
#include "transfer/rowcopy_bits.h"

namespace qrow {

const BitsKernel* PortableBits() { return BitsTable<Word64>(); }

const BitsKernel* ChosenBits() {
#if defined(__i386__) || defined(__x86_64__)
    const unsigned features = qplat::CpuFeatures();
    if (features & qplat::kCpuAvx2) return Avx2Bits();
    if (features & qplat::kCpuSse2) return Sse2Bits();
#endif
    return PortableBits();
}

namespace {
void PlainCopy(unsigned char* dst, const unsigned char* src, std::size_t bytes) { std::memcpy(dst, src, bytes); }
}  // namespace

CopyKernel ChosenCopy() {
#if defined(__i386__) || defined(__x86_64__)
    const unsigned features = qplat::CpuFeatures();
    if (features & qplat::kCpuAvx2) return Avx2Copy;
    if (features & qplat::kCpuSse2) return Sse2Copy;
#endif
    return PlainCopy;
}

CopyKernel ChosenStream() {
#if defined(__i386__) || defined(__x86_64__)
    if (qplat::CpuFeatures() & qplat::kCpuSse2) return Sse2Stream;
#endif
    return PlainCopy;
}

}  // namespace qrow
