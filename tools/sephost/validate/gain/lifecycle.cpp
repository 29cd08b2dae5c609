// Instance lifecycle: many create/open/close cycles, instances that never open, two instances
// side by side, and a second MOD_OPEN.
#include <cstring>
#include <random>

#include "validate/rig.h"

namespace {

// Minimal host callback: it answers the five-pin count to HOST_GET_PIN_COUNT and 0 to every other
// opcode.
int32_t SE_CALL five_pin_host(SEMod_struct_base2*, int32_t opcode, int32_t, int32_t, void*, float) {
    return opcode == HOST_GET_PIN_COUNT ? kGainPinCount : 0;
}

// One cycle with the least a host can do: describe, bind, open, process, close.
bool one_cycle(SeValidateContext& context, float (&buffers)[kGainPinCount][16], bool check,
               std::string& why) {
    // A fresh instance on each call. Every failure path after this point closes it before
    // returning, so a failing cycle leaves no instance behind.
    SEMod_struct_base2* record = context.library.make_module(0, 1, five_pin_host, nullptr);
    if (record == nullptr) {
        why = "makeModule returned null";
        return false;
    }
    for (int32_t k = 0; k < kGainPinCount; ++k) {
        SEPinProperties properties;
        // Zeroed so that a description which leaves variable_ptr unset shows up as null rather
        // than as leftover bytes.
        std::memset(&properties, 0, sizeof properties);
        if (record->dispatcher_ptr(record, MOD_GET_PIN_PROPERTIES, k, 0, &properties, 0.0f) != 1 ||
            properties.variable_ptr == nullptr) {
            why = "pin " + std::to_string(k) + " has no description with a variable";
            record->dispatcher_ptr(record, MOD_CLOSE, 0, 0, nullptr, 0.0f);
            return false;
        }
        *static_cast<float**>(properties.variable_ptr) = buffers[k];
    }
    // Opened with no sample rate or block size ever set, then processed for 16 samples straight
    // away.
    record->dispatcher_ptr(record, MOD_OPEN, 0, 0, nullptr, 0.0f);
    record->sub_process_ptr(record->object_ptr, 0, 16);
    // On unchecked cycles the buffers keep the previous data, and the cycle only has to open,
    // process and close cleanly.
    if (check) {
        for (int32_t i = 0; i < 16; ++i) {
            // Out L is checked against In L and Out R against In R. Both are scaled by the same
            // Gain sample and the context's gain factor.
            const float left =
                se_reference(buffers[PIN_IN_L][i], buffers[PIN_GAIN][i], context.gain_factor);
            const float right =
                se_reference(buffers[PIN_IN_R][i], buffers[PIN_GAIN][i], context.gain_factor);
            if (se_bits(buffers[PIN_OUT_L][i]) != se_bits(left) ||
                se_bits(buffers[PIN_OUT_R][i]) != se_bits(right)) {
                why = "Out L or Out R[" + std::to_string(i) + "] differs from the reference";
                record->dispatcher_ptr(record, MOD_CLOSE, 0, 0, nullptr, 0.0f);
                return false;
            }
        }
    }
    const int32_t closed = record->dispatcher_ptr(record, MOD_CLOSE, 0, 0, nullptr, 0.0f);
    if (closed != 1) {
        why = "MOD_CLOSE answered " + std::to_string(closed) + ", not 1";
        return false;
    }
    return true;
}

bool cycles(SeValidateContext& context, std::string& why) {
    float buffers[kGainPinCount][16];
    std::mt19937 random(context.seed);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    // Checked cycles are 0, 1000, ..., 9000 plus the last one, 9999, so 11 in all. Only those get
    // new random samples.
    for (int32_t cycle = 0; cycle < 10000; ++cycle) {
        const bool check = cycle % 1000 == 0 || cycle == 9999;
        if (check) {
            for (auto& pin : buffers) {
                for (float& s : pin) {
                    s = sample(random);
                }
            }
        }
        if (!one_cycle(context, buffers, check, why)) {
            // Reported from 1, so a failure at cycle index 0 reads "cycle 1 of 10000".
            why = "cycle " + std::to_string(cycle + 1) + " of 10000: " + why;
            return false;
        }
    }
    return true;
}

bool close_unopened(SeValidateContext& context, std::string& why) {
    // 100 instances made and closed at once, never described, bound or opened.
    for (int32_t k = 0; k < 100; ++k) {
        SEMod_struct_base2* record = context.library.make_module(0, 1, five_pin_host, nullptr);
        if (record == nullptr) {
            why = "makeModule returned null";
            return false;
        }
        if (record->dispatcher_ptr(record, MOD_CLOSE, 0, 0, nullptr, 0.0f) != 1) {
            why = "MOD_CLOSE of an instance that was never opened did not answer 1";
            return false;
        }
    }
    return true;
}

bool idle_before_open(SeValidateContext& context, std::string& why) {
    SeGainRig rig(context, 64);
    // Only described, not opened, so the instance stays unopened while it processes.
    if (!rig.describe(why)) {
        return false;
    }
    std::mt19937 random(context.seed);
    rig.fill_random(random);
    // Before MOD_OPEN the routine is the idle one: processing writes nothing.
    rig.process(0, 64);
    // Each output sample must still carry kSentinelBits; any other pattern means the routine
    // stored to it.
    for (int32_t i = 0; i < 64; ++i) {
        if (se_bits(rig.buffer(PIN_OUT_L)[i]) != kSentinelBits ||
            se_bits(rig.buffer(PIN_OUT_R)[i]) != kSentinelBits) {
            why = "the routine of an instance that is not open yet wrote Out[" + std::to_string(i) +
                  "]";
            return false;
        }
    }
    return true;
}

bool two_instances(SeValidateContext& context, std::string& why) {
    SeGainRig a(context, 256);
    SeGainRig b(context, 256);
    if (!a.open(why) || !b.open(why)) {
        return false;
    }
    std::mt19937 random(context.seed);
    // A turns static and asks for sleep; B keeps streaming and must neither sleep nor change.
    a.fill_input(PIN_IN_L, 0.5f);
    a.fill_input(PIN_IN_R, 0.25f);
    a.fill_input(PIN_GAIN, 0.5f);
    for (int32_t pin : {PIN_IN_L, PIN_IN_R, PIN_GAIN}) {
        a.deliver_state(pin, STATE_STOPPED);
    }
    for (int32_t block = 0; block < 4; ++block) {
        // A's outputs are refilled in each block, so each check sees what that block wrote rather
        // than values left from the last one.
        a.fill_outputs_with_sentinel();
        b.fill_random(random);
        // B runs first in each block and then A, so the calls of the two instances interleave.
        if (!b.process_exact(0, 256, why)) {
            why = "instance B, while A runs static: " + why;
            return false;
        }
        if (!a.process_exact(0, 256, why)) {
            why = "instance A, interleaved with B: " + why;
            return false;
        }
    }
    // Only A's pins were stopped, so B's log must show no sleep request and no Out L announcement.
    if (b.host().sleep_requests() != 0 || !b.host().announced(PIN_OUT_L).empty()) {
        why = "the state change of instance A reached instance B";
        return false;
    }
    if (a.host().sleep_requests() == 0) {
        why = "instance A, static for four blocks, never asked for sleep";
        return false;
    }
    return true;
}

bool second_open(SeValidateContext& context, std::string& why) {
    SeGainRig rig(context, 128);
    if (!rig.open(why)) {
        return false;
    }
    // The second open happens after the rig's own open. The instance must still compute exactly
    // and still react to pin states.
    rig.dispatch(MOD_OPEN);
    std::mt19937 random(context.seed);
    rig.fill_random(random);
    if (!rig.process_exact(0, 128, why)) {
        why = "after a second MOD_OPEN: " + why;
        return false;
    }
    rig.host().clear_log();
    // After the clear, a running state on In L must still lead to an Out L announcement.
    rig.deliver_state(PIN_IN_L, STATE_RUNNING);
    if (rig.host().announced(PIN_OUT_L).empty()) {
        why = "after a second MOD_OPEN a pin-status event announces no output state";
        return false;
    }
    return true;
}

} // namespace

void se_add_lifecycle_checks(std::vector<SeValidateCheck>& checks) {
    checks.push_back({"lifecycle.cycles",
                      "10000 create, open, process, close cycles; MOD_CLOSE answers 1", cycles});
    checks.push_back({"lifecycle.close_unopened", "an instance closed without MOD_OPEN answers 1",
                      close_unopened});
    checks.push_back({"lifecycle.idle_before_open",
                      "before MOD_OPEN the processing entry writes nothing", idle_before_open});
    checks.push_back({"lifecycle.two_instances",
                      "two instances compute independently, one static while the other streams",
                      two_instances});
    checks.push_back(
        {"lifecycle.second_open", "a second MOD_OPEN leaves a working instance", second_open});
}
