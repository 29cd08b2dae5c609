#include "module_guard.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <cstring>
#endif

namespace {

std::string hex_address(uintptr_t address) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(address));
    return text;
}

#ifdef _WIN32

jmp_buf g_landing;
volatile LONG g_guarding = 0;
DWORD g_code = 0;
uintptr_t g_address = 0;
ULONG_PTR g_access = 0;

bool is_fault(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
        return true;
    default:
        return false; // debugger notices, C++ exceptions and the like are not ours to end
    }
}

const char* fault_name(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "access violation";
    case EXCEPTION_IN_PAGE_ERROR:
        return "in-page error";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION:
        return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW:
        return "integer overflow";
    case EXCEPTION_STACK_OVERFLOW:
        return "stack overflow";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return "misaligned data";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        return "array bounds exceeded";
    default:
        return "floating-point exception";
    }
}

LONG WINAPI on_exception(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if (g_guarding == 0 || !is_fault(code)) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    g_guarding = 0;
    g_code = code;
    g_address = reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress);
    g_access = 0;
    if ((code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_IN_PAGE_ERROR) &&
        info->ExceptionRecord->NumberParameters >= 2) {
        g_access = info->ExceptionRecord->ExceptionInformation[0];
        g_address = info->ExceptionRecord->ExceptionInformation[1];
    }
    longjmp(g_landing, 1);
}

std::string describe() {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(g_code));
    std::string text = std::string("exception ") + code + " (" + fault_name(g_code) + ")";
    if (g_code == EXCEPTION_ACCESS_VIOLATION || g_code == EXCEPTION_IN_PAGE_ERROR) {
        text += g_access == 1   ? " writing address "
                : g_access == 8 ? " executing address "
                                : " reading address ";
    } else {
        text += " at ";
    }
    return text + hex_address(g_address);
}

} // namespace

bool se_call_guarded(void (*body)(void* context), void* context, SeFault& fault) {
    PVOID handler = AddVectoredExceptionHandler(1, on_exception);
    bool returned = false;
    if (setjmp(g_landing) == 0) {
        g_guarding = 1;
        body(context);
        g_guarding = 0;
        returned = true;
    } else {
        fault.what = describe();
    }
    RemoveVectoredExceptionHandler(handler);
    return returned;
}

#else

constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kFaultCount = 4;

sigjmp_buf g_landing;
volatile sig_atomic_t g_guarding = 0;
volatile sig_atomic_t g_signal = 0;
void* volatile g_address = nullptr;
struct sigaction g_previous[kFaultCount];
// A module that overflows its stack faults with no stack left for the handler.
alignas(16) char g_handler_stack[64 * 1024];

void on_fault(int signal_number, siginfo_t* info, void*) {
    if (g_guarding == 0) {
        // Not inside a guarded call: the default action, when the instruction runs again.
        std::signal(signal_number, SIG_DFL);
        return;
    }
    g_guarding = 0;
    g_signal = signal_number;
    g_address = info->si_addr;
    siglongjmp(g_landing, 1);
}

const char* signal_name(int signal_number) {
    switch (signal_number) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    default:
        return "SIGFPE";
    }
}

} // namespace

bool se_call_guarded(void (*body)(void* context), void* context, SeFault& fault) {
    stack_t handler_stack{};
    handler_stack.ss_sp = g_handler_stack;
    handler_stack.ss_size = sizeof g_handler_stack;
    stack_t previous_stack{};
    sigaltstack(&handler_stack, &previous_stack);
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int k = 0; k < kFaultCount; ++k) {
        sigaction(kFaults[k], &action, &g_previous[k]);
    }
    bool returned = false;
    if (sigsetjmp(g_landing, 1) == 0) {
        g_guarding = 1;
        body(context);
        g_guarding = 0;
        returned = true;
    } else {
        const int signal_number = g_signal;
        fault.what = std::string(signal_name(signal_number)) + " (" + strsignal(signal_number) +
                     ") at address " + hex_address(reinterpret_cast<uintptr_t>(g_address));
    }
    for (int k = 0; k < kFaultCount; ++k) {
        sigaction(kFaults[k], &g_previous[k], nullptr);
    }
    sigaltstack(&previous_stack, nullptr);
    return returned;
}

#endif
