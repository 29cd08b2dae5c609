// The gain libraries at the edges of what a host may do: input values the module cannot read,
// which sample of a static input the evaluation reads, pin counts other than five, state events
// on output pins. Each drives the built libraries through our host, as any host would.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "gain_fixture.h"
#include "variants_table.h"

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
