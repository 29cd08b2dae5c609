// Gain modules that crash in one place each, built only so that the tests can show that
// sephost reports the crash, says what the module was doing and cleans up, instead of dying.
// SE_CRASH_IN picks the place: 1 getModuleProperties, 2 makeModule, 3 the processing routine
// when it is asked for exactly 17 samples.
#include <new>

#include "Module.h"
#include "module_library.h"
#include "se_contract.h"
#include "variant.h"

#ifndef SE_CRASH_IN
#error "SE_CRASH_IN must name where the module crashes: 1, 2 or 3"
#endif

namespace {

// Through a volatile pointer, so that the compiler keeps the store to address 0.
int32_t* volatile g_nowhere = nullptr;

// A real fault, also in the sanitizer build, whose checks would otherwise stop at the store.
__attribute__((no_sanitize("undefined", "address"))) void crash() {
    *g_nowhere = 1;
}

class CrashingModule : public Module {
public:
    using Module::Module;

    void OnPlugStateChange(SEPin* pin) override {
        Module::OnPlugStateChange(pin);
        if (getSubProcess() == static_cast<SeProcessMember>(&Module::sub_process)) {
            setSubProcess(static_cast<SeProcessMember>(&CrashingModule::crashing_process));
        }
    }

    void SE_CALL crashing_process(int32_t offset, int32_t count) {
        if (count == 17) {
            crash();
        }
        sub_process(offset, count);
    }
};

} // namespace

extern const SeVariant kVariant = {
    "Crashing.sep", "Crashing gain (test)", "Test - crashing gain", 5, {0, 0, 0, 1}};

void se_describe_module(SEModuleProperties* properties) {
    if (SE_CRASH_IN == 1) {
        crash();
    }
    Module::getModuleProperties(properties);
}

SEModule_base* se_create_module(SeAudioMasterFn host_callback, void* host_reserved) {
    if (SE_CRASH_IN == 2) {
        crash();
    }
    return new (std::nothrow) CrashingModule(host_callback, host_reserved);
}
