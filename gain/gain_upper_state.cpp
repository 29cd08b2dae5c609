// vzeroupper in 32-bit mode zeroes the upper halves of ymm0-7 only, and some processors keep
// treating the state as dirty after it, slowing the host's legacy-SSE code. An xrstor that finds
// a component marked "initial" in the save area's header puts that component into its initial
// state, which every processor treats as clean. Measured at about 60-130 ns.
#include "gain_upper_state.h"

#include <cstring>

namespace {

constexpr uint32_t kMxcsrOffset = 24;   // in the legacy region of the save area
constexpr uint32_t kHeaderOffset = 512; // XSTATE_BV, XCOMP_BV, then reserved bytes: all zero
constexpr uint32_t kHeaderBytes = 64;

} // namespace

void gain_upper_state_clean(uint32_t components) {
    // xrstor faults on an area that is not 64-byte aligned; the compiler realigns the stack.
    alignas(64) unsigned char area[kHeaderOffset + kHeaderBytes];
    std::memset(area + kHeaderOffset, 0, kHeaderBytes);
    // With the AVX component requested, xrstor also loads MXCSR from the area: hand it the
    // current one so the host's rounding and exception masks survive.
    uint32_t mxcsr = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
    std::memcpy(area + kMxcsrOffset, &mxcsr, sizeof mxcsr);
    __asm__ volatile("xrstor %0" : : "m"(area), "a"(components), "d"(0u) : "memory");
}
