// State evaluation: the output state announced for each combination of input states and values,
// whether an announced static output really stays constant, the static countdown and sleep.
#include <cmath>
#include <limits>
#include <random>

#include "validate/rig.h"

namespace {

// One input pin of a case, read by fill_case for its constant and by evaluate for the state to
// deliver.
struct InputCase {
    state_type state;
    float value; // for a static input; a streaming one gets random samples
};

// One row of the state table: the three inputs in slot order and the single state both outputs
// must announce; evaluation and honest_static both walk every row.
struct StateCase {
    const char* name;
    InputCase inputs[3]; // In L, In R, Gain aspect
    state_type expected;
};

// The table expects -0.0 to count as a static zero like 0.0, and NaN not to, so all stopped with
// In L NaN stays STATE_STOPPED.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Its value is never written: fill_case leaves running pins with their random samples.
constexpr InputCase kStreams = {STATE_RUNNING, 0.0f};

// A channel's output varies while its input and the gain are no static zeros and one of them
// streams; either channel varying keeps both running. Otherwise the highest input state, made
// STATE_ONE_OFF by any static zero.
const StateCase kCases[] = {
    {"all three streaming", {kStreams, kStreams, kStreams}, STATE_RUNNING},
    {"In L static 0.0, In R and gain streaming",
     {{STATE_STOPPED, 0.0f}, kStreams, kStreams},
     STATE_RUNNING},
    {"In L static 0.0, In R static 0.3, gain streaming",
     {{STATE_STOPPED, 0.0f}, {STATE_STOPPED, 0.3f}, kStreams},
     STATE_RUNNING},
    {"In R static 0.0 after a one-off change, In L and gain streaming",
     {kStreams, {STATE_ONE_OFF, 0.0f}, kStreams},
     STATE_RUNNING},
    {"In L and In R static 0.0, gain streaming",
     {{STATE_STOPPED, 0.0f}, {STATE_STOPPED, 0.0f}, kStreams},
     STATE_ONE_OFF},
    {"gain static 0.0, both inputs streaming",
     {kStreams, kStreams, {STATE_STOPPED, 0.0f}},
     STATE_ONE_OFF},
    {"all stopped, non-zero",
     {{STATE_STOPPED, 0.5f}, {STATE_STOPPED, 0.25f}, {STATE_STOPPED, 0.75f}},
     STATE_STOPPED},
    {"all stopped, In R 0.0",
     {{STATE_STOPPED, 0.5f}, {STATE_STOPPED, 0.0f}, {STATE_STOPPED, 0.75f}},
     STATE_ONE_OFF},
    {"In L and In R static -0.0, gain streaming",
     {{STATE_STOPPED, -0.0f}, {STATE_STOPPED, -0.0f}, kStreams},
     STATE_ONE_OFF},
    {"all stopped, In L NaN",
     {{STATE_STOPPED, kNaN}, {STATE_STOPPED, 0.25f}, {STATE_STOPPED, 0.75f}},
     STATE_STOPPED},
    {"In L one-off 0.5, others stopped non-zero",
     {{STATE_ONE_OFF, 0.5f}, {STATE_STOPPED, 0.25f}, {STATE_STOPPED, 0.75f}},
     STATE_ONE_OFF},
    {"In L streaming, In R and gain stopped non-zero",
     {kStreams, {STATE_STOPPED, 0.25f}, {STATE_STOPPED, 0.75f}},
     STATE_RUNNING},
};

// Every state-table rig is kBlock samples long; kClock is the sample clock set before the events,
// which evaluation expects on each announcement.
constexpr int32_t kBlock = 64;
constexpr uint32_t kClock = 1000;

// Names a state for failure messages; values outside the three known states read as an unknown
// state.
const char* state_name(int32_t state) {
    switch (state) {
    case STATE_STOPPED:
        return "STATE_STOPPED";
    case STATE_ONE_OFF:
        return "STATE_ONE_OFF";
    case STATE_RUNNING:
        return "STATE_RUNNING";
    default:
        return "an unknown state";
    }
}

// Random fill first, then each stopped or one-off pin is overwritten with its constant, so only
// running pins keep random samples. The loop index serves both as the case's slot and as the pin
// number.
void fill_case(SeGainRig& rig, const StateCase& c, std::mt19937& random) {
    rig.fill_random(random);
    for (int32_t pin = 0; pin < 3; ++pin) {
        if (c.inputs[pin].state != STATE_RUNNING) {
            rig.fill_input(pin, c.inputs[pin].value);
        }
    }
}

// Opens an instance, fills the inputs for the case and delivers its three input states.
bool evaluate(SeGainRig& rig, const StateCase& c, std::mt19937& random, std::string& why) {
    if (!rig.open(why)) {
        return false;
    }
    // The clock is set before any delivery, so every announcement of this evaluation should carry
    // kClock.
    rig.host().set_clock(kClock);
    fill_case(rig, c, random);
    // A one-off state falls back to stopped once told, so a one-off input is delivered last:
    // the last evaluation then sees it.
    for (bool one_off : {false, true}) {
        for (int32_t pin = 0; pin < 3; ++pin) {
            if ((c.inputs[pin].state == STATE_ONE_OFF) == one_off) {
                // The log is cleared before each delivery, so afterwards it holds only what the
                // last delivery produced; for an In R one-off row, In L and the gain go first and
                // only In R's announcements remain.
                rig.host().clear_log();
                rig.deliver_state(pin, c.inputs[pin].state);
            }
        }
    }
    return true;
}

// For each row a fresh rig is evaluated, then checked in turn: one announcement per output, the
// expected state, the event's clock stamp, no block-start value read for a streaming pin, the
// routine matching the state, and exact processing.
bool evaluation(SeValidateContext& context, std::string& why) {
    std::mt19937 random(context.seed);
    for (const StateCase& c : kCases) {
        SeGainRig rig(context, kBlock);
        if (!evaluate(rig, c, random, why)) {
            return false;
        }
        const std::string prefix = std::string(c.name) + ": ";
        const auto& left = rig.host().announced(PIN_OUT_L);
        const auto& right = rig.host().announced(PIN_OUT_R);
        // Exactly one announcement per output is due from the last delivery; none or several fail.
        if (left.size() != 1 || right.size() != 1) {
            why = prefix + "an input state change announced " + std::to_string(left.size()) +
                  " states on Out L and " + std::to_string(right.size()) +
                  " on Out R; one each is due";
            return false;
        }
        if (left[0].state != c.expected || right[0].state != c.expected) {
            why = prefix + "announced " + state_name(left[0].state) + " and " +
                  state_name(right[0].state) + ", expected " + state_name(c.expected);
            return false;
        }
        if (left[0].clock != kClock || right[0].clock != kClock) {
            why = prefix + "the announcement is not stamped with the event's sample clock";
            return false;
        }
        // A HOST_GET_BLOCK_START call is judged only for indexes 0 to 2; reading a streaming
        // input's value fails, reading a static one is allowed.
        for (const SeHostCall& call : rig.host().calls()) {
            if (call.opcode == HOST_GET_BLOCK_START && call.index >= 0 && call.index < 3 &&
                c.inputs[call.index].state == STATE_RUNNING) {
                why = prefix + "read the value of " + kGainPinNames[call.index] + ", which streams";
                return false;
            }
        }
        // The running routine must be installed for STATE_RUNNING and must be gone for both
        // STATE_ONE_OFF and STATE_STOPPED.
        const bool running = rig.record()->sub_process_ptr == rig.running_routine();
        if (running != (c.expected == STATE_RUNNING)) {
            why = prefix + (running ? "kept the running routine although its outputs are static"
                                    : "left the running routine although an output streams");
            return false;
        }
        // Outputs are reset to the sentinel and a whole block is processed with whichever routine
        // the evaluation installed, so the non-running routines are held to the same reference.
        rig.fill_outputs_with_sentinel();
        if (!rig.process_exact(0, kBlock, why)) {
            why = prefix + why;
            return false;
        }
    }
    return true;
}

// Runs every row that announced a static state for up to three blocks through the host, refilling
// the streaming inputs with new random samples each time, and requires each output to hold one
// value throughout.
bool honest_static(SeValidateContext& context, std::string& why) {
    std::mt19937 random(context.seed);
    for (const StateCase& c : kCases) {
        SeGainRig rig(context, kBlock);
        if (!evaluate(rig, c, random, why)) {
            return false;
        }
        const auto& announced = rig.host().announced(PIN_OUT_L);
        // Rows with no announcement or a last Out L announcement of STATE_RUNNING are skipped; the
        // decision rests on Out L alone, while both outputs are then held.
        if (announced.empty() || announced.back().state == STATE_RUNNING) {
            continue;
        }
        // Announced static: whatever the streaming inputs do next, each output holds one value.
        float held[2] = {0.0f, 0.0f};
        bool first = true;
        // At most three blocks, ending early once the host reports the instance sleeping.
        for (int32_t block = 0; block < 3 && !rig.host().sleeping(); ++block) {
            fill_case(rig, c, random);
            const int32_t calls = rig.host().process_calls();
            rig.host().run_block(kBlock);
            // A block in which run_block made no processing call is skipped without touching first
            // or the held values.
            if (rig.host().process_calls() == calls) {
                continue;
            }
            for (int32_t out = 0; out < 2; ++out) {
                const float* samples = rig.buffer(PIN_OUT_L + out);
                for (int32_t i = 0; i < kBlock; ++i) {
                    // Each output's held value is its first sample in the first block that
                    // processed; the rest of that block and all later blocks are compared with it.
                    // NaN never equals itself, so two NaNs count as the same.
                    if (first && i == 0) {
                        held[out] = samples[0];
                    }
                    // Equal as numbers: the sign of a zero product follows the gain's sign.
                    const bool same = samples[i] == held[out] ||
                                      (std::isnan(samples[i]) && std::isnan(held[out]));
                    if (!same) {
                        why = std::string(c.name) + ": " + kGainPinNames[PIN_OUT_L + out] +
                              " was announced " + state_name(announced.back().state) +
                              " but changed from " + se_describe_sample(held[out]) + " to " +
                              se_describe_sample(samples[i]);
                        return false;
                    }
                }
            }
            // first is cleared only after a processed block, so skipped blocks never set the held
            // values.
            first = false;
        }
    }
    return true;
}

// A countdown scenario: the block size set after open, the sample counts of up to four processing
// calls, and the cumulative sleep requests expected after each call.
struct CountdownCase {
    int32_t block_size;
    int32_t counts[4]; // processing calls after the static evaluation; 0 ends (unless first)
    // How many entries of counts and sleeps are used; the rest are zero and ignored.
    int32_t n;
    int32_t sleeps[4]; // sleep requests counted after each call
};

// Read with block 4096: 2048 then 2047 samples reach 4095, no request; the call of 1 reaches 4096
// exactly and asks once; the call of 5 asks again, 2 in all. The 64 row shows a call of 0 samples
// after the end still asking, the 1 row a request on the very first call.
const CountdownCase kCountdowns[] = {
    {1024, {600, 600, 600}, 3, {0, 1, 2}},
    {64, {63, 1, 0}, 3, {0, 1, 2}},
    {1, {1, 1}, 2, {1, 2}},
    {4096, {2048, 2047, 1, 5}, 4, {0, 0, 1, 2}},
};

// Puts non-zero constants on all three inputs and delivers STATE_STOPPED for each, gain first,
// which the state table expects to give STATE_STOPPED; fails if the running routine is still
// installed afterwards.
bool make_static(SeGainRig& rig, std::string& why) {
    rig.fill_input(PIN_IN_L, 0.5f);
    rig.fill_input(PIN_IN_R, 0.25f);
    rig.fill_input(PIN_GAIN, 0.5f);
    rig.deliver_state(PIN_GAIN, STATE_STOPPED);
    rig.deliver_state(PIN_IN_L, STATE_STOPPED);
    rig.deliver_state(PIN_IN_R, STATE_STOPPED);
    if (rig.record()->sub_process_ptr == rig.running_routine()) {
        why = "three stopped non-zero inputs left the running routine in place";
        return false;
    }
    return true;
}

bool countdown(SeValidateContext& context, std::string& why) {
    for (const CountdownCase& c : kCountdowns) {
        SeGainRig rig(context, 64);
        if (!rig.open(why)) {
            return false;
        }
        // The size set after MOD_OPEN is the one the countdown starts from.
        rig.set_block_size(c.block_size);
        if (!make_static(rig, why)) {
            return false;
        }
        // Cleared after the static evaluation, so sleep_requests counts only requests made while
        // processing.
        rig.host().clear_log();
        int32_t done = 0;
        for (int32_t k = 0; k < c.n; ++k) {
            rig.process(0, c.counts[k]);
            done += c.counts[k];
            if (rig.host().sleep_requests() != c.sleeps[k]) {
                why = "block size " + std::to_string(c.block_size) + ": after " +
                      std::to_string(done) + " static samples in " + std::to_string(k + 1) +
                      " calls there were " + std::to_string(rig.host().sleep_requests()) +
                      " sleep requests, expected " + std::to_string(c.sleeps[k]);
                return false;
            }
        }
        // Every HOST_SLEEP logged in the scenario must have zero index, value and opt and a null
        // pointer.
        for (const SeHostCall& call : rig.host().calls()) {
            if (call.opcode == HOST_SLEEP &&
                (call.index != 0 || call.value != 0 || call.ptr != nullptr || call.opt != 0.0f)) {
                why = "HOST_SLEEP carries arguments other than 0, 0, null, 0.0";
                return false;
            }
        }
    }
    return true;
}

// After 600 static samples of a 1024-sample block, a one-off event on In R evaluates again;
// counting from there, 600 samples must bring no request and 600 more, 1200 past the event,
// exactly one. Without a reload the first 600 would already pass 1024 in total and ask.
bool reload(SeValidateContext& context, std::string& why) {
    SeGainRig rig(context, 1024);
    if (!rig.open(why) || !make_static(rig, why)) {
        return false;
    }
    rig.process(0, 600);
    // A new static evaluation starts a whole block again, also from the static routine.
    rig.deliver_state(PIN_IN_R, STATE_ONE_OFF);
    // Cleared after the event, so only requests from the two later calls count.
    rig.host().clear_log();
    rig.process(0, 600);
    if (rig.host().sleep_requests() != 0) {
        why = "a static evaluation after 600 of 1024 samples did not reload the countdown";
        return false;
    }
    rig.process(0, 600);
    if (rig.host().sleep_requests() != 1) {
        why = "the reloaded countdown did not end after a block";
        return false;
    }
    return true;
}

// Eight random blocks through the host must bring no sleep request; made static, three host blocks
// of 256 must leave the instance sleeping; then a streaming In L must bring back the running
// routine with no sleep request and exact output.
bool sleep_and_wake(SeValidateContext& context, std::string& why) {
    SeGainRig rig(context, 256);
    if (!rig.open(why)) {
        return false;
    }
    std::mt19937 random(context.seed);
    for (int32_t block = 0; block < 8; ++block) {
        rig.fill_random(random);
        rig.host().run_block(256);
    }
    if (rig.host().sleep_requests() != 0) {
        why = "the running routine asked for sleep";
        return false;
    }
    if (!make_static(rig, why)) {
        return false;
    }
    // Three blocks of 256 samples after the static evaluation.
    for (int32_t block = 0; block < 3; ++block) {
        rig.host().run_block(256);
    }
    if (!rig.host().sleeping()) {
        why = "static for three blocks, the instance never asked for sleep";
        return false;
    }
    // Woken by a streaming input, the instance runs again and computes every sample.
    rig.host().set_input_state(PIN_IN_L, STATE_RUNNING);
    // Cleared so the sleep request count below covers only the waking block.
    rig.host().clear_log();
    rig.fill_random(random);
    rig.host().run_block(256);
    // Both are required: the running routine installed again and no sleep request during that
    // block.
    if (rig.record()->sub_process_ptr != rig.running_routine() ||
        rig.host().sleep_requests() != 0) {
        why = "a streaming input did not bring the running routine back";
        return false;
    }
    // New random data is processed and compared in full, so every sample of the woken routine is
    // checked.
    rig.fill_random(random);
    return rig.process_exact(0, 256, why);
}

// A pin-status event for any pin re-evaluates, an output's included (the host reports a state
// for an output when what it feeds changes): both outputs announce again, from the inputs' states
// alone, and the countdown starts over.
bool any_pin(SeValidateContext& context, std::string& why) {
    // One fresh static rig per pin, over every pin of the gain module, outputs included.
    for (int32_t pin = 0; pin < kGainPinCount; ++pin) {
        SeGainRig rig(context, 1024);
        // Each rig is made static and has 600 of its 1024 countdown samples spent before the
        // event.
        if (!rig.open(why) || !make_static(rig, why)) {
            return false;
        }
        rig.process(0, 600);
        rig.host().clear_log();
        // Inputs report the state they already have; outputs a stream, which is no input's.
        const state_type state = pin < PIN_OUT_L ? STATE_STOPPED : STATE_RUNNING;
        rig.deliver_state(pin, state);
        const std::string prefix = std::string("an event for ") + kGainPinNames[pin] + " (" +
                                   state_name(state) + ") with every input stopped: ";
        const auto& left = rig.host().announced(PIN_OUT_L);
        const auto& right = rig.host().announced(PIN_OUT_R);
        // The event must produce exactly one announcement per output.
        if (left.size() != 1 || right.size() != 1) {
            why = prefix + "announced " + std::to_string(left.size()) + " states on Out L and " +
                  std::to_string(right.size()) + " on Out R; one each is due";
            return false;
        }
        // All three inputs stay stopped and non-zero, so STATE_STOPPED is due whichever pin
        // reported, even when an output reported STATE_RUNNING.
        if (left[0].state != STATE_STOPPED || right[0].state != STATE_STOPPED) {
            why = prefix + "announced " + state_name(left[0].state) + " and " +
                  state_name(right[0].state) + ", expected STATE_STOPPED";
            return false;
        }
        // 600 more samples make 1200 since the first evaluation but only 600 since this one, so
        // any sleep request means the countdown was not started over.
        rig.process(0, 600);
        if (rig.host().sleep_requests() != 0) {
            why = prefix + "the countdown was not reloaded";
            return false;
        }
    }
    return true;
}

// The value of a static input is the sample at the event's clock, at every position of the block,
// also in a block across the clock's wrap from 0xFFFFFFFF to 0. In R is a static zero and the
// gain streams, so In L decides: a static zero there gives STATE_ONE_OFF, any other value
// STATE_RUNNING. The sample at the clock differs from every other sample of In L.
bool value_at_edges(SeValidateContext& context, std::string& why) {
    constexpr int32_t kSize = 64;
    // 1000 is an ordinary start; 0xFFFFFFE0 is 32 samples before the wrap, so position 32 lands on
    // clock 0 and positions 0, 1 and 31 lie before it; 0 starts right at the wrapped value.
    const uint32_t starts[] = {1000, 0xFFFFFFE0u, 0};
    // Both ends of the block and both sides of its middle.
    const int32_t positions[] = {0, 1, 31, 32, kSize - 2, kSize - 1};
    std::mt19937 random(context.seed);
    for (uint32_t start : starts) {
        for (int32_t position : positions) {
            // True puts 0.0 at the clock in an In L of 0.5 and expects STATE_ONE_OFF; false puts
            // 0.5 at the clock in an In L of 0.0 and expects STATE_RUNNING. Reading any other
            // sample gives the opposite state.
            for (bool zero_at_clock : {true, false}) {
                SeGainRig rig(context, kSize);
                if (!rig.open(why)) {
                    return false;
                }
                rig.host().set_clock(start);
                // The random fill gives the gain its streaming samples; In R and In L are then
                // overwritten with constants.
                rig.fill_random(random);
                rig.fill_input(PIN_IN_R, 0.0f);
                rig.fill_input(PIN_IN_L, zero_at_clock ? 0.5f : 0.0f);
                rig.buffer(PIN_IN_L)[position] = zero_at_clock ? 0.0f : 0.5f;
                // Gain and In R are delivered at the block's start, before the clock moves; only
                // In L's event, at the moved clock, stays in the cleared log.
                rig.deliver_state(PIN_GAIN, STATE_RUNNING);
                rig.deliver_state(PIN_IN_R, STATE_STOPPED);
                // The sum wraps in uint32_t: start 0xFFFFFFE0 with position 63 gives clock 31.
                rig.host().move_clock(start + static_cast<uint32_t>(position));
                rig.host().clear_log();
                rig.deliver_state(PIN_IN_L, STATE_STOPPED);
                const state_type expected = zero_at_clock ? STATE_ONE_OFF : STATE_RUNNING;
                const auto& left = rig.host().announced(PIN_OUT_L);
                // Exactly one Out L announcement with the expected state is due; Out R is not
                // examined here.
                if (left.size() != 1 || left[0].state != expected) {
                    why = "In L stopped at sample " + std::to_string(position) +
                          " of a block starting at sample clock " + std::to_string(start) +
                          ", where it holds " + (zero_at_clock ? "0.0" : "0.5") + " and " +
                          (zero_at_clock ? "0.5" : "0.0") + " everywhere else: announced " +
                          (left.empty() ? std::string("nothing") : state_name(left.back().state)) +
                          ", expected " + state_name(expected) +
                          ": the value was not read at the clock";
                    return false;
                }
            }
        }
    }
    return true;
}

bool opens_running(SeValidateContext& context, std::string& why) {
    SeGainRig rig(context, 128);
    // describe is called instead of open and MOD_OPEN is dispatched by hand below, so the routine
    // recorded before it serves as the idle one open must replace.
    if (!rig.describe(why)) {
        return false;
    }
    const SeProcessFn idle = rig.record()->sub_process_ptr;
    rig.host().clear_log();
    rig.dispatch(MOD_OPEN);
    // Both are due: a routine other than the idle one and at least one HOST_SUB_PROCESS_CHANGED
    // counted since the log was cleared.
    if (rig.record()->sub_process_ptr == idle || rig.host().routine_changes() == 0) {
        why = "MOD_OPEN did not install a new routine announced by HOST_SUB_PROCESS_CHANGED";
        return false;
    }
    std::mt19937 random(context.seed);
    // With no pin events at all, the routine installed by open must already match the reference
    // over 128 random samples.
    rig.fill_random(random);
    return rig.process_exact(0, 128, why);
}

} // namespace

// Registered in this order, state.opens_running first, which differs from the order the functions
// are defined in.
void se_add_state_checks(std::vector<SeValidateCheck>& checks) {
    checks.push_back({"state.opens_running",
                      "MOD_OPEN installs and announces the running routine, which streams at once",
                      opens_running});
    checks.push_back({"state.evaluation",
                      "each combination of input states announces the right state on both outputs "
                      "and picks the right routine",
                      evaluation});
    checks.push_back({"state.any_pin",
                      "an event for any pin, an output's included, re-evaluates from the inputs "
                      "and reloads the countdown",
                      any_pin});
    checks.push_back({"state.value_at_edges",
                      "a static input's value is read at the event's clock, at every position of "
                      "the block and across the clock's wrap",
                      value_at_edges});
    checks.push_back({"state.honest_static",
                      "an output announced static stays constant while the instance runs",
                      honest_static});
    checks.push_back(
        {"state.countdown",
         "the static routine counts the block size down and then asks for sleep on every call",
         countdown});
    checks.push_back({"state.reload", "every static evaluation reloads the countdown", reload});
    checks.push_back(
        {"state.sleep_and_wake",
         "the running routine never asks for sleep; a streaming input wakes a sleeping instance",
         sleep_and_wake});
}
