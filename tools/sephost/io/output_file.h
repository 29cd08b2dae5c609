// Where render puts its result. OUT is written whole or not at all, and no other file is
// harmed:
// - An existing OUT must be a regular file: a device, fifo, socket or directory is refused
//   (render writes regular files only; it never writes into /dev/null or replaces it).
// - A symbolic link is followed: its target is written and the link stays as it is. A link
//   whose target does not exist is refused.
// - A read-only OUT is refused; a writable one keeps its permission bits (and, for root, its
//   owner and group; on Windows its hidden, system and archive attributes).
// - OUT may not be any of the inputs, under whatever name.
// - The audio goes to a new file with a unique name beside the target
//   ("OUT.sephost-XXXXXXXX"), renamed onto the target only when complete. Any failure removes
//   it, and so does SIGINT, SIGTERM or SIGHUP (Ctrl-C or closing the console on Windows)
//   before the signal ends the process as usual. No other file is created or deleted.
// One output at a time per process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_handle.h"

class SeOutputFile {
public:
    SeOutputFile() = default;
    ~SeOutputFile();
    SeOutputFile(const SeOutputFile&) = delete;
    SeOutputFile& operator=(const SeOutputFile&) = delete;

    // Checks `path` against the rules above and creates the temporary file. `inputs` are the
    // files the render reads. On failure returns false with the reason in `error`.
    bool prepare(const std::string& path, const std::vector<std::string>& inputs,
                 std::string& error);
    SeFile& file() { return m_file; }
    const std::string& temporary_path() const { return m_temporary; }
    // Closes the temporary file and renames it onto the target.
    bool commit(std::string& error);
    // Closes and removes the temporary file, if there is one.
    void abandon();

private:
    std::string m_path;      // as the user wrote it, for messages
    std::string m_target;    // the file that will be replaced or created
    std::string m_temporary; // empty when there is none
    SeFile m_file;
    bool m_existing = false;
    uint32_t m_mode = 0;  // permission bits (POSIX) or attributes (Windows) to keep
    uint32_t m_owner = 0; // POSIX only
    uint32_t m_group = 0; // POSIX only
};
