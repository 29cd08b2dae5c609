// What a host pays for a module's processing call: the call itself, and whatever the call leaves
// behind that slows the host's own code afterwards (processor state, caches). Measured in one
// process against a plain copy of the same bytes standing in for the module, interleaved, with a
// context switch before every measurement so that each starts from the state a host thread has
// when its audio callback begins.
//
// Used by the benchmark and by `sephost bench` and `sephost validate`; it knows only the contract.
#pragma once

#include <cstdint>
#include <vector>

#include "se_contract.h"

// One way of calling a routine: `block` samples per buffer, processed in stretches of `stretch`
// (the host's split at events), the last stretch shorter if they do not divide.
struct SeCostCase {
    const char* label;
    int32_t block;
    int32_t stretch;
};

// Blocks of 16 to 65536 samples in one stretch, and a block of 1024 split into stretches of 1,
// 8, 64 and 1024.
extern const SeCostCase kSeCostCases[];
extern const int32_t kSeCostCaseCount;

// A routine as the host calls it: the record's sub_process_ptr and object_ptr.
struct SeCostRoutine {
    SeProcessFn process;
    void* object;
};

// The five streams of a case (In L, In R, Gain aspect, Out L, Out R), each on its own cache
// lines, inputs filled with audio-like values, and the stand-in routines that work on them.
class SeCostStreams {
public:
    explicit SeCostStreams(int32_t samples);
    float* pin(int32_t index) { return m_pin[index]; }
    // Three streams in, two out, 16 bytes at a time: the cheapest routine with the module's
    // inputs and outputs, and the unit of every ratio.
    SeCostRoutine copy();
    // The exact sample-by-sample formula with a factor of 5, as the compiler builds a plain loop:
    // the reference for short stretches.
    SeCostRoutine plain_loop();

    // Read by the stand-in routines.
    struct Buffers {
        const float* in_l;
        const float* in_r;
        const float* gain;
        float* out_l;
        float* out_r;
    };

private:
    std::vector<float> m_storage;
    float* m_pin[5] = {};
    Buffers m_buffers = {};
};

// One measurement after a context switch: the time of `blocks` blocks of calls, per block, and
// the time of a fixed piece of legacy-SSE host work run right after the last call (per pass).
struct SeCostRound {
    double call_ns;
    double host_ns;
};
SeCostRound se_cost_round(SeCostRoutine routine, const SeCostCase& c, int32_t blocks);

// How many blocks one round runs so that the calls take long enough to time reliably.
int32_t se_cost_blocks(const SeCostCase& c);

// The fixed host work on its own: legacy-SSE encodings (packed mixing of 1024 samples and a
// scalar filter over 128), whatever instruction sets the rest of the program uses.
void se_cost_host_work();

// The ratios of one round of a routine against the copy of the same round.
struct SeCostRatios {
    double call;     // the call alone, in copies
    double slowdown; // host work after the call / host work after the copy
    double whole;    // (call + extra host time) / copy call
};
SeCostRatios se_cost_ratios(const SeCostRound& routine, const SeCostRound& copy);

// The median of a list of numbers (the list is reordered).
double se_cost_median(std::vector<double>& values);
