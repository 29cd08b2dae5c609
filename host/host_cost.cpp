#include "host_cost.h"

#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

namespace {

// Long enough for the operating system to switch away from this thread and back, which returns
// the processor's register state to a clean one, as at the start of a host's audio callback.
constexpr auto kContextSwitch = std::chrono::microseconds(200);

// Samples one round runs: enough to time, few enough that the rounds can be many.
constexpr int32_t kSamplesPerRound = 1 << 16;

// The host work: mixing 1024 samples and a scalar filter over 128, about the time of the copy of
// a 1024-sample block, so that a slowdown of it weighs as much as the host's own work would.
constexpr int32_t kHostWorkSamples = 1024;
constexpr int32_t kHostFilterSamples = 128;
constexpr int32_t kHostTimedPasses = 8;
alignas(64) float g_host_a[kHostWorkSamples];
alignas(64) float g_host_b[kHostWorkSamples];
alignas(64) float g_host_out[kHostWorkSamples];

void SE_CALL copy_process(void* object, int32_t offset, int32_t count) {
    const SeCostStreams::Buffers& b = *static_cast<const SeCostStreams::Buffers*>(object);
    const float* in_l = b.in_l + offset;
    const float* in_r = b.in_r + offset;
    const float* gain = b.gain + offset;
    float* out_l = b.out_l + offset;
    float* out_r = b.out_r + offset;
    // The gain stream is loaded and folded in by an AND with zero bits the compiler cannot see.
    static volatile uint32_t zero_bits = 0;
    const __m128 zero = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int32_t>(zero_bits)));
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 g = _mm_and_ps(_mm_loadu_ps(gain + i), zero);
        _mm_storeu_ps(out_l + i, _mm_or_ps(_mm_loadu_ps(in_l + i), g));
        _mm_storeu_ps(out_r + i, _mm_or_ps(_mm_loadu_ps(in_r + i), g));
    }
    for (; i < count; ++i) {
        out_l[i] = in_l[i];
        out_r[i] = in_r[i];
    }
}

void SE_CALL plain_loop_process(void* object, int32_t offset, int32_t count) {
    const SeCostStreams::Buffers& b = *static_cast<const SeCostStreams::Buffers*>(object);
    const double factor = 5.0;
    for (int32_t i = offset; i < offset + count; ++i) {
        const double g = b.gain[i];
        b.out_l[i] = static_cast<float>(static_cast<double>(b.in_l[i]) * g * factor);
        b.out_r[i] = static_cast<float>(static_cast<double>(b.in_r[i]) * g * factor);
    }
}

} // namespace

const SeCostCase kSeCostCases[] = {
    {"block 16", 16, 16},
    {"block 64", 64, 64},
    {"block 256", 256, 256},
    {"block 1024", 1024, 1024},
    {"block 4096", 4096, 4096},
    {"block 65536", 65536, 65536},
    {"stretch 1 of 1024", 1024, 1},
    {"stretch 8 of 1024", 1024, 8},
    {"stretch 64 of 1024", 1024, 64},
    {"stretch 1024 of 1024", 1024, 1024},
};
const int32_t kSeCostCaseCount = static_cast<int32_t>(std::size(kSeCostCases));

SeCostStreams::SeCostStreams(int32_t samples) : m_storage(5 * (static_cast<size_t>(samples) + 16)) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> wave(-1.0f, 1.0f);
    for (int32_t p = 0; p < 5; ++p) {
        float* start = m_storage.data() + static_cast<size_t>(p) * (samples + 16);
        const auto address = reinterpret_cast<uintptr_t>(start);
        m_pin[p] = reinterpret_cast<float*>((address + 63u) & ~uintptr_t{63});
        for (int32_t k = 0; k < samples && p < 3; ++k) {
            m_pin[p][k] = p == 2 ? 0.5f * (wave(rng) + 1.0f) : wave(rng);
        }
    }
    m_buffers = {m_pin[0], m_pin[1], m_pin[2], m_pin[3], m_pin[4]};
}

SeCostRoutine SeCostStreams::copy() {
    return {copy_process, &m_buffers};
}

SeCostRoutine SeCostStreams::plain_loop() {
    return {plain_loop_process, &m_buffers};
}

// Compiled for SSE2 like every file of the host: these are legacy-SSE encodings, what a 32-bit
// host's mixing and filtering code is built with.
__attribute__((noinline)) void se_cost_host_work() {
    const __m128 level = _mm_set1_ps(0.999f);
    for (int32_t i = 0; i < kHostWorkSamples; i += 4) {
        const __m128 a = _mm_load_ps(g_host_a + i);
        const __m128 b = _mm_load_ps(g_host_b + i);
        _mm_store_ps(g_host_out + i, _mm_add_ps(_mm_mul_ps(a, level), b));
    }
    float z1 = 0.0f;
    float z2 = 0.0f;
    for (int32_t i = 0; i < kHostFilterSamples; ++i) {
        const float x = g_host_out[i];
        const float y = 0.2f * x + z1;
        z1 = 0.3f * x - 0.5f * y + z2;
        z2 = 0.1f * x - 0.2f * y;
        g_host_out[i] = y;
    }
}

int32_t se_cost_blocks(const SeCostCase& c) {
    return std::max<int32_t>(1, kSamplesPerRound / c.block);
}

SeCostRound se_cost_round(SeCostRoutine routine, const SeCostCase& c, int32_t blocks) {
    using Clock = std::chrono::steady_clock;
    std::this_thread::sleep_for(kContextSwitch);
    const auto start = Clock::now();
    for (int32_t b = 0; b < blocks; ++b) {
        for (int32_t offset = 0; offset < c.block; offset += c.stretch) {
            routine.process(routine.object, offset, std::min(c.stretch, c.block - offset));
        }
    }
    const auto called = Clock::now();
    // The first pass after a call into any library, even one that runs only a scalar loop, is
    // about 10 % slower than after the copy (the host's code and predictions are fetched anew).
    // What the module's processor state costs the host shows in every pass until the next
    // context switch, so the passes after the first are timed, several together: a clock with
    // a resolution of 100 ns (Wine's) then still tells a few percent apart.
    se_cost_host_work();
    const auto first_pass = Clock::now();
    for (int32_t pass = 0; pass < kHostTimedPasses; ++pass) {
        se_cost_host_work();
    }
    const auto done = Clock::now();
    const std::chrono::duration<double, std::nano> call = called - start;
    const std::chrono::duration<double, std::nano> host = done - first_pass;
    return {call.count() / blocks, host.count() / kHostTimedPasses};
}

SeCostRatios se_cost_ratios(const SeCostRound& routine, const SeCostRound& copy) {
    const double extra = routine.host_ns - copy.host_ns;
    return {routine.call_ns / copy.call_ns, routine.host_ns / copy.host_ns,
            (routine.call_ns + extra) / copy.call_ns};
}

double se_cost_median(std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}
