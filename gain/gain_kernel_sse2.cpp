// Four samples per step in two pairs of doubles: SSE2 converts two floats per instruction.
#include "gain_kernel_x128.h"

void gain_kernel_sse2(const float* in_l, const float* in_r, const float* gain, float* out_l,
                      float* out_r, int32_t count, double factor) {
    gain_x128(in_l, in_r, gain, out_l, out_r, count, factor);
}
