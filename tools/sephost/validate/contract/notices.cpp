// The record and the notices, from the host's side: when a host call arrives, the record already
// says what the call announces, and every call names the instance that makes it. Driven through
// whatever pins the module describes, so it holds for any module.
#include <memory>
#include <random>

#include "host_instance.h"
#include "validate/check.h"

namespace {

// Follows the host calls of the instances it watches while one of them is driven.
class NoticeWatch {
public:
    void watch(HostInstance& instance) {
        instance.on_call = [this, &instance](const SeHostCall& call) { seen(instance, call); };
    }

    // Runs one call into `instance` and checks what it announced against the record afterwards.
    template <typename Step> bool step(HostInstance& instance, const char* what, Step&& call) {
        m_driven = &instance;
        m_notices = 0;
        const SeProcessFn before = instance.record()->sub_process_ptr;
        call();
        m_driven = nullptr;
        if (!m_fault.empty()) {
            return false;
        }
        const SeProcessFn after = instance.record()->sub_process_ptr;
        if (m_notices > 0 && after != m_seen) {
            m_fault = std::string("during ") + what +
                      ", HOST_SUB_PROCESS_CHANGED arrived while sub_process_ptr still held "
                      "another routine than the one it had afterwards: the record must be "
                      "rewritten before the notice";
        } else if (m_notices == 0 && after != before) {
            m_fault = std::string("during ") + what +
                      ", sub_process_ptr was rewritten without HOST_SUB_PROCESS_CHANGED";
        }
        return m_fault.empty();
    }
    const std::string& fault() const { return m_fault; }

private:
    void seen(HostInstance& instance, const SeHostCall& call) {
        if (!m_fault.empty()) {
            return;
        }
        if (&instance != m_driven) {
            m_fault = "host opcode " + std::to_string(call.opcode) +
                      " carried the record of an instance the host was not calling";
        } else if (call.opt != 0.0f) {
            m_fault = "host opcode " + std::to_string(call.opcode) + " carried opt " +
                      std::to_string(call.opt) + ", not 0.0";
        } else if (call.opcode == HOST_SUB_PROCESS_CHANGED) {
            ++m_notices;
            m_seen = instance.record()->sub_process_ptr;
        }
    }

    HostInstance* m_driven = nullptr;
    int m_notices = 0;
    SeProcessFn m_seen = nullptr;
    std::string m_fault;
};

bool record_before_notice(SeValidateContext& context, std::string& why) {
    NoticeWatch watch;
    std::unique_ptr<HostInstance> instances[2];
    for (auto& instance : instances) {
        instance = std::make_unique<HostInstance>(context.library, 64);
        if (!instance->created()) {
            why = "makeModule(0, 1, callback, host) returned null";
            return false;
        }
        watch.watch(*instance);
        instance->describe_pins();
        if (!watch.step(*instance, "MOD_OPEN", [&] { instance->open(); })) {
            why = watch.fault();
            return false;
        }
    }
    // Two instances in turns, every input through every state, blocks long enough for static
    // countdowns to run out.
    std::mt19937 random(context.seed);
    const state_type states[] = {STATE_RUNNING, STATE_STOPPED, STATE_ONE_OFF};
    for (int round = 0; round < 48; ++round) {
        HostInstance& instance = *instances[round % 2];
        for (int32_t pin : instance.sample_inputs()) {
            float* samples = instance.input(pin);
            const float value = static_cast<float>(random() % 5) * 0.25f;
            for (int32_t i = 0; i < instance.block_size(); ++i) {
                samples[i] = value;
            }
            instance.set_input_state(pin, states[random() % 3]);
        }
        for (int block = 0; block < 3; ++block) {
            if (!watch.step(instance, "a block with pin-status events",
                            [&] { instance.run_block(64); })) {
                why = watch.fault();
                return false;
            }
        }
    }
    return true;
}

// The host calls of one instance driven through blocks with pin-status events at every position
// of the block, each kind of fault noted once: announcements for pins the instance does not
// have, of states that do not exist or stamped before the clock, and notices of routine switches
// that did not happen.
struct CallAudit {
    std::string pin_status_fault;
    std::string switch_fault;
};

bool audit_calls(SeValidateContext& context, CallAudit& audit, std::string& why) {
    constexpr int32_t kBlock = 64;
    HostInstance instance(context.library, kBlock);
    if (!instance.created()) {
        why = "makeModule(0, 1, callback, host) returned null";
        return false;
    }
    instance.describe_pins();
    SEMod_struct_base2* record = instance.record();
    // The routine the host runs: read from the record when it enters the instance, and changed
    // only by the notices that arrive inside that call.
    SeProcessFn known = record->sub_process_ptr;
    instance.on_call = [&](const SeHostCall& call) {
        if (call.opcode == HOST_SET_PIN_STATUS && audit.pin_status_fault.empty()) {
            const uint32_t stamp = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(call.ptr));
            if (call.index < 0 || call.index >= instance.pin_count()) {
                audit.pin_status_fault = "HOST_SET_PIN_STATUS named pin " +
                                         std::to_string(call.index) + "; the instance has " +
                                         std::to_string(instance.pin_count()) + " pins";
            } else if (call.value < STATE_STOPPED || call.value > STATE_RUNNING) {
                audit.pin_status_fault = "HOST_SET_PIN_STATUS announced state " +
                                         std::to_string(call.value) + " for pin " +
                                         std::to_string(call.index) + ", which is no state";
            } else if (static_cast<int32_t>(stamp - call.clock) < 0) {
                audit.pin_status_fault = "HOST_SET_PIN_STATUS for pin " +
                                         std::to_string(call.index) +
                                         " was stamped with sample clock " + std::to_string(stamp) +
                                         " while the clock read " + std::to_string(call.clock) +
                                         ": a change announced in the past";
            }
        }
        if (call.opcode == HOST_SUB_PROCESS_CHANGED) {
            if (record->sub_process_ptr == known && audit.switch_fault.empty()) {
                audit.switch_fault = "HOST_SUB_PROCESS_CHANGED arrived at sample clock " +
                                     std::to_string(call.clock) +
                                     " while sub_process_ptr held the routine the host already "
                                     "ran: a notice without a switch";
            }
            known = record->sub_process_ptr;
        }
    };
    known = record->sub_process_ptr;
    instance.open();
    // Blocks cut into stretches at pin-status events placed anywhere in the block, the first
    // sample and the last included.
    std::mt19937 random(context.seed);
    const state_type states[] = {STATE_RUNNING, STATE_STOPPED, STATE_ONE_OFF};
    const std::vector<int32_t> inputs = instance.sample_inputs();
    uint32_t block_start = 0;
    for (int32_t block = 0; block < 96; ++block) {
        instance.set_clock(block_start);
        for (int32_t pin : inputs) {
            const float value = static_cast<float>(random() % 3) * 0.5f;
            for (int32_t i = 0; i < kBlock; ++i) {
                instance.input(pin)[i] = value;
            }
        }
        int32_t offset = 0;
        for (int32_t pin : inputs) {
            const int32_t due = offset + static_cast<int32_t>(random() % (kBlock - offset));
            known = record->sub_process_ptr;
            record->sub_process_ptr(record->object_ptr, offset, due - offset);
            offset = due;
            instance.move_clock(block_start + static_cast<uint32_t>(due));
            SeEvent event(instance.clock(), EV_PIN_STATUS, states[random() % 3], 0,
                          reinterpret_cast<void*>(static_cast<intptr_t>(pin)));
            known = record->sub_process_ptr;
            record->event_handler_ptr(record->object_ptr, &event);
        }
        known = record->sub_process_ptr;
        record->sub_process_ptr(record->object_ptr, offset, kBlock - offset);
        block_start += kBlock;
    }
    instance.on_call = nullptr;
    return true;
}

bool pin_status(SeValidateContext& context, std::string& why) {
    CallAudit audit;
    if (!audit_calls(context, audit, why)) {
        return false;
    }
    why = audit.pin_status_fault;
    return why.empty();
}

bool routine_switches(SeValidateContext& context, std::string& why) {
    CallAudit audit;
    if (!audit_calls(context, audit, why)) {
        return false;
    }
    why = audit.switch_fault;
    return why.empty();
}

} // namespace

void se_add_notice_checks(std::vector<SeValidateCheck>& checks) {
    checks.push_back({"notices.record_first",
                      "HOST_SUB_PROCESS_CHANGED arrives with sub_process_ptr already rewritten; "
                      "every host call carries the calling instance's record and opt 0.0",
                      record_before_notice});
    checks.push_back({"notices.pin_status",
                      "output states are announced for pins that exist, as states that exist, "
                      "stamped no earlier than the clock, also for events inside a block",
                      pin_status});
    checks.push_back({"notices.routine_switches",
                      "HOST_SUB_PROCESS_CHANGED comes only with a routine other than the one the "
                      "host already runs",
                      routine_switches});
}
