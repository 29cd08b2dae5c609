// What the running routine costs a host, called the way a host calls it: through sub_process_ptr
// of an instance of the real library. The `avx` path is the shipped library itself; the other
// paths are benchmark builds of it with the kernel choice capped there; `loop` is a plain exact
// sample loop called through the same kind of pointer.
//
// For every path and case: the call alone, in copies of the same bytes; the host slowdown, the
// time of a fixed piece of legacy-SSE host work right after the call over its time right after
// the copy; and the whole cost, the call plus the host's extra time, in copies. Every round runs
// the copy and every path back to back, each after a context switch; ratios are taken within a
// round and the table shows medians over the rounds.
//
//   gain_bench [rounds, default 31] [paths, default loop,scalar,sse2,avx,avx512]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host_cost.h"
#include "host_instance.h"
#include "library.h"
#include "variants_table.h"

namespace {

// One instance of a library whose kernel choice is capped at one path, or the plain loop.
struct Path {
    std::string name;
    SeLibrary library;
    std::unique_ptr<HostInstance> instance;
};

// The shipped library stops at AVX, so the AVX path is the installable file itself; the other
// paths are the build's benchmark copies of it, each capped at its path.
std::string library_for(const std::string& isa) {
    if (isa == "avx") {
        return std::string(SE_DIST_DIR) + kVariantTable[0].file_name;
    }
    return std::string(SE_BENCH_DIR) + "gain_bench_" + isa + ".sep";
}

bool load_path(const std::string& name, Path& path) {
    path.name = name;
    if (name == "loop") {
        return true;
    }
    std::string error;
    if (!se_load_library(library_for(name), path.library, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    path.instance = std::make_unique<HostInstance>(path.library);
    path.instance->describe_and_open();
    return true;
}

SeCostRoutine routine_of(Path& path, SeCostStreams& streams) {
    if (!path.instance) {
        return streams.plain_loop();
    }
    for (int32_t pin = 0; pin < 5; ++pin) {
        path.instance->set_pin_buffer(pin, streams.pin(pin));
    }
    return {path.instance->record()->sub_process_ptr, path.instance->record()->object_ptr};
}

const char* processor_name() {
    static char name[49] = {};
    unsigned int regs[12] = {};
    for (unsigned int leaf = 0; leaf < 3; ++leaf) {
        __asm__ volatile("cpuid"
                         : "=a"(regs[leaf * 4]), "=b"(regs[leaf * 4 + 1]), "=c"(regs[leaf * 4 + 2]),
                           "=d"(regs[leaf * 4 + 3])
                         : "a"(0x80000002u + leaf), "c"(0));
    }
    __builtin_memcpy(name, regs, 48);
    return name;
}

std::vector<std::string> split_paths(const char* list) {
    std::vector<std::string> names(1);
    for (const char* c = list; *c != '\0'; ++c) {
        if (*c == ',') {
            names.emplace_back();
        } else {
            names.back() += *c;
        }
    }
    names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
    return names;
}

} // namespace

int main(int argc, char** argv) {
    const int32_t rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    const std::vector<std::string> names =
        split_paths(argc > 2 ? argv[2] : "loop,scalar,sse2,avx,avx512");
    std::vector<Path> paths(names.size());
    for (size_t k = 0; k < names.size(); ++k) {
        if (!load_path(names[k], paths[k])) {
            return 1;
        }
    }
    const bool have_loop = std::find(names.begin(), names.end(), "loop") != names.end();
    const size_t loop_index =
        have_loop
            ? static_cast<size_t>(std::find(names.begin(), names.end(), "loop") - names.begin())
            : 0;
    // A path the machine lacks falls back to the best one it has; its column then repeats that.
    std::printf("Processor: %s\n", processor_name());
    std::printf("Library: %s, %d rounds, medians of ratios taken within each round\n",
                kVariantTable[0].file_name, rounds);
    std::printf("call: the call alone in copies; slow: the host's SSE work after the call over "
                "after a copy; whole: call + extra host time, in copies%s\n\n",
                have_loop ? "; /loop: the call over the plain loop's" : "");
    std::printf("| case | copy ns |");
    for (const Path& p : paths) {
        if (p.name == "loop") {
            std::printf(" loop call | loop slow |");
        } else {
            std::printf(" %s call | %s slow | %s whole |%s", p.name.c_str(), p.name.c_str(),
                        p.name.c_str(), have_loop ? (" " + p.name + "/loop |").c_str() : "");
        }
    }
    std::printf("\n|---|---|");
    for (const Path& p : paths) {
        std::printf(p.name == "loop" ? "---|---|"
                                     : (have_loop ? "---|---|---|---|" : "---|---|---|"));
    }
    std::printf("\n");

    for (int32_t c = 0; c < kSeCostCaseCount; ++c) {
        const SeCostCase& cost_case = kSeCostCases[c];
        SeCostStreams streams(cost_case.block);
        const SeCostRoutine copy = streams.copy();
        std::vector<SeCostRoutine> routines;
        for (Path& p : paths) {
            routines.push_back(routine_of(p, streams));
        }
        const int32_t blocks = se_cost_blocks(cost_case);
        std::vector<double> copy_ns;
        std::vector<std::vector<double>> call(paths.size()), slow(paths.size()),
            whole(paths.size()), to_loop(paths.size());
        for (int32_t r = 0; r < rounds + 1; ++r) {
            const SeCostRound copy_round = se_cost_round(copy, cost_case, blocks);
            std::vector<SeCostRound> path_rounds;
            for (const SeCostRoutine& routine : routines) {
                path_rounds.push_back(se_cost_round(routine, cost_case, blocks));
            }
            if (r == 0) {
                continue; // warm-up: caches, page faults, frequency
            }
            copy_ns.push_back(copy_round.call_ns / cost_case.block);
            for (size_t k = 0; k < paths.size(); ++k) {
                const SeCostRatios ratios = se_cost_ratios(path_rounds[k], copy_round);
                call[k].push_back(ratios.call);
                slow[k].push_back(ratios.slowdown);
                whole[k].push_back(ratios.whole);
                to_loop[k].push_back(path_rounds[k].call_ns / path_rounds[loop_index].call_ns);
            }
        }
        std::printf("| %s | %.3f |", cost_case.label, se_cost_median(copy_ns));
        for (size_t k = 0; k < paths.size(); ++k) {
            std::printf(" %.2f | %.2f |", se_cost_median(call[k]), se_cost_median(slow[k]));
            if (paths[k].name != "loop") {
                std::printf(" %.2f |", se_cost_median(whole[k]));
                if (have_loop) {
                    std::printf(" %.2f |", se_cost_median(to_loop[k]));
                }
            }
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    for (Path& p : paths) {
        if (p.instance) {
            p.instance.reset();
            se_unload_library(p.library);
        }
    }
    return 0;
}
