/*
 * Drives a five-pin stereo gain module through a host wrapper, using buffers the rig owns, and
 * checks its output bit for bit. Each buffer has kGuard sentinel samples on both sides, and
 * m_pin_buffer maps each pin to one of the five storages, so two pins can share memory. open
 * describes and binds the pins; the fill functions set inputs and sentinels; process or
 * process_exact run the module; deliver and dispatch send events and opcodes. Every call into the
 * module is bracketed by a floating-point control-state check that records the first change and
 * restores the state.
 */
#include "validate/rig.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Names used in mismatch messages, indexed by pin number.
const char* const kGainPinNames[kGainPinCount] = {"In L", "In R", "Gain aspect", "Out L", "Out R"};

// memcpy turns the stored bit pattern into a float without breaking aliasing rules, keeping the
// sentinel's exact bits.
float se_sentinel() {
    float value;
    std::memcpy(&value, &kSentinelBits, sizeof value);
    return value;
}

uint32_t se_bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The product is taken in double and rounded to float once: 0.5 x 0.25 x 3 gives 0.375 exactly,
// while a module that rounds after each multiply can differ in the last bit.
float se_reference(float input, float gain, int32_t gain_factor) {
    return static_cast<float>(static_cast<double>(input) * static_cast<double>(gain) *
                              static_cast<double>(gain_factor));
}

std::string se_describe_sample(float value) {
    char text[64];
    if (se_bits(value) == kSentinelBits) {
        return "the unwritten sentinel";
    }
    // %.9g gives enough digits for any float to read back to the same value, and the hex shows the
    // exact bit pattern.
    std::snprintf(text, sizeof text, "%.9g (0x%08X)", static_cast<double>(value),
                  static_cast<unsigned>(se_bits(value)));
    return text;
}

SeGainRig::SeGainRig(SeValidateContext& context, int32_t block_size)
    : m_context(context), m_host(context.library, block_size), m_block_size(block_size) {
    // Each storage holds the block plus kGuard samples before and after; sample i of a pin lives
    // at index kGuard + i.
    m_buffers.assign(kGainPinCount, std::vector<float>(block_size + 2 * kGuard, 0.0f));
}

bool SeGainRig::open(std::string& why) {
    if (!describe(why)) {
        return false;
    }
    const SeFpState before = se_fp_state();
    m_host.open();
    check_fp(before, "MOD_OPEN");
    m_running = m_host.record()->sub_process_ptr;
    return true;
}

bool SeGainRig::describe(std::string& why) {
    if (!m_host.created()) {
        // A module that was never created stops the rig here, before anything is opened.
        why = "makeModule(0, 1, callback, host) returned null";
        return false;
    }
    m_host.describe_pins(64);
    // Exactly five pins are required, each a float audio pin with a variable pointer.
    if (m_host.pin_count() != kGainPinCount) {
        why = "describes " + std::to_string(m_host.pin_count()) +
              " pins; a stereo gain has five (In L, In R, Gain aspect, Out L, Out R)";
        return false;
    }
    for (int32_t k = 0; k < kGainPinCount; ++k) {
        if (m_host.pin(k).properties.datatype != DT_FSAMPLE ||
            m_host.pin(k).properties.variable_ptr == nullptr) {
            why = std::string("pin ") + std::to_string(k) +
                  " is not an audio pin with a variable the host can store its buffer into";
            return false;
        }
    }
    bind_buffers();
    return true;
}

void SeGainRig::bind_buffers() {
    for (int32_t k = 0; k < kGainPinCount; ++k) {
        m_host.set_pin_buffer(k, buffer(k));
    }
}

void SeGainRig::share_buffer(int32_t pin, int32_t other) {
    m_pin_buffer[pin] = m_pin_buffer[other];
    // Before describe has seen five pins nothing is bound yet, and describe binds the shared
    // mapping later.
    if (m_host.pin_count() == kGainPinCount) {
        bind_buffers();
    }
}

void SeGainRig::set_block_size(int32_t block_size) {
    m_block_size = block_size;
    // Reassigning the storage can move it, leaving every pointer the module was given stale until
    // rebound.
    for (auto& storage : m_buffers) {
        storage.assign(block_size + 2 * kGuard, 0.0f);
    }
    const SeFpState before = se_fp_state();
    m_host.set_block_size(block_size); // rebinds the host's own buffers...
    check_fp(before, "MOD_SET_BLOCK_SIZE");
    bind_buffers(); // ...so bind ours again
}

void SeGainRig::fill_random(std::mt19937& random) {
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-6, 6);
    // Inputs are pins 0 to PIN_GAIN. Each sample is a mantissa in [-1, 1) scaled by 2 to a power
    // from -6 to 6, so magnitudes stay below 64.
    for (int32_t pin = 0; pin <= PIN_GAIN; ++pin) {
        float* samples = buffer(pin);
        for (int32_t i = 0; i < m_block_size; ++i) {
            samples[i] = std::ldexp(mantissa(random), exponent(random));
        }
    }
    fill_outputs_with_sentinel();
}

void SeGainRig::fill_input(int32_t pin, float value) {
    float* samples = buffer(pin);
    // Only the block is filled; the guards keep their sentinel.
    for (int32_t i = 0; i < m_block_size; ++i) {
        samples[i] = value;
    }
}

void SeGainRig::fill_outputs_with_sentinel() {
    for (int32_t pin = PIN_OUT_L; pin <= PIN_OUT_R; ++pin) {
        const int32_t shared = m_pin_buffer[pin];
        if (shared == m_pin_buffer[PIN_IN_L] || shared == m_pin_buffer[PIN_IN_R] ||
            shared == m_pin_buffer[PIN_GAIN]) {
            continue; // an output on an input's buffer starts from that input's samples
        }
        // An output on its own storage is filled whole, guards included.
        auto& storage = m_buffers[shared];
        for (float& sample : storage) {
            sample = se_sentinel();
        }
    }
    // Guards of every buffer, inputs included, hold the sentinel as well.
    for (auto& storage : m_buffers) {
        for (int32_t g = 0; g < kGuard; ++g) {
            storage[g] = se_sentinel();
            storage[storage.size() - 1 - g] = se_sentinel();
        }
    }
}

void SeGainRig::check_fp(const SeFpState& before, const char* what) {
    const SeFpState after = se_fp_state();
    // Only the first change is kept, so the message names the step that first altered the state.
    // The state is restored either way, so each later step starts from the same state.
    if (!(after == before) && m_fp_fault.empty()) {
        m_fp_fault = std::string(what) + " changed the floating-point control state from " +
                     se_describe_fp(before) + " to " + se_describe_fp(after);
    }
    se_set_fp_state(before);
}

void SeGainRig::process(int32_t offset, int32_t count) {
    SEMod_struct_base2* record = m_host.record();
    const SeFpState before = se_fp_state();
    record->sub_process_ptr(record->object_ptr, offset, count);
    check_fp(before, "the processing routine");
}

// Returns false, with a message, for the first sample in any storage, guards included, whose bits
// differ from the model.
bool SeGainRig::process_exact(int32_t offset, int32_t count, std::string& why) {
    // The model: the memory as it is now, then the stretch processed sample by sample in the
    // contract's order, left result stored before the right inputs are read.
    std::vector<std::vector<float>> model = m_buffers;
    auto at = [&](int32_t pin, int32_t i) -> float& {
        return model[m_pin_buffer[pin]][kGuard + i];
    };
    // Per sample, Out L is written before Out R reads its inputs: if Out L shares In R's storage,
    // Out R at i is computed from the left result just written.
    for (int32_t i = offset; i < offset + count; ++i) {
        at(PIN_OUT_L, i) = se_reference(at(PIN_IN_L, i), at(PIN_GAIN, i), m_context.gain_factor);
        at(PIN_OUT_R, i) = se_reference(at(PIN_IN_R, i), at(PIN_GAIN, i), m_context.gain_factor);
    }
    process(offset, count);
    for (int32_t pin = 0; pin < kGainPinCount; ++pin) {
        // Each buffer once, named after every pin on it.
        std::string name;
        bool holds_output = false;
        bool first_on_buffer = true;
        for (int32_t other = 0; other < kGainPinCount; ++other) {
            if (m_pin_buffer[other] == m_pin_buffer[pin]) {
                // Stays true only when no lower-numbered pin shares this storage. With Out L on In
                // L's storage, pin 0 checks it under the name "In L/Out L" and pin 3 skips it.
                first_on_buffer = first_on_buffer && other >= pin;
                if (!name.empty()) {
                    name += '/';
                }
                name += kGainPinNames[other];
                holds_output = holds_output || other >= PIN_OUT_L;
            }
        }
        if (!first_on_buffer) {
            continue;
        }
        const auto& got = m_buffers[m_pin_buffer[pin]];
        const auto& want = model[m_pin_buffer[pin]];
        for (size_t j = 0; j < got.size(); ++j) {
            // A computed NaN may carry any payload; the sentinel must be exactly where expected.
            const bool both_nan = std::isnan(got[j]) && std::isnan(want[j]) &&
                                  se_bits(want[j]) != kSentinelBits &&
                                  se_bits(got[j]) != kSentinelBits;
            // Equal bits pass, and so do two NaNs when neither is the sentinel.
            if (se_bits(got[j]) == se_bits(want[j]) || both_nan) {
                continue;
            }
            // j indexes storage including the front guard, so i is the sample index and is
            // negative inside that guard.
            const int32_t i = static_cast<int32_t>(j) - kGuard;
            const bool inside = i >= offset && i < offset + count;
            const bool output = holds_output;
            char where[160];
            std::snprintf(where, sizeof where,
                          "%s[%d] after processing offset %d, count %d of a %d-sample buffer",
                          name.c_str(), static_cast<int>(i), static_cast<int>(offset),
                          static_cast<int>(count), static_cast<int>(m_block_size));
            why = where;
            if (i < 0 || i >= m_block_size) {
                why += " (a guard sample past the buffer)";
            } else if (!inside) {
                why += " (outside the stretch)";
            } else if (!output) {
                why += " (an input)";
            }
            why +=
                ": got " + se_describe_sample(got[j]) + ", expected " + se_describe_sample(want[j]);
            if (inside && output && se_bits(got[j]) != kSentinelBits) {
                const int32_t in = pin == PIN_OUT_L ? PIN_IN_L : PIN_IN_R;
                char formula[160];
                std::snprintf(formula, sizeof formula, " = %.9g x %.9g x %d rounded once",
                              static_cast<double>(m_buffers[m_pin_buffer[in]][j]),
                              static_cast<double>(m_buffers[m_pin_buffer[PIN_GAIN]][j]),
                              static_cast<int>(m_context.gain_factor));
                // Only an output on a buffer of its own still has its inputs to show.
                if (name.find('/') == std::string::npos) {
                    why += formula;
                }
            }
            // Stops at the first mismatch, so the message names a single sample.
            return false;
        }
    }
    return true;
}

void SeGainRig::deliver(SeEvent event) {
    SEMod_struct_base2* record = m_host.record();
    const SeFpState before = se_fp_state();
    record->event_handler_ptr(record->object_ptr, &event);
    check_fp(before, "the event entry");
}

void SeGainRig::deliver_state(int32_t pin, state_type state) {
    // Stamped with the host's clock; the pin index travels in the event's pointer field.
    deliver(SeEvent(m_host.clock(), EV_PIN_STATUS, state, 0,
                    reinterpret_cast<void*>(static_cast<intptr_t>(pin))));
}

int32_t SeGainRig::dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    const SeFpState before = se_fp_state();
    const int32_t result = m_host.dispatch(opcode, index, value, ptr, opt);
    char what[48];
    // The opcode goes into the label so a floating-point change names the dispatcher call that
    // made it.
    std::snprintf(what, sizeof what, "dispatcher opcode %d", static_cast<int>(opcode));
    check_fp(before, what);
    return result;
}
