// Choosing the kernels on the first processing call: later calls cost one atomic load, one
// comparison of the stretch length and one indirect call, and no test of the processor.
#include "gain_kernel.h"

#include <cpuid.h>

namespace {

// Bits of XCR0: which register state the operating system saves on a context switch.
constexpr uint32_t kXcr0Sse = 1u << 1;
constexpr uint32_t kXcr0Avx = 1u << 2;
constexpr uint32_t kXcr0Opmask = 1u << 5;
constexpr uint32_t kXcr0ZmmHi256 = 1u << 6;
constexpr uint32_t kXcr0Hi16Zmm = 1u << 7;

// xgetbv through its encoding: the intrinsic needs -mxsave, which would let the compiler use
// XSAVE anywhere in this file.
uint32_t read_xcr0() {
    uint32_t low = 0;
    uint32_t high = 0;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}

struct CpuFeatures {
    bool avx = false;
    bool avx512f = false;
};

// Asked again on every call: only the choice and the test hook ask, and a cached copy would be
// state to set up at load or to guard.
CpuFeatures detect() {
    CpuFeatures features;
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        return features;
    }
    // XSAVE too: the wide kernels clean the upper state with xrstor.
    const bool osxsave = (ecx & bit_OSXSAVE) != 0 && (ecx & bit_XSAVE) != 0;
    const bool avx_cpu = (ecx & bit_AVX) != 0;
    if (!osxsave || !avx_cpu) {
        return features;
    }
    const uint32_t xcr0 = read_xcr0();
    features.avx = (xcr0 & (kXcr0Sse | kXcr0Avx)) == (kXcr0Sse | kXcr0Avx);
    if (features.avx && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        const uint32_t zmm = kXcr0Opmask | kXcr0ZmmHi256 | kXcr0Hi16Zmm;
        features.avx512f = (ebx & bit_AVX512F) != 0 && (xcr0 & zmm) == zmm;
    }
    return features;
}

// From this many samples on, a wide kernel with its cleaning beats the 128-bit kernel: the
// conversions it saves must repay the cleaning (measured with bench/gain_bench: about 100 ns on
// AMD family 25, where the crossing is near 256 samples; 30-40 ns on Intel family 6 model 167,
// where it is near 100). One value for every processor: below it the 128-bit kernel is never
// much slower, above it the cleaning never weighs much.
constexpr int32_t kWideFrom = 256;

constexpr GainPaths kPaths[GAIN_ISA_COUNT] = {
    {GAIN_ISA_SCALAR, gain_kernel_scalar, gain_kernel_scalar, INT32_MAX},
    {GAIN_ISA_SSE2, gain_kernel_sse2, gain_kernel_sse2, INT32_MAX},
    {GAIN_ISA_AVX, gain_kernel_avx128, gain_kernel_avx256, kWideFrom},
    {GAIN_ISA_AVX512, gain_kernel_avx128, gain_kernel_avx512, kWideFrom},
};

// The shipped libraries stop at AVX: AVX-512 lowered the host's whole cost nowhere it was
// measured. The benchmark builds copies capped at each path.
#ifndef SE_GAIN_ISA_CAP
#define SE_GAIN_ISA_CAP GAIN_ISA_AVX
#endif

} // namespace

std::atomic<const GainPaths*> g_gain_paths{nullptr};

const GainPaths* gain_paths_choose() {
    GainIsa isa = static_cast<GainIsa>(SE_GAIN_ISA_CAP);
    while (!gain_isa_supported(isa)) {
        isa = static_cast<GainIsa>(isa - 1);
    }
    const GainPaths* paths = &kPaths[isa];
    g_gain_paths.store(paths, std::memory_order_release);
    return paths;
}

bool gain_isa_supported(GainIsa isa) {
    switch (isa) {
    case GAIN_ISA_SCALAR:
    case GAIN_ISA_SSE2:
        return true;
    case GAIN_ISA_AVX:
        return detect().avx;
    case GAIN_ISA_AVX512:
        return detect().avx512f;
    default:
        return false;
    }
}

GainIsa gain_isa_active() {
    const GainPaths* paths = g_gain_paths.load(std::memory_order_acquire);
    return (paths != nullptr ? paths : gain_paths_choose())->isa;
}

bool gain_kernel_force(GainIsa isa) {
    if (!gain_isa_supported(isa)) {
        return false;
    }
    g_gain_paths.store(&kPaths[isa], std::memory_order_release);
    return true;
}

void gain_kernel_scalar(const float* in_l, const float* in_r, const float* gain, float* out_l,
                        float* out_r, int32_t count, double factor) {
    gain_scalar(in_l, in_r, gain, out_l, out_r, count, factor);
}
