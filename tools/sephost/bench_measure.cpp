// What the module's processing routine costs a host, beside the cheapest thing a routine with
// the same inputs and outputs could do, a copy: the call alone, the slowdown of the host's own
// legacy-SSE code right after it, and the two together.
#include "bench_measure.h"

#include <iomanip>
#include <ostream>
#include <vector>

#include "host_instance.h"
#include "stereo_pins.h"

namespace {

constexpr int32_t kRounds = 15;

// Medians over the rounds of the ratios within each round.
struct BenchRow {
    double copy_ns = 0.0; // per stereo sample
    double module_ns = 0.0;
    double call = 0.0;
    double slowdown = 0.0;
    double whole = 0.0;
};

// An instance streaming on every input, its pins bound to the case's streams.
bool measure(const SeLibrary& library, const SeCostCase& c, BenchRow& row, std::string& error) {
    HostInstance host(library, c.block);
    if (!host.created()) {
        error = "makeModule(0) made no instance";
        return false;
    }
    host.describe_pins();
    SeStereoPins pins;
    if (!se_find_stereo_pins(host, pins, error)) {
        return false;
    }
    host.open();
    for (int32_t pin : {pins.in_l, pins.in_r, pins.gain}) {
        host.set_input_state(pin, STATE_RUNNING);
    }
    host.run_block(c.block); // delivers the states: the routine timed below is the streaming one
    if (host.sleeping()) {
        error = "the module asked to sleep with every input streaming";
        return false;
    }
    SeCostStreams streams(c.block);
    const int32_t roles[] = {pins.in_l, pins.in_r, pins.gain, pins.out_l, pins.out_r};
    for (int32_t k = 0; k < 5; ++k) {
        host.set_pin_buffer(roles[k], streams.pin(k));
    }
    const SeCostRoutine module{host.record()->sub_process_ptr, host.record()->object_ptr};
    const SeCostRoutine copy = streams.copy();
    const int32_t blocks = se_cost_blocks(c);
    std::vector<double> copy_ns, module_ns, call, slowdown, whole;
    for (int32_t r = 0; r < kRounds + 1; ++r) {
        const SeCostRound copy_round = se_cost_round(copy, c, blocks);
        const SeCostRound module_round = se_cost_round(module, c, blocks);
        if (r == 0) {
            continue; // warm-up: caches, page faults, frequency
        }
        const SeCostRatios ratios = se_cost_ratios(module_round, copy_round);
        copy_ns.push_back(copy_round.call_ns / c.block);
        module_ns.push_back(module_round.call_ns / c.block);
        call.push_back(ratios.call);
        slowdown.push_back(ratios.slowdown);
        whole.push_back(ratios.whole);
    }
    row = {se_cost_median(copy_ns), se_cost_median(module_ns), se_cost_median(call),
           se_cost_median(slowdown), se_cost_median(whole)};
    return true;
}

} // namespace

std::vector<SeCostCase> se_bench_cases(int32_t block) {
    if (block == 0) {
        return std::vector<SeCostCase>(kSeCostCases, kSeCostCases + kSeCostCaseCount);
    }
    std::vector<SeCostCase> cases = {{"block", block, block}};
    for (int32_t stretch : {1, 8, 64}) {
        if (stretch < block) {
            cases.push_back({"stretch", block, stretch});
        }
    }
    return cases;
}

void se_bench_print_header(std::ostream& out) {
    out << "Medians of " << kRounds << " rounds, each after a context switch. call: the call "
        << "alone, in copies of the same bytes; slowdown: the host's SSE code right after the "
        << "call over right after a copy; whole: the call and the host's extra time, in copies.\n"
        << " block stretch  copy ns/s  module ns/s    call  slowdown   whole\n";
}

bool se_bench_measure_row(const SeLibrary& library, const SeCostCase& c, std::ostream& out,
                          std::string& error) {
    BenchRow row;
    if (!measure(library, c, row, error)) {
        return false;
    }
    const std::ios::fmtflags flags = out.flags();
    out << std::setw(6) << c.block << std::setw(8) << c.stretch << std::fixed
        << std::setprecision(3) << std::setw(11) << row.copy_ns << std::setw(13) << row.module_ns
        << std::setprecision(2) << std::setw(8) << row.call << std::setw(10) << row.slowdown
        << std::setw(8) << row.whole << "\n";
    out.flags(flags);
    return true;
}
