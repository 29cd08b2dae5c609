/*
 * Drives one module instance through its record alone. The constructor asks the library's
 * makeModule for a record, passing the static callback and this instance as the opaque pointer,
 * and every later request goes through dispatch, which returns 0 once no record exists.
 * describe_pins must run before open and before any pin accessor, because it builds the pin list,
 * the per-pin announcement lists and the guarded buffers that the module's variables are pointed
 * at. Calls the module makes back arrive in callback, are logged with the current clock, and are
 * answered by answer from the instance's pins, clock and queue.
 */
#include "host_instance.h"

#include <cstring>

namespace {
const std::vector<SeAnnouncedState> kNoAnnouncements;
}

HostInstance::HostInstance(const SeLibrary& library, int32_t block_size, float sample_rate)
    : m_library(library), m_block_size(block_size), m_sample_rate(sample_rate) {
    if (m_library.make_module != nullptr) {
        // `this` comes back as record->host_reserved, which callback relies on to find the
        // instance; if make_module is null or returns null, m_record stays null and every dispatch
        // answers 0.
        m_record = m_library.make_module(0, kModuleKindAudio, callback, this);
    }
}

HostInstance::~HostInstance() {
    close();
}

void HostInstance::close() {
    if (m_record != nullptr) {
        // Clearing the record after MOD_CLOSE makes close idempotent, so the destructor sends
        // nothing after an explicit close.
        dispatch(MOD_CLOSE);
        m_record = nullptr;
    }
}

int32_t HostInstance::dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    if (m_record == nullptr) {
        return 0;
    }
    return m_record->dispatcher_ptr(m_record, opcode, index, value, ptr, opt);
}

void HostInstance::describe_and_open(int32_t max_pins) {
    describe_pins(max_pins);
    open();
}

void HostInstance::describe_pins(int32_t max_pins) {
    m_pins.clear();
    for (int32_t i = 0; i < max_pins; ++i) {
        SePinInfo info;
        // Fields the module does not write stay zero, so an unset variable_ptr reads as null and
        // bind_variable skips that pin.
        std::memset(&info.properties, 0, sizeof info.properties);
        // A zero reply ends the list: pins are asked for contiguously from 0, so a refused index
        // hides every later one.
        if (dispatch(MOD_GET_PIN_PROPERTIES, i, 0, &info.properties) == 0) {
            break;
        }
        m_pins.push_back(std::move(info));
    }
    // One empty announcement list per described pin, indexed like m_pins; answer and announced
    // both use the pin number.
    m_announced.assign(m_pins.size(), {});
    allocate_buffers();
}

void HostInstance::open() {
    dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, m_sample_rate);
    dispatch(MOD_SET_BLOCK_SIZE, 0, m_block_size);
    dispatch(MOD_OPEN);
}

void HostInstance::allocate_buffers() {
    for (int32_t k = 0; k < pin_count(); ++k) {
        SePinInfo& info = m_pins[k];
        // Block 256 gives 256 + 2 * 64 = 384 zeroed floats with the buffer starting at element 64;
        // the new storage replaces the old, so the module's variable is re-pointed at once.
        info.storage.assign(static_cast<size_t>(m_block_size) + 2 * kGuardSamples, 0.0f);
        info.buffer = info.storage.data() + kGuardSamples;
        bind_variable(k);
    }
}

void HostInstance::bind_variable(int32_t pin) {
    const SePinInfo& info = m_pins[pin];
    // Only sample pins with a variable get their buffer written through it; other datatypes are
    // left alone.
    if (info.properties.datatype == DT_FSAMPLE && info.properties.variable_ptr != nullptr) {
        *static_cast<float**>(info.properties.variable_ptr) = info.buffer;
    }
}

void HostInstance::set_pin_buffer(int32_t pin, float* buffer) {
    SePinInfo& info = m_pins.at(pin);
    info.buffer = buffer != nullptr ? buffer : info.storage.data() + kGuardSamples;
    bind_variable(pin);
}

// Buffers are rebuilt before the module hears the new size, and any buffer set with set_pin_buffer
// is replaced by the pin's own.
void HostInstance::set_block_size(int32_t block_size) {
    m_block_size = block_size;
    allocate_buffers();
    dispatch(MOD_SET_BLOCK_SIZE, 0, block_size);
}

void HostInstance::set_input_state(int32_t pin, state_type state) {
    set_input_state_at(pin, state, m_clock);
}

void HostInstance::set_input_state_at(int32_t pin, state_type state, uint32_t time) {
    // The pin index travels in the event's pointer argument, widened through intptr_t.
    m_queue.push(SeEvent(time, EV_PIN_STATUS, state, 0,
                         reinterpret_cast<void*>(static_cast<intptr_t>(pin))));
}

std::vector<int32_t> HostInstance::sample_inputs() const {
    std::vector<int32_t> pins;
    for (int32_t k = 0; k < pin_count(); ++k) {
        if (m_pins[k].properties.direction == DR_IN &&
            m_pins[k].properties.datatype == DT_FSAMPLE) {
            pins.push_back(k);
        }
    }
    return pins;
}

const std::vector<SeAnnouncedState>& HostInstance::announced(int32_t pin) const {
    // An out-of-range pin gets a shared empty list instead of an exception.
    if (pin < 0 || pin >= static_cast<int32_t>(m_announced.size())) {
        return kNoAnnouncements;
    }
    return m_announced[pin];
}

// Lists are emptied but kept, one per pin; pins, queue, clock and the sleeping flag are untouched.
void HostInstance::clear_log() {
    m_calls.clear();
    for (auto& list : m_announced) {
        list.clear();
    }
    m_sleep_requests = 0;
    m_routine_changes = 0;
    m_process_calls = 0;
}

int32_t SE_CALL HostInstance::callback(SEMod_struct_base2* record, int32_t opcode, int32_t index,
                                       int32_t value, void* ptr, float opt) {
    auto* host = static_cast<HostInstance*>(record->host_reserved);
    const SeHostCall call{opcode, index, value, ptr, opt, host->m_clock};
    host->m_calls.push_back(call);
    // The hook runs after logging, so it already sees this call in calls().
    if (host->on_call) {
        host->on_call(call);
    }
    return host->answer(opcode, index, value, ptr);
}

int32_t HostInstance::answer(int32_t opcode, int32_t index, int32_t value, void* ptr) {
    // Every per-pin reply depends on this: a negative or too-large index records nothing and
    // answers 0.
    const bool valid_pin = index >= 0 && index < pin_count();
    switch (opcode) {
    case HOST_SET_PIN_STATUS:
        if (valid_pin) {
            // The module passes the change's clock in the pointer argument; it is turned back into
            // a uint32_t here.
            m_announced[index].push_back({static_cast<state_type>(value),
                                          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr))});
        }
        return 0;
    case HOST_IS_PIN_CONNECTED:
        // Every described pin counts as connected.
        return valid_pin ? 1 : 0;
    case HOST_GET_SAMPLE_CLOCK:
        return static_cast<int32_t>(m_clock);
    case HOST_GET_PIN_BUFFER:
        // The address is returned as the reply's int32_t; SEPin::Init converts it back to a
        // pointer through uintptr_t.
        return valid_pin ? static_cast<int32_t>(reinterpret_cast<uintptr_t>(m_pins[index].buffer))
                         : 0;
    case HOST_GET_BLOCK_START:
        return static_cast<int32_t>(m_block_start);
    case HOST_SLEEP:
        // Only a flag and a count change here; the request is visible through sleeping() and
        // sleep_requests().
        m_sleeping = true;
        ++m_sleep_requests;
        return 0;
    case HOST_GET_PIN_COUNT:
        // An override from set_reported_pin_count is returned as given, negative included.
        return m_pin_count_reported ? m_reported_pin_count : pin_count();
    case HOST_ADD_EVENT:
        if (ptr != nullptr) {
            m_queue.push(*static_cast<const SeEvent*>(ptr)); // the module's copy ends with the call
        }
        return 0;
    case HOST_SUB_PROCESS_CHANGED:
        ++m_routine_changes;
        return 0;
    default:
        return 0;
    }
}
