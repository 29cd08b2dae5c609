// Hostile host input: answers and events a careless or damaged host may give. The module must
// take them without crashing, process and close; a failed assertion inside it must neither stop
// the process nor change what the module does.
#include <climits>
#include <memory>

#include "host_instance.h"
#include "validate/check.h"

namespace {

bool pin_counts(SeValidateContext& context, std::string& why) {
    int32_t described = 0;
    {
        HostInstance probe(context.library, 64);
        if (!probe.created()) {
            why = "makeModule(0, 1, callback, host) returned null";
            return false;
        }
        probe.describe_pins();
        described = probe.pin_count();
    }
    const int32_t counts[] = {0,  1,       described - 1, described + 1, described + 100,
                              -1, INT_MAX, INT_MIN};
    for (int32_t count : counts) {
        HostInstance instance(context.library, 64);
        if (!instance.created()) {
            why = "makeModule(0, 1, callback, host) returned null";
            return false;
        }
        instance.set_reported_pin_count(count);
        instance.describe_and_open();
        for (int32_t k = 0; k < instance.pin_count(); ++k) {
            if (instance.pin(k).properties.direction == DR_IN) {
                instance.set_input_state(k, STATE_RUNNING);
            }
        }
        for (int block = 0; block < 3; ++block) {
            instance.run_block(64);
        }
        instance.close();
    }
    return true;
}

// Null where the host should hand over a record to fill or data to read. getModuleProperties and
// MOD_GET_PIN_PROPERTIES have nothing to fill and answer 0; every other opcode is survived, before
// and after MOD_OPEN.
bool null_pointers(SeValidateContext& context, std::string& why) {
    for (int32_t index : {0, 1, -1}) {
        const int32_t result = context.library.get_module_properties(index, nullptr);
        if (result != 0) {
            why = "getModuleProperties(" + std::to_string(index) + ", null) answered " +
                  std::to_string(result) + "; with no record to fill the answer is 0";
            return false;
        }
    }
    HostInstance instance(context.library, 64);
    if (!instance.created()) {
        why = "makeModule(0, 1, callback, host) returned null";
        return false;
    }
    instance.describe_pins();
    const int32_t count = instance.pin_count();
    const auto every_opcode = [&](const char* when) {
        for (int32_t index = -1; index <= count + 1; ++index) {
            const int32_t result = instance.dispatch(MOD_GET_PIN_PROPERTIES, index, 0, nullptr);
            if (result != 0) {
                why = std::string(when) + ", MOD_GET_PIN_PROPERTIES for index " +
                      std::to_string(index) + " with a null record answered " +
                      std::to_string(result) + ", not 0";
                return false;
            }
        }
        for (int32_t opcode = MOD_SET_SAMPLE_RATE; opcode <= 20; ++opcode) {
            if (opcode == MOD_GET_PIN_PROPERTIES) {
                continue;
            }
            // Rate and block size as the instance already has them; the rest take what they get.
            const int32_t value = opcode == MOD_SET_BLOCK_SIZE ? 64 : 0;
            const float opt = opcode == MOD_SET_SAMPLE_RATE ? 44100.0f : 0.0f;
            for (int32_t index : {0, 1, 3}) {
                instance.dispatch(opcode, index, value, nullptr, opt);
            }
        }
        return true;
    };
    if (!every_opcode("before MOD_OPEN")) {
        return false;
    }
    instance.open();
    if (!every_opcode("after MOD_OPEN")) {
        return false;
    }
    for (int32_t k = 0; k < count; ++k) {
        if (instance.pin(k).properties.direction == DR_IN) {
            instance.set_input_state(k, STATE_RUNNING);
        }
    }
    instance.run_block(64);
    instance.close();
    return true;
}

void deliver(HostInstance& instance, SeEvent event) {
    SEMod_struct_base2* record = instance.record();
    record->event_handler_ptr(record->object_ptr, &event);
}

void deliver_pin_state(HostInstance& instance, intptr_t pin, int32_t state) {
    deliver(instance,
            SeEvent(instance.clock(), EV_PIN_STATUS, state, 0, reinterpret_cast<void*>(pin)));
}

// Pin-status events for every pin index, described or not, before and after MOD_OPEN, and for
// inputs at clocks outside the current block (a module that reads the input's value there must
// not read outside the buffer). Every event's time is the clock: only the pin and the clock
// are hostile here.
bool events(SeValidateContext& context, std::string& why) {
    HostInstance instance(context.library, 64);
    if (!instance.created()) {
        why = "makeModule(0, 1, callback, host) returned null";
        return false;
    }
    instance.describe_pins();
    const int32_t count = instance.pin_count();
    std::vector<intptr_t> indexes;
    for (int32_t k = 0; k < count; ++k) {
        indexes.push_back(k);
    }
    for (intptr_t k : {intptr_t{count}, intptr_t{count} + 1, intptr_t{1000}, intptr_t{-1},
                       intptr_t{INT_MIN}, intptr_t{INT_MAX}}) {
        indexes.push_back(k);
    }
    const int32_t states[] = {STATE_STOPPED, STATE_ONE_OFF, STATE_RUNNING, 3, -1};
    const auto every_pin = [&] {
        for (intptr_t pin : indexes) {
            for (int32_t state : states) {
                deliver_pin_state(instance, pin, state);
            }
        }
    };
    every_pin(); // before MOD_OPEN: the instance has no pins yet
    instance.open();
    every_pin();

    constexpr uint32_t kBlockStart = 5000;
    instance.set_clock(kBlockStart);
    // Just outside on either side, and far away in every quarter of the address space.
    const uint32_t outside[] = {static_cast<uint32_t>(-1),
                                static_cast<uint32_t>(-64),
                                64,
                                65,
                                1000,
                                0x00100000,
                                0x08000000,
                                0x10000000,
                                0x20000000,
                                0x30000000,
                                0x7FFFFFFF,
                                0x80000000,
                                static_cast<uint32_t>(-static_cast<int32_t>(kBlockStart))};
    for (int32_t pin : instance.sample_inputs()) {
        for (uint32_t position : outside) {
            instance.move_clock(kBlockStart + position);
            deliver_pin_state(instance, pin, STATE_STOPPED);
            deliver_pin_state(instance, pin, STATE_ONE_OFF);
        }
    }
    instance.set_clock(kBlockStart);
    for (int32_t pin : instance.sample_inputs()) {
        instance.set_input_state(pin, STATE_RUNNING);
    }
    for (int block = 0; block < 3; ++block) {
        instance.run_block(64);
    }
    instance.close();
    return true;
}

// What a module sends the host, as a comparable list: opcode, index and value of every call.
std::vector<int32_t> calls_of(const HostInstance& instance) {
    std::vector<int32_t> calls;
    for (const SeHostCall& call : instance.calls()) {
        calls.insert(calls.end(), {call.opcode, call.index, call.value});
    }
    return calls;
}

// Events delivered off their time break the host's side of the contract, and a module may test
// for that; its test must report and go on. Two instances get the same pin-status events, one
// on time and one late or early: they must make the same host calls (a failed test changes no
// result), and the process must live on (a test that aborts or waits on a dialog does not).
bool assertions(SeValidateContext& context, std::string& why) {
    std::unique_ptr<HostInstance> on_time = std::make_unique<HostInstance>(context.library, 64);
    std::unique_ptr<HostInstance> off_time = std::make_unique<HostInstance>(context.library, 64);
    if (!on_time->created() || !off_time->created()) {
        why = "makeModule(0, 1, callback, host) returned null";
        return false;
    }
    for (HostInstance* instance : {on_time.get(), off_time.get()}) {
        instance->describe_and_open();
        instance->set_clock(2000);
    }
    const int32_t offsets[] = {1, -1, 7, -7, 100000, -100000};
    const state_type states[] = {STATE_STOPPED, STATE_ONE_OFF, STATE_RUNNING};
    for (int32_t pin : on_time->sample_inputs()) {
        for (int32_t offset : offsets) {
            for (state_type state : states) {
                on_time->clear_log();
                off_time->clear_log();
                const uint32_t clock = on_time->clock();
                deliver(*on_time, SeEvent(clock, EV_PIN_STATUS, state, 0,
                                          reinterpret_cast<void*>(static_cast<intptr_t>(pin))));
                deliver(*off_time,
                        SeEvent(clock + static_cast<uint32_t>(offset), EV_PIN_STATUS, state, 0,
                                reinterpret_cast<void*>(static_cast<intptr_t>(pin))));
                if (calls_of(*off_time) != calls_of(*on_time)) {
                    why = "a pin-status event for pin " + std::to_string(pin) + " delivered " +
                          std::to_string(offset) +
                          " samples off its time was handled otherwise than on time: a failed "
                          "test must report and go on, not change what the module does";
                    return false;
                }
            }
        }
    }
    for (HostInstance* instance : {on_time.get(), off_time.get()}) {
        instance->run_block(64);
        instance->close();
    }
    return true;
}

} // namespace

void se_add_hostile_checks(std::vector<SeValidateCheck>& checks) {
    checks.push_back({"hostile.pin_counts",
                      "host pin counts 0, 1, fewer and more than described, negative, 0x7FFFFFFF "
                      "and 0x80000000 are survived",
                      pin_counts});
    checks.push_back({"hostile.null_pointers",
                      "getModuleProperties and MOD_GET_PIN_PROPERTIES with a null record answer "
                      "0; every other opcode with a null pointer is survived",
                      null_pointers});
    checks.push_back({"hostile.events",
                      "pin-status events for every pin index, described or not, before and after "
                      "MOD_OPEN, and at clocks outside the current block are survived",
                      events});
    checks.push_back({"hostile.assertions",
                      "events delivered off their time are handled as on time: a failed test "
                      "neither stops the process nor changes a result",
                      assertions});
}
