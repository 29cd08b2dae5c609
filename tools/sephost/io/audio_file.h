// Audio files read and written block by block through libsndfile, over files the tool opened
// itself (so that render decides where and how output files are created, see output_file.h).
// Samples are float, channels interleaved. Reading takes every uncompressed format libsndfile
// knows (WAV with any PCM or float format, WAVE_FORMAT_EXTENSIBLE, W64, RF64, AIFF, ...);
// integers are scaled by 2^-(bits-1), so a 16-bit sample s becomes s / 32768 exactly.
// Writing makes WAV files (RF64 when the data would pass 4 GiB).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_handle.h"

struct sf_private_tag; // libsndfile's SNDFILE

enum class SeSampleFormat : int32_t {
    Pcm16,   // signed 16-bit: round(x * 32768) clamped to [-32768, 32767]; NaN is written as 0
    Pcm24,   // signed 24-bit: round(x * 8388608) clamped the same way
    Float32, // IEEE single precision, bit for bit
};

// "pcm16", "pcm24", "float".
const char* se_sample_format_name(SeSampleFormat format);

struct SeAudioInfo {
    int32_t channels = 0;
    int32_t sample_rate = 0;
    int64_t frames = 0;
    std::string description;          // "WAV (Microsoft), Signed 24 bit PCM"
    SeSampleFormat keeps_precision{}; // the output format that holds every value read
};

class SeAudioReader {
public:
    SeAudioReader() = default;
    ~SeAudioReader();
    SeAudioReader(const SeAudioReader&) = delete;
    SeAudioReader& operator=(const SeAudioReader&) = delete;

    // On failure returns false with "PATH: reason" in `error`.
    bool open(const std::string& path, std::string& error);
    const SeAudioInfo& info() const { return m_info; }
    // Up to `frames` frames into `interleaved` (frames * channels values). Returns the frames
    // read, 0 at the end, -1 on failure with the reason in `error`.
    int64_t read(float* interleaved, int64_t frames, std::string& error);

private:
    SeFile m_file;
    sf_private_tag* m_sndfile = nullptr;
    std::string m_path;
    SeAudioInfo m_info;
};

class SeAudioWriter {
public:
    SeAudioWriter() = default;
    ~SeAudioWriter();
    SeAudioWriter(const SeAudioWriter&) = delete;
    SeAudioWriter& operator=(const SeAudioWriter&) = delete;

    // Starts a file in `file`, which must be open, empty and outlive the writer. `frames` is
    // the expected length, which decides between WAV and RF64. `name` is the path to report.
    bool open(SeFile& file, const std::string& name, SeSampleFormat format, int32_t channels,
              int32_t sample_rate, int64_t frames, std::string& error);
    bool write(const float* interleaved, int64_t frames, std::string& error);
    // Completes the header. The file stays open.
    bool finish(std::string& error);

    // Samples outside the integer range (written as the nearest limit) and NaN samples
    // (written as 0); always 0 for float output.
    int64_t clipped() const { return m_clipped; }
    int64_t not_a_number() const { return m_not_a_number; }
    int64_t samples() const { return m_samples; }

private:
    bool fail(const std::string& what, std::string& error);

    SeFile* m_file = nullptr;
    sf_private_tag* m_sndfile = nullptr;
    std::string m_name;
    SeSampleFormat m_format = SeSampleFormat::Float32;
    int32_t m_channels = 0;
    bool m_rf64 = false;
    std::vector<int32_t> m_integers;
    int64_t m_clipped = 0;
    int64_t m_not_a_number = 0;
    int64_t m_samples = 0;
};
