// Libraries that crash, are truncated or are no library at all: every command ends with one
// line naming the cause and its documented status (1 could not load, 3 the module crashed),
// never with a signal or a crash dialog, and render leaves no file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tool_runner.h"
#include "variants_table.h"
#include "wav_bytes.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

size_t line_count(const std::string& text) {
    size_t lines = 0;
    for (char c : text) {
        lines += c == '\n';
    }
    return lines;
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct CrashCase {
    const char* name;
    std::string library;
    std::vector<std::string> command; // after the library: the rest of the command line
    const char* doing;                // what the message must say the module was doing
};

class ModuleCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(ModuleCrash, IsReportedWithWhatItWasDoingStatusThreeAndNoFileLeft) {
    const CrashCase& c = GetParam();
    const std::string dir = scratch_dir(std::string("crash_") + c.name);
    write_bytes(dir + "/in.wav", float_wav(2, std::vector<float>(2 * 100, 0.25f)));
    std::vector<std::string> args = {c.command[0], c.library};
    for (size_t k = 1; k < c.command.size(); ++k) {
        args.push_back(c.command[k] == "IN"    ? dir + "/in.wav"
                       : c.command[k] == "OUT" ? dir + "/out.wav"
                                               : c.command[k]);
    }
    const ToolRun run = run_sephost(args);
    EXPECT_EQ(3, run.status) << run.err;
    EXPECT_EQ(1u, line_count(run.err)) << run.err;
    EXPECT_TRUE(contains(run.err, "sephost " + c.command[0] + ": the module crashed: ")) << run.err;
    EXPECT_TRUE(contains(run.err, std::string(" while ") + c.doing)) << run.err;
    EXPECT_EQ(std::vector<std::string>{"in.wav"}, files_in(dir));
}

const std::string kCrashesInProperties = CRASHING_LIBRARY_DIR "/crash_in_properties.sep";
const std::string kCrashesInMake = CRASHING_LIBRARY_DIR "/crash_in_make.sep";
const std::string kCrashesInProcess = CRASHING_LIBRARY_DIR "/crash_in_process.sep";

INSTANTIATE_TEST_SUITE_P(
    Commands, ModuleCrash,
    ::testing::Values(
        CrashCase{"InfoInProperties",
                  kCrashesInProperties,
                  {"info"},
                  "describing the module (getModuleProperties)"},
        CrashCase{
            "InfoInMake", kCrashesInMake, {"info", "--json"}, "creating an instance (makeModule)"},
        CrashCase{"RenderInMake",
                  kCrashesInMake,
                  {"render", "IN", "OUT"},
                  "creating an instance (makeModule)"},
        // This module crashes when it is asked for exactly 17 samples.
        CrashCase{"RenderInProcessing",
                  kCrashesInProcess,
                  {"render", "IN", "OUT", "--block", "17"},
                  "processing block 1 (frames 0 to 16); "},
        CrashCase{"RenderInALaterBlock",
                  kCrashesInProcess,
                  {"render", "IN", "OUT", "--block", "83"},
                  "processing block 2 (frames 83 to 99); "},
        CrashCase{
            "BenchInMake", kCrashesInMake, {"bench", "--block", "64"}, "timing block size 64"},
        CrashCase{"BenchInProcessing",
                  kCrashesInProcess,
                  {"bench", "--block", "17"},
                  "timing block size 17"}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<unsigned char> file_bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
}

// Cut off after its headers, a real library describes segments the file does not hold. Mapped
// as is, the first touch of such a segment would end the process with SIGBUS.
TEST(UnusableLibrary, TruncatedForeignOrMissingFilesFailEveryCommandWithTheReason) {
    const std::string dir = scratch_dir("unusable_library");
    write_bytes(dir + "/in.wav", float_wav(2, std::vector<float>(2 * 100, 0.25f)));
    std::vector<unsigned char> library = file_bytes(library_path(kVariantTable[0].file_name));
    ASSERT_GT(library.size(), 8192u);
    library.resize(library.size() / 3);
    write_bytes(dir + "/truncated.sep", library);
    write_bytes(dir + "/text.sep", std::vector<unsigned char>{'h', 'e', 'l', 'l', 'o', '\n'});
    std::filesystem::create_directory(dir + "/folder.sep");
    const struct {
        std::string file;
        std::vector<const char*> reasons; // any one of them
    } kFiles[] = {
#ifdef _WIN32
        // The loader's own words beside its number.
        {dir + "/truncated.sep", {"error 193: ", "error 11: ", "error 998: "}},
        {dir + "/text.sep", {"error 193: "}},
        {dir + "/absent.sep", {"error 126: ", "error 2: "}},
#else
        {dir + "/truncated.sep", {"the file is truncated: it has "}},
        {dir + "/text.sep", {"file too short"}},
        {dir + "/absent.sep", {"No such file or directory"}},
#endif
        {dir + "/folder.sep", {"directory", "Access denied", "error 5: "}},
    };
    for (const auto& f : kFiles) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"info", f.file},
              std::vector<std::string>{"render", f.file, dir + "/in.wav", dir + "/out.wav"},
              std::vector<std::string>{"bench", f.file, "--block", "16"}}) {
            SCOPED_TRACE(args[0] + " " + f.file);
            const ToolRun run = run_sephost(args);
            EXPECT_EQ(1, run.status);
            EXPECT_EQ(1u, line_count(run.err)) << run.err;
            bool named = false;
            for (const char* reason : f.reasons) {
                named = named || contains(run.err, reason);
            }
            EXPECT_TRUE(named) << run.err;
            // The path once: the loader's text does not repeat it.
            EXPECT_EQ(run.err.find(f.file), run.err.rfind(f.file)) << run.err;
            EXPECT_FALSE(file_exists(dir + "/out.wav"));
        }
    }
}

} // namespace
