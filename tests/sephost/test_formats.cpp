// Every common audio file format as render's input, and each output format, checked sample by
// sample against the formula: out = float(double(in) * double(gain) * factor), with integer
// samples s of b bits read as s / 2^(b-1) and written as round(x * 2^(b-1)), clamped.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "audio_files.h"
#include "tool_runner.h"
#include "variants_table.h"
#include "wav_bytes.h"

namespace {

// A fixed seed makes every run write the same input: count doubles drawn uniformly from [-1, 1),
// in the range write_test_audio expects.
std::vector<double> random_values(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> values(count);
    for (double& v : values) {
        v = uniform(random);
    }
    return values;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One row per input file: the container and sample subtype to write, the channel count, and the
// subtype render must pick for its WAV output when no --format is given.
struct InputFormat {
    const char* name;
    int32_t format; // SF_FORMAT_* of the input file
    int32_t channels;
    int32_t default_out; // the subtype OUT gets without --format
};

// The rows mix mono and stereo inputs. The last column shows the default rule: integer inputs of 8
// bits are widened to 16, 16- and 24-bit inputs keep their width, and 32-bit integer and double
// inputs become float.
const InputFormat kInputs[] = {
    {"WavUnsigned8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, SF_FORMAT_PCM_16},
    {"Wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, SF_FORMAT_PCM_16},
    {"Wav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, SF_FORMAT_PCM_24},
    {"Wav32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, SF_FORMAT_FLOAT},
    {"WavFloat", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, SF_FORMAT_FLOAT},
    {"WavDouble", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, SF_FORMAT_FLOAT},
    {"Extensible24", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, SF_FORMAT_PCM_24},
    {"ExtensibleFloat", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 1, SF_FORMAT_FLOAT},
    {"W64Sixteen", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2, SF_FORMAT_PCM_16},
    {"Rf64Float", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 2, SF_FORMAT_FLOAT},
    {"Aiff16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, SF_FORMAT_PCM_16},
    {"Aiff24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, SF_FORMAT_PCM_24},
};

class InputFormats : public ::testing::TestWithParam<InputFormat> {};

// Each row is checked twice. First it is forced to float output and compared bit for bit with
// reference(). Then it is rendered without --format to check the default subtype.
TEST_P(InputFormats, AreReadAsTheFormulaExpectsAndKeepTheirPrecisionByDefault) {
    const InputFormat& c = GetParam();
    const size_t variant_row = static_cast<size_t>(&c - kInputs) % std::size(kVariantTable);
    const SeVariant& variant = kVariantTable[variant_row];
    const std::string dir = scratch_dir(std::string("format_") + c.name);
    // 3001 frames with --block 256 is 11 full blocks (2816 frames) and a last block of 185, so a
    // short final block is exercised too.
    constexpr size_t kFrames = 3001;
    // The input path has no extension, so the format can only be learned from the file's contents.
    // The returned values are what the tool must read, already rounded to the subtype, e.g. to
    // 16-bit steps for Wav16.
    const std::vector<float> input = write_test_audio(dir + "/in", c.format, c.channels, 48000,
                                                      random_values(kFrames * c.channels, 5));
    // An empty or short result means libsndfile refused this format/channel combination, and the
    // comparison below would be meaningless.
    ASSERT_EQ(kFrames * c.channels, input.size()) << "libsndfile could not write the input";

    // The gain keeps every product inside [-1, 1): no clipping in integer outputs.
    const float gain = 0.0625f;
    const ToolRun as_float =
        run_sephost({"render", library_path(variant.file_name), dir + "/in", dir + "/out.wav",
                     "--gain", "0.0625", "--block", "256", "--format=float"});
    ASSERT_EQ(0, as_float.status) << as_float.err;
    // With the gain keeping every product in range, a successful render must print nothing at all
    // on the error stream.
    EXPECT_TRUE(as_float.err.empty()) << as_float.err;
    TestAudio out;
    std::string error;
    ASSERT_TRUE(read_test_audio(dir + "/out.wav", out, error)) << error;
    // --format=float gives a plain WAV float file whatever the input's container was (W64, RF64,
    // AIFF, extensible).
    ASSERT_EQ(SF_FORMAT_WAV | SF_FORMAT_FLOAT, out.format);
    ASSERT_EQ(48000, out.sample_rate);
    // The output is always stereo: a mono input is duplicated onto both channels, so the count is
    // 2 * 3001 even for one input channel.
    ASSERT_EQ(2 * kFrames, out.samples.size());
    size_t mismatches = 0;
    for (size_t f = 0; f < kFrames; ++f) {
        for (size_t ch = 0; ch < 2; ++ch) {
            // For mono, both output channels read input[f]; for stereo, channel ch reads input[2f
            // + ch]. For example, mono frame 10 channel 1 reads input[10], and stereo frame 10
            // channel 1 reads input[21].
            const float in = input[f * c.channels + (c.channels == 2 ? ch : 0)];
            const float expected = reference(in, gain, variant.gain_factor);
            // Bits are compared so that rounding errors of one ulp are caught. The short-circuit
            // counts every mismatch but reports only the first five, keeping the log readable when
            // a whole format is wrong.
            if (bits_of(expected) != bits_of(out.samples[2 * f + ch]) && mismatches++ < 5) {
                ADD_FAILURE() << "frame " << f << " channel " << ch << ": expected " << expected
                              << ", got " << out.samples[2 * f + ch];
            }
        }
    }
    EXPECT_EQ(0u, mismatches);

    const ToolRun by_default = run_sephost({"render", library_path(variant.file_name), dir + "/in",
                                            dir + "/default.wav", "--gain", "0.0625"});
    ASSERT_EQ(0, by_default.status) << by_default.err;
    TestAudio kept;
    ASSERT_TRUE(read_test_audio(dir + "/default.wav", kept, error)) << error;
    // The default output stays a WAV file; only its subtype follows the input, e.g. Aiff24 gives
    // WAV PCM_24 and WavDouble gives WAV float.
    EXPECT_EQ(SF_FORMAT_WAV | c.default_out, kept.format);
}

INSTANTIATE_TEST_SUITE_P(Render, InputFormats, ::testing::ValuesIn(kInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// The values 1 - 2^-16 .. beyond full scale, and NaN, through a factor-2 library at gain 1.
TEST(OutputFormats, IntegersAreRoundedAndClampedWithTheClippingCountedOnTheErrorStream) {
    // The loop keeps the last table row whose factor is 2, so every value below is doubled before
    // it is quantized.
    const SeVariant* quillet = nullptr;
    for (const SeVariant& v : kVariantTable) {
        if (v.gain_factor == 2) {
            quillet = &v;
        }
    }
    ASSERT_NE(nullptr, quillet);
    const std::string dir = scratch_dir("output_formats");
    // Doubled, these land below, at and beyond full scale. For example, 0.4999 becomes 0.9998 (in
    // range), 0.5 becomes 1.0 (one step past the largest positive 16-bit value), -0.5 becomes
    // exactly -1.0 (still representable), and NaN is passed to the integer writer.
    std::vector<float> input = {0.0f,         0.25f,         -0.25f,       0.4999f, 0.5f,
                                -0.5f,        -0.50001f,     0.123456789f, 3e-6f,   -3e-6f,
                                1.0f / 65536, -1.0f / 65536, 0.7f,         -0.7f,   NAN};
    write_bytes(dir + "/in.wav", float_wav(1, input));
    // scale is 2^(b-1) for a b-bit subtype, with 0 marking float output. shift is 32 - b, because
    // libsndfile reads integer samples left-aligned in 32-bit words, so a 16-bit sample comes back
    // as s << 16.
    struct {
        const char* format;
        int32_t subtype;
        double scale;
        int shift;
    } const kOutputs[] = {{"pcm16", SF_FORMAT_PCM_16, 32768.0, 16},
                          {"pcm24", SF_FORMAT_PCM_24, 8388608.0, 8},
                          {"float", SF_FORMAT_FLOAT, 0.0, 0}};
    for (const auto& o : kOutputs) {
        SCOPED_TRACE(o.format);
        const std::string out_path = dir + "/out_" + o.format + ".wav";
        const ToolRun run =
            run_sephost({"render", library_path(quillet->file_name), dir + "/in.wav", out_path,
                         "--gain", "1", "--format", o.format});
        ASSERT_EQ(0, run.status) << run.err;
        TestAudio out;
        std::string error;
        ASSERT_TRUE(read_test_audio(out_path, out, error)) << error;
        ASSERT_EQ(SF_FORMAT_WAV | o.subtype, out.format);
        ASSERT_EQ(2 * input.size(), out.samples.size());
        size_t clipped = 0;
        size_t not_a_number = 0;
        for (size_t f = 0; f < input.size(); ++f) {
            const float y = reference(input[f], 1.0f, 2);
            for (size_t ch = 0; ch < 2; ++ch) {
                // Float output keeps every value, NaN and out-of-range ones included, so it is
                // compared by bits with no rounding or clamping.
                if (o.scale == 0.0) {
                    EXPECT_EQ(bits_of(y), bits_of(out.samples[2 * f + ch])) << f;
                    continue;
                }
                // nearbyint rounds to nearest, ties to even, in the default mode. For example,
                // 2/65536 * 32768 is exactly 1, and 6e-6 * 32768 ≈ 0.197 rounds to 0.
                double expected = std::nearbyint(static_cast<double>(y) * o.scale);
                // NaN has no integer value; the test expects it written as 0 and counted
                // separately, not as a clip.
                if (std::isnan(expected)) {
                    ++not_a_number;
                    expected = 0.0;
                } else if (expected > o.scale - 1.0 || expected < -o.scale) {
                    ++clipped;
                    expected = std::max(-o.scale, std::min(o.scale - 1.0, expected));
                }
                // The arithmetic right shift keeps the sign, turning the left-aligned word back
                // into the b-bit sample the formula predicts.
                EXPECT_EQ(static_cast<int32_t>(expected), out.words[2 * f + ch] >> o.shift)
                    << "frame " << f << ": " << y;
            }
        }
        if (o.scale != 0.0) {
            ASSERT_EQ(8u, clipped); // 1.0, -1.00002 and +-1.4, each on two channels
            ASSERT_EQ(2u, not_a_number);
            // 30 is the 15 input frames times two output channels.
            EXPECT_TRUE(contains(run.err, "warning: 8 of 30 samples")) << run.err;
            EXPECT_TRUE(
                contains(run.err, "clipped to the " + std::string(o.format + 3) + "-bit range"))
                << run.err;
            EXPECT_TRUE(contains(run.err, "2 of 30 samples were NaN")) << run.err;
            // The clipping warning must go to the error stream only, so that standard output stays
            // clean.
            EXPECT_FALSE(contains(run.out, "clip")) << run.out;
        } else {
            // Float output neither clips nor warns, not even about the NaN.
            EXPECT_TRUE(run.err.empty()) << run.err;
        }
    }
}

// A float WAV carries an 18-byte format chunk and a fact chunk: what readers such as sox
// expect of every format other than integer PCM.
TEST(OutputFormats, FloatWavHasTheExtendedFormatChunkAndAFactChunk) {
    const std::string dir = scratch_dir("float_header");
    // 1000 stereo float frames make a data chunk of 1000 * 2 * 4 = 8000 bytes.
    write_bytes(dir + "/in.wav", float_wav(2, std::vector<float>(2 * 1000, 0.25f)));
    const ToolRun run = run_sephost({"render", library_path(kVariantTable[0].file_name),
                                     dir + "/in.wav", dir + "/out.wav", "--gain", "1"});
    ASSERT_EQ(0, run.status) << run.err;
    std::ifstream file(dir + "/out.wav", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    // The file must hold the 8000 data bytes plus a header at least as large as the chunks checked
    // below.
    ASSERT_GE(bytes.size(), 8000u + 80u);
    // Reads a little-endian 32-bit field at a byte offset, the byte order of every RIFF field.
    const auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
    };
    EXPECT_EQ("RIFF", bytes.substr(0, 4));
    // The RIFF size counts everything after its own 8-byte chunk header.
    EXPECT_EQ(bytes.size() - 8, u32(4));
    EXPECT_EQ("fmt ", bytes.substr(12, 4));
    // The format chunk's data starts at offset 20, and 18 bytes run to offset 37. Its format tag
    // is at 20 and its extension size is in the last two bytes, 36 and 37. The fact chunk then
    // starts at 38, its size at 42 and its frame count at 46.
    EXPECT_EQ(18u, u32(16));
    EXPECT_EQ(3, bytes[20]);             // WAVE_FORMAT_IEEE_FLOAT
    EXPECT_EQ(0, bytes[36] | bytes[37]); // no extension bytes
    EXPECT_EQ("fact", bytes.substr(38, 4));
    EXPECT_EQ(1000u, u32(46));
    const size_t data = bytes.find("data");
    ASSERT_NE(std::string::npos, data);
    EXPECT_EQ(8000u, u32(data + 4));
    // The data chunk must be the last thing in the file, with no trailing chunk or padding.
    EXPECT_EQ(bytes.size(), data + 8 + 8000);
}

// A recorder that never came back to fill in the sizes leaves 0xFFFFFFFF in both.
TEST(InputFormatsEdge, AStreamedWavWithUnknownSizesIsReadToItsEnd) {
    const std::string dir = scratch_dir("streamed_sizes");
    std::vector<float> input(2 * 777);
    for (size_t k = 0; k < input.size(); ++k) {
        // k % 100 / 128 gives 0 to 99/128, all exact in float and below 1.
        input[k] = static_cast<float>(k % 100) / 128.0f;
    }
    std::vector<unsigned char> bytes = float_wav(2, input);
    // Offset 4 is the RIFF size; offset 40 is where the data size sits in a header whose format
    // chunk is 16 bytes with no fact chunk.
    for (size_t at : {size_t{4}, size_t{40}}) {
        bytes[at] = bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0xFF;
    }
    write_bytes(dir + "/in.wav", bytes);
    const ToolRun run = run_sephost({"render", library_path(kVariantTable[0].file_name),
                                     dir + "/in.wav", dir + "/out.wav", "--gain", "0.5"});
    ASSERT_EQ(0, run.status) << run.err;
    TestAudio out;
    std::string error;
    ASSERT_TRUE(read_test_audio(dir + "/out.wav", out, error)) << error;
    // Every one of the 777 frames must be read; the 0xFFFFFFFF sizes must not stop the reader
    // early or make it read past the end.
    ASSERT_EQ(input.size(), out.samples.size());
    for (size_t k = 0; k < input.size(); ++k) {
        ASSERT_EQ(bits_of(reference(input[k], 0.5f, kVariantTable[0].gain_factor)),
                  bits_of(out.samples[k]))
            << k;
    }
}

TEST(InputFormatsEdge, MoreThanTwoChannelsIsAnErrorNamingTheCount) {
    const std::string dir = scratch_dir("three_channels");
    // The expected values are not needed, only a valid three-channel file to be refused.
    write_test_audio(dir + "/in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 44100,
                     random_values(3 * 100, 1));
    const ToolRun run = run_sephost(
        {"render", library_path(kVariantTable[0].file_name), dir + "/in.wav", dir + "/out.wav"});
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(contains(run.err, "has 3 channels; render takes mono or stereo")) << run.err;
    // The refusal comes before any output file is created.
    EXPECT_FALSE(file_exists(dir + "/out.wav"));
}

} // namespace
