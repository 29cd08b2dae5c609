/*
 * Copies a library file into the temporary folder under a name unique to this process and copy. It
 * records either the copy's path or the reason it failed, and deletes the copy when the object is
 * destroyed.
 */
#include "validate/library_copy.h"

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

unsigned long process_id() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

} // namespace

SeLibraryCopy::SeLibraryCopy(const std::string& original) {
    namespace fs = std::filesystem;
    // Counts copies made in this process and is never reset, so no name repeats within a run.
    static int copies = 0;
    std::error_code failure;
    const fs::path folder = fs::temp_directory_path(failure);
    if (failure) {
        m_error = "no temporary folder: " + failure.message();
        return;
    }
    // The process id keeps concurrent validate runs apart; the count, copies within one run.
    const fs::path source(original);
    // For gain.dll in process 1234 the first copy is gain-copy-1234-1.dll.
    const fs::path copy =
        folder / (source.stem().string() + "-copy-" + std::to_string(process_id()) + "-" +
                  std::to_string(++copies) + source.extension().string());
    // A leftover file of the same name is overwritten; on failure m_path stays empty, so made() is
    // false.
    if (!fs::copy_file(source, copy, fs::copy_options::overwrite_existing, failure)) {
        m_error = "cannot copy " + original + " to " + copy.string() + ": " + failure.message();
        return;
    }
    m_path = copy.string();
}

SeLibraryCopy::~SeLibraryCopy() {
    if (made()) {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
}
