// The cost to the host: after a call of the processing routine the host's own code, built for
// legacy SSE (no VEX encodings, as a 32-bit host is), must run at the speed it runs at after a
// context switch. A routine that uses 256-bit registers and returns without the clean state
// makes every legacy-SSE instruction of the host pay until the next context switch, on the
// processors that track that state.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "host_instance.h"
#include "validate/check.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr double kSlowdownLimit = 1.5;
constexpr int kTries = 7;  // minimum of several timings: noise only ever adds time
constexpr int kRounds = 3; // a slowdown must show in every round to fail the module

void context_switch() {
#ifdef _WIN32
    Sleep(2);
#else
    usleep(2000);
#endif
}

// A fixed legacy-SSE loop: fresh loads (independent of the old register contents unless the
// processor merges them with a dirty upper half) feeding short multiply chains.
__attribute__((noinline)) void legacy_sse_loop(const float* data, int32_t count) {
    __asm__ volatile("xorps %%xmm0, %%xmm0\n"
                     "1:\n\t"
                     "movups (%0), %%xmm1\n\t"
                     "mulps %%xmm1, %%xmm1\n\t"
                     "mulps %%xmm1, %%xmm1\n\t"
                     "movups 16(%0), %%xmm2\n\t"
                     "mulps %%xmm2, %%xmm2\n\t"
                     "mulps %%xmm2, %%xmm2\n\t"
                     "addps %%xmm1, %%xmm0\n\t"
                     "addps %%xmm2, %%xmm0\n\t"
                     "dec %1\n\t"
                     "jnz 1b\n"
                     : "+r"(data), "+r"(count)
                     :
                     : "xmm0", "xmm1", "xmm2", "memory", "cc");
}

double time_loop() {
    static const float data[8] = {1.0f, 0.5f, 0.25f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    const auto start = std::chrono::steady_clock::now();
    legacy_sse_loop(data, 100000);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

// The slowdown of the loop right after `disturb` against right after a context switch.
template <typename Disturb> double slowdown(Disturb&& disturb) {
    double clean = 1e30;
    double after = 1e30;
    for (int k = 0; k < kTries; ++k) {
        context_switch();
        clean = std::min(clean, time_loop());
        context_switch();
        disturb();
        after = std::min(after, time_loop());
    }
    return after / clean;
}

bool has_avx() {
    unsigned ecx = 0;
    __asm__ volatile("cpuid" : "=c"(ecx) : "a"(1), "c"(0) : "ebx", "edx");
    if ((ecx & (1u << 27)) == 0 || (ecx & (1u << 28)) == 0) {
        return false;
    }
    unsigned low = 0;
    unsigned high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 6u) == 6u;
}

// What the tool knows to leave the dirty state here: a 256-bit add, then vzeroupper, which in
// 32-bit code clears only the registers it can name.
__attribute__((noinline)) void dirty_upper_state() {
    __asm__ volatile("vxorps %%ymm0, %%ymm0, %%ymm0\n\t"
                     "vaddps %%ymm0, %%ymm0, %%ymm0\n\t"
                     "vzeroupper" ::
                         : "xmm0");
}

std::string times(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", ratio);
    return text;
}

bool host_sse_speed(SeValidateContext& context, std::string& why) {
    if (!has_avx()) {
        context.skip_reason = "the processor has no 256-bit registers to leave dirty";
        return true;
    }
    const double calibration = slowdown(dirty_upper_state);
    if (calibration < kSlowdownLimit) {
        context.skip_reason =
            "this processor runs legacy SSE at full speed even after a 256-bit instruction "
            "(measured " +
            times(calibration) + "), so no module can slow the host here";
        return true;
    }
    HostInstance instance(context.library, 256);
    if (!instance.created()) {
        why = "makeModule(0, 1, callback, host) returned null";
        return false;
    }
    instance.describe_and_open();
    for (int32_t k = 0; k < instance.pin_count(); ++k) {
        if (instance.pin(k).properties.direction == DR_IN &&
            instance.pin(k).properties.datatype == DT_FSAMPLE) {
            for (int32_t i = 0; i < instance.block_size(); ++i) {
                instance.input(k)[i] = 0.25f + 0.001f * static_cast<float>(i);
            }
            instance.set_input_state(k, STATE_RUNNING);
        }
    }
    double best = 1e30;
    for (int round = 0; round < kRounds && best >= kSlowdownLimit; ++round) {
        best = std::min(best, slowdown([&] { instance.run_block(256); }));
    }
    if (best >= kSlowdownLimit) {
        why = "the host's legacy-SSE code ran " + times(best) +
              " slower right after the processing routine than after a context switch, in " +
              std::to_string(kRounds) +
              " rounds (a 256-bit instruction here: " + times(calibration) +
              "): the routine returns without the processor's clean 256-bit state";
        return false;
    }
    context.note = "legacy SSE after processing: " + times(best) +
                   " of its speed after a "
                   "context switch";
    return true;
}

} // namespace

void se_add_host_speed_checks(std::vector<SeValidateCheck>& checks) {
    checks.push_back({"host.sse_speed",
                      "the host's legacy-SSE code runs at full speed right after processing",
                      host_sse_speed});
}
