// render streams: its peak resident size does not grow with the length of the file. Runs
// alone in its process, so that the peak it reads is render's, renders the short file first,
// and then the long one: had render held the file, the long one would raise the peak by the
// size of its samples (here about 40 MB).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
// psapi.h needs the types of windows.h.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include "audio_files.h"
#include "tool_runner.h"
#include "variants_table.h"

namespace {

int64_t peak_resident_kib() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<int64_t>(counters.PeakWorkingSetSize / 1024);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#endif
}

int64_t render_peak_kib(const std::string& dir, const std::string& name, int64_t frames) {
    write_silent_pcm16(dir + "/" + name + ".wav", frames, 8000);
    const ToolRun run =
        run_sephost({"render", library_path(kVariantTable[0].file_name), dir + "/" + name + ".wav",
                     dir + "/" + name + "_out.wav", "--gain", "0.5"});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(static_cast<uintmax_t>(44 + frames * 4),
              std::filesystem::file_size(dir + "/" + name + "_out.wav"));
    std::filesystem::remove(dir + "/" + name + "_out.wav");
    return peak_resident_kib();
}

TEST(RenderMemory, StaysFlatFromOneMinuteToTenMinutesOfAudio) {
    const std::string dir = scratch_dir("render_memory");
    constexpr int64_t kMinute = 8000 * 60;
    const int64_t one_minute = render_peak_kib(dir, "one_minute", kMinute);
    const int64_t ten_minutes = render_peak_kib(dir, "ten_minutes", 10 * kMinute);
    std::printf("peak resident size: %lld KiB after 1 minute, %lld KiB after 10 minutes\n",
                static_cast<long long>(one_minute), static_cast<long long>(ten_minutes));
    // Nine more minutes of stereo at 8 kHz are 17 MB as 16-bit samples and 35 MB as float.
    EXPECT_LT(ten_minutes - one_minute, 4 * 1024);
}

} // namespace
