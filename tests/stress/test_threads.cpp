// Instances of all six libraries run at the same time on several threads, as a host may run
// different instances, from the very first processing calls after the libraries are loaded (where
// a library picks its kernel) on. Each instance follows its own random script of block lengths,
// input kinds and pin-state changes; everything the host sees of it (both outputs, bit for bit,
// the announced states, routine changes and sleep requests) must be what the same instance shows
// when it runs alone. Runs alone in its process, so the libraries load fresh here.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host_instance.h"
#include "variants_table.h"

namespace {

constexpr int32_t kOutL = 3;
constexpr int32_t kOutR = 4;
constexpr int kThreads = 3;
constexpr int kInstancesPerLibraryAndThread = 2;
constexpr int kBlocks = 120;
constexpr int kRounds = 4;                   // each round loads the libraries afresh
constexpr uint32_t kUnwritten = 0x7F800001u; // a signalling NaN: no product has these bits

std::string dist_path(const char* file_name) {
#ifdef _WIN32
    return std::string("Z:") + SE_DIST_DIR + "/" + file_name; // Wine's drive for the build root
#else
    return std::string(SE_DIST_DIR) + "/" + file_name;
#endif
}

// Through memory only: a float passed by value may go through the x87 stack, which quiets a
// signalling NaN.
uint32_t bits_at(const float* f) {
    uint32_t u;
    std::memcpy(&u, f, sizeof u);
    return u;
}

// Everything the host saw of one instance, block after block.
struct Trace {
    std::vector<uint32_t> output_bits; // both outputs, the whole buffer, every block
    std::vector<uint32_t> announced;   // state and clock of every announcement on either output
    std::vector<int32_t> counts;       // per block: sleep requests, routine changes, calls
    std::vector<uint32_t> info;        // per info request: delegate offset in the object, match
    int wrong_products = 0;            // written samples that are not input x gain x factor
};

bool operator==(const Trace& a, const Trace& b) {
    return a.output_bits == b.output_bits && a.announced == b.announced && a.counts == b.counts &&
           a.info == b.info && a.wrong_products == b.wrong_products;
}

// The info record is one per library: the host must not overlap two requests for it.
std::mutex g_info_lock;

// One instance's script, drawn from its own seed, run block by block through our host.
class InstanceRun {
public:
    InstanceRun(const SeLibrary& library, int32_t gain_factor, uint32_t seed)
        : m_rng(seed), m_factor(gain_factor) {
        const int32_t block_sizes[] = {64, 100, 256, 511};
        m_block = block_sizes[m_rng() % 4];
        m_host = std::make_unique<HostInstance>(library, m_block);
        if (!m_host->created()) {
            trace.wrong_products = -1;
            return;
        }
        m_host->describe_and_open();
        // Half the instances start just below the clock's wrap and run across it.
        m_host->set_clock((m_rng() & 1) != 0 ? 0xFFFFFFFFu - m_rng() % 5000 : m_rng());
    }

    void run_block();

    Trace trace;

private:
    std::mt19937 m_rng;
    int32_t m_factor;
    int32_t m_block = 0;
    std::unique_ptr<HostInstance> m_host;
};

void InstanceRun::run_block() {
    if (!m_host->created()) {
        return;
    }
    HostInstance& host = *m_host;
    std::uniform_real_distribution<float> value(-4.0f, 4.0f);
    const int32_t samples = 1 + static_cast<int32_t>(m_rng() % static_cast<uint32_t>(m_block));
    for (int32_t pin = 0; pin < 3; ++pin) {
        const uint32_t mode = m_rng() % 4; // zero, constant, two kinds of stream
        const float constant = mode == 1 ? value(m_rng) : 0.0f;
        for (int32_t i = 0; i < m_block; ++i) {
            host.input(pin)[i] = mode >= 2 ? value(m_rng) : constant;
        }
    }
    for (int32_t pin = kOutL; pin <= kOutR; ++pin) {
        for (int32_t i = 0; i < m_block; ++i) {
            std::memcpy(host.output(pin) + i, &kUnwritten, sizeof kUnwritten);
        }
    }
    for (uint32_t n = m_rng() % 4; n > 0; --n) {
        const int32_t pin = static_cast<int32_t>(m_rng() % 5); // outputs included
        const auto state = static_cast<state_type>(m_rng() % 3);
        host.set_input_state_at(pin, state,
                                host.clock() + m_rng() % static_cast<uint32_t>(samples));
    }
    const bool ask_info = m_rng() % 8 == 0;

    host.clear_log();
    host.run_block(samples);

    if (ask_info) {
        const std::lock_guard<std::mutex> hold(g_info_lock);
        const auto* info = reinterpret_cast<const SeSubProcessInfo*>(
            static_cast<uintptr_t>(host.dispatch(MOD_GET_SUB_PROCESS_INFO)));
        const auto* object = static_cast<const char*>(host.record()->object_ptr);
        const auto* member = static_cast<const char*>(info->sub_process_member);
        uint32_t code_word;
        std::memcpy(&code_word, member, sizeof code_word);
        trace.info.push_back(static_cast<uint32_t>(member - object));
        trace.info.push_back(code_word == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(
                                              host.record()->sub_process_ptr)));
    }
    for (int32_t pin = kOutL; pin <= kOutR; ++pin) {
        const int32_t in = pin == kOutL ? 0 : 1;
        for (int32_t i = 0; i < m_block; ++i) {
            const uint32_t bits = bits_at(host.output(pin) + i);
            trace.output_bits.push_back(bits);
            if (bits == kUnwritten) {
                continue;
            }
            const float want = static_cast<float>(static_cast<double>(host.input(in)[i]) *
                                                  host.input(2)[i] * m_factor);
            trace.wrong_products += bits != bits_at(&want) ? 1 : 0;
        }
        for (const SeAnnouncedState& a : host.announced(pin)) {
            trace.announced.push_back(static_cast<uint32_t>(a.state));
            trace.announced.push_back(a.clock);
        }
    }
    trace.counts.push_back(host.sleep_requests());
    trace.counts.push_back(host.routine_changes());
    trace.counts.push_back(static_cast<int32_t>(host.calls().size()));
}

struct Job {
    size_t library;
    uint32_t seed;
};

std::vector<Job> jobs_of_thread(int thread) {
    std::vector<Job> jobs;
    for (int k = 0; k < kInstancesPerLibraryAndThread; ++k) {
        for (size_t library = 0; library < std::size(kVariantTable); ++library) {
            const uint32_t id = static_cast<uint32_t>(
                (thread * kInstancesPerLibraryAndThread + k) * std::size(kVariantTable) + library);
            jobs.push_back({library, 1000u + id});
        }
    }
    return jobs;
}

bool load_all(std::vector<SeLibrary>& libraries) {
    libraries.clear();
    for (const SeVariant& row : kVariantTable) {
        SeLibrary library;
        std::string error;
        if (!se_load_library(dist_path(row.file_name), library, error)) {
            ADD_FAILURE() << error;
            return false;
        }
        libraries.push_back(library);
    }
    return true;
}

void unload_all(std::vector<SeLibrary>& libraries) {
    for (SeLibrary& library : libraries) {
        se_unload_library(library);
    }
    libraries.clear();
}

// Holds every thread at the end of each step until all have got there, so that the threads run
// their blocks side by side rather than one after the other.
class StepBarrier {
public:
    explicit StepBarrier(int threads) : m_threads(threads) {}
    void arrive_and_wait() {
        const int generation = m_generation.load();
        if (m_waiting.fetch_add(1) + 1 == m_threads) {
            m_waiting.store(0);
            m_generation.fetch_add(1);
            return;
        }
        while (m_generation.load() == generation) {
            std::this_thread::yield();
        }
    }

private:
    const int m_threads;
    std::atomic<int> m_waiting{0};
    std::atomic<int> m_generation{0};
};

TEST(InstancesOnSeveralThreads, BehaveBitForBitAsEachInstanceAlone) {
    std::vector<std::vector<std::vector<Trace>>> together(kRounds); // round, thread, job
    for (int round = 0; round < kRounds; ++round) {
        std::vector<SeLibrary> libraries;
        ASSERT_TRUE(load_all(libraries));
        together[round].resize(kThreads);
        // The threads make and open their instances on the freshly loaded libraries at once,
        // then wait for each other: the first processing calls into every library come from all
        // threads together. Within a thread the instances take turns block by block, so no
        // instance runs alone there either.
        StepBarrier barrier(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                std::vector<std::unique_ptr<InstanceRun>> runs;
                for (const Job& job : jobs_of_thread(t)) {
                    runs.push_back(std::make_unique<InstanceRun>(
                        libraries[job.library], kVariantTable[job.library].gain_factor, job.seed));
                }
                barrier.arrive_and_wait();
                for (int b = 0; b < kBlocks; ++b) {
                    for (auto& run : runs) {
                        run->run_block();
                    }
                    barrier.arrive_and_wait();
                }
                for (auto& run : runs) {
                    together[round][t].push_back(std::move(run->trace));
                }
                runs.clear(); // every instance closed before its library goes
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        unload_all(libraries);
    }

    std::vector<SeLibrary> libraries;
    ASSERT_TRUE(load_all(libraries));
    int blocks_with_sleep = 0;
    int info_requests = 0;
    for (int t = 0; t < kThreads; ++t) {
        const std::vector<Job> jobs = jobs_of_thread(t);
        for (size_t j = 0; j < jobs.size(); ++j) {
            const SeVariant& row = kVariantTable[jobs[j].library];
            SCOPED_TRACE(testing::Message() << row.file_name << " seed " << jobs[j].seed);
            Trace alone;
            {
                InstanceRun run(libraries[jobs[j].library], row.gain_factor, jobs[j].seed);
                for (int b = 0; b < kBlocks; ++b) {
                    run.run_block();
                }
                alone = std::move(run.trace);
            }
            EXPECT_EQ(0, alone.wrong_products);
            for (size_t k = 0; k < alone.counts.size(); k += 3) {
                blocks_with_sleep += alone.counts[k] > 0 ? 1 : 0;
            }
            info_requests += static_cast<int>(alone.info.size() / 2);
            for (size_t k = 0; k < alone.info.size(); k += 2) {
                EXPECT_EQ(1u, alone.info[k + 1]) << "info names another routine";
            }
            for (int round = 0; round < kRounds; ++round) {
                ASSERT_EQ(jobs.size(), together[round][t].size());
                EXPECT_TRUE(together[round][t][j] == alone) << "round " << round;
            }
        }
    }
    unload_all(libraries);
    // The scripts must have reached the static routine's sleep and the info record.
    EXPECT_GT(blocks_with_sleep, 0);
    EXPECT_GT(info_requests, 0);
}

} // namespace
