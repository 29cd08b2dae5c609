// The command line shared by the commands: positional arguments, and options written
// `--name value` or `--name=value`. Every command also takes --help; "--" ends the options.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

struct SeOptionSpec {
    const char* name; // "--block"
    bool takes_value; // false for flags such as --json
};

struct SeArguments {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options; // name, value ("" for flags)

    bool has(const std::string& name) const;
    const std::string* value(const std::string& name) const; // null when not given
};

// Whether the command line asks for the command's help (--help or -h anywhere before "--").
bool se_wants_help(int argc, char** argv);

// Splits argv by the command's options. An unknown option, a missing value, a value given to a
// flag, or an option given twice prints one line to `err` (prefixed with the command's name)
// and returns false.
bool se_parse_arguments(const char* command, int argc, char** argv,
                        const std::vector<SeOptionSpec>& specs, SeArguments& args,
                        std::ostream& err);

// Whole-text numbers only: "12x" or "" is refused.
bool se_parse_int(const std::string& text, int32_t& value);
bool se_parse_float(const std::string& text, double& value);
