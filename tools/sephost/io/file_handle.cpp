/*
 * Wraps one native file handle, a POSIX descriptor or a Win32 HANDLE kept in an intptr_t with -1
 * meaning closed, behind open, read, write, seek, size and close. Every operation first asks
 * closed_for whether there is a handle, and any system failure goes through fail, which stores the
 * errno or GetLastError value and its text for error() and error_code(). Both open calls close any
 * previous handle first, and the destructor closes as well, so one SeFile owns at most one handle
 * at a time.
 */
#include "file_handle.h"

#include <algorithm>
#include <cstdio>

#include "system_error.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

SeFile::~SeFile() {
    close();
}

bool SeFile::is_open() const {
    return m_handle != -1;
}

// Must run straight after the failing system call, before anything else can overwrite errno or the
// last-error value; the number is captured first and only then turned into text.
void SeFile::fail() {
#ifdef _WIN32
    m_code = GetLastError();
#else
    m_code = static_cast<uint32_t>(errno);
#endif
    m_error = se_system_error_text(m_code);
}

// Returns true, with a message, when there is nothing to operate on; m_code is left unchanged
// here, so only error() describes this refusal.
bool SeFile::closed_for(const char* what) {
    if (m_handle != -1) {
        return false;
    }
    m_error = std::string("cannot ") + what + " a closed file";
    return true;
}

#ifdef _WIN32

namespace {

HANDLE as_handle(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

// All three share modes are granted so other handles, including one that deletes the file, are not
// blocked; FILE_FLAG_BACKUP_SEMANTICS lets a directory path open at all, so the check below can
// give its own message.
bool SeFile::open_read(const std::string& path) {
    close();
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // Pipes, consoles and other non-disk handles are refused along with directories; when
    // GetFileInformationByHandle is skipped or fails, info stays zeroed and the message falls to
    // "not a regular file". m_code is not set on this path.
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        m_error = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                      ? "it is a directory"
                      : "it is not a regular file";
        CloseHandle(handle);
        return false;
    }
    m_handle = reinterpret_cast<intptr_t>(handle);
    return true;
}

// CREATE_NEW fails with ERROR_FILE_EXISTS when the name is taken, which the retry loop in
// SeOutputFile::prepare depends on. Write sharing is withheld, while delete sharing lets the
// console handler remove the file as it is being written.
bool SeFile::create_new(const std::string& path) {
    close();
    HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail();
        return false;
    }
    m_handle = reinterpret_cast<intptr_t>(handle);
    return true;
}

int64_t SeFile::read(void* data, int64_t bytes) {
    if (closed_for("read")) {
        return -1;
    }
    int64_t done = 0;
    // ReadFile takes a 32-bit count, so requests are split into pieces of at most 2^30 bytes: 3
    // GiB takes three calls. A zero-byte read means end of file, so the total can be shorter than
    // asked.
    while (done < bytes) {
        const DWORD chunk = static_cast<DWORD>(std::min<int64_t>(bytes - done, 1 << 30));
        DWORD got = 0;
        if (!ReadFile(as_handle(m_handle), static_cast<char*>(data) + done, chunk, &got, nullptr)) {
            fail();
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

int64_t SeFile::write(const void* data, int64_t bytes) {
    if (closed_for("write")) {
        return -1;
    }
    int64_t done = 0;
    while (done < bytes) {
        const DWORD chunk = static_cast<DWORD>(std::min<int64_t>(bytes - done, 1 << 30));
        DWORD put = 0;
        // A write that reports success but moves no bytes is treated as a failure so the loop
        // always ends; the result is therefore all the bytes or -1.
        if (!WriteFile(as_handle(m_handle), static_cast<const char*>(data) + done, chunk, &put,
                       nullptr) ||
            put == 0) {
            fail();
            return -1;
        }
        done += put;
    }
    return done;
}

int64_t SeFile::seek(int64_t offset, int whence) {
    if (closed_for("seek in")) {
        return -1;
    }
    // Any whence other than SEEK_SET or SEEK_CUR is treated as SEEK_END.
    const DWORD method = whence == SEEK_SET   ? FILE_BEGIN
                         : whence == SEEK_CUR ? FILE_CURRENT
                                              : FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(as_handle(m_handle), distance, &position, method)) {
        fail();
        return -1;
    }
    return position.QuadPart;
}

int64_t SeFile::size() {
    if (closed_for("measure")) {
        return -1;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(as_handle(m_handle), &size)) {
        fail();
        return -1;
    }
    return size.QuadPart;
}

// The handle is marked closed even when CloseHandle fails, so a later close or the destructor
// never closes it twice.
bool SeFile::close() {
    if (m_handle == -1) {
        return true;
    }
    bool ok = true;
    if (!CloseHandle(as_handle(m_handle))) {
        fail();
        ok = false;
    }
    m_handle = -1;
    return ok;
}

#else

bool SeFile::open_read(const std::string& path) {
    close();
    // O_CLOEXEC keeps the descriptor from being inherited across exec; O_LARGEFILE with the 64-bit
    // stat and lseek calls keeps sizes and offsets 64-bit on 32-bit systems.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    if (fd < 0) {
        fail();
        return false;
    }
    struct stat64 info {};
    if (fstat64(fd, &info) != 0) {
        fail();
        ::close(fd);
        return false;
    }
    // Only regular files are kept; a directory gets its own message, anything else the generic
    // one, and the descriptor is closed before returning.
    if (!S_ISREG(info.st_mode)) {
        m_error = S_ISDIR(info.st_mode) ? "it is a directory" : "it is not a regular file";
        ::close(fd);
        return false;
    }
    m_handle = fd;
    return true;
}

// O_CREAT with O_EXCL fails with EEXIST when any entry already has the name, a dangling symbolic
// link included, so nothing existing is ever opened here.
bool SeFile::create_new(const std::string& path) {
    close();
    // Owner-only until the caller gives it the permissions it will end up with.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_LARGEFILE, 0600);
    if (fd < 0) {
        fail();
        return false;
    }
    m_handle = fd;
    return true;
}

int64_t SeFile::read(void* data, int64_t bytes) {
    if (closed_for("read")) {
        return -1;
    }
    int64_t done = 0;
    while (done < bytes) {
        const ssize_t got = ::read(static_cast<int>(m_handle), static_cast<char*>(data) + done,
                                   static_cast<size_t>(std::min<int64_t>(bytes - done, 1 << 30)));
        // A call interrupted by a signal before any transfer is retried instead of reported.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail();
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

int64_t SeFile::write(const void* data, int64_t bytes) {
    if (closed_for("write")) {
        return -1;
    }
    int64_t done = 0;
    while (done < bytes) {
        const ssize_t put =
            ::write(static_cast<int>(m_handle), static_cast<const char*>(data) + done,
                    static_cast<size_t>(std::min<int64_t>(bytes - done, 1 << 30)));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A zero return is counted as a failure so the loop cannot spin without progress.
        if (put <= 0) {
            fail();
            return -1;
        }
        done += put;
    }
    return done;
}

int64_t SeFile::seek(int64_t offset, int whence) {
    if (closed_for("seek in")) {
        return -1;
    }
    const off64_t position = lseek64(static_cast<int>(m_handle), offset, whence);
    if (position < 0) {
        fail();
        return -1;
    }
    return position;
}

int64_t SeFile::size() {
    if (closed_for("measure")) {
        return -1;
    }
    struct stat64 info {};
    if (fstat64(static_cast<int>(m_handle), &info) != 0) {
        fail();
        return -1;
    }
    return info.st_size;
}

bool SeFile::close() {
    if (m_handle == -1) {
        return true;
    }
    bool ok = true;
    // The descriptor is forgotten whether or not close succeeds, so it is never closed twice; a
    // failure here can carry write errors delayed until close.
    if (::close(static_cast<int>(m_handle)) != 0) {
        fail();
        ok = false;
    }
    m_handle = -1;
    return ok;
}

#endif
