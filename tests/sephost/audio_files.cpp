/*
 * Makes and reads audio files for the tests through libsndfile. write_test_audio quantizes integer
 * formats itself and returns, for every value, the float that reading the file back should give;
 * float and double formats return the values cast to float. read_test_audio loads a file twice, as
 * floats and as ints, into matching buffers. write_silent_pcm16 writes only a 16-bit stereo WAV
 * header and then lengthens the file to cover the data.
 */
#include "audio_files.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <sndfile.h>

namespace {

// Gives the sample width of the integer PCM subtypes and 0 for all others, which makes
// write_test_audio use its float or double path.
int bits_of_integer_format(int32_t format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
        return 32;
    default:
        return 0;
    }
}

} // namespace

std::vector<float> write_test_audio(const std::string& path, int32_t format, int32_t channels,
                                    int32_t sample_rate, const std::vector<double>& values) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sample_rate;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        return {};
    }
    const int bits = bits_of_integer_format(format);
    // Integer division drops trailing values that do not fill a frame; they are not written but
    // still get an expected value.
    const sf_count_t frames = static_cast<sf_count_t>(values.size()) / channels;
    std::vector<float> expected(values.size());
    if (bits > 0) {
        // Integers written as the top bits of 32-bit words, which libsndfile stores unchanged.
        const double scale = std::ldexp(1.0, bits - 1);
        std::vector<int32_t> words(values.size());
        for (size_t k = 0; k < values.size(); ++k) {
            const double s = std::max(-scale, std::min(scale - 1.0, std::round(values[k] * scale)));
            words[k] = static_cast<int32_t>(static_cast<int64_t>(s) * (int64_t{1} << (32 - bits)));
            // + 0.0 turns a rounded -0.0 into the 0 that an integer sample holds.
            expected[k] = bits == 32 ? static_cast<float>(static_cast<int32_t>(s)) * 0x1p-31f
                                     : static_cast<float>((s + 0.0) / scale);
        }
        sf_writef_int(file, words.data(), frames);
    } else if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE) {
        sf_writef_double(file, values.data(), frames);
        for (size_t k = 0; k < values.size(); ++k) {
            expected[k] = static_cast<float>(values[k]);
        }
    } else {
        for (size_t k = 0; k < values.size(); ++k) {
            expected[k] = static_cast<float>(values[k]);
        }
        sf_writef_float(file, expected.data(), frames);
    }
    sf_close(file);
    return expected;
}

bool read_test_audio(const std::string& path, TestAudio& audio, std::string& error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        error = path + ": " + sf_strerror(nullptr);
        return false;
    }
    audio.channels = info.channels;
    audio.sample_rate = info.samplerate;
    audio.format = info.format;
    // Both buffers hold frames times channels; seeking back to the start makes words hold the same
    // samples as samples, in the same order.
    audio.samples.resize(static_cast<size_t>(info.frames * info.channels));
    audio.words.resize(audio.samples.size());
    sf_readf_float(file, audio.samples.data(), info.frames);
    sf_seek(file, 0, SEEK_SET);
    sf_readf_int(file, audio.words.data(), info.frames);
    sf_close(file);
    return true;
}

// Each stereo 16-bit frame is 4 bytes, so data_bytes is frames * 4, the RIFF size is 36 plus the
// data, and the byte rate is rate * 4; the lambdas write little-endian.
void write_silent_pcm16(const std::string& path, int64_t frames, int32_t sample_rate) {
    const uint32_t data_bytes = static_cast<uint32_t>(frames * 4);
    const auto u32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    const auto u16 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
    };
    std::string header = "RIFF" + u32(36 + data_bytes) + "WAVEfmt " + u32(16) + u16(1) + u16(2) +
                         u32(static_cast<uint32_t>(sample_rate)) +
                         u32(static_cast<uint32_t>(sample_rate) * 4) + u16(4) + u16(16) + "data" +
                         u32(data_bytes);
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(header.data(), static_cast<std::streamsize>(header.size()));
    }
    // Lengthening the file fills the data with zero bytes, which in 16-bit PCM are silence,
    // without writing the samples.
    std::filesystem::resize_file(path, header.size() + data_bytes);
}
