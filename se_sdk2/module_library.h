// What a module library defines for the SDK's two exports (SEModuleMain.cpp): the description of
// its one module and the factory of its instances. The SDK names no module; each library links
// exactly one definition of each hook, beside the module code it describes.
#pragma once

#include "SEModule_base.h"
#include "se_contract.h"

// Writes the module's display name, identifier and about text into the host's record (name, id,
// about) and nothing else; the export has already written sdk_version. The texts are constants
// of the library, valid while it is loaded. Needs no instance; called from getModuleProperties
// for index 0 only, on whatever thread the host calls it.
void se_describe_module(SEModuleProperties* properties);

// Makes one new, independent instance with the host's callback and opaque pointer and returns
// it, or null when memory runs out (never an exception: none may reach the host). The instance
// is the library's until MOD_CLOSE destroys it. Called from makeModule for index 0 and the audio
// kind only.
SEModule_base* se_create_module(SeAudioMasterFn host_callback, void* host_reserved);
