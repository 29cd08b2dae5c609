// Returning the processor to its clean upper register state after 256- or 512-bit code.
#pragma once

#include <cstdint>

// Components of the extended processor state (XCR0 bit numbers as masks).
constexpr uint32_t kXstateAvx = 1u << 2;      // upper halves of ymm0-7
constexpr uint32_t kXstateOpmask = 1u << 5;   // k0-k7
constexpr uint32_t kXstateZmmHi256 = 1u << 6; // upper halves of zmm0-7

// Puts the given components into their initial state (all zero) with an xrstor whose header
// marks them so; MXCSR, the xmm registers and the x87 state are left as they are. Only for
// paths whose components the operating system enables (the kernel choice checks XCR0).
void gain_upper_state_clean(uint32_t components);
