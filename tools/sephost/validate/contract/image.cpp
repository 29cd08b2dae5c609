// The library file as the loader and the host's module scan see it: the export directory, the
// DLLs it needs, the description text and the version resource. Read from the file's bytes; a
// library that is not a Windows PE image (a native shared object of our test builds) skips them.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "io/pe_image.h"
#include "validate/check.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The image of the library under check, or false with the check marked skipped or failed.
bool read_image(SeValidateContext& context, PeImage& image, std::string& why) {
    // Reads the whole file into memory. pe_read then either succeeds, leaves a nonempty error for
    // a PE image it could not parse, or leaves the error empty for bytes that are no PE image at
    // all.
    std::ifstream file(context.library.path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    std::string error;
    if (pe_read(bytes, image, error)) {
        return true;
    }
    // A nonempty error leaves skip_reason untouched, so the caller returns false and the check
    // fails with why.
    if (!error.empty()) {
        why = "the file is a damaged PE image: " + error;
        return false;
    }
    // An empty error sets skip_reason, so the caller returns true and the check counts as skipped
    // rather than failed.
    context.skip_reason = "not a Windows PE library";
    return false;
}

// Takes the text by value and lowercases the copy. Each char goes through unsigned char because
// std::tolower is undefined for negative values other than EOF.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool exports(SeValidateContext& context, std::string& why) {
    PeImage image;
    if (!read_image(context, image, why)) {
        // True here means the file is no PE image and the check is skipped. False means the image
        // was damaged, and why already holds the reason.
        return !context.skip_reason.empty();
    }
    const std::string name = lower(image.export_name);
    // The comparison ignores case and needs at least one character before the extension: "a.SEP"
    // (5 characters) passes, ".sep" alone (4) fails.
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".sep") != 0) {
        why = "the export directory names the library \"" + image.export_name +
              "\", not a file name ending in .sep";
        return false;
    }
    // Both counts must be two. As the message reports them, the first is the directory's entry
    // count and the second the number of entries with names, so an extra export without a name
    // also fails.
    if (image.export_function_count != 2 || image.exports.size() != 2) {
        why = "exports " + std::to_string(image.export_function_count) + " entries (" +
              std::to_string(image.exports.size()) + " by name), not exactly two";
        return false;
    }
    // Each wanted name is paired with its required ordinal. The match is exact and case-sensitive,
    // so a decorated or differently cased name is reported as missing.
    const std::pair<const char*, uint16_t> wanted[] = {{"makeModule", 1},
                                                       {"getModuleProperties", 2}};
    for (const auto& [wanted_name, ordinal] : wanted) {
        const auto found = std::find_if(image.exports.begin(), image.exports.end(),
                                        [&](const PeExport& e) { return e.name == wanted_name; });
        if (found == image.exports.end()) {
            why = std::string("no export named exactly ") + wanted_name +
                  " (exports: " + image.exports[0].name + ", " + image.exports[1].name + ")";
            return false;
        }
        if (found->ordinal != ordinal) {
            why = std::string(wanted_name) + " is ordinal " + std::to_string(found->ordinal) +
                  ", not " + std::to_string(ordinal);
            return false;
        }
        if (found->forwarded) {
            why = std::string(wanted_name) + " is forwarded to another library";
            return false;
        }
    }
    return true;
}

#ifdef _WIN32
bool is_system_library(const std::string& dll) {
    char directory[MAX_PATH];
    // GetSystemDirectoryA returns the length copied, or the size it needs when the buffer is too
    // small. A result of MAX_PATH or more means no path was written, and nothing is confirmed.
    const UINT length = GetSystemDirectoryA(directory, MAX_PATH);
    // A name holding a slash, backslash or colon is a path rather than a bare file name, so it
    // never counts as a system library.
    if (length == 0 || length >= MAX_PATH || dll.find_first_of("/\\:") != std::string::npos) {
        return false;
    }
    const std::string path = std::string(directory) + "\\" + dll;
    // The DLL counts when anything of that name exists in the system directory; GetFileAttributesA
    // serves only as an existence test.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
#else
bool is_system_library(const std::string&) {
    return false; // only reached for a PE file checked natively: nothing can be confirmed
}
#endif

bool imports(SeValidateContext& context, std::string& why) {
    PeImage image;
    if (!read_image(context, image, why)) {
        return !context.skip_reason.empty();
    }
#ifndef _WIN32
    // Other builds cannot locate the Windows system directory, so the check is marked skipped
    // after the image itself parsed.
    context.skip_reason = "the system directory is known only to the Windows build";
    return true;
#endif
    // Walks the normal imports first and the delay-loaded ones second, each paired with the verb
    // used in the message. The first DLL outside the system directory ends the check.
    for (const auto& [list, kind] :
         {std::pair<const std::vector<std::string>&, const char*>{image.imports, "imports"},
          {image.delay_imports, "delay-loads"}}) {
        for (const std::string& dll : list) {
            if (!is_system_library(dll)) {
                why = std::string(kind) + " " + dll +
                      ", which is not a library of the system directory: the module needs "
                      "a file beside it";
                return false;
            }
        }
    }
    return true;
}

bool description(SeValidateContext& context, std::string& why) {
    PeImage image;
    if (!read_image(context, image, why)) {
        return !context.skip_reason.empty();
    }
    // The raw bytes are read again so that each section's file range can be searched for the text.
    std::ifstream file(context.library.path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    const char kText[] = "SE_MODULE"; // with its terminating zero
    bool found = false;
    for (const PeSection& section : image.sections) {
        const auto begin = bytes.begin() + section.file_offset;
        const auto end = begin + section.file_size;
        // The pattern includes the terminating zero, so "SE_MODULEX" does not match, while
        // "SE_MODULE" followed by a zero byte does.
        if (std::search(begin, end, kText, kText + sizeof kText) == end) {
            continue;
        }
        // Every section holding the text is examined. A copy in a writable or executable section
        // fails at once, even when a read-only section also holds it.
        if ((section.characteristics & (kPeSectionWrite | kPeSectionExecute)) != 0) {
            why = "\"SE_MODULE\" lies in section " + section.name + ", which is not read-only data";
            return false;
        }
        found = true;
    }
    if (!found) {
        why = "the description text \"SE_MODULE\" is not in the library's read-only data";
        return false;
    }
    return true;
}

// Writes value as exactly `digits` uppercase hex digits, filling from the right and shifting four
// bits per digit. For example, hex(0x1F, 8) gives "0000001F", and higher digits that do not fit
// are dropped.
std::string hex(uint32_t value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text(static_cast<size_t>(digits), '0');
    for (int k = digits - 1; k >= 0; --k, value >>= 4) {
        text[static_cast<size_t>(k)] = kDigits[value & 0xF];
    }
    return text;
}

bool version_resource(SeValidateContext& context, std::string& why) {
    PeImage image;
    if (!read_image(context, image, why)) {
        return !context.skip_reason.empty();
    }
    const PeVersionInfo& v = image.version;
    if (!v.present) {
        why = "the library has no version resource";
        return false;
    }
    // All four parts of the file version must equal the four parts of the product version, one by
    // one.
    if (!std::equal(v.file_version, v.file_version + 4, v.product_version)) {
        why = "file version " + pe_version_text(v.file_version) + " and product version " +
              pe_version_text(v.product_version) + " differ";
        return false;
    }
    if (v.file_type != 2 || v.file_flags != 0 || v.file_os != 0) {
        why = "fixed file information: file type " + std::to_string(v.file_type) + ", flags 0x" +
              hex(v.file_flags, 8) + ", OS 0x" + hex(v.file_os, 8) +
              "; a library has type 2 (DLL), no flags and no OS value";
        return false;
    }
    // English (United Kingdom), code page 1252: the string table's key and the translation.
    const std::string key = "080904E4";
    // The key is the language 0809 followed by the code page 04E4 (1252 in decimal), written as
    // eight hex digits.
    if (v.string_table_key != key) {
        why = "the string table is \"" + v.string_table_key + "\", not " + key +
              " (English (United Kingdom), code page 1252)";
        return false;
    }
    // A translation entry packs the language into the low 16 bits and the code page into the high
    // 16, so 0x04E40809 is language 0x0809 with code page 0x04E4. Other entries may be listed as
    // well.
    if (std::find(v.translations.begin(), v.translations.end(), 0x04E40809u) ==
        v.translations.end()) {
        why = "the translation entry does not list language 0x0809 with code page 1252";
        return false;
    }
    // Only the presence of each of these nine names is required; their values and any further
    // entries are not checked.
    const char* const names[] = {"Comments",         "CompanyName",  "FileDescription",
                                 "FileVersion",      "InternalName", "LegalCopyright",
                                 "OriginalFilename", "ProductName",  "ProductVersion"};
    for (const char* name : names) {
        const auto found = std::find_if(
            v.strings.begin(), v.strings.end(),
            [&](const std::pair<std::string, std::string>& s) { return s.first == name; });
        if (found == v.strings.end()) {
            why = std::string("the string table lacks the standard entry ") + name;
            return false;
        }
    }
    return true;
}

} // namespace

void se_add_image_checks(std::vector<SeValidateCheck>& checks) {
    // Each entry gives the check's name, the rule it states and the function that tests it. Each
    // function returns true on a pass or a skip, and false with why filled on a failure.
    checks.push_back({"image.exports",
                      "exactly makeModule (ordinal 1) and getModuleProperties (2), by plain name, "
                      "not forwarded; the export directory names a .sep file",
                      exports});
    checks.push_back({"image.imports",
                      "imported and delay-loaded DLLs are all libraries of the system directory",
                      imports});
    checks.push_back({"image.description", "\"SE_MODULE\" lies in read-only data", description});
    checks.push_back({"image.version_resource",
                      "file and product version agree, DLL without flags or OS, English (UK) "
                      "1252 string table with its translation and the nine standard strings",
                      version_resource});
}
