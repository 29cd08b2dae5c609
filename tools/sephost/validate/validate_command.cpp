// `sephost validate`: a conformance run of module libraries over the binary interface and the
// file only.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "io/json_text.h"
#include "io/pe_image.h"
#include "validate/check.h"
#include "validate/isolation.h"
#include "validate/known_libraries.h"
#include "validate/report.h"

#ifdef _WIN32
#include <io.h>
// The platform's names for isatty and fileno under one spelling, so Progress can ask whether
// standard error is a terminal the same way on every build.
#define se_isatty _isatty
#define se_fileno _fileno
#else
#include <unistd.h>
#define se_isatty isatty
#define se_fileno fileno
#endif

namespace {

// Printed when --help or -h appears anywhere among the arguments, before the shared parser runs,
// so help still works when other arguments would be rejected.
const char kUsage[] =
    "usage: sephost validate FILE|FOLDER... [--factor N] [--json] [--junit OUT.xml] [--seed S]\n"
    "                        [--include RE] [--exclude RE] [--timeout SECONDS]\n"
    "       sephost validate --list [--include RE] [--exclude RE] [--json]\n"
    "Runs the conformance checks on each module library (a FOLDER stands for its .sep files),\n"
    "each check in a child process, and prints one line per check and \"N passed, N failed\".\n"
    "Contract checks hold for any module of the host; gain checks compare a stereo gain with\n"
    "the reference of its factor: --factor N, else our table for our own modules (found by\n"
    "module identifier), else measured; without a factor they are skipped. --seed fixes the\n"
    "random block sizes and samples; --include and --exclude select checks whose names match\n"
    "the regular expression; --timeout ends a check that runs longer (default 60 s); --json\n"
    "prints one JSON document instead of the text; --junit also writes a JUnit XML report.\n";

// Seconds a check's child may run before it is ended; read_options replaces it with --timeout,
// which must lie from 1 to 86400.
constexpr long long kDefaultTimeout = 60;

// Filled by read_options. libraries already has folders expanded to their .sep files. factor_given
// is needed because factor stays 0 both when --factor is absent and, as read_options rejects 0,
// never when it is given. The seed defaults to 1, so two runs without --seed draw the same block
// sizes and samples.
struct Options {
    std::vector<std::string> libraries;
    bool list = false;
    bool json = false;
    std::string junit;
    bool factor_given = false;
    int32_t factor = 0;
    uint32_t seed = 1;
    uint32_t timeout = kDefaultTimeout;
    std::string include;
    std::string exclude;
};

// Base 10, inclusive bounds, and the whole text must be consumed: "12x" fails because end stops at
// 'x', and "" fails because end never moves. Leading white space and a sign are accepted by
// strtoll.
bool parse_number(const std::string& text, long long low, long long high, long long& value) {
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && value >= low && value <= high;
}

// The flag beside each name matches the usage text: options shown there with an argument (--junit
// OUT.xml, --factor N, --seed S, --include RE, --exclude RE, --timeout SECONDS) are marked true.
const std::vector<SeOptionSpec> kOptions = {
    {"--list", false}, {"--json", false},   {"--junit", true},   {"--factor", true},
    {"--seed", true},  {"--include", true}, {"--exclude", true}, {"--timeout", true}};

// A folder stands for the .sep files in it, in name order.
bool add_library(const std::string& path, Options& options, std::string& error) {
    // The error_code overloads keep filesystem calls from throwing; a path that does not exist is
    // not a directory and is taken as a library file as it stands.
    std::error_code failure;
    if (!std::filesystem::is_directory(path, failure)) {
        options.libraries.push_back(path);
        return true;
    }
    std::vector<std::string> found;
    // If the folder cannot be opened, the loop sees no entries and failure is set, which the check
    // below turns into an error.
    for (const auto& entry : std::filesystem::directory_iterator(path, failure)) {
        std::string extension = entry.path().extension().string();
        // Lowercased so ".SEP" and ".Sep" count as well.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (entry.is_regular_file(failure) && extension == ".sep") {
            found.push_back(entry.path().string());
        }
    }
    // A folder without a .sep file is an error rather than an empty contribution, so a mistyped
    // folder cannot yield a run that checks nothing.
    if (failure || found.empty()) {
        error = "the folder " + path + " holds no .sep library";
        return false;
    }
    // Sorting the full path strings gives a repeatable order, since a directory iterator promises
    // none.
    std::sort(found.begin(), found.end());
    options.libraries.insert(options.libraries.end(), found.begin(), found.end());
    return true;
}

// Options on top of the shared parser's: their values and the libraries.
bool read_options(const SeArguments& args, Options& options, std::string& error) {
    options.list = args.has("--list");
    options.json = args.has("--json");
    long long number = 0;
    if (const std::string* value = args.value("--factor")) {
        // "0" parses, but zero is refused as a factor.
        if (!parse_number(*value, INT32_MIN, INT32_MAX, number) || number == 0) {
            error = "--factor needs a nonzero integer, not \"" + *value + "\"";
            return false;
        }
        options.factor_given = true;
        options.factor = static_cast<int32_t>(number);
    }
    if (const std::string* value = args.value("--seed")) {
        // long long holds the whole uint32_t range, so the full seed range can be range-checked
        // without overflow.
        if (!parse_number(*value, 0, UINT32_MAX, number)) {
            error = "--seed needs an unsigned 32-bit integer, not \"" + *value + "\"";
            return false;
        }
        options.seed = static_cast<uint32_t>(number);
    }
    if (const std::string* value = args.value("--timeout")) {
        if (!parse_number(*value, 1, 86400, number)) {
            error =
                "--timeout needs a whole number of seconds from 1 to 86400, not \"" + *value + "\"";
            return false;
        }
        options.timeout = static_cast<uint32_t>(number);
    }
    if (const std::string* value = args.value("--junit")) {
        options.junit = *value;
    }
    if (const std::string* value = args.value("--include")) {
        options.include = *value;
    }
    if (const std::string* value = args.value("--exclude")) {
        options.exclude = *value;
    }
    // Paths are expanded in the order given; the first one that fails stops parsing with its
    // error.
    for (const std::string& path : args.positional) {
        if (!add_library(path, options, error)) {
            return false;
        }
    }
    // Without --list at least one library is required, and with --list none is allowed.
    if (!options.list && options.libraries.empty()) {
        error = "no library given";
        return false;
    }
    if (options.list && !options.libraries.empty()) {
        error = "--list takes no library";
        return false;
    }
    return true;
}

// The checks --include and --exclude leave, or false with the reason.
bool select_checks(const Options& options, std::vector<const SeValidateCheck*>& selected,
                   std::string& error) {
    std::regex include;
    std::regex exclude;
    // The tuple holds references, so assigning to regex fills include or exclude. An empty pattern
    // compiles too, but the loop below ignores it.
    for (const auto& [option, pattern, regex] :
         {std::tuple<const char*, const std::string&, std::regex&>{"--include", options.include,
                                                                   include},
          {"--exclude", options.exclude, exclude}}) {
        try {
            regex = std::regex(pattern);
        } catch (const std::regex_error& failure) {
            error = std::string(option) + " \"" + pattern +
                    "\" is not a regular expression: " + failure.what();
            return false;
        }
    }
    // Telling "--include matched nothing" apart from "--exclude removed the rest" gives each its
    // own message: --include gain --exclude . sets included_any yet leaves selected empty, so the
    // --exclude error is reported.
    bool included_any = false;
    for (const SeValidateCheck& check : se_validate_checks()) {
        // regex_search matches anywhere in the name, so "gain" selects every check whose name
        // contains it; ^ and $ are needed for an exact name.
        if (!options.include.empty() && !std::regex_search(check.name, include)) {
            continue;
        }
        included_any = true;
        if (!options.exclude.empty() && std::regex_search(check.name, exclude)) {
            continue;
        }
        selected.push_back(&check);
    }
    if (!included_any) {
        error = "--include \"" + options.include +
                "\" matches no check (sephost validate --list names them)";
        return false;
    }
    if (selected.empty()) {
        error = "--exclude \"" + options.exclude + "\" leaves no check";
        return false;
    }
    return true;
}

// A child's text ends its line: keep it on one.
std::string one_line(std::string text) {
    // Line breaks become spaces, so each check's result stays one output line: "a\r\nb" becomes "a
    // b".
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

// The JSON is written by hand: a comma goes before every entry but the first, and names and
// descriptions pass through json_quote. In text form the columns are 9 and 32 characters wide, and
// a line longer than 511 characters is cut by snprintf.
int list_checks(const std::vector<const SeValidateCheck*>& selected, bool json, std::ostream& out) {
    if (json) {
        out << "{\n  \"checks\": [";
        for (size_t k = 0; k < selected.size(); ++k) {
            out << (k == 0 ? "" : ",") << "\n    {\"name\": " << json_quote(selected[k]->name)
                << ", \"family\": \"" << se_family_name(selected[k]->family)
                << "\", \"description\": " << json_quote(selected[k]->description) << "}";
        }
        out << "\n  ]\n}\n";
        return kExitOk;
    }
    for (const SeValidateCheck* check : selected) {
        char line[512];
        std::snprintf(line, sizeof line, "%-9s %-32s %s\n", se_family_name(check->family),
                      check->name, check->description);
        out << line;
    }
    return kExitOk;
}

// argv[0] is the child option itself, so the five job fields sit in argv[1] to argv[5].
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
    // Converted without checking; text that is not a number becomes 0.
    job.gain_factor = static_cast<int32_t>(std::strtol(argv[4], nullptr, 10));
    job.seed = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
    // Called after the job is filled and before it runs in this process.
    se_prepare_child();
    return se_run_job_here(job);
}

// The version the file itself carries, never one looked up by its name.
std::string file_version(const std::string& path) {
    // The whole file is read into memory; an unreadable file yields no bytes, pe_read then fails
    // and the version is "none".
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    PeImage image;
    std::string error;
    // "none" both when the file is not a readable image and when it has no version resource.
    if (!pe_read(bytes, image, error) || !image.version.present) {
        return "none";
    }
    return pe_version_text(image.version.file_version);
}

// The factor: given, from our table by the module's identifier, or measured.
void find_factor(const Options& options, SeLibraryRun& run) {
    // A given --factor wins outright and no child is started.
    if (options.factor_given) {
        run.has_factor = true;
        run.factor = options.factor;
        run.factor_source = "--factor";
        return;
    }
    SeJob identify;
    identify.kind = "identify";
    identify.library = run.library;
    identify.timeout_seconds = options.timeout;
    // The identifier comes from a child of its own under the same timeout; its text is looked up
    // with an empty first argument, so the match rests on the identifier alone.
    const SeJobResult identified = se_run_isolated(identify);
    if (identified.passed()) {
        if (const SeKnownLibrary* known = se_find_known_library("", identified.text.c_str())) {
            run.has_factor = true;
            run.factor = known->gain_factor;
            run.factor_source = "variant table";
            return;
        }
    }
    // A copy of identify keeps the library and timeout; only the kind changes.
    SeJob measure = identify;
    measure.kind = "measure";
    const SeJobResult measured = se_run_isolated(measure);
    if (measured.passed()) {
        run.has_factor = true;
        // atol reads the child's text; text without a leading number gives 0.
        run.factor = static_cast<int32_t>(std::atol(measured.text.c_str()));
        run.factor_source = "measured";
    } else {
        // The reason is kept so that every skipped gain check can say why it was skipped.
        run.factor_source = "not measured: " + one_line(measured.text);
    }
}

// The running check's name on a terminal's standard error, overwritten by the next.
class Progress {
public:
    // Shown only when writing to std::cerr itself and standard error is a terminal; redirected
    // output or any other stream never receives the carriage returns.
    explicit Progress(std::ostream& err)
        : m_err(err), m_shown(&err == &std::cerr && se_isatty(se_fileno(stderr)) != 0) {}
    void show(const std::string& text) {
        if (m_shown) {
            // Clearing first keeps a shorter text from leaving the tail of the longer one before
            // it on screen.
            clear();
            m_err << text << std::flush;
            m_width = text.size();
        }
    }
    void clear() {
        if (m_shown && m_width > 0) {
            // After "running x" (9 characters) this writes a carriage return, 9 spaces and another
            // carriage return, leaving the cursor at the start of an empty line.
            m_err << '\r' << std::string(m_width, ' ') << '\r' << std::flush;
            m_width = 0;
        }
    }

private:
    std::ostream& m_err;
    bool m_shown;
    size_t m_width = 0;
};

SeLibraryRun validate_library(const std::string& library, const Options& options,
                              const std::vector<const SeValidateCheck*>& selected,
                              Progress& progress, std::ostream& out) {
    SeLibraryRun run;
    run.library = library;
    run.seed = options.seed;
    run.version = file_version(library);
    // Identify and measure children start only when a selected check is of the Gain family; a run
    // limited to contract checks skips them.
    bool needs_factor = false;
    for (const SeValidateCheck* check : selected) {
        needs_factor |= check->family == SeCheckFamily::Gain;
    }
    if (needs_factor) {
        progress.show("measuring the gain factor of " + library);
        find_factor(options, run);
    } else {
        run.factor_source = "not needed";
    }
    // Cleared before anything goes to out, so the progress text never shares a terminal line with
    // the results.
    progress.clear();
    if (!options.json) {
        out << "library " << library << ": factor "
            << (run.has_factor ? std::to_string(run.factor) : std::string("none")) << " ("
            << run.factor_source << "), version " << run.version << ", seed " << options.seed
            << "\n"
            << std::flush;
    }
    // One slot per family, indexed by the family's integer value; each family's heading is printed
    // just before its first check.
    bool family_shown[2] = {false, false};
    for (const SeValidateCheck* check : selected) {
        SeCheckOutcome outcome{check, {}};
        // A gain check without a factor is never started; its reason repeats the factor source,
        // for example "no gain factor: not measured: ...".
        if (check->family == SeCheckFamily::Gain && !run.has_factor) {
            outcome.result.status = SeJobStatus::Skipped;
            outcome.result.text = "no gain factor: " + run.factor_source;
        } else {
            SeJob job;
            job.kind = "check";
            job.check = check->name;
            job.library = library;
            // Passed for every check, contract ones included, and 0 when no factor was found.
            job.gain_factor = run.factor;
            job.seed = options.seed;
            job.timeout_seconds = options.timeout;
            progress.show("running " + std::string(check->name));
            outcome.result = se_run_isolated(job);
            progress.clear();
            outcome.result.text = one_line(outcome.result.text);
        }
        if (!options.json) {
            const int family = static_cast<int>(check->family);
            if (!family_shown[family]) {
                family_shown[family] = true;
                out << (check->family == SeCheckFamily::Contract
                            ? "contract checks (any module of the host):\n"
                            : "gain checks (a stereo gain against its factor's reference):\n");
            }
            switch (outcome.result.status) {
            case SeJobStatus::Passed:
                out << "PASS  " << check->name
                    << (outcome.result.text.empty() ? "" : " (" + outcome.result.text + ")")
                    << "\n";
                break;
            case SeJobStatus::Failed:
                out << "FAIL  " << check->name << ": " << outcome.result.text << "\n";
                break;
            case SeJobStatus::Skipped:
                out << "SKIP  " << check->name << ": " << outcome.result.text << "\n";
                break;
            }
            out << std::flush;
        }
        // Recorded in both modes; the JSON document, the JUnit report and the totals are all built
        // from these outcomes afterwards.
        run.outcomes.push_back(outcome);
    }
    return run;
}

} // namespace

int run_validate(int argc, char** argv, std::ostream& out, std::ostream& err) {
    // A process started for a single job is recognised first, so its arguments never reach the
    // help scan or the option parser.
    if (argc > 0 && std::strcmp(argv[0], kChildOption) == 0) {
        return run_child(argc, argv);
    }
    // The whole argument list is scanned, so "validate lib.sep --help" prints the usage too.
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
    std::vector<const SeValidateCheck*> selected;
    // select_checks reads include and exclude, so it must come after read_options; the || stops at
    // the first error.
    if (!read_options(args, options, error) || !select_checks(options, selected, error)) {
        err << "sephost validate: " << error << "\n";
        return kExitUsage;
    }
    // --list returns before the JUnit file is created or any library is run.
    if (options.list) {
        return list_checks(selected, options.json, out);
    }
    std::ofstream junit;
    if (!options.junit.empty()) {
        // Opened, and truncated, before the first check runs, so a bad path fails at once instead
        // of after a long run.
        junit.open(options.junit, std::ios::binary | std::ios::trunc);
        if (!junit) {
            err << "sephost validate: cannot write the JUnit report " << options.junit << "\n";
            return kExitUsage;
        }
    }

    Progress progress(err);
    std::vector<SeLibraryRun> runs;
    for (const std::string& library : options.libraries) {
        // In text mode a blank line separates the blocks of consecutive libraries.
        if (!options.json && !runs.empty()) {
            out << "\n";
        }
        runs.push_back(validate_library(library, options, selected, progress, out));
    }
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    for (const SeLibraryRun& run : runs) {
        passed += run.count(SeJobStatus::Passed);
        failed += run.count(SeJobStatus::Failed);
        skipped += run.count(SeJobStatus::Skipped);
    }
    if (junit.is_open()) {
        se_write_junit(junit, runs);
        junit.close();
        // close flushes the file, so testing the stream afterwards also catches a write that
        // failed during the flush.
        if (!junit) {
            err << "sephost validate: cannot write the JUnit report " << options.junit << "\n";
            return kExitFailed;
        }
    }
    if (options.json) {
        se_write_json(out, runs);
    } else {
        // The per-library summary appears only when more than one library was run.
        if (runs.size() > 1) {
            se_write_summary(out, runs);
        }
        if (skipped > 0) {
            out << skipped << " skipped\n";
        }
        out << passed << " passed, " << failed << " failed\n";
    }
    // Success needs no failure and at least one pass: 0 passed, 0 failed and 5 skipped, as when no
    // gain factor is found for gain-only checks, still gives kExitFailed.
    return failed == 0 && passed > 0 ? kExitOk : kExitFailed;
}
