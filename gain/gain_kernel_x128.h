// The 128-bit kernel, included by two files: compiled for SSE2 it is the baseline kernel;
// compiled with -mavx it is the same code in 128-bit VEX encodings, which never puts the
// processor into its dirty upper state.
//
// The conversions are the limit: float-to-double and back run on the processor's shuffle port.
// Loading and storing two floats at a time lets each conversion read or write memory directly,
// with no shuffle to split or join a group of four.
#pragma once

#include <emmintrin.h>

#include "gain_kernel.h"

// Two floats widened to two doubles (movq is a plain 64-bit load of any alignment).
static inline __m128d gain_x128_load2(const float* p) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// Two exact products rounded once to float and stored.
static inline void gain_x128_store2(float* p, __m128d product) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(product)));
}

static inline void gain_x128(const float* in_l, const float* in_r, const float* gain, float* out_l,
                             float* out_r, int32_t count, double factor) {
    const __m128d f = _mm_set1_pd(factor);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128d g0 = _mm_mul_pd(gain_x128_load2(gain + i), f);
        const __m128d g1 = _mm_mul_pd(gain_x128_load2(gain + i + 2), f);
        // Out L is stored before In R is loaded: Out L may be In R's buffer.
        const __m128d l0 = _mm_mul_pd(gain_x128_load2(in_l + i), g0);
        const __m128d l1 = _mm_mul_pd(gain_x128_load2(in_l + i + 2), g1);
        gain_x128_store2(out_l + i, l0);
        gain_x128_store2(out_l + i + 2, l1);
        const __m128d r0 = _mm_mul_pd(gain_x128_load2(in_r + i), g0);
        const __m128d r1 = _mm_mul_pd(gain_x128_load2(in_r + i + 2), g1);
        gain_x128_store2(out_r + i, r0);
        gain_x128_store2(out_r + i + 2, r1);
    }
    gain_scalar(in_l + i, in_r + i, gain + i, out_l + i, out_r + i, count - i, factor);
}
