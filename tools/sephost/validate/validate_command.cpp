// `sephost validate`: a conformance run of one module library over the binary interface only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "io/json_text.h"
#include "validate/check.h"
#include "validate/isolation.h"
#include "validate/known_libraries.h"

namespace {

const char kUsage[] =
    "usage: sephost validate FILE [--factor N] [--json] [--seed S] [--include RE] [--exclude RE]\n"
    "       sephost validate --list\n"
    "Runs every conformance check on the module library FILE, each in a child process, and\n"
    "prints one line per check and \"N passed, N failed\". --factor gives the gain factor the\n"
    "reference multiplies by (default: the variant table for our libraries, else measured);\n"
    "--seed fixes the random block sizes and samples; --include and --exclude select checks\n"
    "whose names match the regular expression; --json prints one JSON document instead.\n";

struct Options {
    std::string library;
    bool list = false;
    bool json = false;
    bool factor_given = false;
    int32_t factor = 0;
    uint32_t seed = 1;
    std::string include;
    std::string exclude;
};

bool parse_number(const std::string& text, long long low, long long high, long long& value) {
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && value >= low && value <= high;
}

const std::vector<SeOptionSpec> kOptions = {{"--list", false},   {"--json", false},
                                            {"--factor", true},  {"--seed", true},
                                            {"--include", true}, {"--exclude", true}};

// Options on top of the shared parser's: their values and the one library.
bool read_options(const SeArguments& args, Options& options, std::string& error) {
    options.list = args.has("--list");
    options.json = args.has("--json");
    long long number = 0;
    if (const std::string* value = args.value("--factor")) {
        if (!parse_number(*value, INT32_MIN, INT32_MAX, number) || number == 0) {
            error = "--factor needs a nonzero integer, not \"" + *value + "\"";
            return false;
        }
        options.factor_given = true;
        options.factor = static_cast<int32_t>(number);
    }
    if (const std::string* value = args.value("--seed")) {
        if (!parse_number(*value, 0, UINT32_MAX, number)) {
            error = "--seed needs an unsigned 32-bit integer, not \"" + *value + "\"";
            return false;
        }
        options.seed = static_cast<uint32_t>(number);
    }
    if (const std::string* value = args.value("--include")) {
        options.include = *value;
    }
    if (const std::string* value = args.value("--exclude")) {
        options.exclude = *value;
    }
    if (args.positional.size() > 1) {
        error = "more than one library given: " + args.positional[1];
        return false;
    }
    if (!args.positional.empty()) {
        options.library = args.positional[0];
    }
    if (!options.list && options.library.empty()) {
        error = "no library given";
        return false;
    }
    return true;
}

// A child's text ends its line: keep it on one.
std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

int list_checks(std::ostream& out) {
    for (const SeValidateCheck& check : se_validate_checks()) {
        char line[512];
        std::snprintf(line, sizeof line, "%-28s %s\n", check.name, check.description);
        out << line;
    }
    return kExitOk;
}

int run_child(int argc, char** argv) {
    // validate --child-job KIND CHECK LIBRARY FACTOR SEED
    if (argc < 6) {
        std::fputs("incomplete child job\n", stderr);
        return kExitUsage;
    }
    SeJob job;
    job.kind = argv[1];
    job.check = argv[2];
    job.library = argv[3];
    job.gain_factor = static_cast<int32_t>(std::strtol(argv[4], nullptr, 10));
    job.seed = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
    se_prepare_child();
    return se_run_job_here(job);
}

struct Outcome {
    const SeValidateCheck* check;
    SeJobResult result;
};

} // namespace

int run_validate(int argc, char** argv, std::ostream& out, std::ostream& err) {
    if (argc > 0 && std::strcmp(argv[0], kChildOption) == 0) {
        return run_child(argc, argv);
    }
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            out << kUsage;
            return kExitOk;
        }
    }
    SeArguments args;
    if (!se_parse_arguments("validate", argc, argv, kOptions, args, err)) {
        return kExitUsage;
    }
    Options options;
    std::string error;
    if (!read_options(args, options, error)) {
        err << "sephost validate: " << error << "\n" << kUsage;
        return kExitUsage;
    }
    if (options.list) {
        return list_checks(out);
    }
    std::regex include;
    std::regex exclude;
    try {
        include = std::regex(options.include.empty() ? "" : options.include);
        exclude = std::regex(options.exclude.empty() ? "$^" : options.exclude);
    } catch (const std::regex_error&) {
        err << "sephost validate: not a regular expression: " << options.include << " / "
            << options.exclude << "\n";
        return kExitUsage;
    }

    // The factor: given, from the table by file name, or probed (identifier, else measured).
    const SeKnownLibrary* known = se_find_known_library(options.library, nullptr);
    std::string factor_source = "--factor";
    int32_t factor = options.factor;
    if (!options.factor_given && known != nullptr) {
        factor = known->gain_factor;
        factor_source = "variant table";
    } else if (!options.factor_given) {
        SeJob probe;
        probe.kind = "probe";
        probe.library = options.library;
        const SeJobResult probed = se_run_isolated(probe);
        if (!probed.passed) {
            err << "sephost validate: " << options.library << ": " << one_line(probed.text) << "\n";
            return kExitFailed;
        }
        const size_t space = probed.text.find(' ');
        known = se_find_known_library("", probed.text.substr(space + 1).c_str());
        factor = known != nullptr ? known->gain_factor
                                  : static_cast<int32_t>(std::atol(probed.text.c_str()));
        factor_source = known != nullptr ? "variant table" : "measured";
    }
    const std::string version = known != nullptr ? se_version_text(*known) : "unknown";

    if (!options.json) {
        out << "library " << options.library << ": factor " << factor << " (" << factor_source
            << "), version " << version << ", seed " << options.seed << "\n"
            << std::flush;
    }
    std::vector<Outcome> outcomes;
    int passed = 0;
    int failed = 0;
    for (const SeValidateCheck& check : se_validate_checks()) {
        if (!std::regex_search(check.name, include) || std::regex_search(check.name, exclude)) {
            continue;
        }
        SeJob job;
        job.kind = "check";
        job.check = check.name;
        job.library = options.library;
        job.gain_factor = factor;
        job.seed = options.seed;
        Outcome outcome{&check, se_run_isolated(job)};
        outcome.result.text = one_line(outcome.result.text);
        (outcome.result.passed ? passed : failed) += 1;
        if (!options.json) {
            if (outcome.result.passed) {
                out << "PASS  " << check.name << "\n";
            } else {
                out << "FAIL  " << check.name << ": " << outcome.result.text << "\n";
            }
            out << std::flush;
        }
        outcomes.push_back(outcome);
    }
    if (options.json) {
        out << "{\n  \"library\": " << json_quote(options.library) << ",\n  \"factor\": " << factor
            << ",\n  \"factor_source\": " << json_quote(factor_source)
            << ",\n  \"version\": " << json_quote(version) << ",\n  \"seed\": " << options.seed
            << ",\n  \"tests\": [";
        for (size_t k = 0; k < outcomes.size(); ++k) {
            const Outcome& o = outcomes[k];
            out << (k == 0 ? "" : ",") << "\n    {\"name\": " << json_quote(o.check->name)
                << ", \"result\": \"" << (o.result.passed ? "pass" : "fail")
                << "\", \"message\": " << json_quote(o.result.passed ? "" : o.result.text) << "}";
        }
        out << "\n  ],\n  \"passed\": " << passed << ",\n  \"failed\": " << failed << "\n}\n";
    } else {
        out << passed << " passed, " << failed << " failed\n";
    }
    return failed == 0 && passed > 0 ? kExitOk : kExitFailed;
}
