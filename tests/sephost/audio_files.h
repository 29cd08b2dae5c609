// Audio files for the render tests, written and read with libsndfile directly (not through the
// tool's own code), with the exact values the tool must see in them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct TestAudio {
    int32_t channels = 0;
    int32_t sample_rate = 0;
    int32_t format = 0;         // libsndfile's SF_FORMAT_* word
    std::vector<float> samples; // interleaved, as libsndfile reads them as float
    std::vector<int32_t> words; // interleaved, as libsndfile reads them as 32-bit integers
};

// Writes `values` (interleaved, each in [-1, 1)) in `format`; what lands in the file is
// `values` rounded to the format's precision. Returns the values as the tool must read them:
// s / 2^(b-1) for integers s of b bits, the float nearest to a double sample.
std::vector<float> write_test_audio(const std::string& path, int32_t format, int32_t channels,
                                    int32_t sample_rate, const std::vector<double>& values);
bool read_test_audio(const std::string& path, TestAudio& audio, std::string& error);

// A WAV header for `frames` frames of 16-bit stereo silence, the data made by extending the
// file (sparse where the file system allows): long inputs without writing them.
void write_silent_pcm16(const std::string& path, int64_t frames, int32_t sample_rate);

// A float's bits, for comparisons that must tell -0.0 from 0.0 and NaNs apart.
inline uint32_t bits_of(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// The module's formula: the product in double precision, rounded once to float.
inline float reference(float input, float gain, int32_t factor) {
    return static_cast<float>(static_cast<double>(input) * static_cast<double>(gain) *
                              static_cast<double>(factor));
}
