/*
 * Carries out the checks and the write-beside-then-rename scheme described for SeOutputFile.
 * prepare examines the target, on POSIX following a symbolic link, refuses non-regular, read-only
 * or input files, records what to keep, then creates OUT.sephost-XXXXXXXX through
 * SeFile::create_new and records its name with watch so a terminating signal or console event
 * deletes it. The caller writes through file(), then calls commit, which closes and renames onto
 * the target, or abandon, which closes and deletes; both end with unwatch. The single g_pending
 * buffer and the one set of saved signal actions allow only one pending output per process.
 */
#include "output_file.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "system_error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The temporary file that an interruption must remove, as a fixed buffer: the signal handler
// may read it at any moment and may not allocate.
char g_pending[4096];

// Eight hex digits that differ between processes and between calls.
std::string unique_suffix() {
    // The counter changes the result on every call even when the clock reading repeats; the
    // process id separates processes started at the same moment.
    static uint32_t counter = 0;
    const uint64_t now =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#ifdef _WIN32
    const uint32_t process = GetCurrentProcessId();
#else
    const uint32_t process = static_cast<uint32_t>(getpid());
#endif
    // Folds the 64-bit clock reading into 32 bits and mixes in the process id and counter by
    // multiplication and XOR; the result is printed as exactly eight lowercase hex digits.
    uint32_t mixed = static_cast<uint32_t>(now ^ (now >> 32)) * 2654435761u ^ process * 40503u ^
                     ++counter * 2246822519u;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(mixed));
    return text;
}

#ifdef _WIN32

struct FileFacts {
    bool exists = false;
    DWORD type = FILE_TYPE_UNKNOWN;
    BY_HANDLE_FILE_INFORMATION info{};
};

// Opens without asking for any access, which works for devices, directories and read-only
// files alike. False with `error` set when the path exists but cannot be examined.
bool examine(const std::string& path, FileFacts& facts, std::string& error) {
    HANDLE handle =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // A missing file counts as success with facts.exists left false; any other failure, a
        // missing folder included, is reported with the system's text.
        if (code == ERROR_FILE_NOT_FOUND) {
            return true;
        }
        error = se_system_error_text(code);
        return false;
    }
    facts.exists = true;
    facts.type = GetFileType(handle);
    // Only disk files have identity information; for other types info stays zeroed, and same_file
    // never matches them.
    if (facts.type == FILE_TYPE_DISK && !GetFileInformationByHandle(handle, &facts.info)) {
        error = se_last_system_error_text();
        CloseHandle(handle);
        return false;
    }
    CloseHandle(handle);
    return true;
}

// Two paths name one file when the volume serial number and the 64-bit file index agree, which
// catches hard links and different spellings of the same path.
bool same_file(const FileFacts& a, const FileFacts& b) {
    return a.exists && b.exists && a.type == FILE_TYPE_DISK && b.type == FILE_TYPE_DISK &&
           a.info.dwVolumeSerialNumber == b.info.dwVolumeSerialNumber &&
           a.info.nFileIndexHigh == b.info.nFileIndexHigh &&
           a.info.nFileIndexLow == b.info.nFileIndexLow;
}

// Runs on a thread of its own when the console sends Ctrl-C, Ctrl-Break or close. The file is
// open with FILE_SHARE_DELETE, so it can go while the main thread still writes to it.
BOOL WINAPI on_console_event(DWORD) {
    // Only the fixed buffer is read, since this runs on its own thread alongside the main one.
    if (g_pending[0] != '\0') {
        DeleteFileA(g_pending);
    }
    return FALSE; // the default handler then ends the process
}

void watch(const std::string& temporary) {
    // The name is copied before the handler is registered, so the handler never finds an outdated
    // name once it is active.
    std::snprintf(g_pending, sizeof g_pending, "%s", temporary.c_str());
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void unwatch() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    g_pending[0] = '\0';
}

bool remove_file(const std::string& path) {
    return DeleteFileA(path.c_str()) != 0;
}

#else

// g_previous[k] holds the action that was in place for kEndingSignals[k] before watch, and unwatch
// puts it back.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];

void on_ending_signal(int signal_number) {
    if (g_pending[0] != '\0') {
        // unlink is async-signal-safe, so it may be called from the handler.
        unlink(g_pending);
    }
    // Ends the process as the signal would have: the parent sees the signal, not an exit.
    std::signal(signal_number, SIG_DFL);
    // The signal being handled stays blocked during the handler, so this one stays pending and,
    // with the default action now set, ends the process as soon as the handler returns.
    raise(signal_number);
}

void watch(const std::string& temporary) {
    std::snprintf(g_pending, sizeof g_pending, "%s", temporary.c_str());
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    for (int k = 0; k < 3; ++k) {
        sigaction(kEndingSignals[k], &action, &g_previous[k]);
    }
}

// Restores whatever handlers were there before watch, then clears the buffer so a later signal
// finds nothing to delete.
void unwatch() {
    for (int k = 0; k < 3; ++k) {
        sigaction(kEndingSignals[k], &g_previous[k], nullptr);
    }
    g_pending[0] = '\0';
}

bool remove_file(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

const char* kind_of(mode_t mode) {
    return S_ISDIR(mode) ? "a directory"
           : S_ISCHR(mode) ? "a character device"
           : S_ISBLK(mode) ? "a block device"
           : S_ISFIFO(mode) ? "a fifo"
           : S_ISSOCK(mode) ? "a socket"
                            : "not a regular file";
}

#endif

} // namespace

// Destruction without commit removes the temporary file, so an early return or exception in the
// caller leaves nothing behind.
SeOutputFile::~SeOutputFile() {
    abandon();
}

#ifdef _WIN32

bool SeOutputFile::prepare(const std::string& path, const std::vector<std::string>& inputs,
                           std::string& error) {
    m_path = path;
    m_target = path;
    FileFacts target;
    std::string why;
    // Unlike the POSIX version, the path is not resolved, so m_target stays as given.
    if (!examine(path, target, why)) {
        error = "cannot write " + path + ": " + why;
        return false;
    }
    if (target.exists) {
        if (target.type != FILE_TYPE_DISK) {
            error = "cannot write " + path +
                    ": it is a device, not a regular file (render writes regular files only)";
            return false;
        }
        const DWORD attributes = target.info.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            error = "cannot write " + path + ": it is a directory";
            return false;
        }
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            error = "cannot write " + path + ": it is read-only; it was left as it is";
            return false;
        }
        // An input that cannot be examined is skipped rather than causing a refusal.
        for (const std::string& input : inputs) {
            FileFacts other;
            if (examine(input, other, why) && same_file(target, other)) {
                error = "cannot write " + path + ": it is the input " + input;
                return false;
            }
        }
        m_existing = true;
        // Only these four attributes are carried over; READONLY never is, since a read-only target
        // was refused above.
        m_mode = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    }
    // Up to 100 names are tried; only a name clash leads to another attempt, and any other
    // failure, such as a missing folder or no permission, stops at once with its text in the
    // message.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = m_target + ".sephost-" + unique_suffix();
        if (m_file.create_new(candidate)) {
            m_temporary = candidate;
            watch(m_temporary);
            return true;
        }
        if (m_file.error_code() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    error = "cannot create a file beside " + path + ": " + m_file.error();
    return false;
}

bool SeOutputFile::commit(std::string& error) {
    if (!m_file.close()) {
        error = "cannot write " + m_path + ": " + m_file.error();
        abandon();
        return false;
    }
    if (!MoveFileExA(m_temporary.c_str(), m_target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = "cannot replace " + m_path + ": " + se_last_system_error_text();
        abandon();
        return false;
    }
    if (m_existing && m_mode != 0) {
        // Attributes are put back after the move because the new file was created with
        // FILE_ATTRIBUTE_NORMAL; a failure to set them is not reported.
        SetFileAttributesA(m_target.c_str(), m_mode);
    }
    // Clearing the name before unwatch makes the destructor's later abandon do nothing.
    m_temporary.clear();
    unwatch();
    return true;
}

#else

bool SeOutputFile::prepare(const std::string& path, const std::vector<std::string>& inputs,
                           std::string& error) {
    m_path = path;
    m_target = path;
    struct stat64 link {};
    // lstat looks at the name itself so a symbolic link is seen as one; realpath then resolves the
    // whole chain and fails for a dangling link, which is refused.
    if (lstat64(path.c_str(), &link) == 0) {
        if (S_ISLNK(link.st_mode)) {
            char resolved[PATH_MAX];
            if (realpath(path.c_str(), resolved) == nullptr) {
                error = "cannot write " + path + ": it is a symbolic link to a file that " +
                        "cannot be reached (" + se_last_system_error_text() + ")";
                return false;
            }
            m_target = resolved;
        }
        struct stat64 target {};
        // stat on the resolved path gives the type and mode of the file that will actually be
        // replaced.
        if (stat64(m_target.c_str(), &target) != 0) {
            error = "cannot write " + path + ": " + se_last_system_error_text();
            return false;
        }
        if (!S_ISREG(target.st_mode)) {
            error = "cannot write " + path + ": it is " + kind_of(target.st_mode) +
                    " (render writes regular files only)";
            return false;
        }
        // Root may write anywhere; the owner's write bit still says whether the file is meant
        // to change.
        if ((target.st_mode & S_IWUSR) == 0 || access(m_target.c_str(), W_OK) != 0) {
            error = "cannot write " + path + ": it is read-only; it was left as it is";
            return false;
        }
        for (const std::string& input : inputs) {
            struct stat64 other {};
            // st_dev and st_ino together identify a file, so a hard link or another path to an
            // input is caught; inputs that cannot be examined are skipped.
            if (stat64(input.c_str(), &other) == 0 && other.st_dev == target.st_dev &&
                other.st_ino == target.st_ino) {
                error = "cannot write " + path + ": it is the input " + input;
                return false;
            }
        }
        m_existing = true;
        // Keeps the permission, setuid, setgid and sticky bits and the owner; they are applied to
        // the temporary file right after it is created.
        m_mode = target.st_mode & 07777;
        m_owner = target.st_uid;
        m_group = target.st_gid;
    } else if (errno != ENOENT) {
        error = "cannot write " + path + ": " + se_last_system_error_text();
        return false;
    } else {
        // umask can only be read by setting it, so it is set to 0 and restored at once; a new
        // output gets 0666 minus the mask, 0644 under umask 022, as an ordinary creation would.
        const mode_t mask = umask(0);
        umask(mask);
        m_mode = 0666 & ~mask;
    }

    // An interruption between creating the file and noting it would leave it behind.
    sigset_t ending, previous;
    sigemptyset(&ending);
    for (int signal_number : kEndingSignals) {
        sigaddset(&ending, signal_number);
    }
    // Blocked signals wait until the old mask is restored below, by which time watch has recorded
    // the name and the handler can delete the file.
    sigprocmask(SIG_BLOCK, &ending, &previous);
    bool created = false;
    for (int attempt = 0; attempt < 100 && !created; ++attempt) {
        const std::string candidate = m_target + ".sephost-" + unique_suffix();
        if (m_file.create_new(candidate)) {
            m_temporary = candidate;
            watch(m_temporary);
            created = true;
        } else if (m_file.error_code() != EEXIST) {
            break;
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (!created) {
        error = "cannot create a file beside " + path + ": " + m_file.error();
        return false;
    }
    const int fd = static_cast<int>(m_file.native());
    // Only root can give the file another owner; a failure to do so is ignored.
    if (m_existing && geteuid() == 0) {
        (void)!fchown(fd, m_owner, m_group);
    }
    // Applied after creation because the file started as 0600; fchmod sets the exact bits, umask
    // does not apply to it, and setuid and the other special bits come through.
    fchmod(fd, m_mode);
    return true;
}

bool SeOutputFile::commit(std::string& error) {
    if (!m_file.close()) {
        error = "cannot write " + m_path + ": " + m_file.error();
        abandon();
        return false;
    }
    // rename replaces the target in one step because the temporary file sits in the same
    // directory; for a followed link the resolved target is replaced and the link itself stays.
    if (rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        error = "cannot replace " + m_path + ": " + se_last_system_error_text();
        abandon();
        return false;
    }
    m_temporary.clear();
    unwatch();
    return true;
}

#endif

// An empty m_temporary means nothing is pending, so a second call or the destructor after commit
// does nothing; the file is closed before removal, and a failed removal is not reported.
void SeOutputFile::abandon() {
    if (m_temporary.empty()) {
        return;
    }
    m_file.close();
    remove_file(m_temporary);
    m_temporary.clear();
    unwatch();
}
