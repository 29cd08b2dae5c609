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

std::vector<int32_t> input_pins(const HostInstance& instance) {
    std::vector<int32_t> pins;
    for (int32_t k = 0; k < instance.pin_count(); ++k) {
        if (instance.pin(k).properties.direction == DR_IN &&
            instance.pin(k).properties.datatype == DT_FSAMPLE) {
            pins.push_back(k);
        }
    }
    return pins;
}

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
        for (int32_t pin : input_pins(instance)) {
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

} // namespace

void se_add_notice_checks(std::vector<SeValidateCheck>& checks) {
    checks.push_back({"notices.record_first",
                      "HOST_SUB_PROCESS_CHANGED arrives with sub_process_ptr already rewritten; "
                      "every host call carries the calling instance's record and opt 0.0",
                      record_before_notice});
}
