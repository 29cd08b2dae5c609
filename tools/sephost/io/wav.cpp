/*
 * Reads and writes RIFF/WAVE file images that hold 16-bit PCM or 32-bit float samples in one or
 * two channels. wav_parse walks the chunks after the 12-byte RIFF header and hands the fmt chunk
 * to parse_format for checking. It stops at the first data chunk and converts each sample to
 * float. wav_serialize always writes a plain 44-byte header followed by the samples.
 * wav_write_file sends that image to a ".partial" file and renames it onto the target.
 */
#include "io/wav.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

constexpr uint16_t kFormatExtensible = 0xFFFE;

// Little-endian. The caller must make sure that 2 (or 4) bytes are readable at p.
uint16_t read_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t read_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
// Appends v in little-endian byte order. put_u32 does the same with four bytes.
void put_u16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
}
// Copies exactly four characters and no terminator, so tag must be at least four characters long.
void put_tag(std::vector<uint8_t>& out, const char* tag) {
    for (int k = 0; k < 4; ++k) {
        out.push_back(static_cast<uint8_t>(tag[k]));
    }
}

// The fields of the fmt chunk this reader uses. For an extensible chunk, tag ends up holding the
// sub-format's tag.
struct FormatChunk {
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t block_align = 0;
    uint16_t bits = 0;
};

// Bytes 8 to 11 of the chunk, the byte rate, are skipped and never checked.
bool parse_format(const uint8_t* p, uint32_t size, FormatChunk& fmt, std::string& error) {
    if (size < 16) {
        error = "malformed WAV: fmt chunk of " + std::to_string(size) + " bytes";
        return false;
    }
    fmt.tag = read_u16(p);
    fmt.channels = read_u16(p + 2);
    fmt.rate = read_u32(p + 4);
    fmt.block_align = read_u16(p + 12);
    fmt.bits = read_u16(p + 14);
    if (fmt.tag == kFormatExtensible) {
        // The first two bytes of the sub-format GUID carry the plain format tag.
        if (size < 40) {
            error = "malformed WAV: extensible fmt chunk of " + std::to_string(size) + " bytes";
            return false;
        }
        // In an extensible fmt chunk the sub-format GUID starts at offset 24.
        fmt.tag = read_u16(p + 24);
    }
    const bool pcm16 = fmt.tag == 1 && fmt.bits == 16;
    const bool float32 = fmt.tag == 3 && fmt.bits == 32;
    if (!pcm16 && !float32) {
        error = "unsupported WAV: format " + std::to_string(fmt.tag) + " with " +
                std::to_string(fmt.bits) + " bits (16-bit PCM or 32-bit float only)";
        return false;
    }
    if (fmt.channels != 1 && fmt.channels != 2) {
        error = "unsupported WAV: " + std::to_string(fmt.channels) + " channels (1 or 2 only)";
        return false;
    }
    // Example: stereo float needs 2 * 32 / 8 = 8. Because this check passes only for 2, 4 or 8,
    // block_align can never be zero when it is used as a divisor later.
    if (fmt.block_align != fmt.channels * fmt.bits / 8 || fmt.rate == 0) {
        error = "malformed WAV: inconsistent fmt chunk";
        return false;
    }
    return true;
}

} // namespace

bool wav_parse(const std::vector<uint8_t>& bytes, WavAudio& audio, std::string& error) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = "not a WAV file (no RIFF/WAVE header)";
        return false;
    }
    FormatChunk fmt;
    bool have_format = false;
    const uint8_t* data = nullptr;
    uint32_t data_size = 0;
    size_t at = 12;
    // Trailing bytes too short for an 8-byte chunk header are ignored.
    while (at + 8 <= bytes.size()) {
        const uint8_t* chunk = bytes.data() + at;
        const uint32_t size = read_u32(chunk + 4);
        // Written as a subtraction so that a huge size cannot overflow at + 8 + size. The loop
        // condition keeps the right-hand side from going below zero.
        if (size > bytes.size() - at - 8) {
            error = "truncated WAV: chunk '" + std::string(chunk, chunk + 4) + "' wants " +
                    std::to_string(size) + " bytes, " + std::to_string(bytes.size() - at - 8) +
                    " present";
            return false;
        }
        // A later fmt chunk overwrites an earlier one.
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (!parse_format(chunk + 8, size, fmt, error)) {
                return false;
            }
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = chunk + 8;
            data_size = size;
            break; // anything after the samples is of no interest
        }
        // Example: a chunk of size 17 advances at by 8 + 17 + 1 = 26.
        at += 8 + size + (size & 1u); // chunks are padded to even sizes
    }
    // A fmt chunk that comes after the data chunk is never reached, because the loop stops at
    // data.
    if (!have_format) {
        error = "malformed WAV: no fmt chunk before the data";
        return false;
    }
    if (data == nullptr) {
        error = "truncated WAV: no data chunk";
        return false;
    }
    // Example: stereo 16-bit has block_align 4, so 10 data bytes are rejected.
    if (data_size % fmt.block_align != 0) {
        error = "truncated WAV: data ends inside a sample frame";
        return false;
    }
    audio.format = fmt.tag == 1 ? WavSampleFormat::Pcm16 : WavSampleFormat::Float32;
    audio.channels = fmt.channels;
    audio.sample_rate = fmt.rate;
    // Counts sample values across all channels, not frames.
    const size_t count = data_size / (fmt.bits / 8);
    audio.samples.resize(count);
    for (size_t k = 0; k < count; ++k) {
        if (audio.format == WavSampleFormat::Pcm16) {
            const int16_t value = static_cast<int16_t>(read_u16(data + 2 * k));
            // Example: -32768 becomes -1.0 and 32767 becomes about 0.99997.
            audio.samples[k] = static_cast<float>(value) / 32768.0f;
        } else {
            const uint32_t bits = read_u32(data + 4 * k);
            // A bit-for-bit copy, so NaN and infinity pass through unchanged.
            std::memcpy(&audio.samples[k], &bits, 4);
        }
    }
    return true;
}

// Loads the whole file into memory before parsing it.
bool wav_read_file(const std::string& path, WavAudio& audio, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    if (!wav_parse(bytes, audio, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::vector<uint8_t> wav_serialize(const WavAudio& audio, size_t* clipped) {
    const uint16_t bits = audio.format == WavSampleFormat::Pcm16 ? 16 : 32;
    const uint16_t align = static_cast<uint16_t>(audio.channels * bits / 8);
    // 16-bit output takes 2 bytes per value and float takes 4.
    const uint32_t data_size = static_cast<uint32_t>(audio.samples.size() * (bits / 8));
    std::vector<uint8_t> out;
    out.reserve(44 + data_size);
    put_tag(out, "RIFF");
    // The RIFF size counts everything after itself: 4 for "WAVE", 24 for the fmt chunk, 8 for the
    // data header, then the data.
    put_u32(out, 36 + data_size);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16);
    // The enum values are the WAV format tags 1 and 3, so the cast writes the tag directly.
    put_u16(out, static_cast<uint16_t>(audio.format));
    put_u16(out, static_cast<uint16_t>(audio.channels));
    put_u32(out, audio.sample_rate);
    // The byte rate. Example: 48000 Hz stereo 16-bit gives 48000 * 4 = 192000.
    put_u32(out, audio.sample_rate * align);
    put_u16(out, align);
    put_u16(out, bits);
    put_tag(out, "data");
    put_u32(out, data_size);
    size_t clamped = 0;
    for (float sample : audio.samples) {
        if (audio.format == WavSampleFormat::Pcm16) {
            float scaled = std::nearbyint(sample * 32768.0f);
            // Written negated so that NaN fails both comparisons. NaN is then written as 0 and
            // still counted. Example: 1.0 scales to 32768, which is clamped to 32767 and counted.
            if (!(scaled >= -32768.0f && scaled <= 32767.0f)) {
                ++clamped;
                scaled = scaled > 0.0f ? 32767.0f : (scaled < 0.0f ? -32768.0f : 0.0f);
            }
            // Going through int16_t keeps the two's-complement bit pattern of negative values.
            put_u16(out, static_cast<uint16_t>(static_cast<int16_t>(scaled)));
        } else {
            uint32_t word;
            std::memcpy(&word, &sample, 4);
            put_u32(out, word);
        }
    }
    if (clipped != nullptr) {
        *clipped = clamped;
    }
    return out;
}

bool wav_write_file(const std::string& path, const WavAudio& audio, std::string& error,
                    size_t* clipped) {
    const std::vector<uint8_t> bytes = wav_serialize(audio, clipped);
    const std::string partial = path + ".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        if (file) {
            file.write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
        // Tested after the write, so both an open failure and a write failure land here. The
        // stream is closed before the partial file is removed.
        if (!file) {
            error = "cannot write " + path;
            file.close();
            std::remove(partial.c_str());
            return false;
        }
    }
    std::error_code ec;
    // With the error_code overload a failed rename reports through ec instead of throwing.
    std::filesystem::rename(partial, path, ec);
    if (ec) {
        std::remove(partial.c_str());
        error = "cannot write " + path + ": " + ec.message();
        return false;
    }
    return true;
}
