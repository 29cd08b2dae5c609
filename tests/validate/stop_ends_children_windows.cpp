// Stopping `sephost validate` (here: TerminateProcess, as Task Manager or a CI runner's
// cancel does) ends the child process running a check that never returns: the children's job
// object goes with the tool's last handle to it.
// usage: stop_ends_children_windows SEPHOST HANGING-LIBRARY
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <cstdio>
#include <string>

namespace {

DWORD find_child(DWORD parent) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    DWORD child = 0;
    for (BOOL more = Process32First(snapshot, &entry); more && child == 0;
         more = Process32Next(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent && entry.th32ProcessID != parent) {
            child = entry.th32ProcessID;
        }
    }
    CloseHandle(snapshot);
    return child;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: stop_ends_children_windows SEPHOST HANGING-LIBRARY\n");
        return 2;
    }
    std::string command = std::string("\"") + argv[1] + "\" validate \"" + argv[2] +
                          "\" --factor 5 --include ^processing\\.block_sizes$ --timeout 600";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION tool{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &tool)) {
        std::printf("cannot start %s\n", argv[1]);
        return 1;
    }
    DWORD child = 0;
    for (int k = 0; k < 200 && child == 0; ++k) {
        Sleep(50);
        child = find_child(tool.dwProcessId);
    }
    if (child == 0) {
        std::printf("no child process appeared\n");
        TerminateProcess(tool.hProcess, 1);
        return 1;
    }
    HANDLE child_handle = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, child);
    if (child_handle == nullptr) {
        std::printf("cannot open the child process %lu\n", static_cast<unsigned long>(child));
        TerminateProcess(tool.hProcess, 1);
        return 1;
    }
    Sleep(300); // the child is now inside the module's endless loop
    TerminateProcess(tool.hProcess, 1);
    WaitForSingleObject(tool.hProcess, INFINITE);
    if (WaitForSingleObject(child_handle, 5000) != WAIT_OBJECT_0) {
        std::printf("terminating validate left its child %lu running\n",
                    static_cast<unsigned long>(child));
        TerminateProcess(child_handle, 1);
        return 1;
    }
    std::printf("terminating validate ended its child too\n");
    return 0;
}
