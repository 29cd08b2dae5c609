// The gain libraries at the edges of what a host may do: input values the module cannot read,
// which sample of a static input the evaluation reads, pin counts other than five, state events
// on output pins. Each drives the built libraries through our host, as any host would.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "gain_fixture.h"
#include "variants_table.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Both outputs of samples [first, end) are their inputs times the gain and the factor.
::testing::AssertionResult scaled(HostInstance& host, int32_t factor, int32_t first, int32_t end) {
    for (int32_t i = first; i < end; ++i) {
        const float gain = host.input(PIN_GAIN)[i];
        const float left = exactGainProduct(host.input(PIN_IN_L)[i], gain, factor);
        const float right = exactGainProduct(host.input(PIN_IN_R)[i], gain, factor);
        if (host.output(PIN_OUT_L)[i] != left || host.output(PIN_OUT_R)[i] != right) {
            return ::testing::AssertionFailure()
                   << "sample " << i << ": Out L " << host.output(PIN_OUT_L)[i] << " want " << left
                   << ", Out R " << host.output(PIN_OUT_R)[i] << " want " << right;
        }
    }
    return ::testing::AssertionSuccess();
}

// The pin-status events that reach the outputs, as (state, clock) per output.
std::vector<std::pair<state_type, uint32_t>> announcements(const HostInstance& host, int32_t pin) {
    std::vector<std::pair<state_type, uint32_t>> list;
    for (const SeAnnouncedState& a : host.announced(pin)) {
        list.emplace_back(a.state, a.clock);
    }
    return list;
}

constexpr int32_t kNoBlockSize = INT32_MAX; // the host never sends MOD_SET_BLOCK_SIZE

struct UnreadableCase {
    const char* name;
    int32_t block_size_sent; // kNoBlockSize: the module keeps its 1024
    int32_t host_block;      // what the host's buffers hold and run_block processes
    int32_t event_position;  // of the three events, in the host's block
    float gain;              // the gain's constant; In R holds 0.25
    state_type announced;
    bool running;
};

// In L streams, In R and the gain are static. Where the module can read the constants it judges
// them; where it cannot, it must not take them for zeros, whatever the buffers hold.
const UnreadableCase kUnreadableCases[] = {
    {"no block size sent, 2048-sample blocks, event at 1500", kNoBlockSize, 2048, 1500, 0.5f,
     STATE_RUNNING, true},
    {"no block size sent, a zero gain the module cannot read", kNoBlockSize, 2048, 1500, 0.0f,
     STATE_RUNNING, true},
    {"block size 0", 0, 256, 100, 0.5f, STATE_RUNNING, true},
    {"block size -1", -1, 256, 100, 0.5f, STATE_RUNNING, true},
    {"block size INT32_MIN", INT32_MIN, 256, 100, 0.5f, STATE_RUNNING, true},
    // Controls: inside the module's block the constants are read and judged.
    {"no block size sent, zero gain inside the first 1024", kNoBlockSize, 2048, 1000, 0.0f,
     STATE_ONE_OFF, false},
    {"block size 2048 sent, zero gain at 1500", 2048, 2048, 1500, 0.0f, STATE_ONE_OFF, false},
    {"block size 2048 sent, gain 0.5 at 1500", 2048, 2048, 1500, 0.5f, STATE_RUNNING, true},
};

TEST(GainUnreadableInput, IsNeverAStaticZeroSoTheInstanceKeepsStreaming) {
    for (const SeVariant& variant : kVariantTable) {
        const GainLibrary* library = loadGainLibrary(variant.file_name);
        ASSERT_NE(nullptr, library);
        for (const UnreadableCase& c : kUnreadableCases) {
            SCOPED_TRACE(testing::Message() << variant.file_name << ": " << c.name);
            HostInstance host(library->library, c.host_block);
            host.describe_pins();
            host.dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0f);
            if (c.block_size_sent != kNoBlockSize) {
                host.dispatch(MOD_SET_BLOCK_SIZE, 0, c.block_size_sent);
            }
            host.dispatch(MOD_OPEN);
            const SeProcessFn running = host.record()->sub_process_ptr;
            host.set_clock(7000);
            fillWithSignal(host.input(PIN_IN_L), c.host_block, 11);
            std::fill_n(host.input(PIN_IN_R), c.host_block, 0.25f);
            std::fill_n(host.input(PIN_GAIN), c.host_block, c.gain);
            const uint32_t time = host.clock() + static_cast<uint32_t>(c.event_position);
            host.set_input_state_at(PIN_IN_L, STATE_RUNNING, time);
            host.set_input_state_at(PIN_IN_R, STATE_STOPPED, time);
            host.set_input_state_at(PIN_GAIN, STATE_STOPPED, time);
            host.clear_log();
            host.run_block(c.host_block);

            // Three evaluations at the event; the last one, with every state known, decides.
            const auto out_l = announcements(host, PIN_OUT_L);
            ASSERT_EQ(3u, out_l.size());
            EXPECT_EQ(std::make_pair(c.announced, time), out_l.back());
            EXPECT_EQ(out_l, announcements(host, PIN_OUT_R));
            EXPECT_EQ(c.running, host.record()->sub_process_ptr == running);
            EXPECT_TRUE(scaled(host, variant.gain_factor, 0, c.host_block));

            // Three more blocks: a streaming instance never asks for sleep and computes them all.
            for (int block = 0; block < 3; ++block) {
                fillWithSignal(host.input(PIN_IN_L), c.host_block, 12 + block);
                std::fill_n(host.input(PIN_GAIN), c.host_block, 0.5f);
                host.run_block(c.host_block);
                if (c.running) {
                    EXPECT_TRUE(scaled(host, variant.gain_factor, 0, c.host_block));
                }
            }
            EXPECT_EQ(c.running ? 0 : 1, host.sleep_requests());
            EXPECT_EQ(c.running, !host.sleeping());
        }
    }
}

TEST(GainUnreadableInput, ANullInputBufferIsNoStaticZero) {
    const GainLibrary* library = loadGainLibrary("Tarnelle.sep");
    ASSERT_NE(nullptr, library);
    HostInstance host(library->library, 256);
    host.describe_and_open();
    const SeProcessFn running = host.record()->sub_process_ptr;
    std::fill_n(host.input(PIN_IN_R), 256, 0.25f);
    deliverNow(host, PIN_IN_L, STATE_RUNNING);
    // The gain static on a buffer the host never bound: the module cannot read it, so In L keeps
    // the instance streaming. (Never processed: the routines rely on bound buffers.)
    *static_cast<float**>(host.pin(PIN_GAIN).properties.variable_ptr) = nullptr;
    deliverNow(host, PIN_IN_R, STATE_STOPPED);
    deliverNow(host, PIN_GAIN, STATE_STOPPED);
    ASSERT_EQ(3u, host.announced(PIN_OUT_L).size());
    EXPECT_EQ(STATE_RUNNING, host.announced(PIN_OUT_L).back().state);
    EXPECT_EQ(STATE_RUNNING, host.announced(PIN_OUT_R).back().state);
    EXPECT_EQ(running, host.record()->sub_process_ptr);
    EXPECT_EQ(0, host.sleep_requests());
}

} // namespace

// Which sample the evaluation reads: the one at the event's clock, counted from the start of the
// block the host is running. Only the gain carries the difference: zero there silences both
// channels, anywhere else it does not.
TEST(GainStaticInputValue, IsTheSampleAtTheEventsPositionInTheCurrentBlock) {
    const GainLibrary* library = loadGainLibrary("Quillet.sep");
    ASSERT_NE(nullptr, library);
    struct Case {
        int32_t position; // of the event in the second block
        int32_t zero_at;  // the one zero sample of the gain; -1: none, -2: zero but there
        state_type announced;
    };
    const Case cases[] = {
        {0, 0, STATE_ONE_OFF},     {0, 1, STATE_RUNNING},    {37, 37, STATE_ONE_OFF},
        {37, 36, STATE_RUNNING},   {37, 38, STATE_RUNNING},  {255, 255, STATE_ONE_OFF},
        {255, 254, STATE_RUNNING}, {100, -1, STATE_RUNNING}, {100, -2, STATE_RUNNING},
        {137, 137, STATE_ONE_OFF}, // block start 256 on: not the absolute clock's sample 137
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "event at " << c.position << ", zero at " << c.zero_at);
        HostInstance host(library->library, 256);
        host.describe_and_open();
        host.set_clock(0);
        host.run_block(256); // the event falls into the second block, which starts at clock 256
        fillWithSignal(host.input(PIN_IN_L), 256, 3);
        std::fill_n(host.input(PIN_IN_R), 256, 0.75f);
        if (c.zero_at == -2) {
            std::fill_n(host.input(PIN_GAIN), 256, 0.0f); // zero everywhere but at the event
            host.input(PIN_GAIN)[c.position] = 0.5f;
        } else {
            std::fill_n(host.input(PIN_GAIN), 256, 0.5f);
            if (c.zero_at >= 0) {
                host.input(PIN_GAIN)[c.zero_at] = 0.0f;
            }
        }
        const uint32_t time = 256 + static_cast<uint32_t>(c.position);
        host.set_input_state_at(PIN_IN_L, STATE_RUNNING, time);
        host.set_input_state_at(PIN_GAIN, STATE_STOPPED, time);
        host.run_block(256);
        ASSERT_FALSE(host.announced(PIN_OUT_L).empty());
        EXPECT_EQ(c.announced, host.announced(PIN_OUT_L).back().state);
        EXPECT_EQ(c.announced, host.announced(PIN_OUT_R).back().state);
    }
}

// A host may give an instance another number of pins than the five it describes. With fewer,
// the outputs' pins are missing: no evaluation runs and nothing is announced, yet processing
// goes on. With more, the extra pins are ignored and the five work as usual.
TEST(GainPinCount, OtherThanFiveIsSurvivedFewerEvaluateNothingMoreAreIgnored) {
    const GainLibrary* library = loadGainLibrary("Helvenor.sep");
    ASSERT_NE(nullptr, library);
    const int32_t factor = library->row->gain_factor;
    for (const int32_t count : {0, 1, 3, 4, 6, 8, 100000}) {
        SCOPED_TRACE(testing::Message() << count << " pins");
        HostInstance host(library->library, 128);
        host.set_reported_pin_count(count);
        host.describe_and_open();
        ASSERT_EQ(kGainPinCount, host.pin_count()) << "the five described pins have buffers";
        const SeProcessFn running = host.record()->sub_process_ptr;
        const bool five = count > 4 && count <= 8;
        std::fill_n(host.input(PIN_IN_L), 128, 0.5f);
        std::fill_n(host.input(PIN_IN_R), 128, 0.25f);
        std::fill_n(host.input(PIN_GAIN), 128, 0.0f);
        host.clear_log();
        // Events for every pin the host knows of, the extra ones included: a static zero gain
        // ends in the static routine where an evaluation runs.
        const int32_t known = std::max(count, kGainPinCount);
        for (int32_t pin = 0; pin < std::min(known, 8); ++pin) {
            if (pin != PIN_GAIN) {
                host.set_input_state_at(pin, STATE_RUNNING, host.clock() + 10);
            }
        }
        host.set_input_state_at(PIN_GAIN, STATE_STOPPED, host.clock() + 20);
        host.run_block(128);
        if (five) {
            ASSERT_FALSE(host.announced(PIN_OUT_L).empty());
            EXPECT_EQ(STATE_ONE_OFF, host.announced(PIN_OUT_L).back().state);
            EXPECT_EQ(STATE_ONE_OFF, host.announced(PIN_OUT_R).back().state);
            EXPECT_NE(running, host.record()->sub_process_ptr);
        } else {
            EXPECT_TRUE(host.announced(PIN_OUT_L).empty());
            EXPECT_TRUE(host.announced(PIN_OUT_R).empty());
            EXPECT_EQ(running, host.record()->sub_process_ptr);
        }
        EXPECT_TRUE(scaled(host, factor, 0, 128));
    }
}

// A pin-status event on an output pin reaches the module like one on an input: it runs the
// evaluation, which announces on both outputs and reloads the static count.
TEST(GainOutputPinEvent, RunsTheEvaluationAndReloadsTheStaticCount) {
    const GainLibrary* library = loadGainLibrary("Fallowin.sep");
    ASSERT_NE(nullptr, library);
    for (const int32_t output : {PIN_OUT_L, PIN_OUT_R}) {
        SCOPED_TRACE(testing::Message() << "event on pin " << output);
        HostInstance host(library->library, 100);
        host.describe_and_open();
        for (int32_t pin = 0; pin < 3; ++pin) {
            std::fill_n(host.input(pin), 100, 0.5f);
            host.set_input_state(pin, STATE_STOPPED);
        }
        host.run_block(60); // static from clock 0: 40 samples of the count left
        ASSERT_EQ(0, host.sleep_requests());
        host.clear_log();
        host.set_input_state_at(output, STATE_RUNNING, host.clock() + 30);
        host.run_block(60); // the evaluation at 90 reloads 100: no sleep at 100
        ASSERT_EQ(1u, host.announced(PIN_OUT_L).size());
        ASSERT_EQ(1u, host.announced(PIN_OUT_R).size());
        EXPECT_EQ(STATE_STOPPED, host.announced(PIN_OUT_L)[0].state);
        EXPECT_EQ(90u, host.announced(PIN_OUT_R)[0].clock);
        EXPECT_EQ(0, host.sleep_requests());
        host.run_block(69);
        EXPECT_EQ(0, host.sleep_requests());
        host.run_block(1);
        EXPECT_EQ(1, host.sleep_requests());
    }
}

// What a host sees of the library's assertion reports: natively each goes to standard error,
// on Windows to OutputDebugStringA, which raises DBG_PRINTEXCEPTION_C (a debugger, or as here a
// vectored handler, picks the text up). Either way one line "file(line): assertion failed: text".
#ifdef _WIN32
std::string* g_debug_text = nullptr;

LONG CALLBACK catch_debug_string(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    constexpr DWORD kAnsi = 0x40010006; // DBG_PRINTEXCEPTION_C
    constexpr DWORD kWide = 0x4001000A; // DBG_PRINTEXCEPTION_WIDE_C, with the ANSI text third
    if (g_debug_text != nullptr && record->ExceptionCode == kAnsi &&
        record->NumberParameters >= 2) {
        g_debug_text->append(reinterpret_cast<const char*>(record->ExceptionInformation[1]));
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (g_debug_text != nullptr && record->ExceptionCode == kWide &&
        record->NumberParameters >= 4) {
        g_debug_text->append(reinterpret_cast<const char*>(record->ExceptionInformation[3]));
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

class ReportCapture {
public:
    ReportCapture() {
        g_debug_text = &m_text;
        m_handler = AddVectoredExceptionHandler(1, catch_debug_string);
    }
    ~ReportCapture() {
        RemoveVectoredExceptionHandler(m_handler);
        g_debug_text = nullptr;
    }
    std::string text() { return m_text; }

private:
    std::string m_text;
    void* m_handler;
};
#else
class ReportCapture {
public:
    ReportCapture() {
        std::fflush(stderr);
        m_saved = dup(2);
        m_file = std::tmpfile();
        dup2(fileno(m_file), 2);
    }
    ~ReportCapture() {
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        std::fclose(m_file);
    }
    std::string text() {
        std::fflush(stderr);
        std::string text;
        std::rewind(m_file);
        char chunk[256];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, m_file)) > 0) {
            text.append(chunk, n);
        }
        std::fseek(m_file, 0, SEEK_END);
        return text;
    }

private:
    int m_saved;
    std::FILE* m_file;
};
#endif

struct ReportCase {
    const char* name;
    const char* file;
    const char* expression;
    void (*provoke)(HostInstance& host);
};

void deliver_raw(HostInstance& host, const SeEvent& event) {
    host.record()->event_handler_ptr(host.record()->object_ptr, const_cast<SeEvent*>(&event));
}

const ReportCase kReportCases[] = {
    {"event off the clock", "se_sdk2/SEModule_base.cpp", "e->time_stamp == SampleClock()",
     [](HostInstance& host) {
         deliver_raw(host, SeEvent(host.clock() + 5, EV_MIDI, 0, 0, nullptr));
     }},
    {"pin-status event for a pin that does not exist", "se_sdk2/SEModule_base.cpp",
     "index >= 0 && index < m_pin_count",
     [](HostInstance& host) {
         deliver_raw(host, SeEvent(host.clock(), EV_PIN_STATUS, STATE_RUNNING, 0,
                                   reinterpret_cast<void*>(intptr_t{9})));
     }},
    {"delayed call without a routine", "se_sdk2/SEModule_base.cpp", "e->value_ptr != 0",
     [](HostInstance& host) {
         deliver_raw(host, SeEvent(host.clock(), EV_RUN_DELAYED, 0, 0, nullptr));
     }},
    {"dispatcher opcode 7", "se_sdk2/SEModule_base.cpp", "false",
     [](HostInstance& host) { host.dispatch(MOD_NOT_ACCEPTED_7); }},
    {"static input outside the module's block", "se_sdk2/SEPin.cpp",
     "SampleClock() - block start < getBlockSize()",
     [](HostInstance& host) {
         host.dispatch(MOD_SET_BLOCK_SIZE, 0, 0);
         deliverNow(host, PIN_GAIN, STATE_STOPPED);
     }},
    {"static input on a null buffer", "se_sdk2/SEPin.cpp", "buffer != 0",
     [](HostInstance& host) {
         *static_cast<float**>(host.pin(PIN_GAIN).properties.variable_ptr) = nullptr;
         deliverNow(host, PIN_IN_L, STATE_RUNNING);
     }},
};

TEST(GainAssertionReports, NameTheSourceFileRelativeToTheProjectAndTheExpression) {
    const GainLibrary* library = loadGainLibrary("Ombrisk.sep");
    ASSERT_NE(nullptr, library);
    for (const ReportCase& c : kReportCases) {
        SCOPED_TRACE(c.name);
        HostInstance host(library->library, 64);
        host.describe_and_open();
        std::string text;
        {
            ReportCapture capture;
            c.provoke(host);
            text = capture.text();
        }
        ASSERT_FALSE(text.empty()) << "no report";
        // Every line of the report: the file as the project names it, a line number, the text.
        size_t start = 0;
        int lines = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            ASSERT_NE(std::string::npos, end) << text;
            const std::string line = text.substr(start, end - start);
            const std::string head = std::string(c.file) + "(";
            const std::string tail = std::string("): assertion failed: ") + c.expression;
            ASSERT_EQ(0u, line.find(head)) << line;
            const size_t close = line.find(tail, head.size());
            ASSERT_NE(std::string::npos, close) << line;
            EXPECT_EQ(line.size(), close + tail.size()) << line;
            const std::string number = line.substr(head.size(), close - head.size());
            EXPECT_FALSE(number.empty());
            EXPECT_EQ(std::string::npos, number.find_first_not_of("0123456789")) << line;
            ++lines;
            start = end + 1;
        }
        EXPECT_GE(lines, 1);
    }
}
