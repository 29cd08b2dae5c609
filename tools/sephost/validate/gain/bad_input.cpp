// Bad host input: opcodes the contract does not define, null and out-of-range arguments, events
// for pins that do not exist and event types without meaning. The instance must answer 0 or
// ignore them, and go on computing exactly.
#include <climits>
#include <random>

#include "validate/rig.h"

namespace {

// After the bad input: same routine, no announcement, exact output.
bool still_exact(SeGainRig& rig, SeProcessFn routine, const std::string& what, std::string& why) {
    // Compares the routine the instance publishes now with the one passed in; any switch caused by
    // the bad input is a failure.
    if (rig.record()->sub_process_ptr != routine) {
        why = what + " changed the processing routine";
        return false;
    }
    // Callers clear the host log before sending the bad input, so any announced state on either
    // output came from that input.
    if (!rig.host().announced(PIN_OUT_L).empty() || !rig.host().announced(PIN_OUT_R).empty()) {
        why = what + " made the instance announce an output state";
        return false;
    }
    // A fixed seed of 1, not the context seed, so this final exactness pass gets the same input on
    // every run.
    std::mt19937 random(1);
    rig.fill_random(random);
    // Processes one full block from sample 0. A failure message is prefixed with what came before
    // it, as in "after opcodes without meaning: ...".
    if (!rig.process_exact(0, rig.block_size(), why)) {
        why = "after " + what + ": " + why;
        return false;
    }
    return true;
}

bool unknown_opcodes(SeValidateContext& context, std::string& why) {
    SeGainRig rig(context, 128);
    if (!rig.open(why)) {
        return false;
    }
    // Clearing the log here means still_exact sees only announcements caused by the opcodes below.
    rig.host().clear_log();
    int junk = 0;
    // Each opcode is sent twice, once with a null pointer and once with the address of junk,
    // together with index 3, value 77 and float 1.5. That makes 15 opcodes times 2 pointers, or 30
    // calls, and every one must answer 0.
    for (int32_t opcode : {4, 5, 7, 9, 10, 11, 14, 15, 22, 100, 1000, -1, -2, INT_MAX, INT_MIN}) {
        for (void* ptr : {static_cast<void*>(nullptr), static_cast<void*>(&junk)}) {
            const int32_t result = rig.dispatch(opcode, 3, 77, ptr, 1.5f);
            if (result != 0) {
                why = "dispatcher opcode " + std::to_string(opcode) + " answered " +
                      std::to_string(result) + "; an opcode without meaning answers 0";
                return false;
            }
        }
    }
    // junk started at 0, so any other value means some opcode stored through the pointer it was
    // handed.
    if (junk != 0) {
        why = "an opcode without meaning wrote through its pointer argument";
        return false;
    }
    return still_exact(rig, rig.running_routine(), "opcodes without meaning", why);
}

bool null_arguments(SeValidateContext& context, std::string& why) {
    // No host callback at all: the instance is still made, opens with no pins and closes.
    for (int32_t round = 0; round < 3; ++round) {
        // Each round makes a fresh instance with a null host callback. Round 0 closes it at once.
        // Round 1 also sets rate and block size, opens, calls the routine and resumes. Round 2
        // adds a GUI notice and a sub-process-info query.
        SEMod_struct_base2* record = context.library.make_module(0, 1, nullptr, nullptr);
        if (record == nullptr) {
            why = "makeModule with a null callback returned null";
            return false;
        }
        if (round > 0) {
            record->dispatcher_ptr(record, MOD_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0f);
            record->dispatcher_ptr(record, MOD_SET_BLOCK_SIZE, 0, 64, nullptr, 0.0f);
            record->dispatcher_ptr(record, MOD_OPEN, 0, 0, nullptr, 0.0f);
            record->sub_process_ptr(record->object_ptr, 0, 0);
            record->dispatcher_ptr(record, MOD_RESUME, 0, 0, nullptr, 0.0f);
        }
        if (round > 1) {
            record->dispatcher_ptr(record, MOD_GUI_NOTIFY, 0, 0, nullptr, 0.0f);
            record->dispatcher_ptr(record, MOD_GET_SUB_PROCESS_INFO, 0, 0, nullptr, 0.0f);
        }
        // The close must answer 1 in every round; after it the record is not used again.
        if (record->dispatcher_ptr(record, MOD_CLOSE, 0, 0, nullptr, 0.0f) != 1) {
            why = "MOD_CLOSE of an instance without a host callback did not answer 1";
            return false;
        }
    }
    // Null pointers and odd indexes where the opcode takes none, on a live instance.
    SeGainRig rig(context, 128);
    if (!rig.open(why)) {
        return false;
    }
    rig.host().clear_log();
    // Each call passes indexes or values that these opcodes do not take, including INT_MIN and
    // INT_MAX, and all six answers must be 0.
    const int32_t results[] = {
        rig.dispatch(MOD_GUI_NOTIFY, 1, 2, nullptr),
        rig.dispatch(MOD_RESUME, -1),
        rig.dispatch(MOD_RESUME, 0),
        rig.dispatch(MOD_RESUME, 3),
        rig.dispatch(MOD_SET_SAMPLE_RATE, -7, INT_MIN),
        rig.dispatch(MOD_GUI_NOTIFY, INT_MIN, INT_MAX),
    };
    for (int32_t result : results) {
        if (result != 0) {
            why = "a notice with null or odd arguments answered " + std::to_string(result) +
                  ", not 0";
            return false;
        }
    }
    return still_exact(rig, rig.running_routine(), "null and odd arguments", why);
}

bool out_of_range_sizes(SeValidateContext& context, std::string& why) {
    SeGainRig rig(context, 128);
    if (!rig.open(why)) {
        return false;
    }
    // The answers to these sizes are not checked. The check is only that the instance survives
    // them and then computes exactly.
    for (int32_t size : {0, -1, INT_MIN, INT_MAX}) {
        rig.dispatch(MOD_SET_BLOCK_SIZE, 0, size);
    }
    // Restores the size the rig was built with, so still_exact processes a block of the length it
    // expects.
    rig.dispatch(MOD_SET_BLOCK_SIZE, 0, 128);
    // Cleared after the size changes, so announcements they may have caused are not counted
    // against the instance.
    rig.host().clear_log();
    return still_exact(rig, rig.running_routine(), "absurd block sizes", why);
}

bool unknown_pins(SeValidateContext& context, std::string& why) {
    SeGainRig rig(context, 128);
    if (!rig.open(why)) {
        return false;
    }
    rig.host().clear_log();
    // Six pin indexes outside 0..4, each sent with all three states, give 18 events. The intptr_t
    // values keep -1 and INT_MIN negative once cast to the pointer the event carries.
    for (intptr_t pin : {intptr_t{5}, intptr_t{6}, intptr_t{100}, intptr_t{-1}, intptr_t{INT_MIN},
                         intptr_t{INT_MAX}}) {
        for (int32_t state : {STATE_STOPPED, STATE_ONE_OFF, STATE_RUNNING}) {
            rig.deliver(
                SeEvent(rig.host().clock(), EV_PIN_STATUS, state, 0, reinterpret_cast<void*>(pin)));
        }
    }
    return still_exact(rig, rig.running_routine(), "pin-status events for pins that do not exist",
                       why);
}

bool unknown_events(SeValidateContext& context, std::string& why) {
    SeGainRig rig(context, 128);
    if (!rig.open(why)) {
        return false;
    }
    rig.host().clear_log();
    // Seven event type numbers, each delivered with STATE_STOPPED as its value and no pointer.
    for (int32_t type : {1, 3, 6, 20, 22, -1, 1000}) {
        rig.deliver(SeEvent(rig.host().clock(), type, STATE_STOPPED, 0, nullptr));
    }
    // Reading the sample clock is the only host call tolerated; any other opcode logged since the
    // clear was caused by these events.
    for (const SeHostCall& call : rig.host().calls()) {
        if (call.opcode != HOST_GET_SAMPLE_CLOCK) {
            why = "an event type without meaning made the instance send host opcode " +
                  std::to_string(call.opcode);
            return false;
        }
    }
    return still_exact(rig, rig.running_routine(), "event types without meaning", why);
}

} // namespace

// Registers the five checks in this order. Each entry pairs a name and a one-line expectation with
// the function that returns false and fills why on failure.
void se_add_bad_input_checks(std::vector<SeValidateCheck>& checks) {
    checks.push_back({"bad_input.unknown_opcodes",
                      "dispatcher opcodes without meaning answer 0 and change nothing",
                      unknown_opcodes});
    checks.push_back({"bad_input.null_arguments",
                      "a null host callback and null or odd arguments are survived",
                      null_arguments});
    checks.push_back({"bad_input.block_sizes", "zero, negative and huge block sizes are survived",
                      out_of_range_sizes});
    checks.push_back({"bad_input.unknown_pins",
                      "pin-status events for pins that do not exist are ignored", unknown_pins});
    checks.push_back(
        {"bad_input.unknown_events", "event types without meaning are ignored", unknown_events});
}
