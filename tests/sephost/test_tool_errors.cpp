// What the tool does with input it cannot use: one line on the error stream, a nonzero exit
// status, and no output file.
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

// Counts newline characters, so a message without a trailing newline counts as zero lines and two
// messages count as two.
size_t line_count(const std::string& text) {
    size_t lines = 0;
    for (char c : text) {
        lines += c == '\n';
    }
    return lines;
}

// A data chunk of zero bytes, used wherever the payload only needs to exist and its values do not
// matter.
std::vector<unsigned char> good_data(size_t bytes) {
    return std::vector<unsigned char>(bytes, 0);
}

struct BadWav {
    const char* name;
    std::vector<unsigned char> bytes;
    const char* reason; // a word the one-line error must contain
};

std::vector<BadWav> bad_wavs() {
    // Taking only the first 36 bytes of an image with no samples leaves a file that has no data
    // chunk at all.
    std::vector<unsigned char> no_data = wav_image({}, {});
    no_data.resize(36); // RIFF header and fmt chunk only
    std::vector<unsigned char> not_riff = wav_image({}, good_data(64));
    // Breaking the first byte of the RIFF tag makes the container unrecognisable while the rest
    // stays well formed.
    not_riff[0] = 'X';
    // libsndfile's own reason follows in parentheses.
    return {
        {"Empty", {}, "not an audio file libsndfile reads ("},
        {"NotRiff", not_riff, "not an audio file libsndfile reads ("},
        {"NoDataChunk", no_data, "not an audio file libsndfile reads ("},
        {"ZeroRate", wav_image({3, 2, 32, 0}, good_data(64)),
         "not an audio file libsndfile reads ("},
        {"UnknownFormatTag", wav_image({0x1234, 2, 16, 44100}, good_data(64)),
         "not an audio file libsndfile reads ("},
    };
}

// Refused input files exit with status 1, unlike the usage errors below, which exit with 2.
TEST(RenderRefuses, EveryMalformedOrUnknownFileWithOneLineAndNoOutput) {
    for (const BadWav& bad : bad_wavs()) {
        SCOPED_TRACE(bad.name);
        const std::string dir = scratch_dir(std::string("bad_wav_") + bad.name);
        write_bytes(dir + "/bad.wav", bad.bytes);
        // A valid stereo float input, so that in the second command only the gain file is at
        // fault.
        write_bytes(dir + "/good.wav", float_wav(2, std::vector<float>(64, 0.5f)));
        // The broken file as the audio input and as the gain input.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"render", library_path(kVariantTable[0].file_name),
                                       dir + "/bad.wav", dir + "/out.wav"},
              std::vector<std::string>{"render", library_path(kVariantTable[0].file_name),
                                       dir + "/good.wav", dir + "/out.wav", "--gain-wav",
                                       dir + "/bad.wav"}}) {
            const ToolRun run = run_sephost(args);
            EXPECT_EQ(1, run.status);
            EXPECT_EQ(1u, line_count(run.err)) << run.err;
            EXPECT_NE(std::string::npos, run.err.find(bad.reason)) << run.err;
            // A refused render must not leave a partial output file behind.
            EXPECT_FALSE(file_exists(dir + "/out.wav"));
        }
    }
}

// Only the exit status, the single line and the absent output are required here; the wording of
// the message is not checked.
TEST(RenderRefuses, AMissingInputFileWithoutWritingTheOutput) {
    const std::string dir = scratch_dir("missing_input");
    const ToolRun run = run_sephost({"render", library_path(kVariantTable[0].file_name),
                                     dir + "/absent.wav", dir + "/out.wav"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(1u, line_count(run.err)) << run.err;
    EXPECT_FALSE(file_exists(dir + "/out.wav"));
}

// One wrong command line and a word the error must contain, so that the user can see which
// argument was rejected.
struct BadCommandLine {
    std::vector<std::string> args;
    const char* mention; // what the one-line error must name
};

// The files in.wav and out.wav do not exist; since status 2 is expected rather than 1, every one
// of these errors must be reported before any file is opened.
TEST(CommandLine, UnknownOptionsCommandsAndBadValuesAreUsageErrors) {
    const std::string lib = library_path(kVariantTable[0].file_name);
    const std::vector<BadCommandLine> cases = {
        {{"info", lib, "--verbose"}, "--verbose"},
        {{"render", lib, "in.wav", "out.wav", "--gian", "2"}, "--gian"},
        {{"bench", lib, "--blocks", "64"}, "--blocks"},
        {{"frobnicate", lib}, "frobnicate"},
        {{"render", lib, "in.wav", "out.wav", "--block", "0"}, "--block"},
        {{"render", lib, "in.wav", "out.wav", "--block", "12x"}, "12x"},
        {{"render", lib, "in.wav", "out.wav", "--gain", "loud"}, "loud"},
        {{"render", lib, "in.wav", "out.wav", "--gain", "1", "--gain-wav", "g.wav"}, "exclude"},
        {{"render", lib, "in.wav", "out.wav", "--format", "mp3"}, "mp3"},
        {{"render", lib, "in.wav"}, "expected"},
        {{"bench", lib, "--block"}, "needs a value"},
        {{"info"}, "expected"},
        {{"render", lib, "in.wav", "out.wav", "--block", "64", "--block=128"}, "given twice"},
        {{"render", lib, "in.wav", "out.wav", "--strict", "--strict"}, "given twice"},
        {{"info", lib, "--json=yes"}, "takes no value"},
        {{"bench", lib, "--block=0"}, "--block"},
        {{"render", lib, "in.wav", "out.wav", "--format=pcm32"}, "pcm32"},
    };
    // Each case must exit with 2, write exactly one line to the error stream and nothing to the
    // output stream.
    for (const BadCommandLine& c : cases) {
        std::string line;
        // Joins the arguments with spaces, so a failing case is named by its whole command line in
        // the trace.
        for (const std::string& word : c.args) {
            line += word + " ";
        }
        SCOPED_TRACE(line);
        const ToolRun run = run_sephost(c.args);
        EXPECT_EQ(2, run.status);
        EXPECT_EQ(1u, line_count(run.err)) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.mention)) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

TEST(CommandLine, HelpDocumentsEveryCommand) {
    // Help goes to the standard output with status 0, not to the error stream.
    const ToolRun run = run_sephost({"--help"});
    EXPECT_EQ(0, run.status);
    for (const char* text : {"sephost info FILE", "sephost render FILE IN OUT", "--gain-wav",
                             "--block N", "--rate R", "sephost bench FILE", "--version"}) {
        EXPECT_NE(std::string::npos, run.out.find(text)) << text;
    }
}

// Three kinds of file that are not a usable module: a library without the getModuleProperties
// export, a text file and a path that does not exist.
TEST(NotAPlugIn, EveryCommandRefusesALibraryWithoutTheEntryPointsOrAFileThatIsNoLibrary) {
    const std::string dir = scratch_dir("not_a_plug_in");
    write_bytes(dir + "/text.sep", std::vector<unsigned char>{'h', 'e', 'l', 'l', 'o', '\n'});
    write_bytes(dir + "/in.wav", float_wav(2, std::vector<float>(64, 0.5f)));
    const struct {
        std::string file;
        const char* reason;
    } files[] = {
        {NOT_A_MODULE_LIBRARY, "does not export getModuleProperties"},
        {dir + "/text.sep", "cannot load"},
        {dir + "/absent.sep", "cannot load"},
    };
    // Each bad file is passed to info, render and bench, and each command must fail with status 1
    // and the expected reason.
    for (const auto& f : files) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"info", f.file},
              std::vector<std::string>{"render", f.file, dir + "/in.wav", dir + "/out.wav"},
              std::vector<std::string>{"bench", f.file, "--block", "16"}}) {
            SCOPED_TRACE(args[0] + " " + f.file);
            const ToolRun run = run_sephost(args);
            EXPECT_EQ(1, run.status);
            EXPECT_NE(std::string::npos, run.err.find(f.reason)) << run.err;
            // Only render names an output; it must not create out.wav when the library fails to
            // load.
            EXPECT_FALSE(file_exists(dir + "/out.wav"));
        }
    }
}

// Both spellings of an option mean the same: the render they make is the same file.
TEST(CommandLine, EqualsAndSpaceSpellingsOfAnOptionAreTheSame) {
    const std::string dir = scratch_dir("option_spellings");
    write_bytes(dir + "/in.wav", float_wav(2, std::vector<float>(2 * 300, 0.3f)));
    const std::string lib = library_path(kVariantTable[1].file_name);
    const ToolRun spaced = run_sephost({"render", lib, dir + "/in.wav", dir + "/a.wav", "--gain",
                                        "0.25", "--block", "7", "--format", "pcm16"});
    const ToolRun joined = run_sephost({"render", lib, dir + "/in.wav", dir + "/b.wav",
                                        "--gain=0.25", "--block=7", "--format=pcm16"});
    ASSERT_EQ(0, spaced.status) << spaced.err;
    ASSERT_EQ(0, joined.status) << joined.err;
    // The report must show that --block=7 was read as a block length of seven.
    EXPECT_NE(std::string::npos, joined.out.find("blocks of 7")) << joined.out;
    std::ifstream a(dir + "/a.wav", std::ios::binary);
    std::ifstream b(dir + "/b.wav", std::ios::binary);
    const std::string a_bytes((std::istreambuf_iterator<char>(a)),
                              std::istreambuf_iterator<char>());
    const std::string b_bytes((std::istreambuf_iterator<char>(b)),
                              std::istreambuf_iterator<char>());
    // Stereo pcm16 with 300 frames is 1200 bytes of samples, so anything larger shows that the
    // file has a header and its samples, not just that both runs wrote the same empty file.
    EXPECT_GT(a_bytes.size(), 1200u);
    EXPECT_EQ(a_bytes, b_bytes);
}

TEST(CommandLine, EveryCommandHasItsOwnHelpAndTheToolItsVersion) {
    for (const char* command : {"info", "validate", "render", "bench"}) {
        SCOPED_TRACE(command);
        const ToolRun run = run_sephost({command, "--help"});
        EXPECT_EQ(0, run.status);
        // A find result of 0 means the help text starts with the usage line for that command.
        EXPECT_EQ(0u, run.out.find(std::string("usage: sephost ") + command + " ")) << run.out;
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
    const ToolRun version = run_sephost({"--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_EQ(0u, version.out.find("sephost ")) << version.out;
    // The version line also names the libsndfile it was built with.
    EXPECT_NE(std::string::npos, version.out.find("(libsndfile-1.")) << version.out;
}

// Options that provoke one warning, and the text that warning must contain.
struct WarningCase {
    const char* name;
    std::vector<std::string> options;
    const char* warning;
};

// A warning is one line on the error stream and the render goes on; under --strict it fails
// and writes nothing.
TEST(Warnings, GoToTheErrorStreamAndFailTheRenderUnderStrict) {
    const std::string dir = scratch_dir("warnings");
    write_bytes(dir + "/in.wav", float_wav(2, std::vector<float>(2 * 300, 0.3f)));
    std::vector<unsigned char> gain_44k = float_wav(1, std::vector<float>(300, 0.5f));
    // Reuses the samples of gain_44k, dropping its first 44 bytes as the header, under a new
    // header that states 48000 Hz.
    std::vector<unsigned char> gain_48k = wav_image(
        {3, 1, 32, 48000}, std::vector<unsigned char>(gain_44k.begin() + 44, gain_44k.end()));
    write_bytes(dir + "/gain48k.wav", gain_48k);
    const std::vector<WarningCase> cases = {
        {"BeyondFloat", {"--gain", "1e39"}, "--gain is infinite as a float"},
        {"NotANumber", {"--gain", "nan"}, "--gain is not a number"},
        {"GainFileRate", {"--gain-wav", dir + "/gain48k.wav"}, "is at 48000 Hz and "},
        {"Clipping", {"--gain", "1", "--format", "pcm16"}, "were clipped to the 16-bit range"},
    };
    for (const WarningCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"render", library_path(kVariantTable[0].file_name),
                                         dir + "/in.wav", dir + "/out.wav"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun lenient = run_sephost(args);
        EXPECT_EQ(0, lenient.status) << lenient.err;
        // Warnings go only to the error stream, with the "warning: " prefix; the standard output
        // must not carry them.
        EXPECT_NE(std::string::npos, lenient.err.find(std::string("warning: "))) << lenient.err;
        EXPECT_NE(std::string::npos, lenient.err.find(c.warning)) << lenient.err;
        EXPECT_EQ(std::string::npos, lenient.out.find("warning:")) << lenient.out;
        EXPECT_TRUE(file_exists(dir + "/out.wav"));
        // Removing the lenient output makes the absence check after the strict run meaningful.
        std::filesystem::remove(dir + "/out.wav");

        // --strict goes after the other options and turns the same warning into a failure with
        // status 1.
        args.push_back("--strict");
        const ToolRun strict = run_sephost(args);
        EXPECT_EQ(1, strict.status) << strict.err;
        EXPECT_NE(std::string::npos, strict.err.find(c.warning)) << strict.err;
        EXPECT_NE(std::string::npos, strict.err.find("(an error under --strict)")) << strict.err;
        EXPECT_FALSE(file_exists(dir + "/out.wav"));
    }
    // Only in.wav and gain48k.wav may remain, so no run, lenient or strict, leaves an output or
    // any other file behind.
    EXPECT_EQ(2, std::distance(std::filesystem::directory_iterator(dir),
                               std::filesystem::directory_iterator{}));
}

} // namespace
