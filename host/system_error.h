// The operating system's own words for a failure, for messages that a user reads.
#pragma once

#include <cstdint>
#include <string>

// "error 193: Bad EXE format for the file." on Windows (FormatMessage, with the number, since
// the text alone is often too vague to search for); strerror's text elsewhere ("No such file or
// directory").
std::string se_system_error_text(uint32_t code);

// The same for the calling thread's last failure (GetLastError on Windows, errno elsewhere).
std::string se_last_system_error_text();
