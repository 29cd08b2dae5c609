// Our own six libraries, recognised by file name or module identifier. The table is generated
// at build time from the variant list, so the tool knows their factors without any module code.
#pragma once

#include <cstdint>
#include <string>

struct SeKnownLibrary {
    const char* file_name;    // the library's file name
    const char* display_name; // module display name
    const char* identifier;   // module identifier
    int32_t gain_factor;      // the integer every output sample is multiplied by
    uint16_t version[4];      // file and product version, most significant part first
};

// The row whose file name matches the base name of `path` (case-insensitively), else the row whose
// identifier equals `identifier` (may be null), else null.
const SeKnownLibrary* se_find_known_library(const std::string& path, const char* identifier);
std::string se_version_text(const SeKnownLibrary& library);
