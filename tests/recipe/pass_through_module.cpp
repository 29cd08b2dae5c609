// A second module made by the module-library recipe, to show that the SDK builds modules other
// than the gain: two pins, Out = In, and nothing of gain/ linked in. Built as a test library only.
#include <cstring>
#include <new>

#include "SEModule_base.h"
#include "module_library.h"

namespace {

class PassThrough : public SEModule_base {
public:
    using SEModule_base::SEModule_base;

    bool getPinProperties(int32_t index, SEPinProperties* properties) override {
        static const char* const kNames[2] = {"In", "Out"};
        if (index != 0 && index != 1) {
            return false;
        }
        properties->variable_ptr = index == 0 ? &m_in : &m_out;
        properties->direction = index == 0 ? DR_IN : DR_OUT;
        properties->datatype = DT_FSAMPLE;
        properties->name = kNames[index];
        if (index == 0) {
            properties->default_value = "0";
        }
        return true;
    }

    void open() override {
        SEModule_base::open();
        setSubProcess(static_cast<SeProcessMember>(&PassThrough::copy));
    }

    void SE_CALL copy(int32_t buffer_offset, int32_t sample_count) {
        if (sample_count > 0) {
            std::memmove(m_out + buffer_offset, m_in + buffer_offset,
                         static_cast<size_t>(sample_count) * sizeof(float));
        }
    }

private:
    float* m_in = nullptr;
    float* m_out = nullptr;
};

} // namespace

void se_describe_module(SEModuleProperties* properties) {
    properties->name = "Pass-through (test)";
    properties->id = "Test - pass-through";
    properties->about = "A module of the test suite.";
}

SEModule_base* se_create_module(SeAudioMasterFn host_callback, void* host_reserved) {
    return new (std::nothrow) PassThrough(host_callback, host_reserved);
}
