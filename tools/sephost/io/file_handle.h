// A file the tool opened itself: reads, writes and seeks with 64-bit offsets, and keeps the
// system's reason for the last failure. POSIX descriptors natively, Win32 handles on Windows
// (opened so that another thread may delete the file while it is open, see output_file.h).
#pragma once

#include <cstdint>
#include <string>

class SeFile {
public:
    SeFile() = default;
    ~SeFile();
    SeFile(const SeFile&) = delete;
    SeFile& operator=(const SeFile&) = delete;

    // An existing file for reading. A directory or any other file that is not a regular one
    // is refused, since the audio formats need to seek.
    bool open_read(const std::string& path);
    // A new file for writing and reading; fails when `path` exists (nothing is replaced).
    bool create_new(const std::string& path);

    bool is_open() const;
    // Bytes read (0 at the end), or -1.
    int64_t read(void* data, int64_t bytes);
    // Bytes written, all of them or -1.
    int64_t write(const void* data, int64_t bytes);
    // whence: SEEK_SET, SEEK_CUR or SEEK_END; the new position, or -1.
    int64_t seek(int64_t offset, int whence);
    int64_t size();
    // Flushes and closes; false when the system reports a failure only now (delayed writes).
    bool close();

    // The system's text for the last failure ("No space left on device").
    const std::string& error() const { return m_error; }
    // Its number: errno natively, GetLastError on Windows.
    uint32_t error_code() const { return m_code; }
    // The native handle: a descriptor, or a Windows HANDLE.
    intptr_t native() const { return m_handle; }

private:
    void fail();
    bool closed_for(const char* what);

    intptr_t m_handle = -1;
    std::string m_error;
    uint32_t m_code = 0;
};
