// The SSE2 kernel in 128-bit VEX encodings (built with -mavx and a preferred vector width of 128
// bits, so the compiler never widens the tail loop to ymm): the short-stretch kernel of the AVX
// paths, free of the cost that 256-bit code leaves behind.
#include "gain_kernel_x128.h"

void gain_kernel_avx128(const float* in_l, const float* in_r, const float* gain, float* out_l,
                        float* out_r, int32_t count, double factor) {
    gain_x128(in_l, in_r, gain, out_l, out_r, count, factor);
}
