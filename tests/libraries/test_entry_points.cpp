// The two exports of every built library, called through the loaded file exactly as a host
// calls them.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "library_under_test.h"
#include "recording_host.h"

namespace {

// Filling the record under test and a reference copy with the same byte lets field checks and
// memcmp show exactly which bytes a call wrote.
constexpr uint8_t kHostFill = 0xA5; // what the host left in its records before the call

// Every byte is set, padding included, so two records from this function are bitwise equal and
// stay so unless the library writes into one of them.
SEModuleProperties filled_properties() {
    SEModuleProperties properties;
    std::memset(&properties, kHostFill, sizeof properties);
    return properties;
}

// Calls `entry` with four stack arguments and returns by how many bytes the stack pointer moved
// during the call. With the caller removing the arguments, the callee leaves all 16 bytes.
uint32_t stack_left_by_call(void* entry, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // The asm pushes the arguments from this array through one pointer, last first, so the callee
    // finds a on top of the stack as in an ordinary C call.
    const uint32_t arguments[4] = {a, b, c, d};
    const uint32_t* argument = arguments;
    uint32_t left = 0;
    uint32_t scratch = 0;
    // esi keeps the entry stack pointer and edi the aligned one from before the pushes. After the
    // call, edi minus esp is the number of bytes still on the stack: 16 when the callee leaves its
    // four arguments and 0 when it pops them. esi then restores the stack either way. eax, ecx and
    // edx are bound to operands, and the xmm registers are listed, because the callee may
    // overwrite them.
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t" // the callee may rely on the 16-byte alignment of the i386 ABI
        "movl %%esp, %%edi\n\t"
        "pushl 12(%%ecx)\n\t"
        "pushl 8(%%ecx)\n\t"
        "pushl 4(%%ecx)\n\t"
        "pushl (%%ecx)\n\t"
        "call *%%eax\n\t"
        "subl %%esp, %%edi\n\t"
        "movl %%esi, %%esp\n\t"
        : "=D"(left), "+a"(entry), "+c"(argument), "=d"(scratch)
        :
        : "esi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
    return left;
}

using EntryPoints = LibraryUnderTest;

// Both records start bitwise equal, so any field of properties still equal to untouched was not
// written by the call.
TEST_P(EntryPoints, PropertiesOfIndexZeroGiveTheTextsAndVersionAndLeaveTheHostFields) {
    SEModuleProperties properties = filled_properties();
    SEModuleProperties untouched = filled_properties();

    EXPECT_EQ(1, library.get_module_properties(0, &properties));

    // The pointers must have changed before their strings are read, since a pointer still holding
    // fill bytes points nowhere valid; ASSERT stops the test before EXPECT_STREQ could dereference
    // one.
    ASSERT_NE(untouched.name, properties.name);
    ASSERT_NE(untouched.id, properties.id);
    ASSERT_NE(untouched.about, properties.about);
    EXPECT_STREQ(variant().display_name, properties.name);
    EXPECT_STREQ(variant().identifier, properties.id);
    EXPECT_STREQ(kAboutText, properties.about);
    EXPECT_EQ(kSdkVersion, properties.sdk_version);
    // These two fields belong to the host and must still hold the fill bytes after a successful
    // call.
    EXPECT_EQ(untouched.host_field0, properties.host_field0) << "field at 0x0C";
    EXPECT_EQ(untouched.host_field1, properties.host_field1) << "field at 0x10";
}

TEST_P(EntryPoints, PropertiesOfAnyOtherIndexWriteOnlyTheSdkVersion) {
    // The indices cover the neighbours of 0 and both ends of int32_t, so every non-zero index must
    // be refused, not only those just past the single module.
    for (int32_t index : {1, -1, 2, INT32_MAX, INT32_MIN}) {
        SEModuleProperties properties = filled_properties();
        SEModuleProperties expected = filled_properties();
        expected.sdk_version = kSdkVersion;

        EXPECT_EQ(0, library.get_module_properties(index, &properties)) << "index " << index;
        // The expected record differs from the fill only in sdk_version, so this comparison proves
        // that the version is the only thing a refused index writes.
        EXPECT_EQ(0, std::memcmp(&expected, &properties, sizeof properties)) << "index " << index;
    }
}

// A null record must be refused with 0 even for index 0.
TEST_P(EntryPoints, PropertiesWithoutARecordAreRefusedForEveryIndex) {
    for (int32_t index : {0, 1, -1, INT32_MAX}) {
        EXPECT_EQ(0, library.get_module_properties(index, nullptr)) << "index " << index;
    }
    // The library still answers afterwards.
    SEModuleProperties properties = filled_properties();
    // A real record afterwards must get the normal answer, showing that the refused calls changed
    // nothing the library keeps.
    EXPECT_EQ(1, library.get_module_properties(0, &properties));
    EXPECT_STREQ(variant().display_name, properties.name);
}

TEST_P(EntryPoints, MakeModuleRefusesAnyIndexOrKindButTheAudioModule) {
    struct Case {
        int32_t index;
        int32_t kind;
    };
    // Each pair moves the index, the kind or both away from the one combination that the next test
    // shows is accepted.
    const Case cases[] = {{0, 2}, {1, 1}, {-1, 1}, {0, 0}, {0, -1}, {1, 2}};
    RecordingHost host;
    int opaque = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(nullptr, library.make_module(c.index, c.kind, RecordingHost::callback, &opaque))
            << "index " << c.index << ", kind " << c.kind;
    }
    // A refused request must not reach the host callback either.
    EXPECT_TRUE(host.calls.empty());
}

// Two instances made back to back must be distinct records with distinct objects, each carrying
// its own host pointer.
TEST_P(EntryPoints, EachMakeModuleHandsOutANewRecordCarryingTheHostPointer) {
    RecordingHost host;
    int opaque[2] = {0, 0};
    SEMod_struct_base2* first =
        library.make_module(0, kModuleKindAudio, RecordingHost::callback, &opaque[0]);
    SEMod_struct_base2* second =
        library.make_module(0, kModuleKindAudio, RecordingHost::callback, &opaque[1]);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);

    EXPECT_NE(first, second);
    EXPECT_NE(first->object_ptr, second->object_ptr);
    EXPECT_EQ(kSeMagic, first->magic);
    EXPECT_EQ(kSeMagic, second->magic);
    EXPECT_EQ(&opaque[0], first->host_reserved);
    EXPECT_EQ(&opaque[1], second->host_reserved);
    EXPECT_TRUE(host.calls.empty()) << "makeModule neither opens the instance nor calls the host";

    // MOD_CLOSE through the dispatcher answers 1 and is the only teardown these records get.
    EXPECT_EQ(1, first->dispatcher_ptr(first, MOD_CLOSE, 0, 0, nullptr, 0.0f));
    EXPECT_EQ(1, second->dispatcher_ptr(second, MOD_CLOSE, 0, 0, nullptr, 0.0f));
}

// A null callback and a null host pointer are still accepted, and host_reserved then holds null.
TEST_P(EntryPoints, MakeModuleWithoutACallbackStillMakesAnInstance) {
    SEMod_struct_base2* record = library.make_module(0, kModuleKindAudio, nullptr, nullptr);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(nullptr, record->host_reserved);
    EXPECT_EQ(1, record->dispatcher_ptr(record, MOD_CLOSE, 0, 0, nullptr, 0.0f));
}

TEST_P(EntryPoints, BothEntriesLeaveTheirArgumentsForTheCallerToRemove) {
    SEModuleProperties properties = filled_properties();
    // The address is cut to 32 bits, which keeps it whole only in the 32-bit build that the asm
    // requires.
    const auto properties_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&properties));
    EXPECT_EQ(16u, stack_left_by_call(reinterpret_cast<void*>(library.get_module_properties), 1,
                                      properties_address, 0, 0));
    // Index 1 is refused, yet sdk_version is still written, so a changed version proves the asm
    // really reached the entry.
    EXPECT_EQ(kSdkVersion, properties.sdk_version) << "the call did not reach the entry";
    // Index 1 also makes make_module refuse, so this call leaves no instance that would need
    // closing.
    EXPECT_EQ(16u, stack_left_by_call(reinterpret_cast<void*>(library.make_module), 1,
                                      kModuleKindAudio, 0, 0));
}

// An instance opened as a host opens it: describe the pins, store a buffer address through each
// pin's variable, set the block size, open.
class OpenedInstance {
public:
    // Block size given to the instance and the length of every pin buffer.
    static constexpr int32_t kBlock = 64;

    OpenedInstance(const SeLibrary& library, RecordingHost& host) {
        host.pin_count = kPins;
        m_record = library.make_module(0, kModuleKindAudio, RecordingHost::callback, nullptr);
        // When make_module fails, the constructor stops here; ready() then answers false and the
        // destructor sends nothing.
        if (m_record == nullptr) {
            return;
        }
        for (int32_t pin = 0; pin < kPins; ++pin) {
            m_buffers[pin].assign(kBlock, 0.0f);
            SEPinProperties properties;
            std::memset(&properties, 0, sizeof properties);
            // A pin counts as described only if the dispatcher answers non-zero and returns a
            // variable address; nothing is stored for any other pin.
            m_described[pin] = dispatch(MOD_GET_PIN_PROPERTIES, pin, 0, &properties) != 0 &&
                               properties.variable_ptr != nullptr;
            // variable_ptr addresses the module's float* member, so storing the vector's data
            // pointer makes the module read and write these vectors directly.
            if (m_described[pin]) {
                *static_cast<float**>(properties.variable_ptr) = m_buffers[pin].data();
            }
        }
        dispatch(MOD_SET_BLOCK_SIZE, 0, kBlock, nullptr);
        dispatch(MOD_OPEN, 0, 0, nullptr);
    }
    // The record is closed here only if close() has not already done it, since close() clears
    // m_record.
    ~OpenedInstance() {
        if (m_record != nullptr) {
            dispatch(MOD_CLOSE, 0, 0, nullptr);
        }
    }

    // True only when make_module succeeded and every one of the pins was described.
    bool ready() const {
        for (bool described : m_described) {
            if (!described) {
                return false;
            }
        }
        return m_record != nullptr;
    }
    // Clearing m_record keeps the destructor from sending a second MOD_CLOSE for the same record.
    int32_t close() {
        const int32_t answer = dispatch(MOD_CLOSE, 0, 0, nullptr);
        m_record = nullptr;
        return answer;
    }
    // The sub-process takes object_ptr, not the record, and is set only by the open step; offset
    // plus count must stay within kBlock because it indexes the pin buffers.
    void process(int32_t offset, int32_t count) {
        m_record->sub_process_ptr(m_record->object_ptr, offset, count);
    }
    std::vector<float>& buffer(int32_t pin) { return m_buffers[pin]; }

private:
    static constexpr int32_t kPins = 5; // In L, In R, Gain aspect, Out L, Out R
    // Every request goes through the record's own dispatcher with a zero float argument.
    int32_t dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr) {
        return m_record->dispatcher_ptr(m_record, opcode, index, value, ptr, 0.0f);
    }
    SEMod_struct_base2* m_record = nullptr;
    std::vector<float> m_buffers[kPins];
    bool m_described[kPins] = {};
};

// The product is formed in double and rounded to float once, so it can differ from the same
// product taken in float steps.
float reference(float input, float gain, int32_t factor) {
    return static_cast<float>(static_cast<double>(input) * static_cast<double>(gain) *
                              static_cast<double>(factor));
}

TEST_P(EntryPoints, AnOpenedInstanceScalesBothChannelsByTheGainAndTheLibrarysFactor) {
    RecordingHost host;
    OpenedInstance instance(library, host);
    ASSERT_TRUE(instance.ready());

    constexpr int32_t kOffset = 8;
    constexpr int32_t kCount = 40;
    // In every fourth sample, input and gain are both 1 + 2^-23. Their exact product, 1 + 2^-22 +
    // 2^-46, loses its last term when rounded to float, so only a double product matches
    // reference.
    const float one_ulp_up = std::nextafter(1.0f, 2.0f); // the product needs double precision
    for (int32_t i = 0; i < OpenedInstance::kBlock; ++i) {
        instance.buffer(0)[i] = i % 4 == 0 ? one_ulp_up : 0.37f * static_cast<float>(i) - 5.0f;
        instance.buffer(1)[i] = i % 4 == 0 ? -one_ulp_up : 1.0f / static_cast<float>(i + 3);
        instance.buffer(2)[i] = i % 4 == 0 ? one_ulp_up : 0.1f + 0.013f * static_cast<float>(i);
        // Out pins start at -99 so samples outside the processed range can be checked as
        // untouched.
        instance.buffer(3)[i] = -99.0f;
        instance.buffer(4)[i] = -99.0f;
    }
    instance.process(kOffset, kCount);

    const int32_t factor = variant().gain_factor;
    for (int32_t i = 0; i < OpenedInstance::kBlock; ++i) {
        // With offset 8 and count 40, samples 8 to 47 must hold the product, while 0 to 7 and 48
        // to 63 must keep -99.
        const bool inside = i >= kOffset && i < kOffset + kCount;
        const float gain = instance.buffer(2)[i];
        EXPECT_EQ(inside ? reference(instance.buffer(0)[i], gain, factor) : -99.0f,
                  instance.buffer(3)[i])
            << "Out L sample " << i;
        EXPECT_EQ(inside ? reference(instance.buffer(1)[i], gain, factor) : -99.0f,
                  instance.buffer(4)[i])
            << "Out R sample " << i;
    }
    EXPECT_EQ(1, instance.close());
}

// Every test runs once per entry of kVariantTable, with library_stem naming each instance.
INSTANTIATE_TEST_SUITE_P(EveryLibrary, EntryPoints, ::testing::ValuesIn(kVariantTable),
                         library_stem);

} // namespace
