/*
 * Sorts command-line words into named options and positional words, checking each option against a
 * list of specs. It refuses unknown, repeated or wrongly valued options with a message to err. The
 * other functions look options up by name, spot a help request, and turn option text into checked
 * numbers.
 */
#include "arguments.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>

bool SeArguments::has(const std::string& name) const {
    return value(name) != nullptr;
}

// Linear search that returns the first pair with this name; se_parse_arguments refuses repeats, so
// there is at most one.
const std::string* SeArguments::value(const std::string& name) const {
    for (const auto& option : options) {
        if (option.first == name) {
            return &option.second;
        }
    }
    return nullptr;
}

// A "--help" after "--" is not a help request, because there it is a positional word.
bool se_wants_help(int argc, char** argv) {
    for (int k = 0; k < argc; ++k) {
        if (std::strcmp(argv[k], "--") == 0) {
            return false;
        }
        if (std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0) {
            return true;
        }
    }
    return false;
}

bool se_parse_arguments(const char* command, int argc, char** argv,
                        const std::vector<SeOptionSpec>& specs, SeArguments& args,
                        std::ostream& err) {
    bool options_end = false;
    for (int k = 0; k < argc; ++k) {
        const std::string word = argv[k];
        // A lone "-", any word not starting with '-', and every word after "--" are kept as
        // positional words.
        if (options_end || word.size() < 2 || word[0] != '-') {
            args.positional.push_back(word);
            continue;
        }
        if (word == "--") {
            options_end = true;
            continue;
        }
        // For "--timeout=600" the name is "--timeout" and the value is "600"; with no '=' the
        // whole word is the name.
        const size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const SeOptionSpec* spec = nullptr;
        for (const SeOptionSpec& candidate : specs) {
            if (name == candidate.name) {
                spec = &candidate;
            }
        }
        if (spec == nullptr) {
            err << "sephost " << command << ": unknown option '" << name << "' (sephost " << command
                << " --help lists the options)\n";
            return false;
        }
        if (args.has(name)) {
            err << "sephost " << command << ": option '" << name << "' given twice\n";
            return false;
        }
        if (!spec->takes_value) {
            if (equals != std::string::npos) {
                err << "sephost " << command << ": option '" << name << "' takes no value\n";
                return false;
            }
            args.options.emplace_back(name, "");
        } else if (equals != std::string::npos) {
            args.options.emplace_back(name, word.substr(equals + 1));
        } else if (k + 1 < argc) {
            // The next word is taken as the value even if it starts with '-', so "--include -x"
            // gives the value "-x".
            args.options.emplace_back(name, argv[++k]);
        } else {
            err << "sephost " << command << ": option '" << name << "' needs a value\n";
            return false;
        }
    }
    return true;
}

bool se_parse_int(const std::string& text, int32_t& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // Trailing text such as "12x" is refused. errno catches overflow of long long, and the range
    // test refuses, for example, 3000000000.
    if (*end != '\0' || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    value = static_cast<int32_t>(parsed);
    return true;
}

bool se_parse_float(const std::string& text, double& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // Beyond double's range strtod gives infinity: whether that will do is the caller's to say.
    value = std::strtod(text.c_str(), &end);
    return *end == '\0';
}
