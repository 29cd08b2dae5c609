// Renders through the real libraries must equal the double-precision reference bit for bit:
// each output sample is float(double(in) * double(gain) * factor), rounded once.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio_files.h"
#include "tool_runner.h"
#include "variants_table.h"
#include "wav_bytes.h"

namespace {

// Inputs whose products need the single rounding: full 24-bit significands, and the
// 1 + 2^-23 pair where rounding after each multiplication gives a different float.
std::vector<float> awkward_samples(size_t count, uint32_t seed) {
    // Draws uniform floats in [-1, 1) from a fixed seed, so every run and every comparison sees
    // the same samples; count must be at least one, since the first sample is overwritten below.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> samples(count);
    for (float& s : samples) {
        s = uniform(random);
    }
    // The first sample becomes 1 + 2^-23, which pairs with a gain of the same value in the
    // constant-gain cases.
    samples[0] = 1.0000001192092896f;
    return samples;
}

// One parameter set for RenderExactness: which library row to load, the input shape and the
// command-line options that change how render feeds the module.
struct RenderCase {
    const char* name;
    size_t variant;    // row of the variant table
    uint16_t channels; // of the input file
    size_t frames;
    const char* block;  // --block
    bool streamed_gain; // --gain-wav instead of --gain
};

const RenderCase kCases[] = {
    {"StereoConstantGainOddBlock", 0, 2, 5000, "17", false},
    {"StereoStreamedGainBlockOfOne", 1, 2, 300, "1", true},
    {"MonoFeedsBothChannelsWholeBlocks", 2, 1, 4096, "1024", false},
    {"StreamedGainFileNotAMultipleOfTheBlock", 3, 2, 2027, "256", true},
};

class RenderExactness : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderExactness, OutputEqualsTheDoublePrecisionReferenceBitForBit) {
    const RenderCase& c = GetParam();
    const SeVariant& variant = kVariantTable[c.variant];
    const std::string dir = scratch_dir(std::string("render_") + c.name);
    // The input holds frames * channels interleaved samples; seed 7 here and seed 11 for the gain
    // keep the two sequences different.
    const std::vector<float> input = awkward_samples(c.frames * c.channels, 7);
    write_bytes(dir + "/in.wav", float_wav(c.channels, input));
    // One gain value per frame, as the check below indexes gain[f] for both output channels; it is
    // filled either from the gain file's samples or with the constant.
    std::vector<float> gain(c.frames);
    std::vector<std::string> args = {"render",        library_path(variant.file_name),
                                     dir + "/in.wav", dir + "/out.wav",
                                     "--block",       c.block};
    if (c.streamed_gain) {
        gain = awkward_samples(c.frames, 11);
        write_bytes(dir + "/gain.wav", float_wav(1, gain));
        args.insert(args.end(), {"--gain-wav", dir + "/gain.wav"});
    } else {
        // 1 + 2^-23 meets input[0] == 1 + 2^-23: only a single rounding gives the reference.
        std::fill(gain.begin(), gain.end(), 1.0000001192092896f);
        args.insert(args.end(), {"--gain", "1.0000001192092896"});
    }
    // Runs the tool with arguments such as: render LIB in.wav out.wav --block 17 --gain
    // 1.0000001192092896.
    const ToolRun run = run_sephost(args);
    ASSERT_EQ(0, run.status) << run.err;

    TestAudio out;
    std::string error;
    ASSERT_TRUE(read_test_audio(dir + "/out.wav", out, error)) << error;
    // The output is stereo whatever the input, so a mono input is checked against two output
    // channels.
    ASSERT_EQ(2, out.channels);
    ASSERT_EQ(SF_FORMAT_WAV | SF_FORMAT_FLOAT, out.format);
    ASSERT_EQ(2 * c.frames, out.samples.size());
    size_t mismatches = 0;
    for (size_t f = 0; f < c.frames; ++f) {
        for (int ch = 0; ch < 2; ++ch) {
            // A stereo input maps channel ch to itself; a mono input feeds its one sample to both
            // outputs. For frame 3, channel 1 reads input[7] in stereo and input[3] in mono.
            const float in = input[f * c.channels + (c.channels == 2 ? ch : 0)];
            const float expected = reference(in, gain[f], variant.gain_factor);
            // The counter only rises when the bits differ, because && stops before the increment
            // otherwise; every mismatch is counted, but only the first five are reported.
            if (bits_of(expected) != bits_of(out.samples[2 * f + ch]) && mismatches++ < 5) {
                ADD_FAILURE() << "frame " << f << " channel " << ch << ": expected " << expected
                              << ", got " << out.samples[2 * f + ch];
            }
        }
    }
    EXPECT_EQ(0u, mismatches);
}

// The name generator turns each case's name into its test name, so failures show as
// Libraries/RenderExactness.StereoConstantGainOddBlock and so on.
INSTANTIATE_TEST_SUITE_P(Libraries, RenderExactness, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Render, SixteenBitInputIsScaledExactlyAndWrittenAsFloatOnRequest) {
    const SeVariant& variant = kVariantTable[4];
    const std::string dir = scratch_dir("render_pcm16");
    const std::vector<int16_t> input = {-32768, -1, 0, 1, 12345, 32767};
    write_bytes(dir + "/in.wav", pcm16_wav(1, input));
    const ToolRun run = run_sephost({"render", library_path(variant.file_name), dir + "/in.wav",
                                     dir + "/out.wav", "--gain", "0.125", "--format", "float"});
    ASSERT_EQ(0, run.status) << run.err;
    TestAudio out;
    std::string error;
    ASSERT_TRUE(read_test_audio(dir + "/out.wav", out, error)) << error;
    ASSERT_EQ(2 * input.size(), out.samples.size());
    for (size_t f = 0; f < input.size(); ++f) {
        // The expected input value is the 16-bit integer over 32768, so -32768 becomes exactly
        // -1.0 and 32767 becomes 32767/32768.
        const float expected = reference(input[f] / 32768.0f, 0.125f, variant.gain_factor);
        EXPECT_EQ(bits_of(expected), bits_of(out.samples[2 * f])) << f;
        EXPECT_EQ(bits_of(expected), bits_of(out.samples[2 * f + 1])) << f;
    }
}

TEST(Render, ZeroGainReportsTheSleepRequestAndKeepsTheOutputsSilent) {
    const std::string dir = scratch_dir("render_sleep");
    write_bytes(dir + "/in.wav", float_wav(2, awkward_samples(2 * 3000, 3)));
    const ToolRun run =
        run_sephost({"render", library_path(kVariantTable[0].file_name), dir + "/in.wav",
                     dir + "/out.wav", "--gain", "0", "--block", "1000"});
    ASSERT_EQ(0, run.status) << run.err;
    // Static zero gain: one block in the static routine, then asleep for the other two.
    EXPECT_NE(std::string::npos, run.out.find("sleep requests: 1;")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("2 of 3")) << run.out;
    TestAudio out;
    std::string error;
    ASSERT_TRUE(read_test_audio(dir + "/out.wav", out, error)) << error;
    ASSERT_EQ(2 * 3000u, out.samples.size());
    for (float sample : out.samples) {
        // fabs accepts both +0.0 and -0.0, since only silence is checked here, not its sign.
        ASSERT_EQ(0.0f, std::fabs(sample));
    }
}

// While asleep the module is not called: OUT repeats the last block the static routine wrote
// (here -0.0 from -0.5 * 0), also where the formula gives NaN for the infinite input.
TEST(Render, AsleepTheOutputRepeatsTheStaticBlockNotTheFormula) {
    const std::string dir = scratch_dir("render_asleep");
    std::vector<float> input(2 * 3000, -0.5f);
    // Only the left channel (even index) of the second half turns infinite; the right channel
    // stays -0.5 throughout.
    for (size_t f = 1500; f < 3000; ++f) {
        input[2 * f] = INFINITY;
    }
    write_bytes(dir + "/in.wav", float_wav(2, input));
    const ToolRun run =
        run_sephost({"render", library_path(kVariantTable[0].file_name), dir + "/in.wav",
                     dir + "/out.wav", "--gain", "0", "--block", "1000"});
    ASSERT_EQ(0, run.status) << run.err;
    TestAudio out;
    std::string error;
    ASSERT_TRUE(read_test_audio(dir + "/out.wav", out, error)) << error;
    ASSERT_EQ(input.size(), out.samples.size());
    for (size_t k = 0; k < out.samples.size(); ++k) {
        // Every sample, infinite inputs included, must carry the bits of -0.0, the product -0.5 *
        // 0 from the one block the static routine computed.
        ASSERT_EQ(bits_of(-0.0f), bits_of(out.samples[k])) << k;
    }
    // Infinity times zero gives NaN, so an output produced by the formula would fail the bit check
    // above.
    EXPECT_TRUE(std::isnan(reference(INFINITY, 0.0f, kVariantTable[0].gain_factor)));
}

} // namespace
