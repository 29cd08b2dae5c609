// sephost bench: the command line and the crash handling of the benchmark; what it measures
// is in bench_measure.cpp.
#include <ostream>
#include <sstream>
#include <vector>

#include "arguments.h"
#include "bench_measure.h"
#include "commands.h"
#include "library.h"
#include "module_guard.h"
#include "report.h"

namespace {

const char kUsage[] =
    "usage: sephost bench FILE [--block N]\n"
    "What the processing routine of the module in the library FILE costs a host, with all\n"
    "inputs streaming, for blocks of 16 to 65536 samples and a block of 1024 split into\n"
    "stretches of 1, 8, 64 and 1024. Each is timed after a context switch beside a copy of the\n"
    "same bytes (three streams in, two out): the call alone in copies, the slowdown of the\n"
    "host's legacy-SSE code right after the call, and the whole cost (call and extra host\n"
    "time) in copies.\n"
    "  --block N   the block of N samples alone, 1 to 65536, and its stretches of 1, 8 and 64\n";

// State shared between run_bench and bench_cases, which runs under se_call_guarded: the guarded
// side updates doing and current as it goes, so after a fault run_bench can still say which step
// and which case were under way, and loaded tells it whether there is a library to unload.
struct BenchJob {
    const std::string* path = nullptr;
    std::vector<SeCostCase> cases;
    std::ostream* out = nullptr;
    SeLibrary library;
    bool loaded = false;
    const char* doing = "loading the library";
    // Points into cases while a row is measured; it stays null during loading and the header, so a
    // crash message from then carries no block size.
    const SeCostCase* current = nullptr;
    std::string error;
};

// Loads the library, prints the header and measures the cases in order, stopping at the first row
// that fails; any failure is left in job.error for run_bench, which also unloads.
void bench_cases(void* context) {
    BenchJob& job = *static_cast<BenchJob*>(context);
    if (!se_load_library(*job.path, job.library, job.error)) {
        return;
    }
    job.loaded = true;
    se_bench_print_header(*job.out);
    job.doing = "timing";
    for (const SeCostCase& c : job.cases) {
        job.current = &c;
        if (!se_bench_measure_row(job.library, c, *job.out, job.error)) {
            job.error = *job.path + ": " + job.error;
            return;
        }
    }
}

} // namespace

int run_bench(int argc, char** argv, std::ostream& out, std::ostream& err) {
    if (se_wants_help(argc, argv)) {
        out << kUsage;
        return kExitOk;
    }
    SeArguments args;
    if (!se_parse_arguments("bench", argc, argv, {{"--block", true}}, args, err)) {
        return kExitUsage;
    }
    if (args.positional.size() != 1) {
        err << "sephost bench: expected one FILE (sephost bench --help)\n";
        return kExitUsage;
    }
    // Zero stands for no --block: se_bench_cases(0) gives every case, and a given value is kept
    // within 1 to 65536, so zero never comes from the user.
    int32_t block = 0;
    if (const std::string* v = args.value("--block")) {
        if (!se_parse_int(*v, block) || block < 1 || block > (1 << 16)) {
            err << "sephost bench: --block needs a whole number from 1 to 65536, not '" << *v
                << "'\n";
            return kExitUsage;
        }
    }
    BenchJob job;
    job.path = &args.positional[0];
    job.out = &out;
    job.cases = se_bench_cases(block);
    SeReport report("bench", err);
    SeFault fault;
    if (!se_call_guarded(bench_cases, &job, fault)) {
        std::ostringstream text;
        text << "the module crashed: " << fault.what << " while " << job.doing;
        if (job.current != nullptr) {
            text << " block size " << job.current->block << ", stretch " << job.current->stretch;
        }
        report.error(text.str());
        return kExitCrashed; // the library stays loaded: its state is unknown
    }
    // Unloaded only after a clean return, whether or not a row failed, and before the error is
    // reported.
    if (job.loaded) {
        se_unload_library(job.library);
    }
    if (!job.error.empty()) {
        report.error(job.error);
        return kExitFailed;
    }
    return kExitOk;
}
