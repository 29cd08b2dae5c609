// Gain modules with one deliberate fault each, built only so that the tests can show that
// `sephost validate` catches the fault. SE_BROKEN_FAULT picks the fault at build time.

// AssertsAbort needs the standard assertion even in a release build.
#undef NDEBUG
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <xmmintrin.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

#include "Module.h"
#include "module_library.h"
#include "se_contract.h"
#include "variant.h"

#ifndef SE_BROKEN_FAULT
#error "SE_BROKEN_FAULT must name the fault this test library is built with"
#endif

namespace {

// UnmendedStateRule: any static zero input makes both outputs static, so a silent In L stops
// Out R although In R and the gain stream.
// NoticeBeforeRewrite: after each routine switch tells the host once more while the record
// still holds the previous routine, and rewrites it afterwards.
// LeaksPerInstance, RefusalKeepsMemory: memory kept by every open, or by every refused request.
// SharesState: every instance processes the buffers of the last one opened.
// DirtiesUpper: the running routine uses a 256-bit register and returns with vzeroupper alone.
// Hangs: the running routine never returns.
// TrustsPinCount: sizes a table by the host's pin count without asking whether it is plausible.
// The next four concern the Windows file only: ordinals as declspec export numbers them, a
// delay-load import of a library beside the module, no "SE_MODULE" text, an incomplete version
// resource.
// EventBeforeOpen: writes each pin-status event into a table of its own made at MOD_OPEN, without
// asking whether the table exists yet.
// ReadsOutsideBlock: reads a static input's value at the clock without asking whether the clock
// lies inside the block.
// AssertsAbort: tests the event's time with the standard assertion, which ends the process.
// StaleStamp: stamps its announcements with the block start instead of the clock.
// RepeatsNotice: sends HOST_SUB_PROCESS_CHANGED after every evaluation, switch or not.
// IgnoresOutputEvents: does not evaluate on pin-status events for its outputs.
// ValueAtBlockStart: reads a static input's value at the block's first sample, not at the clock.
// ThreadOutlivesUnload: starts a thread running in the library's code, which unloading ends.
// OneLibraryAtATime: refuses to make instances while another copy of the library has one.
// NullPinRecord: describes a pin into whatever MOD_GET_PIN_PROPERTIES hands it, null included.
// ClearsPropertiesRecord: clears the host's whole module record before describing the module,
// the host's own fields included.
// AnswersEveryIndex: describes its module for every index, not only for index 0.
// ReservedFieldsInUse: keeps a tag of its own in the record's reserved bytes.
// IgnoresOffset: processes from the start of the buffers whatever the buffer offset.
// WritesOnEmptyCount: tests the sample count after the first sample, not before.
// AnswersUnknownOpcodes: answers 1 to dispatcher opcodes it does not know.
// WritesRefusedPinRecord: writes the record of a pin it does not have before refusing it.
// CloseAssumesOpen: announces its outputs stopped on MOD_CLOSE, through pins that exist only
// once it is open.
// ReadsBeforeStore: reads both channels' samples before it stores the left result, so that an
// Out L on the In R buffer feeds the right channel the old input.
// FlagsOnPins: describes its outputs as stored with the patch, which the pin table does not say.
enum class Fault {
    RoundsTwice = 1,
    Silent = 2,
    Crashes = 3,
    ChangesMxcsr = 4,
    UnmendedStateRule = 5,
    NoticeBeforeRewrite = 6,
    LeaksPerInstance = 7,
    RefusalKeepsMemory = 8,
    SharesState = 9,
    DirtiesUpper = 10,
    Hangs = 11,
    TrustsPinCount = 12,
    ExportOrdinals = 13,
    DelayLoadsHelper = 14,
    NoDescription = 15,
    IncompleteVersion = 16,
    EventBeforeOpen = 17,
    ReadsOutsideBlock = 18,
    AssertsAbort = 19,
    StaleStamp = 20,
    RepeatsNotice = 21,
    IgnoresOutputEvents = 22,
    ValueAtBlockStart = 23,
    ThreadOutlivesUnload = 24,
    OneLibraryAtATime = 25,
    NullPinRecord = 26,
    ClearsPropertiesRecord = 27,
    AnswersEveryIndex = 28,
    ReservedFieldsInUse = 29,
    IgnoresOffset = 30,
    WritesOnEmptyCount = 31,
    AnswersUnknownOpcodes = 32,
    WritesRefusedPinRecord = 33,
    CloseAssumesOpen = 34,
    ReadsBeforeStore = 35,
    FlagsOnPins = 36
};
constexpr Fault kFault = static_cast<Fault>(SE_BROKEN_FAULT);
constexpr int32_t kFactor = 5;

// Where leaked memory and read values go, so that the compiler cannot drop them.
void* volatile g_leak_sink = nullptr;
float volatile g_value_sink = 0.0f;
// SharesState: the pin variables of the instance opened last, used by every instance.
float** g_shared_buffers[Module::kPinCount] = {};

#ifdef SE_BROKEN_DELAY_LOAD
// From a library that the module delay-loads and never calls.
extern "C" int se_missing_helper(int);
#endif

// ThreadOutlivesUnload: a worker that wakes every millisecond in this library's code.
int32_t volatile g_worker_ticks = 0;
#ifdef _WIN32
DWORD WINAPI worker(void*) {
    for (;;) {
        Sleep(1);
        g_worker_ticks = g_worker_ticks + 1;
    }
}
void start_worker() {
    static bool started = false;
    if (!started) {
        started = true;
        CloseHandle(CreateThread(nullptr, 0, worker, nullptr, 0, nullptr));
    }
}
#else
void* worker(void*) {
    for (;;) {
        usleep(1000);
        g_worker_ticks = g_worker_ticks + 1;
    }
}
void start_worker() {
    static bool started = false;
    if (!started) {
        started = true;
        pthread_t thread;
        if (pthread_create(&thread, nullptr, worker, nullptr) == 0) {
            pthread_detach(thread);
        }
    }
}
#endif

// OneLibraryAtATime: the process-wide token, the address of this library's counter, kept in the
// environment while this library has instances.
int32_t g_live_instances = 0;
constexpr const char* kOwnerVariable = "SE_BROKEN_LIBRARY_OWNER";

std::string owner_text() {
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<void*>(&g_live_instances));
    return text;
}

[[maybe_unused]] bool another_library_owns_the_process() {
#ifdef _WIN32
    char owner[32] = {};
    const DWORD length = GetEnvironmentVariableA(kOwnerVariable, owner, sizeof owner);
    return length > 0 && length < sizeof owner && owner_text() != owner;
#else
    const char* owner = std::getenv(kOwnerVariable);
    return owner != nullptr && owner_text() != owner;
#endif
}

void set_owner(bool owns) {
#ifdef _WIN32
    SetEnvironmentVariableA(kOwnerVariable, owns ? owner_text().c_str() : nullptr);
#else
    if (owns) {
        setenv(kOwnerVariable, owner_text().c_str(), 1);
    } else {
        unsetenv(kOwnerVariable);
    }
#endif
}

// A 256-bit add, then only vzeroupper, which in 32-bit code leaves the upper state dirty.
__attribute__((target("avx"), noinline)) void touch_256_bit_register() {
    __asm__ volatile("vxorps %%ymm1, %%ymm1, %%ymm1\n\t"
                     "vaddps %%ymm1, %%ymm1, %%ymm1\n\t"
                     "vzeroupper" ::
                         : "xmm1");
}

class BrokenModule : public Module {
public:
    BrokenModule(SeAudioMasterFn host_callback, void* host_reserved)
        : Module(host_callback, host_reserved) {
        if (kFault == Fault::StaleStamp || kFault == Fault::ValueAtBlockStart) {
            m_host = seaudioMaster;
            seaudioMaster = m_host != nullptr ? filtered_host : nullptr;
        }
        if (kFault == Fault::OneLibraryAtATime && g_live_instances++ == 0) {
            set_owner(true);
        }
        if (kFault == Fault::ReservedFieldsInUse) {
            std::memcpy(m_record.reserved2, "broken", 6);
        }
    }

    ~BrokenModule() override {
        if (kFault == Fault::OneLibraryAtATime && --g_live_instances == 0) {
            set_owner(false);
        }
        delete[] m_event_states;
    }

    int32_t dispatcher(int32_t opcode, int32_t index, int32_t value, void* ptr,
                       float opt) override {
        if (kFault == Fault::NullPinRecord && opcode == MOD_GET_PIN_PROPERTIES) {
            return getPinProperties(index, static_cast<SEPinProperties*>(ptr)) ? 1 : 0;
        }
        if (kFault == Fault::AnswersUnknownOpcodes && opcode > MOD_GET_SUB_PROCESS_INFO) {
            return 1;
        }
        return Module::dispatcher(opcode, index, value, ptr, opt);
    }

    bool getPinProperties(int32_t index, SEPinProperties* properties) override {
        if (kFault == Fault::WritesRefusedPinRecord && (index < 0 || index >= kPinCount)) {
            properties->datatype = DT_FSAMPLE;
            return false;
        }
        const bool described = Module::getPinProperties(index, properties);
        if (kFault == Fault::FlagsOnPins && described && index >= PN_OUT_L) {
            properties->flags |= IO_PATCH_STORE;
        }
        return described;
    }

    void close() override {
        if (kFault == Fault::CloseAssumesOpen) {
            getPin(PN_OUT_L)->TransmitStatusChange(SampleClock(), STATE_STOPPED);
            getPin(PN_OUT_R)->TransmitStatusChange(SampleClock(), STATE_STOPPED);
        }
        Module::close();
    }

    void HandleEvent(SeEvent* e) override {
        if (kFault == Fault::AssertsAbort) {
            assert(e->time_stamp == SampleClock());
        }
        if (kFault == Fault::EventBeforeOpen && e->event_type == EV_PIN_STATUS) {
            const intptr_t pin = reinterpret_cast<intptr_t>(e->value_ptr);
            if (pin >= 0 && pin < kPinCount) {
                m_event_states[pin] = e->value1;
            }
        }
        Module::HandleEvent(e);
    }

    void open() override {
        if (kFault == Fault::Silent) {
            Module::open();
            return;
        }
        SEModule_base::open();
        for (int32_t k = 0; k < kPinCount; ++k) {
            SEPinProperties properties{};
            Module::getPinProperties(k, &properties);
            m_buffers[k] = static_cast<float**>(properties.variable_ptr);
            g_shared_buffers[k] = m_buffers[k];
        }
        if (kFault == Fault::LeaksPerInstance) {
            g_leak_sink = std::malloc(2048);
        }
        if (kFault == Fault::EventBeforeOpen) {
            m_event_states = new (std::nothrow) int32_t[kPinCount]();
        }
        if (kFault == Fault::ThreadOutlivesUnload) {
            start_worker();
        }
        if (kFault == Fault::TrustsPinCount) {
            const int32_t count = CallHost(HOST_GET_PIN_COUNT, 0, 0, nullptr, 0.0f);
            float* levels = new (std::nothrow) float[count];
            levels[0] = 0.0f;
            g_leak_sink = levels;
            delete[] levels;
        }
        setSubProcess(static_cast<SeProcessMember>(&BrokenModule::broken_process));
    }

    void OnPlugStateChange(SEPin* pin) override {
        if (kFault == Fault::Silent) {
            return;
        }
        if (kFault == Fault::UnmendedStateRule) {
            unmended_evaluation();
            return;
        }
        if (kFault == Fault::IgnoresOutputEvents && pin->getIndex() >= PN_OUT_L) {
            return;
        }
        if (kFault == Fault::ReadsOutsideBlock) {
            for (int32_t k = PN_IN_L; k <= PN_GAIN; ++k) {
                if (getPin(k) != nullptr && getPin(k)->getStatus() < STATE_RUNNING) {
                    const uint32_t start = CallHost(HOST_GET_BLOCK_START, k, 0, nullptr, 0.0f);
                    g_value_sink = (*m_buffers[k])[SampleClock() - start];
                }
            }
        }
        // The gain's own evaluation, with the faulty routine in place of the running one.
        const SeProcessFn before = m_record.sub_process_ptr;
        Module::OnPlugStateChange(pin);
        if (getSubProcess() == static_cast<SeProcessMember>(&Module::sub_process)) {
            setSubProcess(static_cast<SeProcessMember>(&BrokenModule::broken_process));
        }
        const SeProcessFn after = m_record.sub_process_ptr;
        if (kFault == Fault::NoticeBeforeRewrite && after != before) {
            m_record.sub_process_ptr = before;
            CallHost(HOST_SUB_PROCESS_CHANGED, 0, 0, nullptr, 0.0f);
            m_record.sub_process_ptr = after;
        }
        if (kFault == Fault::RepeatsNotice && after == before) {
            CallHost(HOST_SUB_PROCESS_CHANGED, 0, 0, nullptr, 0.0f);
        }
    }

    void SE_CALL broken_process(int32_t offset, int32_t count) {
        if (kFault == Fault::Crashes && count == 17) {
            __builtin_trap();
        }
        if (kFault == Fault::ChangesMxcsr) {
            _mm_setcsr(_mm_getcsr() | 0x8040u); // flush-to-zero left on for the host
        }
        if (kFault == Fault::DirtiesUpper && __builtin_cpu_supports("avx")) {
            touch_256_bit_register();
        }
        if (kFault == Fault::Hangs) {
            for (;;) {
                __asm__ volatile("pause");
            }
        }
#ifdef SE_BROKEN_DELAY_LOAD
        if (count == -12345) { // never: the helper is named in the file, not called
            count = se_missing_helper(count);
        }
#endif
        if (kFault == Fault::IgnoresOffset) {
            offset = 0;
        }
        float*** buffers = kFault == Fault::SharesState ? g_shared_buffers : m_buffers;
        const float* in_l = *buffers[PN_IN_L] + offset;
        const float* in_r = *buffers[PN_IN_R] + offset;
        const float* gain = *buffers[PN_GAIN] + offset;
        float* out_l = *buffers[PN_OUT_L] + offset;
        float* out_r = *buffers[PN_OUT_R] + offset;
        for (int32_t i = 0; i < count || (kFault == Fault::WritesOnEmptyCount && i == 0); ++i) {
            if (kFault == Fault::ReadsBeforeStore) {
                const double l = in_l[i];
                const double r = in_r[i];
                const double g = gain[i];
                out_l[i] = static_cast<float>(l * g * kFactor);
                out_r[i] = static_cast<float>(r * g * kFactor);
            } else if (kFault == Fault::RoundsTwice) {
                out_l[i] = (in_l[i] * gain[i]) * static_cast<float>(kFactor);
                out_r[i] = (in_r[i] * gain[i]) * static_cast<float>(kFactor);
            } else {
                const double g = gain[i];
                out_l[i] = static_cast<float>(in_l[i] * g * kFactor);
                out_r[i] = static_cast<float>(in_r[i] * g * kFactor);
            }
        }
    }

private:
    void unmended_evaluation() {
        state_type out_state = STATE_STOPPED;
        bool any_static_zero = false;
        for (int32_t k = PN_IN_L; k <= PN_GAIN; ++k) {
            const state_type state = getPin(k)->getStatus();
            out_state = state > out_state ? state : out_state;
            any_static_zero |= state < STATE_RUNNING && getPin(k)->getValue() == 0.0f;
        }
        if (any_static_zero) {
            out_state = STATE_ONE_OFF;
        }
        getPin(PN_OUT_L)->TransmitStatusChange(SampleClock(), out_state);
        getPin(PN_OUT_R)->TransmitStatusChange(SampleClock(), out_state);
        setSubProcess(out_state == STATE_RUNNING
                          ? static_cast<SeProcessMember>(&BrokenModule::broken_process)
                          : static_cast<SeProcessMember>(&Module::sub_process_static));
    }

    // StaleStamp and ValueAtBlockStart: every host call passes here first.
    static int32_t SE_CALL filtered_host(SEMod_struct_base2* record, int32_t opcode, int32_t index,
                                         int32_t value, void* ptr, float opt) {
        auto* self = static_cast<BrokenModule*>(static_cast<SEModule_base*>(record->object_ptr));
        if (kFault == Fault::StaleStamp && opcode == HOST_SET_PIN_STATUS) {
            const int32_t start = self->m_host(record, HOST_GET_BLOCK_START, index, 0, nullptr, 0);
            ptr = reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(start)));
        }
        if (kFault == Fault::ValueAtBlockStart && opcode == HOST_GET_BLOCK_START) {
            opcode = HOST_GET_SAMPLE_CLOCK; // the value is then read at the clock's own position
            index = 0;
        }
        return self->m_host(record, opcode, index, value, ptr, opt);
    }

    float** m_buffers[kPinCount] = {};
    SeAudioMasterFn m_host = nullptr;
    int32_t* m_event_states = nullptr;
};

} // namespace

extern const SeVariant kVariant = {
    "Broken.sep", "Broken gain (test)", "Test - broken gain", kFactor, {0, 0, 0, 1}};

#ifndef SE_BROKEN_OWN_EXPORTS

// Built by the project's module-library recipe: the SDK's exports call these.
void se_describe_module(SEModuleProperties* properties) {
    Module::getModuleProperties(properties);
}

SEModule_base* se_create_module(SeAudioMasterFn host_callback, void* host_reserved) {
    if (kFault == Fault::OneLibraryAtATime && another_library_owns_the_process()) {
        return nullptr;
    }
    return new (std::nothrow) BrokenModule(host_callback, host_reserved);
}

#else

// Made by hand, for the faults the recipe makes impossible: its own exports and, on Windows, its
// own export ordinals, description text and version resource.
#if defined(_WIN32) && SE_BROKEN_FAULT != 15
// The description text a host's module scan looks for, as a constant of the read-only data.
extern "C" __attribute__((used)) const char se_module_description[] = "SE_MODULE";
#endif

#ifdef _WIN32
#define SE_EXPORT extern "C" __declspec(dllexport)
#else
#define SE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

SE_EXPORT int32_t SE_CALL getModuleProperties(int32_t index, SEModuleProperties* properties) {
    if (properties == nullptr) {
        return 0;
    }
    if (kFault == Fault::ClearsPropertiesRecord && index == 0) {
        std::memset(properties, 0, sizeof *properties);
    }
    properties->sdk_version = kSdkVersion;
    if (index != 0 && kFault != Fault::AnswersEveryIndex) {
        return 0;
    }
    Module::getModuleProperties(properties);
    return 1;
}

SE_EXPORT SEMod_struct_base2* SE_CALL makeModule(int32_t index, int32_t kind,
                                                 SeAudioMasterFn host_callback,
                                                 void* host_reserved) {
    if (index != 0 || kind != kModuleKindAudio) {
        if (kFault == Fault::RefusalKeepsMemory) {
            g_leak_sink = new (std::nothrow) BrokenModule(host_callback, host_reserved);
            g_leak_sink = std::malloc(1024);
        }
        return nullptr;
    }
    BrokenModule* module = new (std::nothrow) BrokenModule(host_callback, host_reserved);
    return module != nullptr ? module->getAeffect() : nullptr;
}

#endif
