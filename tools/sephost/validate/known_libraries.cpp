/*
 * Looks up a library in the generated kKnownLibraries table, by the base name of its path and then
 * by its module identifier, and formats a row's version as four dotted numbers.
 */
#include "validate/known_libraries.h"

#include <cctype>
#include <cstring>

#include "known_libraries_table.h"

namespace {
// Equality of whole names ignoring case: the lengths must match, then each byte is compared after
// tolower.
bool same_name(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}
} // namespace

const SeKnownLibrary* se_find_known_library(const std::string& path, const char* identifier) {
    const size_t slash = path.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Every row is tried by file name before any row by identifier, so a file-name match wins:
    // "C:\libs\GAIN.dll" matches a row named "gain.dll" even when another row carries the module's
    // identifier.
    for (const SeKnownLibrary& row : kKnownLibraries) {
        if (same_name(base, row.file_name)) {
            return &row;
        }
    }
    for (const SeKnownLibrary& row : kKnownLibraries) {
        if (identifier != nullptr && std::strcmp(identifier, row.identifier) == 0) {
            return &row;
        }
    }
    return nullptr;
}

std::string se_version_text(const SeKnownLibrary& library) {
    return std::to_string(library.version[0]) + "." + std::to_string(library.version[1]) + "." +
           std::to_string(library.version[2]) + "." + std::to_string(library.version[3]);
}
