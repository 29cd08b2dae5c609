/*
 * Loads a module library and finds its two exports through three platform helpers: open_library,
 * find_symbol and close_library, built on LoadLibraryA, GetProcAddress and FreeLibrary on Windows
 * and on dlopen, dlsym and dlclose elsewhere. se_load_library requires both getModuleProperties
 * and makeModule and closes the handle if either is missing. On failure the caller therefore gets
 * an empty record and a readable error naming the path, and no handle stays open.
 * se_unload_library closes the handle and resets the record, so the record can be loaded again.
 */
#include "library.h"

#include "system_error.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
void* open_library(const std::string& path, std::string& error) {
    // LoadLibraryA wants backslashes; callers (and Wine users) often write forward ones.
    std::string file = path;
    for (char& c : file) {
        if (c == '/') {
            c = '\\';
        }
    }
    HMODULE handle = LoadLibraryA(file.c_str());
    if (handle == nullptr) {
        // The message names the path as the caller wrote it, not the converted one.
        error = "cannot load " + path + ": " + se_last_system_error_text();
    }
    return reinterpret_cast<void*>(handle);
}
void* find_symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void close_library(void* handle) {
    FreeLibrary(static_cast<HMODULE>(handle));
}
#else
// The dynamic loader maps a library's segments as its header describes them; a segment that
// the file is too short to hold faults (SIGBUS) on first touch, inside dlopen. Such a file is
// refused before it is mapped. Other malformed headers are dlopen's to report.
bool segments_fit_the_file(const std::string& file, std::string& why) {
    // O_CLOEXEC keeps the descriptor from being inherited by a process started while it is open.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = se_last_system_error_text();
        return false;
    }
    struct stat64 info {};
    ElfW(Ehdr) header{};
    bool fits = true;
    // A file too short for a header, of another ELF class or with an unexpected entry size is
    // passed on as fitting, for dlopen to report.
    if (fstat64(fd, &info) != 0) {
        why = se_last_system_error_text();
        fits = false;
    } else if (S_ISDIR(info.st_mode)) {
        why = "it is a directory";
        fits = false;
    } else if (pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
               std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
               header.e_ident[EI_CLASS] == (sizeof(void*) == 4 ? ELFCLASS32 : ELFCLASS64) &&
               header.e_phentsize == sizeof(ElfW(Phdr))) {
        const int64_t size = info.st_size;
        // Computed in int64_t: for example, a table at offset 64 with 9 entries of 56 bytes ends
        // at 568.
        const int64_t table_end = static_cast<int64_t>(header.e_phoff) +
                                  static_cast<int64_t>(header.e_phnum) * header.e_phentsize;
        int64_t needed = table_end;
        // When the table itself ends past the file, no entry is read; needed already exceeds size,
        // so the file is refused.
        for (int k = 0; k < header.e_phnum && table_end <= size; ++k) {
            ElfW(Phdr) segment{};
            if (pread(fd, &segment, sizeof segment,
                      static_cast<off_t>(header.e_phoff + k * sizeof segment)) !=
                static_cast<ssize_t>(sizeof segment)) {
                // A short read ends the scan with the segments found so far.
                break;
            }
            if (segment.p_type == PT_LOAD) {
                // Only file-backed bytes count: a PT_LOAD at offset 4096 with 8192 file bytes
                // needs 12288, so a 10000-byte file is refused.
                needed = std::max<int64_t>(needed, static_cast<int64_t>(segment.p_offset) +
                                                       segment.p_filesz);
            }
        }
        if (needed > size) {
            why = "the file is truncated: it has " + std::to_string(size) +
                  " bytes, its header describes " + std::to_string(needed);
            fits = false;
        }
    }
    // Reached on every path after a successful open, so the descriptor never leaks.
    close(fd);
    return fits;
}

void* open_library(const std::string& path, std::string& error) {
    // A path without a slash would be searched for on the library path instead of opened.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    std::string why;
    if (!segments_fit_the_file(file, why)) {
        error = "cannot load " + path + ": " + why;
        return nullptr;
    }
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps
    // this module's symbols from resolving those of libraries loaded later.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror names the file (sometimes twice); the message has named it already.
        const char* raw = dlerror();
        std::string text = raw != nullptr ? raw : "";
        const std::string prefix = file + ": ";
        // "./m.so: ./m.so: wrong ELF class" becomes "wrong ELF class".
        while (text.compare(0, prefix.size(), prefix) == 0) {
            text.erase(0, prefix.size());
        }
        error = "cannot load " + path + (text.empty() ? std::string() : ": " + text);
    }
    return handle;
}
void* find_symbol(void* handle, const char* name) {
    return dlsym(handle, name);
}
void close_library(void* handle) {
    dlclose(handle);
}
#endif

} // namespace

bool se_load_library(const std::string& path, SeLibrary& library, std::string& error) {
    // Reset first, so that every failure below leaves an empty record.
    library = SeLibrary{};
    void* handle = open_library(path, error);
    if (handle == nullptr) {
        return false;
    }
    void* properties = find_symbol(handle, "getModuleProperties");
    void* make = find_symbol(handle, "makeModule");
    if (properties == nullptr || make == nullptr) {
        error = path + " is not a module library: it does not export " +
                (properties == nullptr ? "getModuleProperties" : "makeModule");
        close_library(handle);
        return false;
    }
    library.handle = handle;
    library.get_module_properties = reinterpret_cast<SeGetModulePropertiesFn>(properties);
    library.make_module = reinterpret_cast<SeMakeModuleFn>(make);
    library.path = path;
    return true;
}

void se_unload_library(SeLibrary& library) {
    if (library.handle != nullptr) {
        close_library(library.handle);
    }
    // The handle is cleared, so a second unload closes nothing.
    library = SeLibrary{};
}
