// Pin descriptions and the variables through which the host hands over its buffers.
#include <climits>
#include <cstring>
#include <random>

#include "validate/rig.h"

namespace {

// One expected pin description. A null default marks an output pin, for which the host's own
// default_value text must come back unchanged.
struct ExpectedPin {
    const char* name;
    EDirection direction;
    const char* default_value; // null: not written
};

// Indexed by pin number: 0 and 1 are the inputs, 2 is the gain and 3 and 4 are the outputs.
constexpr ExpectedPin kPins[kGainPinCount] = {
    {"In L", DR_IN, "0"},       {"In R", DR_IN, "0"},       {"Gain aspect", DR_IN, "0.1"},
    {"Out L", DR_OUT, nullptr}, {"Out R", DR_OUT, nullptr},
};

// Two fills that differ in every bit: a field the module writes differs from one of them
// whatever it writes.
constexpr uint8_t kFills[] = {0xA5, 0x5A};

// Fills every byte of the record with one pattern, so any byte the module writes shows up when
// compared with a copy.
SEPinProperties prefilled(uint8_t fill = kFills[0]) {
    SEPinProperties record;
    std::memset(&record, fill, sizeof record);
    return record;
}

// A null result fails here rather than being passed to strcmp.
bool same_text(const char* got, const char* want) {
    return got != nullptr && std::strcmp(got, want) == 0;
}

bool descriptions(SeValidateContext& context, std::string& why) {
    HostInstance host(context.library);
    if (!host.created()) {
        why = "makeModule returned null";
        return false;
    }
    // Static storage, so the pointer stays valid and comparable across all rounds.
    static const char kUntouched[] = "host text";
    // Ten rounds. Rounds 0 to 4 describe pins 0 to 4 over the first fill, and rounds 5 to 9 repeat
    // them over the second. For example, round 7 gives k = 2 with fill kFills[1].
    for (int32_t round = 0; round < kGainPinCount * 2; ++round) {
        const int32_t k = round % kGainPinCount;
        SEPinProperties record = prefilled(kFills[round / kGainPinCount]);
        // Set after the fill so that default_value points to a real string; an output pin must
        // leave it pointing there.
        record.default_value = kUntouched;
        const SEPinProperties before = record;
        const std::string pin = "pin " + std::to_string(k);
        if (host.dispatch(MOD_GET_PIN_PROPERTIES, k, 0, &record) != 1) {
            why = pin + ": MOD_GET_PIN_PROPERTIES did not answer 1";
            return false;
        }
        const ExpectedPin& want = kPins[k];
        const char* want_default = want.default_value ? want.default_value : kUntouched;
        // The checks run in order and only the first failure is written to why.
        if (!same_text(record.name, want.name)) {
            why = pin + " should be named \"" + want.name + "\"";
        } else if (record.direction != want.direction || record.datatype != DT_FSAMPLE) {
            why = pin + " (" + want.name + ") has the wrong direction or data type";
        } else if (!same_text(record.default_value, want_default)) {
            why = pin + " (" + want.name + ") " +
                  (want.default_value ? std::string("should default to \"") + want_default + "\""
                                      : std::string("overwrote the host's default_value field"));
        } else if (record.flags != before.flags || record.reserved1 != before.reserved1 ||
                   record.reserved2 != before.reserved2) {
            why = pin + " (" + want.name + ") wrote flags or reserved fields it does not describe";
        }
        // Relies on why being empty when the check starts; any message set in this round ends the
        // check.
        if (!why.empty()) {
            return false;
        }
    }
    return true;
}

bool out_of_range(SeValidateContext& context, std::string& why) {
    HostInstance host(context.library);
    if (!host.created()) {
        why = "makeModule returned null";
        return false;
    }
    // Indexes past pin 4 and negative ones, including INT_MAX and INT_MIN. Each must answer 0 and
    // leave every byte of the prefilled record as it was.
    for (int32_t index : {5, 6, 100, -1, -5, INT_MAX, INT_MIN}) {
        SEPinProperties record = prefilled();
        const SEPinProperties before = record;
        const int32_t result = host.dispatch(MOD_GET_PIN_PROPERTIES, index, 0, &record);
        if (result != 0 || std::memcmp(&record, &before, sizeof record) != 0) {
            why = "MOD_GET_PIN_PROPERTIES for index " + std::to_string(index) +
                  (result != 0 ? " answered " + std::to_string(result)
                               : std::string(" wrote the record")) +
                  "; there is no such pin";
            return false;
        }
    }
    return true;
}

bool variables(SeValidateContext& context, std::string& why) {
    SeGainRig a(context, 64);
    SeGainRig b(context, 64);
    if (!a.open(why) || !b.open(why)) {
        return false;
    }
    for (int32_t k = 0; k < kGainPinCount; ++k) {
        void* variable = a.host().pin(k).properties.variable_ptr;
        // Each variable must sit at an address fit for the float* the host stores through it.
        if (reinterpret_cast<uintptr_t>(variable) % alignof(float*) != 0) {
            why = std::string(kGainPinNames[k]) + "'s variable is not aligned for a pointer";
            return false;
        }
        // Pin k is compared only with the earlier pins, so each pair is checked once: 10 pairs for
        // five pins.
        for (int32_t j = 0; j < k; ++j) {
            if (a.host().pin(j).properties.variable_ptr == variable) {
                why = std::string(kGainPinNames[j]) + " and " + kGainPinNames[k] +
                      " share one variable";
                return false;
            }
        }
        // The same pin in instance b must use a different variable.
        if (b.host().pin(k).properties.variable_ptr == variable) {
            why = std::string(kGainPinNames[k]) + " has the same variable in two instances";
            return false;
        }
        // A second description after open must give the same address that the buffers are already
        // bound through.
        SEPinProperties again;
        std::memset(&again, 0, sizeof again);
        a.dispatch(MOD_GET_PIN_PROPERTIES, k, 0, &again);
        if (again.variable_ptr != variable) {
            why = std::string(kGainPinNames[k]) + "'s variable moved between two descriptions";
            return false;
        }
    }
    // The module reads the addresses the host stores; it must never write them.
    std::mt19937 random(context.seed);
    a.fill_random(random);
    if (!a.process_exact(0, 64, why)) {
        return false;
    }
    // After processing, each variable must still hold the address of the rig's own buffer for that
    // pin.
    for (int32_t k = 0; k < kGainPinCount; ++k) {
        if (*static_cast<float**>(a.host().pin(k).properties.variable_ptr) != a.buffer(k)) {
            why = std::string("the module overwrote the buffer address in ") + kGainPinNames[k] +
                  "'s variable";
            return false;
        }
    }
    return true;
}

} // namespace

void se_add_pin_checks(std::vector<SeValidateCheck>& checks) {
    checks.push_back(
        {"pins.descriptions",
         "five DT_FSAMPLE pins with their names, directions and defaults; nothing else written",
         descriptions});
    checks.push_back(
        {"pins.out_of_range",
         "indexes past the last pin and negative ones answer 0 and leave the record untouched",
         out_of_range});
    checks.push_back(
        {"pins.variables",
         "each pin's variable is distinct, per instance, stable, and only read by the module",
         variables});
}
