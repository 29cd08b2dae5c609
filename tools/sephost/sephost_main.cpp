/*
 * Runs the sephost command line: the first argument picks a row of the command table, whose run
 * function gets the remaining arguments and returns the exit status. Help, version and unknown
 * names are handled here around that lookup, and print_help lists the same table, so a new row
 * shows in the help text as well. Help that was asked for goes to out with kExitOk; help after a
 * missing command goes to err with kExitUsage.
 */
#include <cstring>
#include <ostream>

#include <sndfile.h>

#include "commands.h"

namespace {

// The command table. A new command is one row here and one run_ function.
const SeCommand kCommands[] = {
    {"info", "FILE [--json]",
     "Module texts, SDK version and the pin table; for a Windows library also its export\n"
     "      table and version resource. --json prints one JSON document instead.",
     run_info},
    {"validate", "FILE [--factor N] [--json] [--seed S] [--include RE] [--exclude RE] | --list",
     "Conformance run over the binary interface; one line per test and a verdict line.\n"
     "      Exit status 0 only if every test passes. --list names the tests.",
     run_validate},
    {"render",
     "FILE IN OUT [--gain X | --gain-wav G] [--block N] [--rate R]\n"
     "      [--format pcm16|pcm24|float] [--strict]",
     "Renders the audio file IN (WAV, W64, RF64 or AIFF; mono or stereo) through the module\n"
     "      into the WAV file OUT, block by block. --gain sets a constant Gain aspect, --gain-wav\n"
     "      streams it from a file. OUT is written whole or not at all.",
     run_render},
    {"bench", "FILE [--block N]",
     "What the module's processing routine costs a host, with all inputs streaming, for\n"
     "      blocks of 16 to 65536 samples and a block of 1024 split into stretches of 1, 8,\n"
     "      64 and 1024 (with --block N: N alone and its stretches of 1, 8 and 64). Each is\n"
     "      timed after a context switch beside a copy of the same bytes (three streams in,\n"
     "      two out): the call alone in copies, the slowdown of the host's legacy-SSE code\n"
     "      right after the call, and the whole cost (call and extra host time) in copies.",
     run_bench},
};

void print_help(std::ostream& out) {
    out << "usage: sephost COMMAND ARGS...\n"
           "A host for .sep module libraries on the command line.\n\n"
           "commands:\n";
    for (const SeCommand& command : kCommands) {
        // Each row prints its name and usage, then its summary indented six spaces; a summary with
        // more lines carries that indent in its own text.
        out << "  sephost " << command.name << " " << command.usage << "\n      " << command.summary
            << "\n";
    }
    out << "  sephost --help | --version\n      This text; the version of the tool and of "
           "libsndfile.\n\n"
           "Every command takes --help for its options. Options are written --name value or\n"
           "--name=value, each at most once.\n"
           "Exit status: 0 success; 1 the work failed (a file or library could not be used, or\n"
           "a warning under --strict); 2 a wrong command line; 3 the module crashed.\n";
}

} // namespace

int sephost_main(int argc, char** argv, std::ostream& out, std::ostream& err) {
    // argv[0] is the program name, so fewer than two arguments means no command was given.
    if (argc < 2) {
        print_help(err);
        return kExitUsage;
    }
    const char* name = argv[1];
    if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0 ||
        std::strcmp(name, "help") == 0) {
        print_help(out);
        return kExitOk;
    }
    if (std::strcmp(name, "--version") == 0) {
        // The version line names the tool's version and, in parentheses, the libsndfile version
        // string.
        out << "sephost " << kSephostVersion << " (" << sf_version_string() << ")\n";
        return kExitOk;
    }
    // The first matching row wins, so a repeated name would never reach its later row.
    for (const SeCommand& command : kCommands) {
        if (std::strcmp(name, command.name) == 0) {
            // The command sees only its own arguments: for sephost render M IN OUT, argc 5 becomes
            // 3 and argv starts at M.
            return command.run(argc - 2, argv + 2, out, err);
        }
    }
    err << "sephost: unknown command '" << name << "' (sephost --help lists the commands)\n";
    return kExitUsage;
}
