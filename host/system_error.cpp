/*
 * Turns an operating-system error code into text a user reads. On Windows, FormatMessageA provides
 * the text and the number is prefixed; elsewhere strerror does. The "last" variant reads
 * GetLastError or errno, so it must be called before anything else can overwrite them.
 */
#include "system_error.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

#ifdef _WIN32

std::string se_system_error_text(uint32_t code) {
    char text[512] = {};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    // FormatMessageA returns 0 on failure, which leaves an empty message and just "error N".
    std::string message(text, length);
    // System texts end in a line break, which would split the caller's one-line message.
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    // The system's texts name their subject "%1"; the caller's message has already named it.
    for (size_t at = message.find("%1"); at != std::string::npos; at = message.find("%1")) {
        message.replace(at, 2, "the file");
    }
    return "error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
}

std::string se_last_system_error_text() {
    return se_system_error_text(GetLastError());
}

#else

std::string se_system_error_text(uint32_t code) {
    // strerror's text may be overwritten by a later call, so it is copied into the returned string
    // at once.
    return std::strerror(static_cast<int>(code));
}

std::string se_last_system_error_text() {
    return se_system_error_text(static_cast<uint32_t>(errno));
}

#endif
