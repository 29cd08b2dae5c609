// render and the user's files: OUT is a regular file written whole or not at all; devices,
// directories, read-only files and the inputs are refused and left as they were; links are
// followed; permissions are kept; no other file is created or deleted, on success, on any
// error and on interruption.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "audio_files.h"
#include "tool_runner.h"
#include "variants_table.h"
#include "wav_bytes.h"

namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The names are sorted, so the tests can compare against sorted literal lists that also prove no
// stray temporary file was left.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string file_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Truncates, so an existing file ends up holding exactly text.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

std::string lib() {
    return library_path(kVariantTable[0].file_name);
}

// A small stereo float input in `dir`.
std::string make_input(const std::string& dir) {
    write_bytes(dir + "/in.wav", float_wav(2, std::vector<float>(2 * 500, 0.125f)));
    return dir + "/in.wav";
}

// A render of make_input's file must read back as 500 stereo frames, i.e. 1000 samples.
bool is_rendered_wav(const std::string& path) {
    TestAudio audio;
    std::string error;
    return read_test_audio(path, audio, error) && audio.samples.size() == 2 * 500;
}

TEST(OutputFile, DevicesAndDirectoriesAreRefusedAndLeftAsTheyAre) {
    const std::string dir = scratch_dir("out_devices");
    const std::string in = make_input(dir);
    fs::create_directory(dir + "/folder");
    std::vector<std::string> refused = {dir + "/folder"};
#ifdef _WIN32
    refused.push_back("NUL");
    if (fs::exists("Z:/dev/null")) { // Wine's view of the build machine
        refused.push_back("Z:\\dev\\null");
        refused.push_back("Z:\\dev\\full");
    }
#else
    refused.push_back("/dev/null");
    refused.push_back("/dev/full");
    // A FIFO has no reader here, so opening it for writing could block; it must be refused like a
    // device.
    ASSERT_EQ(0, mkfifo((dir + "/fifo").c_str(), 0644));
    refused.push_back(dir + "/fifo");
    // A device node of our own, so that a regression replaces it and not the system's.
    if (geteuid() == 0 && mknod((dir + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        refused.push_back(dir + "/null");
    }
#endif
    for (const std::string& out : refused) {
        SCOPED_TRACE(out);
        // The file type is recorded first so that replacing a device or directory with a regular
        // file shows up as a change.
        const fs::file_type before = fs::status(out).type();
        const ToolRun run = run_sephost({"render", lib(), in, out});
        EXPECT_EQ(1, run.status) << run.err;
        EXPECT_TRUE(contains(run.err, "cannot write " + out + ": it is ")) << run.err;
        EXPECT_TRUE(contains(run.err, "regular files only") || contains(run.err, "directory"))
            << run.err;
        EXPECT_EQ(before, fs::status(out).type());
    }
    // The listing proves that no temporary file or new output was left beside the refused targets.
    std::vector<std::string> expected = {"folder", "in.wav"};
#ifndef _WIN32
    expected = {"fifo", "folder", "in.wav"};
    if (geteuid() == 0) {
        expected.push_back("null");
    }
#endif
    EXPECT_EQ(expected, files_in(dir));
    EXPECT_TRUE(fs::is_empty(dir + "/folder"));
}

TEST(OutputFile, AReadOnlyFileIsRefusedAndLeftUnchanged) {
    const std::string dir = scratch_dir("out_read_only");
    const std::string in = make_input(dir);
    write_text(dir + "/out.wav", "the user's own bytes");
    // Write permission is removed for owner, group and others, so the file is read-only even to
    // its owner.
    fs::permissions(dir + "/out.wav",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const ToolRun run = run_sephost({"render", lib(), in, dir + "/out.wav"});
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(contains(run.err, "it is read-only")) << run.err;
    EXPECT_EQ("the user's own bytes", file_text(dir + "/out.wav"));
    // The refusal must not restore or change the write bit itself.
    EXPECT_EQ(fs::perms::none, fs::status(dir + "/out.wav").permissions() & fs::perms::owner_write);
    EXPECT_EQ((std::vector<std::string>{"in.wav", "out.wav"}), files_in(dir));
    // Write permission is given back so that the file can be replaced or removed after the test.
    fs::permissions(dir + "/out.wav", fs::perms::owner_write, fs::perm_options::add);
}

TEST(OutputFile, NoOtherFileIsCreatedOrDeletedOnSuccessOrFailure) {
    const std::string dir = scratch_dir("out_other_files");
    const std::string in = make_input(dir);
    // The user's own files, named as the temporary files of earlier versions were.
    write_text(dir + "/out.wav.partial", "keep me");
    write_text(dir + "/out.wav", "old");
    // A missing library must fail before the output is touched, leaving "old" in place.
    const ToolRun bad = run_sephost({"render", dir + "/absent.sep", in, dir + "/out.wav"});
    EXPECT_EQ(1, bad.status);
    EXPECT_EQ("old", file_text(dir + "/out.wav"));
    EXPECT_EQ((std::vector<std::string>{"in.wav", "out.wav", "out.wav.partial"}), files_in(dir));

    const ToolRun good = run_sephost({"render", lib(), in, dir + "/out.wav"});
    ASSERT_EQ(0, good.status) << good.err;
    EXPECT_TRUE(is_rendered_wav(dir + "/out.wav"));
    // A successful render must neither reuse nor delete a file that merely looks like a temporary
    // name.
    EXPECT_EQ("keep me", file_text(dir + "/out.wav.partial"));
    EXPECT_EQ((std::vector<std::string>{"in.wav", "out.wav", "out.wav.partial"}), files_in(dir));
}

TEST(OutputFile, AnInputUnderAnyNameIsRefusedAndLeftUnchanged) {
    const std::string dir = scratch_dir("out_is_input");
    const std::string in = make_input(dir);
    write_bytes(dir + "/gain.wav", float_wav(1, std::vector<float>(500, 1.0f)));
    const std::string before = file_text(in);
    // The same file is reached by its own spelling, through "./", and as the --gain-wav input. The
    // check must therefore compare files, not path strings.
    std::vector<std::vector<std::string>> cases = {
        {"render", lib(), in, in},
        {"render", lib(), in, dir + "/./in.wav"},
        {"render", lib(), in, dir + "/gain.wav", "--gain-wav", dir + "/gain.wav"},
    };
#ifndef _WIN32
    // A hard link has a different name but is the same file, so it must also be refused.
    ASSERT_EQ(0, link(in.c_str(), (dir + "/hard.wav").c_str()));
    cases.push_back({"render", lib(), in, dir + "/hard.wav"});
#endif
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[3]);
        const ToolRun run = run_sephost(args);
        EXPECT_EQ(1, run.status);
        EXPECT_TRUE(contains(run.err, "it is the input ")) << run.err;
    }
    // The input must be byte for byte unchanged after every refused case.
    EXPECT_EQ(before, file_text(in));
}

#ifndef _WIN32

TEST(OutputFile, ASymbolicLinkIsFollowedAndItsTargetWritten) {
    const std::string dir = scratch_dir("out_link");
    const std::string in = make_input(dir);
    fs::create_directory(dir + "/elsewhere");
    write_text(dir + "/elsewhere/target.wav", "old");
    fs::create_symlink("elsewhere/target.wav", dir + "/link.wav");
    const ToolRun run = run_sephost({"render", lib(), in, dir + "/link.wav"});
    ASSERT_EQ(0, run.status) << run.err;
    // The link itself stays a link to the same relative target; only the file it points to is
    // rewritten.
    EXPECT_TRUE(fs::is_symlink(dir + "/link.wav"));
    EXPECT_EQ("elsewhere/target.wav", fs::read_symlink(dir + "/link.wav").string());
    EXPECT_TRUE(is_rendered_wav(dir + "/elsewhere/target.wav"));
    // No temporary file is left in the target's directory.
    EXPECT_EQ((std::vector<std::string>{"target.wav"}), files_in(dir + "/elsewhere"));

    // A dangling link is refused rather than followed to create a new file at its target.
    fs::create_symlink("nowhere.wav", dir + "/dangling.wav");
    const ToolRun dangling = run_sephost({"render", lib(), in, dir + "/dangling.wav"});
    EXPECT_EQ(1, dangling.status);
    EXPECT_TRUE(contains(dangling.err, "symbolic link")) << dangling.err;
    EXPECT_TRUE(fs::is_symlink(dir + "/dangling.wav"));
    EXPECT_FALSE(fs::exists(dir + "/nowhere.wav"));
}

TEST(OutputFile, AnExistingFileKeepsItsPermissionsAndANewOneFollowsTheUmask) {
    const std::string dir = scratch_dir("out_permissions");
    const std::string in = make_input(dir);
    write_text(dir + "/shared.wav", "old");
    // The existing file's mode 0640 must survive the replacement.
    fs::permissions(dir + "/shared.wav", fs::perms(0640));
    ASSERT_EQ(0, run_sephost({"render", lib(), in, dir + "/shared.wav"}).status);
    EXPECT_EQ(fs::perms(0640), fs::status(dir + "/shared.wav").permissions());

    // umask 027 turns a new file's 0666 into 0640. umask is process-wide, so it is restored right
    // after the run.
    const mode_t mask = umask(027);
    const ToolRun run = run_sephost({"render", lib(), in, dir + "/new.wav"});
    umask(mask);
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(fs::perms(0640), fs::status(dir + "/new.wav").permissions());
}

// In a child process, which a file size limit makes fail half way through writing.
TEST(OutputFile, AWriteErrorGivesTheSystemsReasonAndLeavesTheOldFile) {
    const std::string dir = scratch_dir("out_write_error");
    write_bytes(dir + "/in.wav", float_wav(2, std::vector<float>(2 * 48000, 0.125f)));
    write_text(dir + "/out.wav", "old");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, exceeding the limit makes the write fail with EFBIG, whose text is
        // "File too large", instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        // 48000 stereo float frames need about 384000 bytes, far past the 64 KiB limit, so the
        // write fails mid-file.
        const rlimit limit = {64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        const ToolRun run =
            run_sephost({"render", lib(), dir + "/in.wav", dir + "/out.wav", "--format", "float"});
        // _exit skips the child's copy of the test framework's exit handlers. The exit code
        // carries the result: 0 if as expected, otherwise 10 plus the render status.
        _exit(run.status == 1 &&
                      contains(run.err, "cannot write " + dir + "/out.wav: File too large")
                  ? 0
                  : 10 + run.status);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the child's render status + 10, or 0 if as expected";
    EXPECT_EQ("old", file_text(dir + "/out.wav"));
    EXPECT_EQ((std::vector<std::string>{"in.wav", "out.wav"}), files_in(dir));
}

class Interruption : public ::testing::TestWithParam<int> {};

// A long render in a child process, signalled as soon as its temporary file exists.
TEST_P(Interruption, RemovesTheTemporaryFileAndEndsByTheSignal) {
    const int signal_number = GetParam();
    const std::string dir = scratch_dir("out_interrupted_" + std::to_string(signal_number));
    // 30 minutes at 48 kHz is 86,400,000 frames; at 4 bytes per 16-bit stereo frame, that is about
    // 345.6 MB of input, made without writing it.
    write_silent_pcm16(dir + "/long.wav", int64_t{48000} * 60 * 30, 48000);
    write_text(dir + "/out.wav", "old");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const ToolRun run = run_sephost({"render", lib(), dir + "/long.wav", dir + "/out.wav"});
        _exit(100 + run.status); // not reached when the signal ends the render
    }
    bool seen = false;
    // The loop polls up to 2000 times 5 ms, about 10 seconds, for a name containing ".sephost-".
    // The signal must arrive while that temporary file exists.
    for (int k = 0; k < 2000 && !seen; ++k) {
        for (const std::string& name : files_in(dir)) {
            seen = seen || contains(name, ".sephost-");
        }
        if (!seen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(seen) << "no temporary file appeared";
    kill(child, signal_number);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // The process must end by the signal itself, not by a normal exit.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(signal_number, WTERMSIG(status));
    EXPECT_EQ("old", file_text(dir + "/out.wav"));
    // After the signal, the temporary file is gone and out.wav still holds "old".
    EXPECT_EQ((std::vector<std::string>{"long.wav", "out.wav"}), files_in(dir));
}

// Each of the three termination signals is tested separately.
INSTANTIATE_TEST_SUITE_P(Signals, Interruption, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

#endif

} // namespace
