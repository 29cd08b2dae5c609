// Resources and independence: what a host that keeps a library loaded for hours sees. Memory
// does not grow over create/open/close cycles or refused requests, instances do not share state,
// a second library beside the first changes nothing, and a library unloads and loads again.
#include <cstring>
#include <memory>
#include <random>

#include "host_instance.h"
#include "validate/check.h"
#include "validate/library_copy.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#include <unistd.h>
#endif

namespace {

// Bytes of private memory the process holds: committed private pages on Windows, the data
// segment and anonymous mappings (VmData) elsewhere. Counted without touching the pages, so a
// leak shows whether or not the module writes what it leaks.
int64_t private_bytes() {
#ifdef _WIN32
    int64_t total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            total += static_cast<int64_t>(region.RegionSize);
        }
        if (static_cast<const char*>(region.BaseAddress) + region.RegionSize < at) {
            break;
        }
    }
    return total;
#else
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    int64_t kilobytes = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        long long value = 0;
        if (std::sscanf(line, "VmData: %lld kB", &value) == 1) {
            kilobytes = value;
        }
    }
    std::fclose(status);
    return kilobytes < 0 ? -1 : kilobytes * 1024;
#endif
}

// Growth allowed for what a runtime keeps after a warm-up: caches, a heap that has not given
// memory back. A leak of a few bytes per cycle over the cycles below exceeds it many times.
constexpr int64_t kAllowedGrowth = 1024 * 1024;

std::string megabytes(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

bool one_cycle(SeValidateContext& context, std::string& why) {
    HostInstance instance(context.library, 64);
    if (!instance.created()) {
        why = "makeModule(0, 1, callback, host) returned null";
        return false;
    }
    instance.describe_and_open();
    for (int32_t k = 0; k < instance.pin_count(); ++k) {
        if (instance.pin(k).properties.direction == DR_IN) {
            instance.set_input_state(k, STATE_RUNNING);
        }
    }
    instance.run_block(64);
    return true;
}

bool memory_cycles(SeValidateContext& context, std::string& why) {
    constexpr int kWarmUp = 300;
    constexpr int kCycles = 4000;
    for (int k = 0; k < kWarmUp; ++k) {
        if (!one_cycle(context, why)) {
            return false;
        }
    }
    const int64_t before = private_bytes();
    if (before < 0) {
        context.skip_reason = "the process's memory cannot be read here";
        return true;
    }
    for (int k = 0; k < kCycles; ++k) {
        if (!one_cycle(context, why)) {
            return false;
        }
    }
    const int64_t growth = private_bytes() - before;
    if (growth > kAllowedGrowth) {
        why = "private memory grew by " + megabytes(growth) + " over " + std::to_string(kCycles) +
              " create/open/process/close cycles (about " + std::to_string(growth / kCycles) +
              " bytes per instance)";
        return false;
    }
    return true;
}

int32_t SE_CALL quiet_host(SEMod_struct_base2*, int32_t, int32_t, int32_t, void*, float) {
    return 0;
}

bool refusals(SeValidateContext& context, std::string& why) {
    struct Request {
        int32_t index;
        int32_t kind;
    };
    const Request requests[] = {
        {1, kModuleKindAudio}, {-1, kModuleKindAudio}, {0, 0}, {0, 2}, {0, -1}, {7, 3}};
    const auto ask_all = [&](int rounds) {
        for (int round = 0; round < rounds; ++round) {
            for (const Request& request : requests) {
                SEMod_struct_base2* record =
                    context.library.make_module(request.index, request.kind, quiet_host, nullptr);
                if (record != nullptr) {
                    why = "makeModule(" + std::to_string(request.index) + ", " +
                          std::to_string(request.kind) + ") made an instance; it must refuse";
                    record->dispatcher_ptr(record, MOD_CLOSE, 0, 0, nullptr, 0.0f);
                    return false;
                }
            }
        }
        return true;
    };
    if (!ask_all(100)) {
        return false;
    }
    const int64_t before = private_bytes();
    if (before < 0) {
        context.skip_reason = "the process's memory cannot be read here";
        return true;
    }
    constexpr int kRounds = 1000;
    if (!ask_all(kRounds)) {
        return false;
    }
    const int64_t growth = private_bytes() - before;
    if (growth > kAllowedGrowth) {
        why = "private memory grew by " + megabytes(growth) + " over " +
              std::to_string(kRounds * 6) + " refused makeModule calls: a refusal keeps memory";
        return false;
    }
    return true;
}

// What one instance produced: every output sample of every block, and its host calls.
struct Trace {
    std::vector<uint32_t> samples;
    std::vector<int32_t> calls;
};

// Drives `instance` through block `round` of the script of `seed` and appends what it produced.
void script_block(HostInstance& instance, uint32_t seed, int round, Trace& trace) {
    std::mt19937 random(seed * 7919u + static_cast<uint32_t>(round));
    const state_type states[] = {STATE_RUNNING, STATE_STOPPED, STATE_ONE_OFF};
    for (int32_t k = 0; k < instance.pin_count(); ++k) {
        if (instance.pin(k).properties.direction != DR_IN ||
            instance.pin(k).properties.datatype != DT_FSAMPLE) {
            continue;
        }
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        const bool constant = random() % 2 == 0;
        const float value = sample(random);
        for (int32_t i = 0; i < instance.block_size(); ++i) {
            instance.input(k)[i] = constant ? value : sample(random);
        }
        if (random() % 3 == 0) {
            instance.set_input_state(k, states[random() % 3]);
        }
    }
    instance.clear_log();
    instance.run_block(instance.block_size());
    for (int32_t k = 0; k < instance.pin_count(); ++k) {
        if (instance.pin(k).properties.direction == DR_OUT &&
            instance.pin(k).properties.datatype == DT_FSAMPLE) {
            for (int32_t i = 0; i < instance.block_size(); ++i) {
                uint32_t bits;
                std::memcpy(&bits, &instance.output(k)[i], sizeof bits);
                trace.samples.push_back(bits);
            }
        }
    }
    for (const SeHostCall& call : instance.calls()) {
        trace.calls.push_back(call.opcode);
        trace.calls.push_back(call.index);
        trace.calls.push_back(call.value);
    }
}

// A new instance, described and opened (when makeModule made one).
std::unique_ptr<HostInstance> opened(const SeLibrary& library, int32_t block_size) {
    auto instance = std::make_unique<HostInstance>(library, block_size);
    if (instance->created()) {
        instance->describe_and_open();
    }
    return instance;
}

bool independent_instances(SeValidateContext& context, std::string& why) {
    constexpr int kRounds = 40;
    // The script of the first instance, alone.
    Trace alone;
    {
        auto instance = opened(context.library, 64);
        if (!instance->created()) {
            why = "makeModule(0, 1, callback, host) returned null";
            return false;
        }
        for (int round = 0; round < kRounds; ++round) {
            script_block(*instance, context.seed, round, alone);
        }
    }
    // The same script with two other instances, of other block sizes and scripts, in between.
    Trace together;
    Trace others;
    auto first = opened(context.library, 64);
    auto second = opened(context.library, 48);
    auto third = opened(context.library, 100);
    if (!first->created() || !second->created() || !third->created()) {
        why = "makeModule(0, 1, callback, host) returned null for a second instance";
        return false;
    }
    for (int round = 0; round < kRounds; ++round) {
        script_block(*second, context.seed + 1, round, others);
        script_block(*first, context.seed, round, together);
        script_block(*third, context.seed + 2, round, others);
    }
    if (together.samples != alone.samples) {
        why = "an instance computed other output samples while two other instances of the "
              "library ran in between: instances share state";
        return false;
    }
    if (together.calls != alone.calls) {
        why = "an instance made other host calls while two other instances of the library ran "
              "in between: instances share state";
        return false;
    }
    return true;
}

void pause_milliseconds(int milliseconds) {
#ifdef _WIN32
    Sleep(static_cast<DWORD>(milliseconds));
#else
    usleep(static_cast<useconds_t>(milliseconds) * 1000u);
#endif
}

// Unloading a library ends its code: whatever it left running (a thread, a timer, a callback
// registered with the system) runs into unmapped memory within this time.
void unload_and_wait(SeLibrary& library) {
    se_unload_library(library);
    pause_milliseconds(100);
}

// A copy of the library loaded beside it is a second library to the loader, as two of our
// libraries in one patch are. Instances of both, interleaved, compute what each computes alone.
bool two_libraries(SeValidateContext& context, std::string& why) {
    constexpr int kRounds = 24;
    SeLibraryCopy copy(context.library.path);
    if (!copy.made()) {
        context.skip_reason = "no second library to load: " + copy.error();
        return true;
    }
    SeLibrary second;
    std::string error;
    if (!se_load_library(copy.path(), second, error)) {
        why = "a copy of the library does not load beside it: " + error;
        return false;
    }
    Trace alone[2];
    const SeLibrary* libraries[2] = {&context.library, &second};
    const int32_t sizes[2] = {64, 48};
    for (int k = 0; k < 2; ++k) {
        auto instance = opened(*libraries[k], sizes[k]);
        if (!instance->created()) {
            why = std::string("makeModule(0, 1, callback, host) of the ") +
                  (k == 0 ? "library" : "copy loaded beside it") + " returned null";
            return false;
        }
        for (int round = 0; round < kRounds; ++round) {
            script_block(*instance, context.seed + k, round, alone[k]);
        }
    }
    Trace together[2];
    {
        auto first = opened(context.library, sizes[0]);
        auto other = opened(second, sizes[1]);
        if (!first->created() || !other->created()) {
            why = "with an instance of one library open, makeModule(0, 1, callback, host) of a "
                  "second library loaded beside it returned null: libraries must not depend on "
                  "each other";
            return false;
        }
        for (int round = 0; round < kRounds; ++round) {
            script_block(*first, context.seed, round, together[0]);
            script_block(*other, context.seed + 1, round, together[1]);
        }
    }
    unload_and_wait(second);
    for (int k = 0; k < 2; ++k) {
        if (together[k].samples != alone[k].samples || together[k].calls != alone[k].calls) {
            why = std::string("an instance of the ") + (k == 0 ? "library" : "second library") +
                  " computed other samples or made other host calls while an instance of the "
                  "other library ran in between: the libraries share state";
            return false;
        }
    }
    return true;
}

// A host rescanning its plug-ins unloads a library and loads it again. Nothing of the library
// may outlive its unloading (a thread, a timer, a callback registered with the system), and the
// library loaded again must work as the first time.
bool reload(SeValidateContext& context, std::string& why) {
    SeLibraryCopy copy(context.library.path);
    if (!copy.made()) {
        context.skip_reason = "no separate copy to unload: " + copy.error();
        return true;
    }
    Trace first;
    for (int round = 1; round <= 3; ++round) {
        SeLibrary library;
        std::string error;
        if (!se_load_library(copy.path(), library, error)) {
            why = "load " + std::to_string(round) + " of the library failed: " + error;
            return false;
        }
        Trace trace;
        {
            auto instance = opened(library, 64);
            if (!instance->created()) {
                why = "after " + std::to_string(round - 1) +
                      " unloads, makeModule(0, 1, callback, host) returned null";
                se_unload_library(library);
                return false;
            }
            for (int block = 0; block < 4; ++block) {
                script_block(*instance, context.seed, block, trace);
            }
        }
        unload_and_wait(library);
        if (round == 1) {
            first = trace;
        } else if (trace.samples != first.samples || trace.calls != first.calls) {
            why = "at load " + std::to_string(round) +
                  " of 3 the library computed other samples or made other host calls than at "
                  "the first: something outlived the unloading";
            return false;
        }
    }
    return true;
}

} // namespace

void se_add_resource_checks(std::vector<SeValidateCheck>& checks) {
    checks.push_back({"resources.memory",
                      "private memory does not grow over 4000 create/open/process/close cycles",
                      memory_cycles});
    checks.push_back({"resources.refusals",
                      "makeModule refuses other indexes and kinds, keeping no memory", refusals});
    checks.push_back({"resources.independent_instances",
                      "an instance computes the same with two others running in between",
                      independent_instances});
    checks.push_back({"resources.two_libraries",
                      "a second library loaded beside the first changes no instance of either",
                      two_libraries});
    checks.push_back({"resources.reload",
                      "the library unloads and loads again three times, leaving nothing running",
                      reload});
}
