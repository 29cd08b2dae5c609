// sephost render: an audio file through the module, block by block, the way a host runs a
// patch of file player -> module -> file recorder with a constant or streamed gain. Reading,
// processing and writing go one block at a time, so memory does not grow with the file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <sstream>
#include <vector>

#ifdef _WIN32
#include <io.h>
// Maps the terminal test to its platform name. Progress uses it on descriptor 2.
#define se_isatty _isatty
#else
#include <unistd.h>
#define se_isatty isatty
#endif

#include "arguments.h"
#include "commands.h"
#include "host_instance.h"
#include "io/audio_file.h"
#include "io/output_file.h"
#include "library.h"
#include "module_guard.h"
#include "report.h"
#include "stereo_pins.h"

namespace {

constexpr int32_t kDefaultBlock = 1024;
// The largest block --block accepts, 65536 frames.
constexpr int32_t kMaxBlock = 1 << 16;

const char kUsage[] =
    "usage: sephost render FILE IN OUT [--gain X | --gain-wav G] [--block N] [--rate R]\n"
    "                      [--format pcm16|pcm24|float] [--strict]\n"
    "Renders the audio file IN through the module of the library FILE into the WAV file OUT\n"
    "(stereo; a mono IN feeds both inputs; more than two channels is an error). IN may be any\n"
    "uncompressed file libsndfile reads: WAV (8/16/24/32-bit PCM, 32/64-bit float, extensible),\n"
    "W64, RF64, AIFF. Integer samples s of b bits are read as s / 2^(b-1).\n"
    "  --gain X       constant Gain aspect (default: the pin's default value)\n"
    "  --gain-wav G   Gain aspect streamed from the first channel of the file G, sample by\n"
    "                 sample (not resampled), held at its last sample if shorter than IN\n"
    "  --block N      block size, 1 to 65536 (default 1024)\n"
    "  --rate R       sample rate told to the module (default: IN's rate; OUT keeps IN's)\n"
    "  --format F     OUT's samples: pcm16, pcm24 or float (default: pcm16 for 8/16-bit IN,\n"
    "                 pcm24 for 24-bit IN, float otherwise). Integers are round(x * 2^(b-1)),\n"
    "                 clamped, without dither; clipped samples are counted in a warning\n"
    "  --strict       a warning (non-finite gain, gain file at another rate, clipping) fails\n"
    "                 the render\n"
    "OUT is written whole or not at all: the audio goes to a new file beside it, renamed onto\n"
    "OUT at the end and removed on any error or interruption. OUT may be a new file or an\n"
    "existing writable regular file (whose permissions are kept) or a link to one; a device,\n"
    "fifo, directory, read-only file or one of the inputs is refused.\n";

// A bar on the error stream, redrawn in place; only when that stream is a terminal.
class Progress {
public:
    // Active only when writing to the real std::cerr, descriptor 2 is a terminal, and the input is
    // longer than five seconds (at 48000 Hz, more than 240000 frames). That also keeps m_total
    // positive for the division in update.
    Progress(std::ostream& err, int64_t total, int32_t rate)
        : m_err(err), m_total(total),
          m_active(&err == &std::cerr && se_isatty(2) && total > int64_t{5} * rate) {}
    ~Progress() { finish(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    // Redraws only when the whole percentage changes, so a render draws at most 101 bars. Example:
    // 120000 of 480000 frames is 25 %, which fills 6 of the 25 cells.
    void update(int64_t done) {
        if (!m_active) {
            return;
        }
        const int percent =
            static_cast<int>(100.0 * static_cast<double>(std::min(done, m_total)) / m_total);
        if (percent == m_percent) {
            return;
        }
        m_percent = percent;
        const int filled = percent / 4;
        m_err << "\r[" << std::string(filled, '#') << std::string(25 - filled, ' ') << "] "
              << percent << "%" << std::flush;
    }
    // Clears the bar, so that the next line starts on an empty one.
    void finish() {
        // Nothing is cleared if no bar was ever drawn. Forty spaces cover the widest bar, "[" plus
        // 25 cells plus "] 100%", which is 32 characters.
        if (m_active && m_percent >= 0) {
            m_err << "\r" << std::string(40, ' ') << "\r" << std::flush;
        }
        // Setting this back to -1 turns a second finish, such as the one in the destructor, into a
        // no-op.
        m_percent = -1;
    }

private:
    std::ostream& m_err;
    int64_t m_total;
    bool m_active;
    int m_percent = -1;
};

// The parsed command line. Defaults apply wherever an option was absent.
struct RenderOptions {
    std::string library, input, output, gain_wav;
    bool constant_gain_given = false;
    double constant_gain = 0.0;
    int32_t block = kDefaultBlock;
    int32_t rate = 0; // 0: the input's rate
    bool format_given = false;
    SeSampleFormat format = SeSampleFormat::Float32;
    bool strict = false;
};

// On any failure a one-line message goes to err and the function returns false. The caller turns
// that into kExitUsage.
bool parse_options(int argc, char** argv, RenderOptions& o, std::ostream& err) {
    SeArguments args;
    if (!se_parse_arguments("render", argc, argv,
                            {{"--gain", true},
                             {"--gain-wav", true},
                             {"--block", true},
                             {"--rate", true},
                             {"--format", true},
                             {"--strict", false}},
                            args, err)) {
        return false;
    }
    if (args.positional.size() != 3) {
        err << "sephost render: expected FILE IN OUT (sephost render --help)\n";
        return false;
    }
    o.library = args.positional[0];
    o.input = args.positional[1];
    o.output = args.positional[2];
    o.strict = args.has("--strict");
    if (args.has("--gain") && args.has("--gain-wav")) {
        err << "sephost render: --gain and --gain-wav exclude each other\n";
        return false;
    }
    if (const std::string* v = args.value("--gain")) {
        if (!se_parse_float(*v, o.constant_gain)) {
            err << "sephost render: --gain needs a number, not '" << *v << "'\n";
            return false;
        }
        o.constant_gain_given = true;
    }
    if (const std::string* v = args.value("--gain-wav")) {
        o.gain_wav = *v;
    }
    if (const std::string* v = args.value("--block")) {
        // Rejects text that does not parse, as well as values outside 1 to kMaxBlock.
        if (!se_parse_int(*v, o.block) || o.block < 1 || o.block > kMaxBlock) {
            err << "sephost render: --block needs a whole number from 1 to " << kMaxBlock
                << ", not '" << *v << "'\n";
            return false;
        }
    }
    if (const std::string* v = args.value("--rate")) {
        if (!se_parse_int(*v, o.rate) || o.rate < 1) {
            err << "sephost render: --rate needs a positive whole number, not '" << *v << "'\n";
            return false;
        }
    }
    if (const std::string* v = args.value("--format")) {
        o.format_given = true;
        if (*v == "pcm16") {
            o.format = SeSampleFormat::Pcm16;
        } else if (*v == "pcm24") {
            o.format = SeSampleFormat::Pcm24;
        } else if (*v == "float") {
            o.format = SeSampleFormat::Float32;
        } else {
            err << "sephost render: --format is pcm16, pcm24 or float, not '" << *v << "'\n";
            return false;
        }
    }
    return true;
}

// fault_message compares job.doing with this pointer, not with its text. The processing step must
// therefore assign kProcessing itself.
constexpr const char kProcessing[] = "processing";

// Everything the guarded part of a render reads and leaves behind. After a fault only the
// plain fields are trusted.
struct RenderJob {
    // The reader, writer and error stream belong to run_render. The job only points at them.
    const RenderOptions* options = nullptr;
    SeAudioReader* input = nullptr;
    SeAudioReader* gain = nullptr; // null for a constant gain
    SeAudioWriter* writer = nullptr;
    std::ostream* err = nullptr;

    SeLibrary library;
    bool library_loaded = false;
    std::string error; // set when the render failed without a fault

    // What the job was doing, for the message if it faults.
    const char* doing = "loading the library";
    // Starts true, so a fault while the library loads is blamed on the module.
    bool in_module = true; // false while reading or writing files
    // block_index counts the blocks written so far. block_first and block_frames describe the
    // block being processed.
    int64_t block_index = 0;
    int64_t block_first = 0;
    int32_t block_frames = 0;

    // Totals for the final summary: frames written, blocks run, blocks in which the module was not
    // called, and sleep requests.
    int64_t frames = 0;
    int32_t blocks = 0;
    int32_t idle_blocks = 0;
    int32_t sleep_requests = 0;
};

// Reads the next `frames` gain samples (the first channel), holding the last one when the
// file ends. False with job.error on a read failure.
bool read_gain(RenderJob& job, std::vector<float>& scratch, float* gain, int32_t frames,
               float& held) {
    // scratch holds whole frames from the gain file. Only the first channel of each frame is kept.
    const int32_t channels = job.gain->info().channels;
    int32_t filled = 0;
    while (filled < frames) {
        // Each read refills scratch from its start, while gain is filled from its filled offset
        // onward.
        const int64_t got = job.gain->read(scratch.data(), frames - filled, job.error);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        for (int64_t k = 0; k < got; ++k) {
            gain[filled + k] = scratch[static_cast<size_t>(k * channels)];
        }
        filled += static_cast<int32_t>(got);
        held = gain[filled - 1];
    }
    // Example: a block of 1024 frames with 300 gain frames left fills 300 from the file and sets
    // the other 724 to gain[299]. If the file was empty from the start, held stays at zero.
    std::fill(gain + filled, gain + frames, held);
    return true;
}

// Runs under se_call_guarded. Each early return leaves its reason in job.error. On a normal
// return, host is destroyed here, before run_render unloads the library.
void render_blocks(void* context) {
    RenderJob& job = *static_cast<RenderJob*>(context);
    const RenderOptions& o = *job.options;
    if (!se_load_library(o.library, job.library, job.error)) {
        return;
    }
    job.library_loaded = true;
    const SeAudioInfo& in = job.input->info();
    // --rate changes only what the module is told. The writer keeps the input's rate.
    const float rate = static_cast<float>(o.rate > 0 ? o.rate : in.sample_rate);

    job.doing = "creating an instance (makeModule)";
    HostInstance host(job.library, o.block, rate);
    if (!host.created()) {
        job.error = o.library + ": makeModule(0) made no instance";
        return;
    }
    job.doing = "describing its pins (MOD_GET_PIN_PROPERTIES)";
    host.describe_pins();
    SeStereoPins pins;
    if (!se_find_stereo_pins(host, pins, job.error)) {
        return;
    }
    job.doing = "opening the instance (MOD_OPEN)";
    host.open();
    // Without --gain, the pin's default text is parsed with strtod. Text that does not parse gives
    // 0, and with no default text the gain stays 1.
    float constant = 1.0f;
    if (o.constant_gain_given) {
        constant = static_cast<float>(o.constant_gain);
    } else if (const char* text = host.pin(pins.gain).properties.default_value) {
        constant = static_cast<float>(std::strtod(text, nullptr));
    }
    // Fills a whole block once. With a streamed gain, read_gain overwrites the first n values of
    // every block.
    std::fill(host.input(pins.gain), host.input(pins.gain) + o.block, constant);
    // The players stream from the first sample; a constant gain is a static input.
    host.set_input_state(pins.in_l, STATE_RUNNING);
    host.set_input_state(pins.in_r, STATE_RUNNING);
    host.set_input_state(pins.gain, job.gain != nullptr ? STATE_RUNNING : STATE_STOPPED);

    const int32_t channels = in.channels;
    // The buffers are sized once for a full block. Only the first n frames are used in a short
    // last block.
    std::vector<float> frames_in(static_cast<size_t>(o.block) * channels);
    std::vector<float> frames_out(static_cast<size_t>(o.block) * 2);
    std::vector<float> gain_scratch;
    if (job.gain != nullptr) {
        gain_scratch.resize(static_cast<size_t>(o.block) * job.gain->info().channels);
    }
    float held_gain = 0.0f; // an empty gain file is a gain of zero
    Progress progress(*job.err, in.frames, in.sample_rate);
    // Clears the calls made during setup, so the per-block counts below see only run_block.
    host.clear_log();
    for (;;) {
        job.doing = "reading the input";
        job.in_module = false;
        // A negative count means failure, with job.error already set. Zero means the input has
        // ended.
        const int64_t got = job.input->read(frames_in.data(), o.block, job.error);
        if (got < 0) {
            return;
        }
        if (got == 0) {
            break;
        }
        const int32_t n = static_cast<int32_t>(got);
        float* in_l = host.input(pins.in_l);
        float* in_r = host.input(pins.in_r);
        for (int32_t k = 0; k < n; ++k) {
            in_l[k] = frames_in[static_cast<size_t>(k * channels)];
            // Index channels - 1 is channel 0 for mono input, so both module inputs get the same
            // samples. For stereo it is channel 1.
            in_r[k] = frames_in[static_cast<size_t>(k * channels + channels - 1)];
        }
        // The gain file is read n frames at a time, so it stays aligned with the input frame by
        // frame.
        if (job.gain != nullptr &&
            !read_gain(job, gain_scratch, host.input(pins.gain), n, held_gain)) {
            return;
        }

        job.doing = kProcessing;
        job.in_module = true;
        // Recorded before job.frames grows, so a fault message names the frames of this block.
        job.block_first = job.frames;
        job.block_frames = n;
        host.run_block(n);
        ++job.blocks;
        // A block counts as idle when run_block made no process call.
        if (host.process_calls() == 0) {
            ++job.idle_blocks;
        }
        // The host's log of calls would grow with the file: counted here, then cleared.
        job.sleep_requests += host.sleep_requests();
        host.clear_log();

        job.doing = "writing the output";
        job.in_module = false;
        const float* out_l = host.output(pins.out_l);
        const float* out_r = host.output(pins.out_r);
        for (int32_t k = 0; k < n; ++k) {
            frames_out[static_cast<size_t>(2 * k)] = out_l[k];
            frames_out[static_cast<size_t>(2 * k + 1)] = out_r[k];
        }
        if (!job.writer->write(frames_out.data(), n, job.error)) {
            return;
        }
        // Frames are counted only after a successful write, so job.frames matches what the writer
        // holds.
        job.frames += n;
        ++job.block_index;
        progress.update(job.frames);
    }
    // Clears the bar before closing the instance. The destructor's own finish then does nothing.
    progress.finish();
    job.doing = "closing the instance (MOD_CLOSE)";
    job.in_module = true;
    host.close();
}

// Example: a fault while processing the third block of 1024 frames gives "block 3 (frames 2048 to
// 3071)". Faults that happen while reading or writing files are not blamed on the module.
std::string fault_message(const RenderJob& job, const SeFault& fault) {
    std::ostringstream text;
    text << (job.in_module ? "the module crashed: " : "crashed: ") << fault.what << " while "
         << job.doing;
    if (job.doing == kProcessing) {
        text << " block " << job.block_index + 1 << " (frames " << job.block_first << " to "
             << job.block_first + job.block_frames - 1 << ")";
    }
    text << "; " << job.options->output << " was not written";
    return text.str();
}

// Example: 5 of 48000 gives "0.0104 %". A zero whole gives "0 %".
std::string percent(int64_t part, int64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g %%",
                  whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
    return text;
}

} // namespace

// All inputs are opened and checked, and the warnings that --strict can turn into failures are
// raised, before OUT is touched. From prepare onward, every failure path calls output.abandon,
// except a failed commit.
int run_render(int argc, char** argv, std::ostream& out, std::ostream& err) {
    if (se_wants_help(argc, argv)) {
        out << kUsage;
        return kExitOk;
    }
    RenderOptions o;
    if (!parse_options(argc, argv, o, err)) {
        return kExitUsage;
    }
    SeReport report("render", err);
    report.set_strict(o.strict);
    std::string error;

    SeAudioReader input;
    if (!input.open(o.input, error)) {
        report.error(error);
        return kExitFailed;
    }
    const SeAudioInfo& in = input.info();
    if (in.channels < 1 || in.channels > 2) {
        report.error(o.input + " has " + std::to_string(in.channels) +
                     " channels; render takes mono or stereo input");
        return kExitFailed;
    }
    SeAudioReader gain;
    if (!o.gain_wav.empty()) {
        if (!gain.open(o.gain_wav, error)) {
            report.error(error);
            return kExitFailed;
        }
        if (gain.info().sample_rate != in.sample_rate) {
            report.warn(o.gain_wav + " is at " + std::to_string(gain.info().sample_rate) +
                        " Hz and " + o.input + " at " + std::to_string(in.sample_rate) +
                        " Hz; the gain is taken sample by sample, not resampled");
        }
    }
    // The check is done in float, because that is what the module receives. 1e39 is finite as a
    // double but infinite as a float.
    if (o.constant_gain_given && !std::isfinite(static_cast<float>(o.constant_gain))) {
        const float as_float = static_cast<float>(o.constant_gain);
        report.warn(
            "--gain " +
            std::string(std::isnan(as_float) ? "is not a number" : "is infinite as a float") +
            "; every output sample will be infinite or NaN");
    }
    if (report.warnings_fail()) {
        return kExitFailed;
    }

    SeOutputFile output;
    // Names the files OUT may not be. Without a gain file the input is listed twice, so the list
    // keeps three entries.
    if (!output.prepare(o.output, {o.input, o.gain_wav.empty() ? o.input : o.gain_wav, o.library},
                        error)) {
        report.error(error);
        return kExitFailed;
    }
    // Without --format, the input's keeps_precision format is used.
    const SeSampleFormat format = o.format_given ? o.format : in.keeps_precision;
    SeAudioWriter writer;
    // Always stereo, at the input's sample rate, with the input's frame count passed along.
    if (!writer.open(output.file(), o.output, format, 2, in.sample_rate, in.frames, error)) {
        output.abandon();
        report.error(error);
        return kExitFailed;
    }

    RenderJob job;
    job.options = &o;
    job.input = &input;
    job.gain = o.gain_wav.empty() ? nullptr : &gain;
    job.writer = &writer;
    job.err = &err;
    SeFault fault;
    // render_blocks returns false only through a fault. Ordinary failures come back in job.error.
    if (!se_call_guarded(render_blocks, &job, fault)) {
        // The module's memory is not to be trusted: the library stays loaded, and the writer
        // is dropped without finishing the file.
        output.abandon();
        report.error(fault_message(job, fault));
        return kExitCrashed;
    }
    // The library is unloaded even when job.error is set. This runs after render_blocks has
    // returned, so its HostInstance is already gone.
    if (job.library_loaded) {
        se_unload_library(job.library);
    }
    if (!job.error.empty()) {
        output.abandon();
        report.error(job.error);
        return kExitFailed;
    }
    // The writer is finished before its clip and NaN counts are reported and before anything is
    // committed.
    if (!writer.finish(error)) {
        output.abandon();
        report.error(error);
        return kExitFailed;
    }
    if (writer.clipped() > 0) {
        report.warn(std::to_string(writer.clipped()) + " of " + std::to_string(writer.samples()) +
                    " samples (" + percent(writer.clipped(), writer.samples()) +
                    ") were clipped to the " + (format == SeSampleFormat::Pcm16 ? "16" : "24") +
                    "-bit range");
    }
    if (writer.not_a_number() > 0) {
        report.warn(std::to_string(writer.not_a_number()) + " of " +
                    std::to_string(writer.samples()) + " samples were NaN and written as 0");
    }
    // Under --strict the clip and NaN warnings fail the render after the file has been finished,
    // so it is dropped.
    if (report.warnings_fail()) {
        output.abandon();
        report.error(o.output + " was not written");
        return kExitFailed;
    }
    // On success OUT takes its final place. A failure here returns without calling abandon.
    if (!output.commit(error)) {
        report.error(error);
        return kExitFailed;
    }
    out << "rendered " << job.frames << " frames in " << job.blocks << " blocks of " << o.block
        << " to " << o.output << " (" << se_sample_format_name(format) << ")\n";
    // Printed only when the module asked to sleep at least once.
    if (job.sleep_requests > 0) {
        out << "sleep requests: " << job.sleep_requests
            << "; blocks not processed while asleep: " << job.idle_blocks << " of " << job.blocks
            << "\n";
    }
    return kExitOk;
}
