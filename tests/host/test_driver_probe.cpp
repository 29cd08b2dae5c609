// The block driver against a probe module made here from the contract alone: the probe logs
// every processing stretch and every delivered event with the clock it reads, so each test sees
// exactly how the driver cut the block and what the module was told when.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host_instance.h"

namespace {

// Built by appending: GCC 12 warns falsely on "literal" + std::string chains here.
std::string entry(const char* head, int64_t a, const char* middle, int64_t b) {
    std::string text = head;
    text += std::to_string(a);
    text += middle;
    text += std::to_string(b);
    return text;
}

// Stands in for a module. The record handed to the host lives inside the probe, and object_ptr
// points back to it so the routines and the dispatcher can find their probe. The two hooks let a
// test act from inside delivery or processing.
struct Probe {
    SEMod_struct_base2 record{};
    SeAudioMasterFn host = nullptr;
    float* buffer = nullptr;
    std::vector<std::string> log;
    std::function<void(Probe&, const SeEvent&)> on_event;
    std::function<void(Probe&)> on_process;

    // Calls the host through the callback given at creation, always naming this probe's record,
    // with 0 as the float argument.
    int32_t call_host(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr) {
        return host(&record, opcode, index, value, ptr, 0.0f);
    }
};

// Logs each stretch as "A offset+count", then runs the test's processing hook, if one is set.
void SE_CALL process_a(void* object, int32_t offset, int32_t count) {
    auto* p = static_cast<Probe*>(object);
    p->log.push_back(entry("A ", offset, "+", count));
    if (p->on_process) {
        p->on_process(*p);
    }
}

// Second routine, logged with B so that a routine switch shows in the log. It runs no hook.
void SE_CALL process_b(void* object, int32_t offset, int32_t count) {
    auto* p = static_cast<Probe*>(object);
    p->log.push_back(entry("B ", offset, "+", count));
}

// Logs the clock the host reports during delivery, not the event's time stamp, so the tests see
// what the driver tells the module. In the expected logs, EV_MIDI appears as E2.
void SE_CALL deliver(void* object, SeEvent* event) {
    auto* p = static_cast<Probe*>(object);
    const auto clock = static_cast<uint32_t>(p->call_host(HOST_GET_SAMPLE_CLOCK));
    std::string head = "E";
    head += std::to_string(event->event_type);
    head += ":";
    p->log.push_back(entry(head.c_str(), event->value1, "@", clock));
    if (p->on_event) {
        p->on_event(*p, *event);
    }
}

int32_t SE_CALL dispatch(SEMod_struct_base2* record, int32_t opcode, int32_t index, int32_t,
                         void* ptr, float) {
    // Describes only pin 0: a sample input whose variable is buffer. Any other pin index or opcode
    // answers 0.
    auto* p = static_cast<Probe*>(record->object_ptr);
    if (opcode == MOD_GET_PIN_PROPERTIES && index == 0) {
        auto* pin = static_cast<SEPinProperties*>(ptr);
        pin->variable_ptr = &p->buffer;
        pin->direction = DR_IN;
        pin->datatype = DT_FSAMPLE;
        pin->name = "probe";
        return 1;
    }
    // Closing frees the whole probe, record included, so probe() must not be used after the
    // instance closes.
    if (opcode == MOD_CLOSE) {
        delete p;
        return 1;
    }
    return 0;
}

int32_t SE_CALL probe_properties(int32_t, SEModuleProperties*) {
    return 0;
}

// Fills the record and returns the one embedded in the new probe, which lives until MOD_CLOSE.
SEMod_struct_base2* SE_CALL make_probe(int32_t, int32_t, SeAudioMasterFn host, void* reserved) {
    auto* p = new Probe;
    p->host = host;
    p->record.magic = kSeMagic;
    p->record.version = 1;
    p->record.host_reserved = reserved;
    p->record.object_ptr = p;
    p->record.dispatcher_ptr = dispatch;
    p->record.sub_process_ptr = process_a;
    p->record.event_handler_ptr = deliver;
    return &p->record;
}

class ProbeDriver : public ::testing::Test {
protected:
    // No shared library is loaded: the entry points are the probe's own functions.
    ProbeDriver() {
        library.get_module_properties = probe_properties;
        library.make_module = make_probe;
    }
    Probe& probe(HostInstance& host) { return *static_cast<Probe*>(host.record()->object_ptr); }
    SeLibrary library;
};

SeEvent midi(uint32_t time, int32_t tag) {
    return SeEvent(time, EV_MIDI, tag, 0, nullptr);
}

struct SplitCase {
    const char* name;
    std::vector<std::pair<uint32_t, int32_t>> events; // time, tag, in the order queued
    std::vector<std::string> expected;                // block of 256 starting at clock 1000
};

TEST_F(ProbeDriver, CutsTheBlockAtDueEventsAndDeliversThemInTimeThenArrivalOrder) {
    // With a block of 256 from 1000: 1050 cuts at offset 50, the two events at 1100 share one cut
    // at 100, 990 is overdue and reads its own time, and 1256 starts the next block, so it stays
    // queued.
    const std::vector<SplitCase> cases = {
        {"no events", {}, {"A 0+256"}},
        {"event at the block start", {{1000, 1}}, {"E2:1@1000", "A 0+256"}},
        {"equal times keep arrival order",
         {{1100, 2}, {1050, 1}, {1100, 3}},
         {"A 0+50", "E2:1@1050", "A 50+50", "E2:2@1100", "E2:3@1100", "A 100+156"}},
        {"event on the last sample", {{1255, 1}}, {"A 0+255", "E2:1@1255", "A 255+1"}},
        {"overdue event first, at its own time", {{990, 1}}, {"E2:1@990", "A 0+256"}},
        {"later events stay queued", {{1256, 1}, {5000, 2}}, {"A 0+256"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostInstance host(library, 256);
        host.describe_and_open();
        host.set_clock(1000);
        for (const auto& [time, tag] : c.events) {
            host.queue_event(midi(time, tag));
        }
        host.run_block(256);
        EXPECT_EQ(c.expected, probe(host).log);
        EXPECT_EQ(1256u, host.clock()) << "the clock ends one block further on";
    }
}

TEST_F(ProbeDriver, KeepsTimeOrderWhereTheClockWrapsInsideABlock) {
    // A block of 256 from 2^32 - 128: its second half runs at clocks 0 to 127.
    HostInstance host(library, 256);
    host.describe_and_open();
    host.set_clock(0xFFFFFF80u);
    // Tag 9 at 0xFFFFFFF0 + 0x18 wraps to 8, offset 136, splitting the stretch from 128 to 144
    // into two stretches of 8.
    probe(host).on_event = [](Probe& p, const SeEvent& e) {
        if (e.value1 == 1) {
            SeEvent later(e.time_stamp + 0x18, EV_MIDI, 9, 0, nullptr); // lands past the wrap
            p.call_host(HOST_ADD_EVENT, 0, 0, &later);
        }
    };
    // Queued out of order: tags follow the expected order of delivery.
    host.queue_event(midi(0x10, 5));
    host.queue_event(midi(0x80, 7)); // the next block's start
    host.queue_event(midi(0xFFFFFFF0u, 1));
    host.queue_event(midi(0x0, 3));
    host.queue_event(midi(0xFFFFFF80u, 0));
    host.queue_event(midi(0x10, 6));
    host.queue_event(midi(0xFFFFFFFFu, 2));
    // Offsets 112, 127 and 128 carry clocks 0xFFFFFFF0, 0xFFFFFFFF and 0, giving stretches of 112,
    // 15 and 1 before the wrap.
    host.run_block(256);
    const std::vector<std::string> expected = {
        "E2:0@4294967168", "A 0+112", "E2:1@4294967280", "A 112+15", "E2:2@4294967295",
        "A 127+1",         "E2:3@0",  "A 128+8",         "E2:9@8",   "A 136+8",
        "E2:5@16",         "E2:6@16", "A 144+112"};
    EXPECT_EQ(expected, probe(host).log);
    // 0xFFFFFF80 + 256 wraps to 0x80. Tag 7, at exactly that time, is still queued.
    EXPECT_EQ(0x80u, host.clock());

    probe(host).log.clear();
    host.queue_event(midi(0x7F, 4)); // overdue by one: delivered at once, before the due one
    host.run_block(256);
    EXPECT_EQ((std::vector<std::string>{"E2:4@127", "E2:7@128", "A 0+256"}), probe(host).log);
}

TEST_F(ProbeDriver, EventsAddedDuringDeliveryAreCopiedAndRunAtTheirOwnTime) {
    HostInstance host(library, 64);
    host.describe_and_open();
    probe(host).on_event = [](Probe& p, const SeEvent& e) {
        if (e.value1 == 1) {
            SeEvent now(e.time_stamp, EV_MIDI, 2, 0, nullptr); // due at once
            SeEvent later(e.time_stamp + 8, EV_MIDI, 3, 0, nullptr);
            // Tag 2 is due at once, so it is delivered in the same pause right after tag 1. Tag 3
            // at 18 makes a new cut.
            p.call_host(HOST_ADD_EVENT, 0, 0, &now);
            p.call_host(HOST_ADD_EVENT, 0, 0, &later);
            now.time_stamp = later.time_stamp = 0; // the host must have taken copies
        }
    };
    host.queue_event(midi(10, 1));
    host.run_block(64);
    const std::vector<std::string> expected = {"A 0+10", "E2:1@10", "E2:2@10",
                                               "A 10+8", "E2:3@18", "A 18+46"};
    EXPECT_EQ(expected, probe(host).log);
}

TEST_F(ProbeDriver, ANewRoutineAnnouncedDuringDeliveryRunsFromTheNextStretch) {
    HostInstance host(library, 100);
    host.describe_and_open();
    // Every delivery switches to process_b and announces it. The switch takes effect for the rest
    // of the current block.
    probe(host).on_event = [](Probe& p, const SeEvent&) {
        p.record.sub_process_ptr = process_b;
        p.call_host(HOST_SUB_PROCESS_CHANGED);
    };
    host.queue_event(midi(40, 1));
    host.run_block(100);
    host.run_block(100);
    const std::vector<std::string> expected = {"A 0+40", "E2:1@40", "B 40+60", "B 0+100"};
    EXPECT_EQ(expected, probe(host).log);
    EXPECT_EQ(1, host.routine_changes());
}

TEST_F(ProbeDriver, ASleepingInstanceIsCalledAgainOnlyAfterAPinStatusEvent) {
    HostInstance host(library, 100);
    host.describe_and_open();
    // Each processing call asks for sleep, which accounts for the two sleep requests.
    probe(host).on_process = [](Probe& p) { p.call_host(HOST_SLEEP); };
    host.run_block(100); // processes, then asks for sleep
    EXPECT_TRUE(host.sleeping());
    host.queue_event(midi(120, 7)); // not a change of an input: the instance sleeps on
    // While the instance sleeps, this block is not processed, but the event at 120 is still
    // delivered on time.
    host.run_block(100);
    // The status change at 230, logged as E0, wakes the instance mid-block. Processing resumes at
    // offset 30, and the first 30 samples are skipped.
    host.set_input_state_at(0, STATE_RUNNING, 230);
    host.run_block(100);
    const std::vector<std::string> expected = {"A 0+100", "E2:7@120", "E0:2@230", "A 30+70"};
    EXPECT_EQ(expected, probe(host).log);
    EXPECT_EQ(2, host.sleep_requests());
}

} // namespace
