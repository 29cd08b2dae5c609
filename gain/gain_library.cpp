// The hooks of the SDK's exports for a gain library: the module described from the library's
// variant, one Module per instance.
#include <new>

#include "Module.h"
#include "module_library.h"

void se_describe_module(SEModuleProperties* properties) {
    Module::getModuleProperties(properties);
}

SEModule_base* se_create_module(SeAudioMasterFn host_callback, void* host_reserved) {
    return new (std::nothrow) Module(host_callback, host_reserved);
}
