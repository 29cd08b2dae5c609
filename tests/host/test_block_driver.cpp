/*
 * Tests the host's event queue and block driver. The queue tests push tagged MIDI events and pop
 * them back to check the order that time, arrival and the queue's origin produce, including across
 * the 32-bit clock wrap. The BlockDriver tests run blocks of the first table variant through a
 * HostInstance, then read its log, clock, routine and pins.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_instance.h"
#include "variants_table.h"

namespace {

std::string library_path(const SeVariant& variant) {
    return std::string(SE_DIST_DIR) + "/" + variant.file_name;
}

class BlockDriver : public ::testing::Test {
protected:
    // Each test loads kVariantTable[0] afresh. A failed load stops the test before its body runs
    // and reports the loader's message.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(se_load_library(library_path(kVariantTable[0]), library, error)) << error;
    }
    void TearDown() override { se_unload_library(library); }
    SeLibrary library;
};

TEST(EventQueue, OrdersByTimeAndKeepsArrivalOrderForEqualTimes) {
    SeEventQueue queue;
    const uint32_t times[] = {30, 10, 30, 20, 10};
    for (int k = 0; k < 5; ++k) {
        queue.push(SeEvent(times[k], EV_MIDI, k, 0, nullptr));
    }
    // Time 10 comes first, in arrival order (tags 1, 4), then 20 (tag 3), then 30 (tags 0, 2).
    const int expected_order[] = {1, 4, 3, 0, 2};
    for (int k : expected_order) {
        ASSERT_FALSE(queue.empty());
        EXPECT_EQ(k, queue.pop().value1);
    }
    EXPECT_TRUE(queue.empty());
}

// Pops everything; returns the value1 tags in order.
std::vector<int32_t> drain(SeEventQueue& queue) {
    std::vector<int32_t> tags;
    while (!queue.empty()) {
        tags.push_back(queue.pop().value1);
    }
    return tags;
}

TEST(EventQueue, OrdersByDistanceFromTheOriginAcrossTheClockWrap) {
    struct Case {
        const char* name;
        uint32_t origin;
        std::vector<uint32_t> times; // queued in this order; the tag is the position here
        std::vector<int32_t> expected;
    };
    // The expected orders rank each time by time minus origin, read as a signed 32-bit distance.
    // In the first case 0x10 is 0x110 ahead of 0xFFFFFF00, and 0x7FFFFE00 is still ahead, by
    // 0x7FFFFF00, so it comes last. In the second case 0xFFFFFFF0 is 0x30 behind 0x20, so it comes
    // first.
    const Case cases[] = {
        {"the wrap inside the window",
         0xFFFFFF00u,
         {0x10, 0xFFFFFFF0u, 0x0, 0xFFFFFF00u, 0xFFFFFFFFu, 0x10, 0x7FFFFE00u},
         {3, 1, 4, 2, 0, 5, 6}},
        {"overdue events first, in time order, also from before the wrap",
         0x20,
         {0x30, 0x10, 0xFFFFFFF0u, 0x20, 0x10},
         {2, 1, 4, 3, 0}},
        {"no wrap: plain time order", 1000, {3000, 1000, 2000, 1000}, {1, 3, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeEventQueue queue;
        queue.set_origin(c.origin);
        for (size_t k = 0; k < c.times.size(); ++k) {
            queue.push(SeEvent(c.times[k], EV_MIDI, static_cast<int32_t>(k), 0, nullptr));
        }
        EXPECT_EQ(c.expected, drain(queue));
    }
}

TEST(EventQueue, ANewOriginKeepsTheOrderOrSortsAgainWhereAPlaceChanged) {
    SeEventQueue queue;
    queue.set_origin(0xFFFFFF00u);
    for (const uint32_t time : {0x40u, 0xFFFFFF80u, 0x0u}) {
        queue.push(SeEvent(time, EV_MIDI, static_cast<int32_t>(time & 0xFF), 0, nullptr));
    }
    queue.set_origin(0xFFFFFF80u); // one block on, across nothing: the order holds
    queue.push(SeEvent(0x20, EV_MIDI, 0x20, 0, nullptr));
    // Against origin 0, 0xFFFFFF80 is 0x80 behind, so tag 0x80 leads, followed by 0, 0x20 and
    // 0x40.
    queue.set_origin(0);
    EXPECT_EQ((std::vector<int32_t>{0x80, 0x00, 0x20, 0x40}), drain(queue));

    // Pushed against origin 0, 0x80000008 lies behind it; from 0x80000000 on it lies ahead of 5.
    queue.push(SeEvent(5, EV_MIDI, 1, 0, nullptr));
    queue.push(SeEvent(0x80000008u, EV_MIDI, 2, 0, nullptr));
    // Tag 2 was placed before tag 1. Only a re-sort puts 5, now 0x7FFFFFFB behind the origin,
    // first.
    queue.set_origin(0x80000000u);
    EXPECT_EQ(0x80000000u, queue.origin());
    EXPECT_EQ((std::vector<int32_t>{1, 2}), drain(queue));
}

TEST_F(BlockDriver, SplitsTheBlockAtDueEventsAndReadsTheEventTimeDuringDelivery) {
    HostInstance host(library, 256);
    host.describe_and_open();
    host.set_clock(1000);
    // Two inputs change at 1100 and share one cut, so the 256-sample block from 1000 gives three
    // stretches, not four.
    host.set_input_state_at(2, STATE_RUNNING, 1100);
    host.set_input_state_at(0, STATE_RUNNING, 1100);
    host.set_input_state_at(1, STATE_RUNNING, 1200);
    host.clear_log();
    host.run_block(256);

    EXPECT_EQ(3, host.process_calls()); // [0,100) [100,200) [200,256)
    EXPECT_EQ(1256u, host.clock());
    std::vector<uint32_t> clock_answers;
    for (const SeHostCall& call : host.calls()) {
        if (call.opcode == HOST_GET_SAMPLE_CLOCK) {
            clock_answers.push_back(call.clock);
        }
    }
    // Each clock read the module made must report an event's time, not the block start.
    ASSERT_FALSE(clock_answers.empty());
    for (uint32_t clock : clock_answers) {
        EXPECT_TRUE(clock == 1100 || clock == 1200) << clock;
    }
    // Pin 3 is expected to have three announcements, the last stamped 1200, the time of the last
    // input change.
    ASSERT_EQ(3u, host.announced(3).size());
    EXPECT_EQ(1200u, host.announced(3).back().clock);
}

TEST_F(BlockDriver, PicksUpANewRoutineAndHonoursSleepUntilAnInputChanges) {
    const int32_t block = 64;
    HostInstance host(library, block);
    host.describe_and_open();
    host.clear_log();
    const SeProcessFn running = host.record()->sub_process_ptr;
    for (int32_t k = 0; k < block; ++k) {
        host.input(0)[k] = 1.0f;
        host.input(1)[k] = 1.0f;
        host.input(2)[k] = 0.5f;
    }
    // All inputs constant and non-zero: the static routine runs one block, then asks for sleep.
    host.set_input_state(0, STATE_STOPPED);
    host.set_input_state(1, STATE_STOPPED);
    host.set_input_state(2, STATE_STOPPED);
    host.run_block(block);
    EXPECT_NE(running, host.record()->sub_process_ptr);
    EXPECT_EQ(1, host.routine_changes());
    EXPECT_TRUE(host.sleeping());
    const float expected = static_cast<float>(1.0 * 0.5 * kVariantTable[0].gain_factor);
    EXPECT_EQ(expected, host.output(3)[block - 1]);

    host.clear_log();
    host.run_block(block);
    EXPECT_EQ(0, host.process_calls()) << "a sleeping instance is not called";

    // A state change on input 2 wakes the instance: it is processed once, with the original
    // routine back.
    host.set_input_state(2, STATE_RUNNING);
    host.run_block(block);
    EXPECT_FALSE(host.sleeping());
    EXPECT_EQ(running, host.record()->sub_process_ptr);
    EXPECT_EQ(1, host.process_calls());
}

} // namespace
