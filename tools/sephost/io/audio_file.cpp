#include "audio_file.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <sndfile.h>

namespace {

// libsndfile reaches the file only through these, so every byte goes through SeFile, which
// keeps the system's reason for a failure.
sf_count_t file_length(void* file) {
    return static_cast<SeFile*>(file)->size();
}
sf_count_t file_seek(sf_count_t offset, int whence, void* file) {
    return static_cast<SeFile*>(file)->seek(offset, whence);
}
sf_count_t file_read(void* data, sf_count_t bytes, void* file) {
    const int64_t got = static_cast<SeFile*>(file)->read(data, bytes);
    return got < 0 ? 0 : got;
}
sf_count_t file_write(const void* data, sf_count_t bytes, void* file) {
    const int64_t put = static_cast<SeFile*>(file)->write(data, bytes);
    return put < 0 ? 0 : put;
}
sf_count_t file_tell(void* file) {
    return static_cast<SeFile*>(file)->seek(0, SEEK_CUR);
}

SF_VIRTUAL_IO g_file_io = {file_length, file_seek, file_read, file_write, file_tell};

std::string format_name(int format, int command) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, command, &info, sizeof info) != 0 || info.name == nullptr) {
        return "format " + std::to_string(format);
    }
    return info.name;
}

SeSampleFormat format_keeping_precision(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
        return SeSampleFormat::Pcm16;
    case SF_FORMAT_PCM_24:
        return SeSampleFormat::Pcm24;
    default:
        return SeSampleFormat::Float32;
    }
}

// The system's reason when the file itself failed; libsndfile's own text otherwise.
std::string reason(const SeFile& file, SNDFILE* sndfile) {
    if (!file.error().empty()) {
        return file.error();
    }
    return sf_strerror(sndfile);
}

// libsndfile writes a float WAV's format chunk in 16 bytes, without the extension size that
// every format other than integer PCM carries; readers such as sox warn about it. The header
// is rewritten in place from the room of the PEAK chunk that libsndfile puts after "fact":
// "fmt " grows to 18 bytes (extension size 0), "fact" follows, and a "JUNK" chunk fills the
// rest, so the data does not move.
bool extend_float_format_chunk(SeFile& file) {
    uint8_t header[80];
    if (file.seek(0, SEEK_SET) != 0 || file.read(header, sizeof header) != sizeof header) {
        return false;
    }
    const auto tag_at = [&](size_t at, const char* tag) {
        return std::memcmp(header + at, tag, 4) == 0;
    };
    const auto u32_at = [&](size_t at) {
        return static_cast<uint32_t>(header[at]) | (static_cast<uint32_t>(header[at + 1]) << 8) |
               (static_cast<uint32_t>(header[at + 2]) << 16) |
               (static_cast<uint32_t>(header[at + 3]) << 24);
    };
    if (!tag_at(0, "RIFF") || !tag_at(8, "WAVE") || !tag_at(12, "fmt ") || u32_at(16) != 16 ||
        header[20] != 3 || header[21] != 0 || !tag_at(36, "fact") || u32_at(40) != 4 ||
        !tag_at(48, "PEAK") || u32_at(52) != 24) {
        return false; // not the layout described above: left as libsndfile wrote it
    }
    uint8_t fixed[68] = {};
    size_t at = 0;
    const auto put = [&](const void* bytes, size_t size) {
        std::memcpy(fixed + at, bytes, size);
        at += size;
    };
    const auto put_u32 = [&](uint32_t value) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16),
                                  static_cast<uint8_t>(value >> 24)};
        put(bytes, 4);
    };
    put("fmt ", 4);
    put_u32(18);
    put(header + 20, 16); // format, channels, rate, byte rate, block align, bits
    put_u32(0);           // extension size 0 (2 bytes), then "fact" begins 2 bytes into this
    at -= 2;
    put("fact", 4);
    put_u32(4);
    put(header + 44, 4); // frames
    put("JUNK", 4);
    put_u32(static_cast<uint32_t>(sizeof fixed - at - 4));
    return file.seek(12, SEEK_SET) == 12 && file.write(fixed, sizeof fixed) == sizeof fixed;
}

} // namespace

const char* se_sample_format_name(SeSampleFormat format) {
    switch (format) {
    case SeSampleFormat::Pcm16:
        return "pcm16";
    case SeSampleFormat::Pcm24:
        return "pcm24";
    case SeSampleFormat::Float32:
        break;
    }
    return "float";
}

SeAudioReader::~SeAudioReader() {
    if (m_sndfile != nullptr) {
        sf_close(m_sndfile);
    }
}

bool SeAudioReader::open(const std::string& path, std::string& error) {
    m_path = path;
    if (!m_file.open_read(path)) {
        error = "cannot open " + path + ": " + m_file.error();
        return false;
    }
    SF_INFO info{};
    m_sndfile = sf_open_virtual(&g_file_io, SFM_READ, &info, &m_file);
    if (m_sndfile == nullptr) {
        error = path + ": not an audio file libsndfile reads (" + reason(m_file, nullptr) + ")";
        return false;
    }
    m_info.channels = info.channels;
    m_info.sample_rate = info.samplerate;
    m_info.frames = info.frames;
    m_info.description = format_name(info.format & SF_FORMAT_TYPEMASK, SFC_GET_FORMAT_INFO) + ", " +
                         format_name(info.format & SF_FORMAT_SUBMASK, SFC_GET_FORMAT_INFO);
    m_info.keeps_precision = format_keeping_precision(info.format & SF_FORMAT_SUBMASK);
    return true;
}

int64_t SeAudioReader::read(float* interleaved, int64_t frames, std::string& error) {
    const sf_count_t got = sf_readf_float(m_sndfile, interleaved, frames);
    if (got < frames && sf_error(m_sndfile) != SF_ERR_NO_ERROR) {
        error = "cannot read " + m_path + ": " + reason(m_file, m_sndfile);
        return -1;
    }
    if (got == 0 && !m_file.error().empty()) {
        error = "cannot read " + m_path + ": " + m_file.error();
        return -1;
    }
    return got;
}

SeAudioWriter::~SeAudioWriter() {
    if (m_sndfile != nullptr) {
        sf_close(m_sndfile);
    }
}

bool SeAudioWriter::fail(const std::string& what, std::string& error) {
    error = what + " " + m_name + ": " + reason(*m_file, m_sndfile);
    return false;
}

bool SeAudioWriter::open(SeFile& file, const std::string& name, SeSampleFormat format,
                         int32_t channels, int32_t sample_rate, int64_t frames,
                         std::string& error) {
    m_file = &file;
    m_name = name;
    m_format = format;
    m_channels = channels;
    const int bytes = format == SeSampleFormat::Pcm16 ? 2 : format == SeSampleFormat::Pcm24 ? 3 : 4;
    // A RIFF chunk counts its bytes in 32 bits; longer audio goes into RF64, its 64-bit form.
    m_rf64 = frames * channels * bytes > int64_t{0xFFFFFFFF} - 4096;
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sample_rate;
    info.format = (m_rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) |
                  (format == SeSampleFormat::Pcm16   ? SF_FORMAT_PCM_16
                   : format == SeSampleFormat::Pcm24 ? SF_FORMAT_PCM_24
                                                     : SF_FORMAT_FLOAT);
    m_sndfile = sf_open_virtual(&g_file_io, SFM_WRITE, &info, &file);
    if (m_sndfile == nullptr) {
        return fail("cannot write", error);
    }
    if (format == SeSampleFormat::Float32) {
        sf_command(m_sndfile, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_TRUE);
    }
    return true;
}

bool SeAudioWriter::write(const float* interleaved, int64_t frames, std::string& error) {
    const int64_t count = frames * m_channels;
    m_samples += count;
    sf_count_t written = 0;
    if (m_format == SeSampleFormat::Float32) {
        written = sf_writef_float(m_sndfile, interleaved, frames);
    } else {
        // Converted here rather than by libsndfile, which scales by 2^(bits-1) - 1 on writing
        // but by 2^-(bits-1) on reading: a 16-bit file would not come back unchanged.
        const double scale = m_format == SeSampleFormat::Pcm16 ? 32768.0 : 8388608.0;
        const double top = scale - 1.0;
        const int shift = m_format == SeSampleFormat::Pcm16 ? 16 : 8;
        if (m_integers.size() < static_cast<size_t>(count)) {
            m_integers.resize(static_cast<size_t>(count));
        }
        for (int64_t k = 0; k < count; ++k) {
            double value = std::nearbyint(static_cast<double>(interleaved[k]) * scale);
            if (std::isnan(value)) {
                ++m_not_a_number;
                value = 0.0;
            } else if (value > top) {
                ++m_clipped;
                value = top;
            } else if (value < -scale) {
                ++m_clipped;
                value = -scale;
            }
            // libsndfile takes the top bits of a 32-bit integer for the narrower formats.
            m_integers[static_cast<size_t>(k)] = static_cast<int32_t>(value) * (1 << shift);
        }
        written = sf_writef_int(m_sndfile, m_integers.data(), frames);
    }
    if (written != frames) {
        return fail("cannot write", error);
    }
    return true;
}

bool SeAudioWriter::finish(std::string& error) {
    if (m_sndfile == nullptr) {
        return true;
    }
    sf_write_sync(m_sndfile);
    const int status = sf_close(m_sndfile);
    m_sndfile = nullptr;
    if (status != 0 || !m_file->error().empty()) {
        error = "cannot write " + m_name + ": " +
                (!m_file->error().empty() ? m_file->error() : std::string(sf_error_number(status)));
        return false;
    }
    if (m_format == SeSampleFormat::Float32 && !m_rf64 && !extend_float_format_chunk(*m_file) &&
        !m_file->error().empty()) {
        error = "cannot write " + m_name + ": " + m_file->error();
        return false;
    }
    return true;
}
