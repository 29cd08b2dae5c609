// The WAV reader and writer keep every sample: float bit patterns survive a round trip, and
// 16-bit values come back as the same integers.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "io/wav.h"

namespace {

// Covers signed zero, the smallest subnormal, infinity and NaN, which a round trip through
// arithmetic or a value comparison could lose.
TEST(Wav, FloatFilesRoundTripEveryBitPatternAndPcm16FilesEveryValue) {
    WavAudio audio;
    audio.format = WavSampleFormat::Float32;
    audio.channels = 2;
    audio.sample_rate = 48000;
    audio.samples = {0.0f,
                     -0.0f,
                     1e-45f,
                     -3.5f,
                     std::numeric_limits<float>::infinity(),
                     std::numeric_limits<float>::quiet_NaN()};
    WavAudio back;
    std::string error;
    ASSERT_TRUE(wav_parse(wav_serialize(audio), back, error)) << error;
    EXPECT_EQ(audio.format, back.format);
    EXPECT_EQ(2, back.channels);
    EXPECT_EQ(48000u, back.sample_rate);
    ASSERT_EQ(audio.samples.size(), back.samples.size());
    // Compares raw bytes rather than floats, because NaN never equals itself and 0.0 equals -0.0.
    EXPECT_EQ(0, std::memcmp(audio.samples.data(), back.samples.data(), 4 * audio.samples.size()));

    WavAudio pcm;
    pcm.format = WavSampleFormat::Pcm16;
    pcm.channels = 1;
    pcm.sample_rate = 8000;
    for (int value : {-32768, -1, 0, 1, 255, 256, 32767}) {
        // Each value divided by 32768 is exact as a float, so parsing back must give the same
        // floats.
        pcm.samples.push_back(static_cast<float>(value) / 32768.0f);
    }
    // Starts the count at 99, so the zero checked below must come from wav_serialize itself.
    size_t clipped = 99;
    ASSERT_TRUE(wav_parse(wav_serialize(pcm, &clipped), back, error)) << error;
    EXPECT_EQ(0u, clipped);
    EXPECT_EQ(pcm.samples, back.samples);
}

TEST(Wav, SixteenBitOutputClampsAndCountsSamplesOutOfRange) {
    WavAudio audio;
    audio.format = WavSampleFormat::Pcm16;
    audio.channels = 1;
    audio.sample_rate = 44100;
    audio.samples = {1.0f, -1.0f, 7.5f, -7.5f, 0.5f};
    size_t clipped = 0;
    WavAudio back;
    std::string error;
    ASSERT_TRUE(wav_parse(wav_serialize(audio, &clipped), back, error)) << error;
    EXPECT_EQ(3u, clipped) << "1.0, 7.5 and -7.5 lie outside; -1.0 is exactly -32768";
    // The three clamped samples come back as the extremes: 32767/32768 at the top and -1.0 at the
    // bottom.
    const std::vector<float> expected = {32767 / 32768.0f, -1.0f, 32767 / 32768.0f, -1.0f, 0.5f};
    EXPECT_EQ(expected, back.samples);
}

} // namespace
