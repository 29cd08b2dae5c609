// Calls into module code with the processor's faults caught, so that a module that crashes
// ends the command with a message instead of taking the tool down. Natively the fault is a
// signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE), caught on an alternate stack; on Windows an
// exception (access violation, illegal instruction, stack overflow, ...), caught by a vectored
// handler. Either way control returns to se_call_guarded by a long jump.
//
// After a fault the module's state, and anything it may have written over, is unknown: the
// caller must not call into the library again or unload it, should skip destructors that would
// (leak them) and should end the command soon after cleaning up its own files.
//
// Main thread only; not nested. Faults outside a guarded call keep their usual effect.
#pragma once

#include <string>

struct SeFault {
    std::string what; // "SIGSEGV (segmentation fault) at address 0x00000000"
};

// Runs body(context). True when it returned; false when module code faulted, with the fault in
// `fault`. The body must not rely on destructors of its own locals running after a fault.
bool se_call_guarded(void (*body)(void* context), void* context, SeFault& fault);
