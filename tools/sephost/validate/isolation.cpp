/*
 * Runs one validation job either in the current process or in a child process, and turns the
 * child's exit and printed text into a SeJobResult. se_run_isolated starts the child (fork
 * natively; on Windows the tool's own executable again with kChildOption arguments). It reads
 * everything the child writes to stdout through a pipe and kills the child when the job's timeout
 * passes. Inside the child, se_run_job_here loads the library, runs the measure, identify or named
 * check, prints its text and returns kChildPassed, kChildFailed or kChildSkipped as the exit
 * status. classify and the platform code map that status, a signal or an unexpected exit code to
 * Passed, Failed or Skipped.
 */
#include "validate/isolation.h"

#include <cstdio>
#include <cstring>

#include "validate/check.h"
#include "validate/rig.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#endif

namespace {

// Measures the module's gain factor from one 16-sample block. The factor is accepted only if Out L
// is a whole, nonzero number and Out R is exactly half of it. For a module with factor 3, Out L
// reads 3.0 and Out R 1.5, so text becomes "3". An Out L of 2.5 truncates to 2, fails the equality
// and is reported.
bool probe(SeValidateContext& context, std::string& text) {
    // In L = Gain = 1 makes Out L the factor itself; Out R checks it with another input.
    context.gain_factor = 1;
    SeGainRig rig(context, 16);
    if (!rig.open(text)) {
        return false;
    }
    rig.fill_input(PIN_IN_L, 1.0f);
    rig.fill_input(PIN_IN_R, 0.5f);
    rig.fill_input(PIN_GAIN, 1.0f);
    // Outputs start as the sentinel, so an output the module never writes is reported as the
    // unwritten sentinel rather than as a stale value.
    rig.fill_outputs_with_sentinel();
    rig.process(0, 16);
    const float left = rig.buffer(PIN_OUT_L)[0];
    const float right = rig.buffer(PIN_OUT_R)[0];
    const float factor = static_cast<float>(static_cast<int32_t>(left));
    if (!(left == factor) || factor == 0.0f || !(right == factor * 0.5f)) {
        text = "cannot measure a gain factor: In 1.0 x Gain 1.0 gives " + se_describe_sample(left);
        return false;
    }
    text = std::to_string(static_cast<int32_t>(factor));
    return true;
}

// The module identifier, by which our own libraries are known whatever their file is called.
bool identify(SeValidateContext& context, std::string& text) {
    SEModuleProperties properties{};
    // Only a return of exactly 1 with a non-null identifier counts; any other result leaves the
    // identifier unread.
    if (context.library.get_module_properties(0, &properties) != 1 || properties.id == nullptr) {
        text = "getModuleProperties(0) gives no identifier";
        return false;
    }
    // strnlen caps the copy at 512 bytes, so an identifier with no terminator within that range is
    // cut there.
    text.assign(properties.id, strnlen(properties.id, 512));
    return true;
}

} // namespace

// The job's factor and seed go into a fresh context before any check runs, and whatever ends up in
// text is the only report the parent receives, through stdout.
int se_run_job_here(const SeJob& job) {
    SeValidateContext context;
    context.gain_factor = job.gain_factor;
    context.seed = job.seed;
    std::string text;
    bool passed = false;
    // A load failure leaves the loader's message in text and ends with kChildFailed.
    if (!se_load_library(job.library, context.library, text)) {
        passed = false;
    } else if (job.kind == "measure") {
        passed = probe(context, text);
    } else if (job.kind == "identify") {
        passed = identify(context, text);
    } else {
        // This message stands only when no registered check has the job's name; a match clears it.
        text = "no check named " + job.check;
        for (const SeValidateCheck& check : se_validate_checks()) {
            if (job.check == check.name) {
                text.clear();
                passed = check.run(context, text);
                // A failure never goes out with empty text, since the parent reads empty text on a
                // failing status as a crash.
                if (!passed && text.empty()) {
                    text = "failed without saying why";
                }
                if (passed) {
                    text = context.note;
                }
                // A passing check that set a skip reason becomes a skip: its reason is printed and
                // the child returns kChildSkipped at once.
                if (passed && !context.skip_reason.empty()) {
                    text = context.skip_reason;
                    std::fputs(text.c_str(), stdout);
                    std::fflush(stdout);
                    return kChildSkipped;
                }
            }
        }
    }
    // The flush must happen here because the fork path ends the child with _exit, which does not
    // flush stdio buffers.
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    // The library stays loaded: instances a failed check left open must not outlive their code.
    return passed ? kChildPassed : kChildFailed;
}

namespace {

// Turns the child's exit into the job's result; `text` is what it printed.
void classify(int status_code, SeJobResult& result) {
    // Only the three codes the child returns on purpose map to a verdict; any other code is a
    // failure.
    if (status_code == kChildPassed) {
        result.status = SeJobStatus::Passed;
    } else if (status_code == kChildSkipped) {
        result.status = SeJobStatus::Skipped;
    } else {
        result.status = SeJobStatus::Failed;
        // Text printed before the end is kept as the message; the generic line replaces only empty
        // text, e.g. exit code 2 with no output gives "crashed: the check's process ended with
        // status 2 before it reported".
        if (result.text.empty()) {
            // The check's process ended without its verdict: a sanitizer's report, an abort or
            // an exit inside the module.
            result.text = "crashed: the check's process ended with status " +
                          std::to_string(status_code) + " before it reported";
        }
    }
}

// With the default of 60 this reads "the module did not return within 60 s (--timeout)".
std::string timeout_text(const SeJob& job) {
    return "the module did not return within " + std::to_string(job.timeout_seconds) +
           " s (--timeout)";
}

} // namespace

#ifdef _WIN32

namespace {

// Prints the exception code as the job's text and exits with 3, a code outside the three verdict
// codes. The parent therefore records a failure whose text already starts with "crashed" and keeps
// it as it is.
LONG WINAPI report_crash(EXCEPTION_POINTERS* info) {
    std::printf("crashed: exception 0x%08lX inside the module",
                static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
    std::fflush(stdout);
    ExitProcess(3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Wraps an argument in double quotes so a path with spaces stays one argument.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Every child joins this job; closing its last handle, which the system does when the tool ends
// in any way, ends the children.
HANDLE children_job() {
    // The job object is created once, on first use; if creation fails this keeps returning null
    // and children run outside any job.
    static HANDLE job = [] {
        HANDLE created = CreateJobObjectA(nullptr, nullptr);
        if (created != nullptr) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            // KILL_ON_JOB_CLOSE makes the system end every process in the job when the last handle
            // to it closes.
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                    sizeof limits);
        }
        return created;
    }();
    return job;
}

// On Ctrl+C, console close and similar events, every child in the job is ended with exit code 4
// before the tool goes.
BOOL WINAPI stop_children(DWORD) {
    if (children_job() != nullptr) {
        TerminateJobObject(children_job(), 4);
    }
    return FALSE; // the default handler ends the tool as well
}

} // namespace

// Installed by the child before it touches the module.
void se_prepare_child() {
    // Suppresses the system's error dialogs, so a fault in the module cannot leave the child
    // waiting for a user.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(report_crash);
}

SeJobResult se_run_isolated(const SeJob& job) {
    static const bool handler_installed = SetConsoleCtrlHandler(stop_children, TRUE) != 0;
    (void)handler_installed;
    SeJobResult result;
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    // An empty check name is sent as "-" so the child always gets the same number of arguments,
    // e.g. "tool.exe" validate --child-job identify "-" "gain.dll" 0 1.
    std::string command = quoted(exe) + " validate " + kChildOption + " " + job.kind + " " +
                          quoted(job.check.empty() ? "-" : job.check) + " " + quoted(job.library) +
                          " " + std::to_string(job.gain_factor) + " " + std::to_string(job.seed);

    // Both pipe ends are created inheritable; the next step makes the read end private, so the
    // child inherits only the write end.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        result.text = "cannot create a pipe for the child process";
        return result;
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    // Runtime and assertion reports of the module would interleave with the tool's lines.
    HANDLE null_device = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr);
    // If NUL cannot be opened, the child writes its errors to the tool's own standard error.
    startup.hStdError =
        null_device != INVALID_HANDLE_VALUE ? null_device : GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    // Suspended until it is in the job, so that it cannot outlive the tool from its first step.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &process)) {
        CloseHandle(read_end);
        CloseHandle(write_end);
        if (null_device != INVALID_HANDLE_VALUE) {
            CloseHandle(null_device);
        }
        result.text = "cannot start the child process " + std::string(exe);
        return result;
    }
    // The assignment happens while the child's only thread is still suspended; with no job the
    // child simply runs unjoined.
    if (children_job() != nullptr) {
        AssignProcessToJobObject(children_job(), process.hProcess);
    }
    ResumeThread(process.hThread);
    // From here only the child holds the write end and the NUL handle.
    CloseHandle(write_end);
    if (null_device != INVALID_HANDLE_VALUE) {
        CloseHandle(null_device);
    }
    // Drain the pipe while waiting, so that a child that never returns can be ended.
    const auto drain = [&] {
        DWORD ready = 0;
        // PeekNamedPipe reports how many bytes wait, so ReadFile runs only when it cannot block; a
        // failed peek, such as on a broken pipe after the child ends, stops the drain.
        while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &ready, nullptr) && ready > 0) {
            char chunk[512];
            DWORD got = 0;
            if (!ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) || got == 0) {
                break;
            }
            result.text.append(chunk, got);
        }
    };
    bool hung = false;
    // Milliseconds on the tick count: the 60 s default puts the deadline 60000 ms ahead.
    const ULONGLONG deadline = GetTickCount64() + job.timeout_seconds * 1000ull;
    // Waits in 50 ms slices and drains between them, so a child that fills the pipe is not left
    // blocked on its write while the tool waits for it to end.
    while (WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
        drain();
        if (GetTickCount64() >= deadline) {
            TerminateProcess(process.hProcess, 4);
            // Waiting after TerminateProcess makes sure the process has ended before its exit code
            // is read.
            WaitForSingleObject(process.hProcess, INFINITE);
            hung = true;
            break;
        }
    }
    // A last drain collects what the child wrote between the final slice and its exit.
    drain();
    CloseHandle(read_end);
    // Stays 1, which is kChildFailed, if the exit code cannot be read.
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    classify(static_cast<int>(status), result);
    // A timeout overrides whatever classify decided, including text the child printed before it
    // hung.
    if (hung) {
        result.status = SeJobStatus::Failed;
        result.text = timeout_text(job);
    } else if (status != kChildPassed && status != kChildFailed && status != kChildSkipped &&
               result.text.rfind("crashed", 0) != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "crashed: the child process ended with status 0x%08lX",
                      static_cast<unsigned long>(status));
        result.text = text + (result.text.empty() ? std::string() : " after: " + result.text);
    }
    return result;
}

#else

namespace {

// The running child's process group, for the signal handler; 0 when none runs.
volatile sig_atomic_t g_child_group = 0;

// Kills the child's whole group, then restores the default action and raises the signal again, so
// the tool ends by that same signal.
void stop_child_and_die(int signal_number) {
    const pid_t group = g_child_group;
    if (group > 0) {
        kill(-group, SIGKILL);
    }
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void install_stop_handlers() {
    // The handlers are installed once per process, on the first isolated job.
    static const bool installed = [] {
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            struct sigaction action {};
            action.sa_handler = stop_child_and_die;
            sigemptyset(&action.sa_mask);
            sigaction(signal_number, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

} // namespace

void se_prepare_child() {}

SeJobResult se_run_isolated(const SeJob& job) {
    install_stop_handlers();
    SeJobResult result;
    int channel[2];
    if (pipe(channel) != 0) {
        result.text = "cannot create a pipe for the child process";
        return result;
    }
    // Flushing before fork keeps the tool's buffered output from being copied into the child and
    // printed twice.
    std::fflush(stdout);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        result.text = "cannot fork a child process";
        return result;
    }
    if (child == 0) {
        // Its own group, so that the tool can end it and whatever it started in one call; and
        // ended by the kernel if the tool dies without a chance to do so.
        setpgid(0, 0);
#ifdef __linux__
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the tool died before prctl took effect, the child has already been reparented and the
        // death signal would never come, so it leaves at once.
        if (getppid() != parent) {
            _exit(kChildFailed);
        }
#endif
        // The inherited stop handlers are reset, so a signal to the child's group ends only the
        // child, with the default action.
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            std::signal(signal_number, SIG_DFL);
        }
        close(channel[0]);
        // stdout now goes into the pipe, so everything se_run_job_here prints reaches the parent.
        dup2(channel[1], STDOUT_FILENO);
        close(channel[1]);
        // Assertion reports of the module would interleave with the tool's lines.
        const int null_device = open("/dev/null", O_WRONLY);
        if (null_device >= 0) {
            dup2(null_device, STDERR_FILENO);
        }
        // _exit ends the forked copy without running the tool's exit handlers or static
        // destructors.
        _exit(se_run_job_here(job));
    }
    (void)parent;
    setpgid(child, child); // both sides set it: whichever runs first, the group exists
    g_child_group = child;
    // Closing the parent's write end lets read return 0 once the child's side of the pipe is
    // closed.
    close(channel[1]);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(job.timeout_seconds);
    bool hung = false;
    bool open_pipe = true;
    int status = 0;
    for (;;) {
        // Milliseconds left, recomputed on every pass, so each wait below is bounded by what
        // remains.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            kill(-child, SIGKILL);
            hung = true;
            break;
        }
        if (!open_pipe) {
            // The child closed its output but has not ended yet.
            if (waitpid(child, &status, WNOHANG) == child) {
                break;
            }
            usleep(10000);
            continue;
        }
        pollfd ready{channel[0], POLLIN, 0};
        // Waits at most one second, or what is left if less; a timeout or failed poll just goes
        // round again to recheck the deadline.
        if (poll(&ready, 1, static_cast<int>(left < 1000 ? left : 1000)) <= 0) {
            continue;
        }
        char chunk[512];
        const ssize_t got = read(channel[0], chunk, sizeof chunk);
        if (got > 0) {
            result.text.append(chunk, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            open_pipe = false;
        }
    }
    close(channel[0]);
    if (hung) {
        // The killed child is reaped even across interrupted waits, so no zombie is left.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Cleared once the child is reaped, so the stop handler has no group left to kill.
    g_child_group = 0;
    if (hung) {
        result.status = SeJobStatus::Failed;
        result.text = timeout_text(job);
        return result;
    }
    // A child ended by a signal, such as a segmentation fault in the module, is reported with the
    // signal number and strsignal's description, followed by any text it printed first.
    if (WIFSIGNALED(status)) {
        const int signal_number = WTERMSIG(status);
        result.text = "crashed: signal " + std::to_string(signal_number) + " (" +
                      strsignal(signal_number) + ") inside the module" +
                      (result.text.empty() ? std::string() : " after: " + result.text);
        return result;
    }
    // A stop that is neither an exit nor a signal is treated as kChildFailed.
    classify(WIFEXITED(status) ? WEXITSTATUS(status) : kChildFailed, result);
    return result;
}

#endif
