// sephost info: what a library says about itself, through its exports and, for a Windows
// library, through its file.
#include <cstring>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "arguments.h"
#include "commands.h"
#include "host_instance.h"
#include "io/file_handle.h"
#include "io/json_text.h"
#include "io/pe_image.h"
#include "library.h"
#include "module_guard.h"
#include "report.h"

namespace {

const char kUsage[] =
    "usage: sephost info FILE [--json]\n"
    "Loads the module library FILE and prints what it says about itself: the module's name,\n"
    "identifier, about text and SDK version (getModuleProperties), and the pin table of an\n"
    "instance (MOD_GET_PIN_PROPERTIES); for a Windows library also its export table and\n"
    "version resource, read from the file.\n"
    "  --json   one JSON document instead: pins carry \"datatype\" (the number) and\n"
    "           \"datatype_name\" (\"DT_FSAMPLE\", ...); each translation of the version\n"
    "           resource is {\"language\": N, \"code_page\": N}\n";

// Copies of what getModuleProperties(0) wrote; answer is its return value, and zero means the
// library describes no module, which run_info reports as a failure.
struct ModuleTexts {
    int32_t answer = 0;
    std::string name, id, about;
    int32_t sdk_version = 0;
};

// Null pointers from the module become empty strings, so output and json_quote never receive null.
std::string text_or_empty(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

const char* direction_name(int32_t direction) {
    return direction == DR_IN ? "in" : direction == DR_OUT ? "out" : "?";
}

// Only float audio gets a name; any other number prints as, for example, "type 7".
std::string datatype_name(int32_t datatype) {
    return datatype == DT_FSAMPLE ? "float audio" : "type " + std::to_string(datatype);
}

// The contract's own name of a data type, for JSON readers; types the contract does not name
// are "unknown" (the number is given beside it).
const char* datatype_symbol(int32_t datatype) {
    return datatype == DT_FSAMPLE ? "DT_FSAMPLE" : "unknown";
}

// The padding fills the digits after the prefix, in uppercase: hex(0x1F, 5) gives "0x0001F"; a
// wider value is not cut.
std::string hex(uint32_t value, int digits) {
    std::ostringstream text;
    text << "0x" << std::hex << std::uppercase << std::setw(digits) << std::setfill('0') << value;
    return text.str();
}

// Writes the human-readable report: module texts, one line per pin, then for a Windows library the
// export table and version resource held in the PeImage read from the file.
void print_text(std::ostream& out, const ModuleTexts& texts, const std::vector<SePinInfo>& pins,
                bool is_pe, const PeImage& pe) {
    out << "module 0\n"
        << "  name:        " << texts.name << "\n"
        << "  identifier:  " << texts.id << "\n"
        << "  about:       " << texts.about << "\n"
        << "  SDK version: " << texts.sdk_version << "\n"
        << "pins: " << pins.size() << "\n";
    for (size_t k = 0; k < pins.size(); ++k) {
        const SEPinProperties& p = pins[k].properties;
        // The quotes are part of one string so setw(16) pads the name with its quotes as a single
        // column.
        std::string quoted_name(1, '"');
        quoted_name += text_or_empty(p.name);
        quoted_name += '"';
        out << "  " << k << "  " << std::left << std::setw(4) << direction_name(p.direction)
            << std::setw(12) << datatype_name(p.datatype) << std::setw(16) << quoted_name;
        if (p.direction == DR_IN) {
            out << "default \"" << text_or_empty(p.default_value) << "\"";
        }
        if (p.flags != 0) {
            out << "  flags " << hex(static_cast<uint32_t>(p.flags), 5);
        }
        // Back to right alignment, because setw on later lines, such as the export ordinals,
        // expects it.
        out << std::right << "\n";
    }
    if (!is_pe) {
        return;
    }
    out << "export table: " << pe.export_name << "\n";
    for (const PeExport& e : pe.exports) {
        out << "  " << std::setw(3) << e.ordinal << "  " << e.name << "\n";
    }
    const PeVersionInfo& v = pe.version;
    if (!v.present) {
        out << "version resource: none\n";
        return;
    }
    // In the file type line, 2 is the version resource's value for a library (VFT_DLL); the flags
    // are shown beside their mask.
    out << "version resource\n"
        << "  file version:    " << pe_version_text(v.file_version) << "\n"
        << "  product version: " << pe_version_text(v.product_version) << "\n"
        << "  file type:       " << v.file_type << (v.file_type == 2 ? " (library)" : "") << "\n"
        << "  file flags:      " << hex(v.file_flags, 2) << " of mask " << hex(v.file_flags_mask, 2)
        << "\n"
        << "  file OS:         " << hex(v.file_os, 8) << "\n"
        << "  string table " << v.string_table_key << "\n";
    for (const auto& entry : v.strings) {
        out << "    " << std::left << std::setw(17) << entry.first << std::right << "\""
            << entry.second << "\"\n";
    }
    // Each translation packs the language in the low 16 bits and the code page in the high 16:
    // 0x04B00409 prints language 0x0409, code page 1200.
    for (uint32_t t : v.translations) {
        out << "  translation: language " << hex(t & 0xFFFF, 4) << ", code page " << (t >> 16)
            << "\n";
    }
}

// Writes the same facts as print_text as one JSON object on one line; numbers such as flags stay
// decimal here, the export keys appear only for a Windows library, and the version only when its
// resource is present.
void print_json(std::ostream& out, const std::string& path, const ModuleTexts& texts,
                const std::vector<SePinInfo>& pins, bool is_pe, const PeImage& pe) {
    out << "{\"file\": " << json_quote(path)
        << ", \"module\": {\"name\": " << json_quote(texts.name)
        << ", \"identifier\": " << json_quote(texts.id)
        << ", \"about\": " << json_quote(texts.about) << ", \"sdk_version\": " << texts.sdk_version
        << "}, \"pins\": [";
    for (size_t k = 0; k < pins.size(); ++k) {
        const SEPinProperties& p = pins[k].properties;
        // The separator is written before every element but the first, so the arrays never end in
        // a comma.
        out << (k ? ", " : "") << "{\"index\": " << k << ", \"direction\": \""
            << direction_name(p.direction) << "\", \"datatype\": " << p.datatype
            << ", \"datatype_name\": \"" << datatype_symbol(p.datatype) << "\""
            << ", \"name\": " << json_quote(text_or_empty(p.name));
        if (p.direction == DR_IN) {
            out << ", \"default\": " << json_quote(text_or_empty(p.default_value));
        }
        out << ", \"flags\": " << p.flags << "}";
    }
    out << "]";
    if (is_pe) {
        out << ", \"export_name\": " << json_quote(pe.export_name) << ", \"exports\": [";
        for (size_t k = 0; k < pe.exports.size(); ++k) {
            out << (k ? ", " : "") << "{\"name\": " << json_quote(pe.exports[k].name)
                << ", \"ordinal\": " << pe.exports[k].ordinal << "}";
        }
        out << "]";
        const PeVersionInfo& v = pe.version;
        if (v.present) {
            out << ", \"version\": {\"file_version\": "
                << json_quote(pe_version_text(v.file_version))
                << ", \"product_version\": " << json_quote(pe_version_text(v.product_version))
                << ", \"file_type\": " << v.file_type << ", \"file_flags\": " << v.file_flags
                << ", \"file_flags_mask\": " << v.file_flags_mask << ", \"file_os\": " << v.file_os
                << ", \"string_table\": " << json_quote(v.string_table_key) << ", \"strings\": {";
            for (size_t k = 0; k < v.strings.size(); ++k) {
                out << (k ? ", " : "") << json_quote(v.strings[k].first) << ": "
                    << json_quote(v.strings[k].second);
            }
            out << "}, \"translations\": [";
            for (size_t k = 0; k < v.translations.size(); ++k) {
                out << (k ? ", " : "") << "{\"language\": " << (v.translations[k] & 0xFFFF)
                    << ", \"code_page\": " << (v.translations[k] >> 16) << "}";
            }
            out << "]}";
        }
    }
    out << "}\n";
}

// Everything the guarded part of info reads and leaves behind.
struct InfoJob {
    const std::string* path = nullptr;
    SeLibrary library;
    bool loaded = false;
    // Each step sets doing before it runs module code, so a fault message names the step that
    // crashed.
    const char* doing = "loading the library";
    std::string error;
    ModuleTexts texts;
    std::vector<SePinInfo> pins;
    bool created = false;
};

// Runs under se_call_guarded: loads the library, reads module 0's texts, then creates an instance
// to read its pin table and closes it. A load failure only fills job.error; every later outcome,
// including no instance, is left in the job for run_info to judge.
void describe_module(void* context) {
    InfoJob& job = *static_cast<InfoJob*>(context);
    if (!se_load_library(*job.path, job.library, job.error)) {
        return;
    }
    job.loaded = true;
    job.doing = "describing the module (getModuleProperties)";
    SEModuleProperties properties;
    // Zeroed first so any field the module leaves unset reads as null or zero, which text_or_empty
    // turns into an empty string.
    std::memset(&properties, 0, sizeof properties);
    job.texts.answer = job.library.get_module_properties(0, &properties);
    job.texts.name = text_or_empty(properties.name);
    job.texts.id = text_or_empty(properties.id);
    job.texts.about = text_or_empty(properties.about);
    job.texts.sdk_version = properties.sdk_version;
    job.doing = "creating an instance (makeModule)";
    HostInstance instance(job.library);
    job.created = instance.created();
    if (job.created) {
        job.doing = "describing its pins (MOD_GET_PIN_PROPERTIES)";
        instance.describe_pins();
        // The pins are copied out because the instance ends with this function, while the library
        // and its name strings stay loaded until run_info unloads it.
        for (int32_t k = 0; k < instance.pin_count(); ++k) {
            job.pins.push_back(instance.pin(k));
        }
        job.doing = "closing the instance (MOD_CLOSE)";
        instance.close();
    }
}

// A module library is a few hundred kilobytes; anything far larger is not one.
constexpr int64_t kLargestLibrary = 256 << 20;

// Reads the file into memory so its PE headers can be parsed without loading it; a file over
// kLargestLibrary (268,435,456 bytes) is refused before reading.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    SeFile file;
    if (!file.open_read(path)) {
        error = "cannot load " + path + ": " + file.error();
        return false;
    }
    const int64_t size = file.size();
    if (size < 0 || size > kLargestLibrary) {
        error = size < 0 ? "cannot read " + path + ": " + file.error()
                         : path + " is " + std::to_string(size) +
                               " bytes long, too large for a module library";
        return false;
    }
    bytes.resize(static_cast<size_t>(size));
    // A short read with no system error means the file shrank between size() and read().
    if (file.read(bytes.data(), size) != size) {
        error = "cannot read " + path + ": " +
                (file.error().empty() ? std::string("it changed while being read") : file.error());
        return false;
    }
    return true;
}

} // namespace

// Parses the command line, then reads and parses the file before loading it, so a malformed
// Windows library is reported without running its code; then describes the module under a fault
// guard and prints text or JSON.
int run_info(int argc, char** argv, std::ostream& out, std::ostream& err) {
    if (se_wants_help(argc, argv)) {
        out << kUsage;
        return kExitOk;
    }
    SeArguments args;
    if (!se_parse_arguments("info", argc, argv, {{"--json", false}}, args, err)) {
        return kExitUsage;
    }
    if (args.positional.size() != 1) {
        err << "sephost info: expected one FILE (sephost info --help)\n";
        return kExitUsage;
    }
    const std::string& path = args.positional[0];
    SeReport report("info", err);

    std::vector<uint8_t> bytes;
    std::string error;
    if (!read_whole_file(path, bytes, error)) {
        report.error(error);
        return kExitFailed;
    }
    PeImage pe;
    std::string pe_error;
    // False with an empty pe_error means the file is not a Windows library and is still described;
    // a non-empty pe_error means it looked like one but could not be parsed.
    const bool is_pe = pe_read(bytes, pe, pe_error);
    if (!pe_error.empty()) {
        report.error(path + ": " + pe_error);
        return kExitFailed;
    }

    InfoJob job;
    job.path = &path;
    SeFault fault;
    if (!se_call_guarded(describe_module, &job, fault)) {
        report.error("the module crashed: " + fault.what + " while " + job.doing);
        return kExitCrashed; // the library stays loaded: its state is unknown
    }
    // A non-empty error here can only come from se_load_library, so nothing is loaded to unload.
    if (!job.error.empty()) {
        report.error(job.error);
        return kExitFailed;
    }
    // The pin names are constants of the library: print before unloading it.
    int status = kExitOk;
    // The checks run in order: no module description wins over no instance, and nothing is printed
    // to out in either case.
    if (job.texts.answer == 0) {
        report.error(path + ": getModuleProperties(0) describes no module");
        status = kExitFailed;
    } else if (!job.created) {
        report.error(path + ": makeModule(0) made no instance");
        status = kExitFailed;
    } else if (args.has("--json")) {
        print_json(out, path, job.texts, job.pins, is_pe, pe);
    } else {
        out << "file: " << path << "\n";
        print_text(out, job.texts, job.pins, is_pe, pe);
    }
    // Reached only when loading succeeded, since a load failure returned above; this also runs
    // after the two failures.
    se_unload_library(job.library);
    return status;
}
